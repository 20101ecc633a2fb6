"""Bytes, their codecs, byte buffers, hashes and the members of several kinds."""

import hashlib
import random
import unittest

from support import SPAN, fault_of, rt


def b(hex_text):
    return rt.QrnBytes(bytes.fromhex(hex_text))


class Codecs(unittest.TestCase):
    def test_hex(self):
        self.assertEqual(rt.qrn_bytes_from_hex("0aFF", SPAN), rt.Ok(b("0aff")))
        self.assertEqual(rt.qrn_bytes_to_hex(b("0aff")), "0aff")
        self.assertEqual(rt.qrn_bytes_from_hex("0g", SPAN), rt.Err("Bytes.fromHex: invalid hex digit"))
        self.assertEqual(rt.qrn_bytes_from_hex("abc", SPAN), rt.Err("Bytes.fromHex: odd-length hex string"))

    def test_base64_decoding(self):
        cases = [("", b("")), ("QQ==", b("41")), ("QUI=", b("4142")), ("QUJD", b("414243")),
                 ("QR==", "non-canonical padding bits"), ("QUJ=", "non-canonical padding bits"),
                 ("QQ=", "length is not a multiple of 4"), ("Q===", "misplaced padding"), ("QQ=A", "misplaced padding"),
                 ("QQ-=", "invalid base64 character")]
        for text, want in cases:
            with self.subTest(text=text):
                got = rt.qrn_bytes_from_base64(text, SPAN)
                self.assertEqual(got, rt.Ok(want) if isinstance(want, rt.QrnBytes) else rt.Err("Bytes.fromBase64: " + want))

    def test_base64_round_trips(self):
        rng = random.Random(178)
        for n in range(12):
            data = rt.QrnBytes(bytes(rng.randrange(256) for _ in range(n)))
            with self.subTest(n=n):
                self.assertEqual(rt.qrn_bytes_from_base64(rt.qrn_bytes_to_base64(data, SPAN), SPAN), rt.Ok(data))

    def test_utf8_and_arrays(self):
        self.assertEqual(rt.qrn_bytes_decode_utf8(b("eda080"), SPAN), rt.Err("Bytes.decodeUtf8: invalid UTF-8"))
        self.assertEqual(rt.qrn_bytes_from_array([1, 256], SPAN), rt.Err("Bytes.fromArray: value at index 1 is outside 0..255"))
        self.assertEqual(rt.qrn_bytes_from_array([True], SPAN),
                         rt.Err("Bytes.fromArray: value at index 0 is `bool`, expected `int`"))
        self.assertEqual(rt.qrn_bytes_slice(b("010203"), -5, 2, SPAN), b("0102"))
        self.assertEqual(fault_of(rt.qrn_bytes_get, b("01"), "0", SPAN), ("QRN5001", "`Bytes.get` takes an `int` index"))


class Hashes(unittest.TestCase):
    def test_digests(self):
        self.assertEqual(rt.qrn_hash_crc32(rt.QrnBytes(b"123456789"), SPAN), 0xCBF43926)
        self.assertEqual(rt.qrn_hash_crc32(rt.QrnBytes(b""), SPAN), 0)
        self.assertEqual(rt.qrn_hash_sha256(rt.QrnBytes(b"abc"), SPAN).data, hashlib.sha256(b"abc").digest())
        self.assertEqual(fault_of(rt.qrn_hash_sha256, "abc", SPAN), ("QRN5001", "`Bytes.sha256` takes a `Bytes`, found `string`"))


class Buffers(unittest.TestCase):
    def test_guard_order_and_bounds(self):
        buf = rt.qrn_byte_buffer_allocate(3, 7, SPAN)
        self.assertEqual(bytes(buf.data), b"\x07\x07\x07")
        cases = [(rt.qrn_byte_buffer_set, (buf, 3, 0), ("QRN4001", "`ByteBuffer.set` index is out of bounds")),
                 (rt.qrn_byte_buffer_set, (buf, -1, 0), ("QRN4001", "`ByteBuffer` index must be non-negative")),
                 (rt.qrn_byte_buffer_set, (buf, 5, 256), ("QRN5001", "`ByteBuffer` byte value must be in 0..255")),
                 (rt.qrn_byte_buffer_fill, (buf, 2, 2, 0), ("QRN4001", "`ByteBuffer` range is out of bounds")),
                 (rt.qrn_byte_buffer_get, (b("00"), 0), ("QRN5001", "`ByteBuffer.get` requires `ByteBuffer`, found `Bytes`"))]
        for fn, args, want in cases:
            with self.subTest(want=want):
                self.assertEqual(fault_of(fn, *args, SPAN), want)
        for length in (2**62, 2**63 - 1):
            with self.subTest(length=length), self.assertRaises(MemoryError):
                rt.qrn_byte_buffer_allocate(length, 0, SPAN)

    def test_overlapping_copy_reads_a_snapshot(self):
        buf = rt.QrnByteBuffer(bytearray(b"\x01\x02\x03\x04\x05\x06"))
        rt.qrn_byte_buffer_copy(buf, buf, 0, 2, 4, SPAN)
        self.assertEqual(bytes(buf.data), b"\x01\x02\x01\x02\x03\x04")


class SeveralKinds(unittest.TestCase):
    def test_dispatch(self):
        self.assertEqual(rt.qrn_get([5], 0, SPAN), rt.Some(5))
        self.assertEqual(rt.qrn_get(b("05"), 0, SPAN), rt.Some(5))
        self.assertEqual(rt.qrn_get(rt.qrn_map_of([(0, "x")], SPAN), 0, SPAN), rt.Some("x"))
        self.assertEqual(rt.qrn_to_array(b("0102"), SPAN), [1, 2])
        s = rt.qrn_set_of([1], SPAN)
        rt.qrn_clear(s, SPAN)
        self.assertTrue(rt.qrn_is_empty(s, SPAN))
        rt.qrn_set_add(s, 1, SPAN)
        self.assertTrue(rt.qrn_remove(s, 1, SPAN))
        self.assertEqual(fault_of(rt.qrn_length, [1], SPAN),
                         ("QRN5006", "`Array` has no member `length` (or it lands in a later slice)"))


if __name__ == "__main__":
    unittest.main()
