// A request head before any body byte is read: the Host values the host
// takes, how each head's framing is read off the connection's bytes
// however they are split and what the server library is handed of them,
// and the answers to framing and target forms.
use hyper::StatusCode;
use hyper::header::HeaderValue;
use hyper::http::request::Parts;
use quarn_host_http::*;

#[test]
fn host_values() {
    let taken = [
        "example.test",
        "example.test:81",
        "EXAMPLE.test:0080",
        "a.com:1",
        "a.com:65535",
        "a.com:00001",
        "127.0.0.1:8080",
        "999.1.1.1",
        "a-b_c.~!$&'()*+,;=%41%fF",
        "[::1]",
        "[::1]:8080",
        "[FE80::1:2]:1",
        "[::1]:65535",
        "[::]",
        "[1:2:3:4:5:6:7:8]",
        "[1:2:3:4:5:6:7::]",
        "[::2:3:4:5:6:7:8]",
        "[::ffff:192.0.2.1]",
        "[1:2:3:4:5:6:255.255.255.255]",
    ];
    for host in taken {
        assert!(valid_host(host.as_bytes()), "{host} is a host");
    }
    let refused = [
        "",
        "x/admin?",
        "x?y",
        "x#y",
        "user@x",
        "x:",
        "x:8a",
        "x:+1",
        "x:80:80",
        // A port is 1 to 65535 in at most five digits.
        "a.com:0",
        "a.com:00000",
        "a.com:65536",
        "a.com:99999",
        "a.com:000080",
        "a.com:99999999999999999999999999",
        "[::1]:0",
        "[::1]:65536",
        ":80",
        "x y",
        "x\ty",
        "%zz",
        "h%4",
        "caf\u{e9}",
        "\"x\"",
        "x\\y",
        "[::1",
        "[::1]x",
        "[::1]:",
        "[zz]",
        "[]",
        "[1.2.3.4]",
        "[1:2:3:4:5:6:7]",
        "[1:2:3:4:5:6:7:8:9]",
        "[1:2:3:4:5:6:7:8::]",
        "[1::2::3]",
        "[:::1]",
        "[:1::]",
        "[12345::]",
        "[1.2.3.4::]",
        "[::ffff:1.2.3.04]",
        "[::ffff:1.2.3.256]",
        "[::ffff:1.2.3]",
        "[::1%25eth0]",
        "[v1.x]",
        "x[::1]",
    ];
    for host in refused {
        assert!(!valid_host(host.as_bytes()), "{host:?} is not a host");
    }
}

/// A connection's bytes read in pieces of `step` bytes through a framing
/// reader as the connection's stream drives it, then the connection's end:
/// the bytes the server library is handed after each piece, and the
/// framing of every head.
fn through(bytes: &[u8], step: usize) -> (Vec<Vec<u8>>, Vec<HeadFraming>) {
    let mut reader = FramingReader::new(8192);
    let mut handed = Vec::new();
    let mut so_far = Vec::new();
    fn release(reader: &mut FramingReader, so_far: &mut Vec<u8>) {
        let ready = reader.ready().to_vec();
        so_far.extend_from_slice(&ready);
        reader.released(ready.len());
    }
    for piece in bytes.chunks(step) {
        if reader.withholding() {
            break;
        }
        let mut fresh = piece.to_vec();
        let passed = reader.take(&mut fresh);
        so_far.extend_from_slice(&fresh[..passed]);
        release(&mut reader, &mut so_far);
        handed.push(so_far.clone());
    }
    if reader.end() {
        release(&mut reader, &mut so_far);
        handed.push(so_far.clone());
    }
    (handed, std::iter::from_fn(|| reader.next_head()).collect())
}

/// The framing of every head in `bytes`, read in pieces of `step` bytes, and
/// everything the library is handed.
fn heads(bytes: &[u8], step: usize) -> (Vec<HeadFraming>, Vec<u8>) {
    let (mut handed, heads) = through(bytes, step);
    (heads, handed.pop().unwrap_or_default())
}

const PLAIN: HeadFraming =
    HeadFraming { content_length: false, transfer_encoding: false, refused: None, oversized: false, expect_ignored: false };
const LENGTH: HeadFraming = HeadFraming { content_length: true, ..PLAIN };
const CODED: HeadFraming = HeadFraming { transfer_encoding: true, ..PLAIN };
const BOTH: HeadFraming = HeadFraming { content_length: true, transfer_encoding: true, ..PLAIN };
const OVERSIZED: HeadFraming = HeadFraming { oversized: true, ..PLAIN };

const fn refused(framing: HeadFraming, why: RefusedFraming) -> HeadFraming {
    HeadFraming { refused: Some(why), ..framing }
}

#[test]
fn framing_read_off_the_bytes_in_any_pieces() {
    let cases: [(&str, &[u8], &[HeadFraming]); 12] = [
        ("one head", b"GET / HTTP/1.1\r\nHost: h\r\n\r\n", &[PLAIN]),
        ("bare line feeds", b"GET / HTTP/1.1\nHost: h\n\n", &[PLAIN]),
        (
            "a length body that looks like a head, then a head",
            b"POST / HTTP/1.1\r\nContent-Length: 37\r\n\r\nGET / HTTP/1.1\r\nTransfer-Encoding: x\r\n\r\nGET /2 HTTP/1.1\r\n\r\n",
            &[LENGTH, PLAIN],
        ),
        ("equal lengths", b"POST / HTTP/1.1\r\ncontent-length: 2\r\nContent-Length: 2\r\n\r\nabGET / HTTP/1.1\r\n\r\n", &[LENGTH, PLAIN]),
        ("a zero length", b"POST / HTTP/1.1\r\nContent-Length: 0\r\n\r\nGET / HTTP/1.1\r\n\r\n", &[LENGTH, PLAIN]),
        ("empty lines before a head", b"\r\n\r\nGET / HTTP/1.1\r\n\r\n", &[PLAIN]),
        // Wherever the length stands, it is seen.
        ("length, then coding", b"POST / HTTP/1.1\r\nContent-Length: 4\r\nTransfer-Encoding: chunked\r\n\r\n", &[BOTH]),
        ("coding, then length", b"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\nContent-Length: 4\r\n\r\n", &[BOTH]),
        // Nothing after a coded body is read as a request: its connection
        // ends with it.
        (
            "a coded body ends the reading",
            b"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\nGET / HTTP/1.1\r\n\r\n",
            &[CODED],
        ),
        // A framing the library refuses ends the connection, and the
        // reading: see below for what the library is handed.
        (
            "differing lengths",
            b"POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nabGET / HTTP/1.1\r\n\r\n",
            &[refused(LENGTH, RefusedFraming::DifferingLengths)],
        ),
        (
            "a signed length",
            b"POST / HTTP/1.1\r\nContent-Length: +1\r\n\r\naGET / HTTP/1.1\r\n\r\n",
            &[refused(LENGTH, RefusedFraming::InvalidLength)],
        ),
        // A head the library refuses on its own ends the connection, and
        // the reading.
        ("a malformed head", b"GET / HTTP/1.1\r\nBad Name: x\r\n\r\nGET / HTTP/1.1\r\n\r\n", &[]),
    ];
    for (name, bytes, want) in cases {
        for step in [1, 2, 3, 7, 64, bytes.len()] {
            assert_eq!(heads(bytes, step).0, want, "{name}, read {step} bytes at a time");
        }
    }
}

/// Every framing the library refuses, as the library would find it: the
/// head is handed over with the name of each framing field overwritten
/// (the library takes it as a request without a body), and nothing after
/// it, however the bytes are split.
#[test]
fn refused_framings_handed_over_neutralised() {
    use RefusedFraming::*;
    let cases: [(&str, &[u8], HeadFraming, &[u8]); 13] = [
        (
            "a coding on HTTP/1.0",
            b"POST / HTTP/1.0\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\nGET /smuggled HTTP/1.1\r\n\r\n",
            refused(CODED, CodingOnHttp10),
            b"POST / HTTP/1.0\r\nHost: h\r\nx-refused-framing: chunked\r\n\r\n",
        ),
        (
            "a last coding other than chunked",
            b"POST / HTTP/1.1\r\nTransfer-Encoding: gzip\r\nHost: h\r\n\r\nGET /smuggled HTTP/1.1\r\n\r\n",
            refused(CODED, NotChunkedLast),
            b"POST / HTTP/1.1\r\nx-refused-framing: gzip\r\nHost: h\r\n\r\n",
        ),
        (
            "chunked, then another field's coding",
            b"POST / HTTP/1.1\r\ntransfer-encoding: chunked\r\nTRANSFER-ENCODING: gzip\r\n\r\n",
            refused(CODED, NotChunkedLast),
            b"POST / HTTP/1.1\r\nx-refused-framing: chunked\r\nx-refused-framing: gzip\r\n\r\n",
        ),
        (
            "chunked before an empty element",
            b"POST / HTTP/1.1\r\nTransfer-Encoding: chunked,\r\n\r\n",
            refused(CODED, NotChunkedLast),
            b"POST / HTTP/1.1\r\nx-refused-framing: chunked,\r\n\r\n",
        ),
        (
            "a coding the library cannot read as text",
            b"POST / HTTP/1.1\r\nTransfer-Encoding: \xe9, chunked\r\n\r\n",
            refused(CODED, NotChunkedLast),
            b"POST / HTTP/1.1\r\nx-refused-framing: \xe9, chunked\r\n\r\n",
        ),
        (
            "an invalid length, then a coding",
            b"POST / HTTP/1.1\r\nContent-Length: x\r\nTransfer-Encoding: chunked\r\n\r\n",
            refused(BOTH, InvalidLength),
            b"POST / HTTP/1.1\r\nx-refused-fram: x\r\nx-refused-framing: chunked\r\n\r\n",
        ),
        (
            "an empty length",
            b"POST / HTTP/1.1\r\nContent-Length: \r\n\r\nabc",
            refused(LENGTH, InvalidLength),
            b"POST / HTTP/1.1\r\nx-refused-fram: \r\n\r\n",
        ),
        (
            "a length past what the library counts",
            b"POST / HTTP/1.1\r\nContent-Length: 18446744073709551614\r\n\r\nabc",
            refused(LENGTH, LengthTooLarge),
            b"POST / HTTP/1.1\r\nx-refused-fram: 18446744073709551614\r\n\r\n",
        ),
        (
            "a length past 64 bits",
            b"POST / HTTP/1.1\r\ncontent-length: 99999999999999999999999\r\n\r\nabc",
            refused(LENGTH, LengthTooLarge),
            b"POST / HTTP/1.1\r\nx-refused-fram: 99999999999999999999999\r\n\r\n",
        ),
        (
            "a length, then a different one past the count",
            b"POST / HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 18446744073709551615\r\n\r\nabc",
            refused(LENGTH, DifferingLengths),
            b"POST / HTTP/1.1\r\nx-refused-fram: 3\r\nx-refused-fram: 18446744073709551615\r\n\r\n",
        ),
        (
            "a refused head after a length body that looks like a head",
            b"POST / HTTP/1.1\r\nContent-Length: 37\r\n\r\nGET / HTTP/1.1\r\nContent-Length: x\r\n\r\nGET / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab",
            refused(LENGTH, DifferingLengths),
            b"POST / HTTP/1.1\r\nContent-Length: 37\r\n\r\nGET / HTTP/1.1\r\nContent-Length: x\r\n\r\nGET / HTTP/1.1\r\nx-refused-fram: 1\r\nx-refused-fram: 2\r\n\r\n",
        ),
        // What the library takes stays as it is: a length after a coding is
        // ignored by it (and refused by the host, both framings present),
        // and a coding list ending in chunked is taken.
        (
            "an invalid length after a coding",
            b"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\nContent-Length: x\r\n\r\n0\r\n\r\n",
            BOTH,
            b"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\nContent-Length: x\r\n\r\n0\r\n\r\n",
        ),
        (
            "another coding before chunked",
            b"POST / HTTP/1.1\r\nTransfer-Encoding: gzip,\tCHUNKED \r\n\r\n0\r\n\r\n",
            CODED,
            b"POST / HTTP/1.1\r\nTransfer-Encoding: gzip,\tCHUNKED \r\n\r\n0\r\n\r\n",
        ),
    ];
    for (name, bytes, framing, handed) in cases {
        for step in [1, 2, 3, 7, 64, bytes.len()] {
            let (heads, got) = heads(bytes, step);
            assert_eq!(heads.last(), Some(&framing), "{name}, read {step} bytes at a time");
            assert_eq!(String::from_utf8_lossy(&got), String::from_utf8_lossy(handed), "{name}, read {step} bytes at a time");
        }
    }
}

/// An HTTP/1.0 client knows no interim answers: the library, which writes
/// `100 Continue` to every request whose Expect field asks for it, is handed
/// an HTTP/1.0 head with each Expect field renamed, and the handler gets the
/// field under its own name again. An HTTP/1.1 head keeps its Expect field.
#[test]
fn expect_on_http_10_hidden_from_the_library() {
    let ignored = HeadFraming { expect_ignored: true, ..LENGTH };
    let cases: [(&str, &[u8], HeadFraming, &[u8]); 4] = [
        (
            "HTTP/1.0",
            b"POST / HTTP/1.0\r\nHost: h\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\nab",
            ignored,
            b"POST / HTTP/1.0\r\nHost: h\r\nx-qexp: 100-continue\r\nContent-Length: 2\r\n\r\nab",
        ),
        (
            "two fields, any case",
            b"POST / HTTP/1.0\r\nEXPECT: 100-Continue\r\nexpect: x\r\nContent-Length: 0\r\n\r\n",
            ignored,
            b"POST / HTTP/1.0\r\nx-qexp: 100-Continue\r\nx-qexp: x\r\nContent-Length: 0\r\n\r\n",
        ),
        (
            "HTTP/1.1",
            b"POST / HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\nab",
            LENGTH,
            b"POST / HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\nab",
        ),
        (
            "HTTP/1.0 with a refused framing as well",
            b"POST / HTTP/1.0\r\nExpect: 100-continue\r\nContent-Length: x\r\n\r\n",
            HeadFraming { expect_ignored: true, ..refused(LENGTH, RefusedFraming::InvalidLength) },
            b"POST / HTTP/1.0\r\nx-qexp: 100-continue\r\nx-refused-fram: x\r\n\r\n",
        ),
    ];
    for (name, bytes, framing, handed) in cases {
        for step in [1, 3, 64, bytes.len()] {
            let (heads, got) = heads(bytes, step);
            assert_eq!(heads, [framing], "{name}, read {step} bytes at a time");
            assert_eq!(String::from_utf8_lossy(&got), String::from_utf8_lossy(handed), "{name}, read {step} bytes at a time");
        }
    }
    let mut fields = hyper::HeaderMap::new();
    fields.append("host", HeaderValue::from_static("h"));
    fields.append(IGNORED_EXPECT, HeaderValue::from_static("100-continue"));
    fields.append(IGNORED_EXPECT, HeaderValue::from_static("x"));
    restore_expect(&mut fields);
    let names: Vec<(&str, &[u8])> = fields.iter().map(|(n, v)| (n.as_str(), v.as_bytes())).collect();
    assert_eq!(names, [("host", &b"h"[..]), ("expect", b"100-continue"), ("expect", b"x")]);
}

/// The library is handed a head only once it is complete, however the
/// bytes are split; a length body passes as it arrives; the start of a head
/// the connection's end cuts short is handed over as it is.
#[test]
fn heads_handed_over_whole() {
    let first: &[u8] = b"POST /a HTTP/1.1\r\nHost: h\r\nContent-Length: 4\r\n\r\n";
    let second: &[u8] = b"GET /b HTTP/1.1\r\nHost: h\r\n\r\n";
    let cut: &[u8] = b"GET /c HTTP/1.1\r\nHo";
    let bytes = [first, b"body", second, cut].concat();
    for step in [1, 2, 5, 16, 40] {
        let (handed, heads) = through(&bytes, step);
        let mut lengths: Vec<usize> = handed.iter().map(Vec::len).collect();
        lengths.dedup();
        let body_ends = first.len() + 4;
        // Within the body every byte passes as it comes; around it, only
        // whole heads.
        let whole = |n: &usize| {
            [0, first.len(), body_ends, body_ends + second.len(), bytes.len()].contains(n)
                || (first.len()..body_ends).contains(n)
        };
        assert!(lengths.iter().all(whole), "read {step} bytes at a time: handed {lengths:?}");
        assert_eq!(handed.last().map(Vec::as_slice), Some(bytes.as_slice()), "read {step} bytes at a time");
        assert_eq!(heads, [LENGTH, PLAIN], "read {step} bytes at a time");
    }
}

/// A head must be shorter than the library's read buffer (8,192 bytes
/// here). One that reaches it, complete or not, is handed over as a
/// stand-in without fields (of its version; HEAD stays HEAD), and nothing
/// after it, however the bytes are split; the reading stops. One byte
/// shorter, it is followed, whatever its read brings after it.
#[test]
fn heads_reaching_the_read_buffer_handed_over_as_a_stand_in() {
    let head = |method: &str, version: &str, len: usize, end: &[u8]| {
        let mut head = format!("{method} / {version}\r\nx-big: ").into_bytes();
        head.resize(len - 4, b'v');
        head.extend_from_slice(b"\r\n\r\n");
        [head, end.to_vec()].concat()
    };
    let after = b"POST / HTTP/1.1\r\nContent-Length: 1\r\n\r\nxGET / HTTP/1.1\r\n\r\n";
    // name, bytes, the heads read, the stand-in handed over (none: all of it)
    type Case = (&'static str, Vec<u8>, &'static [HeadFraming], &'static [u8]);
    let cases: [Case; 8] = [
        ("a head of the buffer's size", head("GET", "HTTP/1.1", 8192, after), &[OVERSIZED], b"GET / HTTP/1.1\r\n\r\n"),
        ("a head past it", head("POST", "HTTP/1.1", 20000, after), &[OVERSIZED], b"GET / HTTP/1.1\r\n\r\n"),
        ("HTTP/1.0", head("GET", "HTTP/1.0", 8192, b""), &[OVERSIZED], b"GET / HTTP/1.0\r\n\r\n"),
        ("HEAD", head("HEAD", "HTTP/1.0", 9000, b""), &[OVERSIZED], b"HEAD / HTTP/1.0\r\n\r\n"),
        // Never complete: the connection ends after the buffer's size.
        ("an incomplete head", head("GET", "HTTP/1.1", 8200, b"")[..8195].to_vec(), &[OVERSIZED], b"GET / HTTP/1.1\r\n\r\n"),
        ("a request line past it", format!("GET /{} HTTP/1.0\r\n\r\n", "a".repeat(9000)).into_bytes(), &[OVERSIZED],
         b"GET / HTTP/1.1\r\n\r\n"),
        // Empty lines before a head are part of it for the library.
        ("empty lines", [b"\r\n".repeat(4096), b"GET / HTTP/1.1\r\n\r\n".to_vec()].concat(), &[OVERSIZED],
         b"GET / HTTP/1.1\r\n\r\n"),
        ("one byte shorter", head("GET", "HTTP/1.1", 8191, after), &[PLAIN, LENGTH, PLAIN], b""),
    ];
    for (name, bytes, want, stand_in) in cases {
        for step in [1, 1000, 4096, 8191, 8192, bytes.len()] {
            let (heads, handed) = heads(&bytes, step);
            assert_eq!(heads, want, "{name}, read {step} bytes at a time");
            let handed_ok = if stand_in.is_empty() { handed == bytes } else { handed == stand_in };
            assert!(handed_ok, "{name}, read {step} bytes at a time: {:?}", String::from_utf8_lossy(&handed[..handed.len().min(80)]));
        }
    }
    // After a whole request, the stand-in follows what came before it.
    let bytes = [b"GET /a HTTP/1.1\r\n\r\n".to_vec(), head("GET", "HTTP/1.1", 9000, after)].concat();
    for step in [1, 1000, bytes.len()] {
        let (heads, handed) = heads(&bytes, step);
        assert_eq!(heads, [PLAIN, OVERSIZED], "after a request, read {step} bytes at a time");
        assert_eq!(handed, b"GET /a HTTP/1.1\r\n\r\nGET / HTTP/1.1\r\n\r\n", "after a request, read {step} bytes at a time");
    }
}

/// A chunked body is followed to its end, and the library gets nothing
/// after it; where it breaks the coding (a size line without a digit, with
/// blanks but no extension, a control character in an extension or a
/// trailer, a trailer line that is no field), the library gets it up to
/// there and two carriage returns, which its decoder refuses, and nothing
/// more; however the bytes are split.
#[test]
fn chunked_bodies_followed_and_broken_ones_cut() {
    let head: &[u8] = b"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
    let next: &[u8] = b"GET /next HTTP/1.1\r\n\r\n";
    // name, body, where it breaks (None: the whole body is taken)
    let cases: [(&str, &[u8], Option<usize>); 24] = [
        ("chunks", b"5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n", None),
        ("hex digits of both cases", b"a\r\n0123456789\r\nA\r\n0123456789\r\n00\r\n\r\n", None),
        ("extensions", b"5;a=b ;c\r\nhello\r\n5 \t; x=\"\xe9 q\"\r\nhello\r\n0;last\r\n\r\n", None),
        ("trailer fields", b"5\r\nhello\r\n0\r\nX-Sum: 1 2\r\nx-empty:\r\n\r\n", None),
        ("data that reads like chunk lines", b"7\r\n\r\n;x\r\n \r\n0\r\n\r\n", None),
        ("an empty size line", b"5\r\nhello\r\n\r\n6\r\n world\r\n0\r\n\r\n", Some(10)),
        ("a blank size line", b"5\r\nhello\r\n \r\n6\r\n world\r\n0\r\n\r\n", Some(10)),
        ("an extension alone", b"5\r\nhello\r\n;x\r\n6\r\n world\r\n0\r\n\r\n", Some(10)),
        ("blanks after the size", b"5 \r\nhello\r\n0\r\n\r\n", Some(2)),
        ("a signed size", b"-5\r\nhello\r\n0\r\n\r\n", Some(0)),
        ("a size in 0x form", b"0x5\r\nhello\r\n0\r\n\r\n", Some(1)),
        ("a size past 64 bits", b"10000000000000000\r\nhello\r\n0\r\n\r\n", Some(16)),
        ("a bare line feed after the size", b"5\nhello\r\n0\r\n\r\n", Some(1)),
        ("a line feed in an extension", b"5;a\nb\r\nhello\r\n0\r\n\r\n", Some(3)),
        ("a control character in an extension", b"5;a\x01\r\nhello\r\n0\r\n\r\n", Some(3)),
        ("DEL in an extension", b"5;\x7f\r\nhello\r\n0\r\n\r\n", Some(2)),
        ("data not ended by its line end", b"5\r\nhelloXY0\r\n\r\n", Some(8)),
        ("a carriage return alone after data", b"5\r\nhello\r0\r\n\r\n", Some(9)),
        ("a trailer line that is no field", b"0\r\n6\r\n world\r\n\r\n", Some(4)),
        ("a trailer folded onto the next line", b"0\r\nX-A: 1\r\n 2\r\n\r\n", Some(11)),
        ("a trailer without a name", b"0\r\n: 1\r\n\r\n", Some(3)),
        ("a control character in a trailer", b"0\r\nX-A: a\x00b\r\n\r\n", Some(9)),
        ("a bare line feed in a trailer", b"0\r\nX-A: a\nGET / HTTP/1.1\r\n\r\n", Some(9)),
        ("no line feed at the end", b"0\r\n\r\r\n", Some(4)),
    ];
    for (name, body, broken) in cases {
        let bytes = [head, body, next].concat();
        let want: Vec<u8> = match broken {
            None => [head, body].concat(),
            Some(at) => [head, &body[..at], b"\r\r"].concat(),
        };
        for step in [1, 2, 3, 7, 64, bytes.len()] {
            let (heads, handed) = heads(&bytes, step);
            assert_eq!(heads, [CODED], "{name}, read {step} bytes at a time");
            assert_eq!(String::from_utf8_lossy(&handed), String::from_utf8_lossy(&want), "{name}, read {step} bytes at a time");
        }
    }
}

fn parts(head: &[(&str, &str)], target: &str) -> Parts {
    let mut request = hyper::Request::builder().method("POST").uri(target);
    for (name, value) in head {
        request = request.header(*name, *value);
    }
    request.body(()).unwrap().into_parts().0
}

#[test]
fn framing_and_target_answers() {
    use RefusedFraming::*;
    let config = HostConfig::default();
    let with = refused;
    let refused = |status: u16, text: &'static str| Err(Rejection { status: StatusCode::from_u16(status).unwrap(), text });
    let cases = [
        ("a length", vec![("host", "h"), ("content-length", "3")], LENGTH, "/", Ok(())),
        ("chunked", vec![("host", "h"), ("transfer-encoding", "chunked")], CODED, "/", Ok(())),
        ("Chunked, in two cases", vec![("host", "h"), ("transfer-encoding", " Chunked ")], CODED, "/", Ok(())),
        (
            "both, the length seen by the library",
            vec![("host", "h"), ("content-length", "4"), ("transfer-encoding", "chunked")],
            BOTH,
            "/",
            refused(400, "conflicting Content-Length and Transfer-Encoding"),
        ),
        (
            "both, the length seen on the wire only",
            vec![("host", "h"), ("transfer-encoding", "chunked")],
            BOTH,
            "/",
            refused(400, "conflicting Content-Length and Transfer-Encoding"),
        ),
        (
            "another coding before chunked",
            vec![("host", "h"), ("transfer-encoding", "gzip, chunked")],
            CODED,
            "/",
            refused(501, "unsupported transfer coding"),
        ),
        (
            "another coding in a field of its own",
            vec![("host", "h"), ("transfer-encoding", "gzip"), ("transfer-encoding", "chunked")],
            CODED,
            "/",
            refused(501, "unsupported transfer coding"),
        ),
        (
            "chunked twice",
            vec![("host", "h"), ("transfer-encoding", "chunked, chunked")],
            CODED,
            "/",
            refused(400, "invalid Transfer-Encoding"),
        ),
        ("an empty list", vec![("host", "h"), ("transfer-encoding", " , ")], CODED, "/", refused(400, "invalid Transfer-Encoding")),
        // A Host refusal comes first; a declared length past the limit after.
        ("Host before framing", vec![("host", "x/y"), ("transfer-encoding", "gzip")], CODED, "/", refused(400, "invalid Host header")),
        (
            "framing before the declared length",
            vec![("host", "h"), ("content-length", "99999999"), ("transfer-encoding", "chunked")],
            BOTH,
            "/",
            refused(400, "conflicting Content-Length and Transfer-Encoding"),
        ),
        // Framings the library refuses, their fields not among the
        // library's; with both framings the conflict is named.
        ("a coding on HTTP/1.0", vec![("host", "h")], with(CODED, CodingOnHttp10), "/", refused(400, "Transfer-Encoding on HTTP/1.0")),
        (
            "a last coding other than chunked",
            vec![("host", "h")],
            with(CODED, NotChunkedLast),
            "/",
            refused(400, "Transfer-Encoding does not end in chunked"),
        ),
        ("an invalid length", vec![("host", "h")], with(LENGTH, InvalidLength), "/", refused(400, "invalid Content-Length")),
        (
            "differing lengths",
            vec![("host", "h")],
            with(LENGTH, DifferingLengths),
            "/",
            refused(400, "conflicting Content-Length values"),
        ),
        ("a length past any limit", vec![("host", "h")], with(LENGTH, LengthTooLarge), "/", refused(413, "request body too large")),
        (
            "an invalid length beside a coding",
            vec![("host", "h")],
            with(BOTH, InvalidLength),
            "/",
            refused(400, "conflicting Content-Length and Transfer-Encoding"),
        ),
        ("Host before a refused framing", vec![("host", "x:0")], with(LENGTH, InvalidLength), "/", refused(400, "invalid Host header")),
        // A head too large comes before all: the fields are only a stand-in's.
        ("a head too large", vec![], OVERSIZED, "/", refused(431, "request head too large")),
        ("a head too large, whatever the stand-in", vec![("host", "x/y")], OVERSIZED, "*", refused(431, "request head too large")),
        ("the asterisk form", vec![("host", "h")], PLAIN, "*", refused(400, "invalid request target")),
        ("the absolute form keeps its path", vec![("host", "h")], PLAIN, "http://other.test/x?y", Ok(())),
        ("an absolute form without a path", vec![("host", "h")], PLAIN, "http://other.test", Ok(())),
    ];
    for (name, head, framing, target, want) in cases {
        assert_eq!(admissible_head(&config, &parts(&head, target), framing), want, "{name}");
    }
    assert_eq!(request_target(&parts(&[], "http://other.test/x?y")), "/x?y");
    assert_eq!(request_target(&parts(&[], "http://other.test")), "/");
    let request = owned_request(7, &parts(&[("host", "[::1]:8080")], "/a?b=1"), b"body".to_vec());
    assert_eq!((request.authority.as_str(), request.target.as_str()), ("[::1]:8080", "/a?b=1"));
}

/// The target must be a path (origin form) or a URL with a path (absolute
/// form): the handler's URL keeps the Host and takes the path and query.
#[test]
fn target_forms() {
    let config = HostConfig::default();
    let invalid = Err(Rejection { status: StatusCode::BAD_REQUEST, text: "invalid request target" });
    let cases = [
        ("GET", "/", Ok(())),
        ("GET", "/a/b?c=d", Ok(())),
        ("GET", "http://other.test/x?y", Ok(())),
        ("GET", "https://other.test", Ok(())),
        ("OPTIONS", "*", invalid),
        ("GET", "*", invalid),
        // An authority alone, which the library takes with an empty path.
        ("GET", "info", invalid),
        ("GET", "mailto:x@y", invalid),
        ("CONNECT", "evil.com:443", invalid),
        ("GET", "user@host", invalid),
        // CONNECT asks for a tunnel whatever its target says.
        ("CONNECT", "/a", invalid),
        ("CONNECT", "http://other.test/a", invalid),
    ];
    for (method, target, want) in cases {
        let request = hyper::Request::builder().method(method).uri(target).header("host", "h");
        let parts = request.body(()).unwrap().into_parts().0;
        assert_eq!(admissible_head(&config, &parts, PLAIN), want, "{method} {target}");
    }
}
