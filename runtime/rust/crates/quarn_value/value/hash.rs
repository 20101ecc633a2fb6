// The `Hash` natives: SHA-256, SHA-512, HMAC-SHA-256 and CRC-32 (ISO-HDLC),
// written out in portable rounds.
use super::*;
use crate::{RtError, Span, codes, fault};

const SHA256_K: [u32; 64] = [
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5, 0xd807aa98,
    0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786,
    0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8,
    0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13,
    0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819,
    0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a,
    0x5b9cca4f, 0x682e6ff3, 0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
    0xc67178f2,
];

const SHA512_K: [u64; 80] = [
    0x428a2f98d728ae22, 0x7137449123ef65cd, 0xb5c0fbcfec4d3b2f, 0xe9b5dba58189dbbc, 0x3956c25bf348b538,
    0x59f111f1b605d019, 0x923f82a4af194f9b, 0xab1c5ed5da6d8118, 0xd807aa98a3030242, 0x12835b0145706fbe,
    0x243185be4ee4b28c, 0x550c7dc3d5ffb4e2, 0x72be5d74f27b896f, 0x80deb1fe3b1696b1, 0x9bdc06a725c71235,
    0xc19bf174cf692694, 0xe49b69c19ef14ad2, 0xefbe4786384f25e3, 0x0fc19dc68b8cd5b5, 0x240ca1cc77ac9c65,
    0x2de92c6f592b0275, 0x4a7484aa6ea6e483, 0x5cb0a9dcbd41fbd4, 0x76f988da831153b5, 0x983e5152ee66dfab,
    0xa831c66d2db43210, 0xb00327c898fb213f, 0xbf597fc7beef0ee4, 0xc6e00bf33da88fc2, 0xd5a79147930aa725,
    0x06ca6351e003826f, 0x142929670a0e6e70, 0x27b70a8546d22ffc, 0x2e1b21385c26c926, 0x4d2c6dfc5ac42aed,
    0x53380d139d95b3df, 0x650a73548baf63de, 0x766a0abb3c77b2a8, 0x81c2c92e47edaee6, 0x92722c851482353b,
    0xa2bfe8a14cf10364, 0xa81a664bbc423001, 0xc24b8b70d0f89791, 0xc76c51a30654be30, 0xd192e819d6ef5218,
    0xd69906245565a910, 0xf40e35855771202a, 0x106aa07032bbd1b8, 0x19a4c116b8d2d0c8, 0x1e376c085141ab53,
    0x2748774cdf8eeb99, 0x34b0bcb5e19b48a8, 0x391c0cb3c5c95a63, 0x4ed8aa4ae3418acb, 0x5b9cca4f7763e373,
    0x682e6ff3d6b2b8a3, 0x748f82ee5defb2fc, 0x78a5636f43172f60, 0x84c87814a1f0ab72, 0x8cc702081a6439ec,
    0x90befffa23631e28, 0xa4506cebde82bde9, 0xbef9a3f7b2c67915, 0xc67178f2e372532b, 0xca273eceea26619c,
    0xd186b8c721c0c207, 0xeada7dd6cde0eb1e, 0xf57d4f7fee6ed178, 0x06f067aa72176fba, 0x0a637dc5a2c898a6,
    0x113f9804bef90dae, 0x1b710b35131c471b, 0x28db77f523047d84, 0x32caab7b40c72493, 0x3c9ebe0a15c9bebc,
    0x431d67c49c100d4c, 0x4cc5d4becb3e42b6, 0x597f299cfc657e2a, 0x5fcb6fab3ad6faec, 0x6c44198c4a475817,
];

/// The message with its padding: a one bit, zeros, and the bit length in
/// `len_bytes` big-endian bytes, to a multiple of `block`.
fn padded(data: &[u8], block: usize, len_bytes: usize) -> Vec<u8> {
    let mut m = Vec::with_capacity(data.len() + 2 * block);
    m.extend_from_slice(data);
    m.push(0x80);
    while m.len() % block != block - len_bytes {
        m.push(0);
    }
    let bits = (data.len() as u128) * 8;
    m.extend_from_slice(&bits.to_be_bytes()[16 - len_bytes..]);
    m
}

pub fn sha256(data: &[u8]) -> Vec<u8> {
    let mut h: [u32; 8] =
        [0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19];
    for block in padded(data, 64, 8).chunks_exact(64) {
        let mut w = [0u32; 64];
        for (i, word) in block.chunks_exact(4).enumerate() {
            w[i] = u32::from_be_bytes([word[0], word[1], word[2], word[3]]);
        }
        for i in 16..64 {
            let s0 = w[i - 15].rotate_right(7) ^ w[i - 15].rotate_right(18) ^ (w[i - 15] >> 3);
            let s1 = w[i - 2].rotate_right(17) ^ w[i - 2].rotate_right(19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16].wrapping_add(s0).wrapping_add(w[i - 7]).wrapping_add(s1);
        }
        let [mut a, mut b, mut c, mut d, mut e, mut f, mut g, mut hh] = h;
        for i in 0..64 {
            let s1 = e.rotate_right(6) ^ e.rotate_right(11) ^ e.rotate_right(25);
            let ch = (e & f) ^ (!e & g);
            let t1 = hh.wrapping_add(s1).wrapping_add(ch).wrapping_add(SHA256_K[i]).wrapping_add(w[i]);
            let s0 = a.rotate_right(2) ^ a.rotate_right(13) ^ a.rotate_right(22);
            let maj = (a & b) ^ (a & c) ^ (b & c);
            let t2 = s0.wrapping_add(maj);
            (hh, g, f, e, d, c, b, a) = (g, f, e, d.wrapping_add(t1), c, b, a, t1.wrapping_add(t2));
        }
        for (x, y) in h.iter_mut().zip([a, b, c, d, e, f, g, hh]) {
            *x = x.wrapping_add(y);
        }
    }
    h.iter().flat_map(|x| x.to_be_bytes()).collect()
}

pub fn sha512(data: &[u8]) -> Vec<u8> {
    let mut h: [u64; 8] = [
        0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b, 0xa54ff53a5f1d36f1, 0x510e527fade682d1,
        0x9b05688c2b3e6c1f, 0x1f83d9abfb41bd6b, 0x5be0cd19137e2179,
    ];
    for block in padded(data, 128, 16).chunks_exact(128) {
        let mut w = [0u64; 80];
        for (i, word) in block.chunks_exact(8).enumerate() {
            let mut b = [0u8; 8];
            b.copy_from_slice(word);
            w[i] = u64::from_be_bytes(b);
        }
        for i in 16..80 {
            let s0 = w[i - 15].rotate_right(1) ^ w[i - 15].rotate_right(8) ^ (w[i - 15] >> 7);
            let s1 = w[i - 2].rotate_right(19) ^ w[i - 2].rotate_right(61) ^ (w[i - 2] >> 6);
            w[i] = w[i - 16].wrapping_add(s0).wrapping_add(w[i - 7]).wrapping_add(s1);
        }
        let [mut a, mut b, mut c, mut d, mut e, mut f, mut g, mut hh] = h;
        for i in 0..80 {
            let s1 = e.rotate_right(14) ^ e.rotate_right(18) ^ e.rotate_right(41);
            let ch = (e & f) ^ (!e & g);
            let t1 = hh.wrapping_add(s1).wrapping_add(ch).wrapping_add(SHA512_K[i]).wrapping_add(w[i]);
            let s0 = a.rotate_right(28) ^ a.rotate_right(34) ^ a.rotate_right(39);
            let maj = (a & b) ^ (a & c) ^ (b & c);
            let t2 = s0.wrapping_add(maj);
            (hh, g, f, e, d, c, b, a) = (g, f, e, d.wrapping_add(t1), c, b, a, t1.wrapping_add(t2));
        }
        for (x, y) in h.iter_mut().zip([a, b, c, d, e, f, g, hh]) {
            *x = x.wrapping_add(y);
        }
    }
    h.iter().flat_map(|x| x.to_be_bytes()).collect()
}

/// HMAC over SHA-256; a key longer than the block is hashed first.
pub fn hmac_sha256(key: &[u8], message: &[u8]) -> Vec<u8> {
    let mut k = if key.len() > 64 { sha256(key) } else { key.to_vec() };
    k.resize(64, 0);
    let mut inner: Vec<u8> = k.iter().map(|b| b ^ 0x36).collect();
    inner.extend_from_slice(message);
    let mut outer: Vec<u8> = k.iter().map(|b| b ^ 0x5c).collect();
    outer.extend_from_slice(&sha256(&inner));
    sha256(&outer)
}

/// Eight 256-entry tables of the reflected polynomial, so that CRC-32 takes
/// eight bytes a step ("slicing by 8") and keeps pace with the gzip reader's
/// copy.
const CRC32_TABLES: [[u32; 256]; 8] = {
    let mut t = [[0u32; 256]; 8];
    let mut i = 0;
    while i < 256 {
        let mut crc = i as u32;
        let mut k = 0;
        while k < 8 {
            crc = (crc >> 1) ^ (0xEDB8_8320 & 0u32.wrapping_sub(crc & 1));
            k += 1;
        }
        t[0][i] = crc;
        i += 1;
    }
    let mut i = 0;
    while i < 256 {
        let mut s = 1;
        while s < 8 {
            t[s][i] = (t[s - 1][i] >> 8) ^ t[0][(t[s - 1][i] & 0xFF) as usize];
            s += 1;
        }
        i += 1;
    }
    t
};

/// CRC-32 (ISO-HDLC: reflected polynomial 0xEDB88320, inverted in and out).
pub fn crc32_iso_hdlc(data: &[u8]) -> u32 {
    let t = &CRC32_TABLES;
    let mut crc = !0u32;
    let mut steps = data.chunks_exact(8);
    for p in &mut steps {
        let lo = crc ^ u32::from_le_bytes([p[0], p[1], p[2], p[3]]);
        let hi = u32::from_le_bytes([p[4], p[5], p[6], p[7]]);
        let at = |x: u32, shift: u32| (x >> shift & 0xFF) as usize;
        crc = t[7][at(lo, 0)] ^ t[6][at(lo, 8)] ^ t[5][at(lo, 16)] ^ t[4][at(lo, 24)]
            ^ t[3][at(hi, 0)] ^ t[2][at(hi, 8)] ^ t[1][at(hi, 16)] ^ t[0][at(hi, 24)];
    }
    for &b in steps.remainder() {
        crc = (crc >> 8) ^ t[0][((crc ^ u32::from(b)) & 0xFF) as usize];
    }
    !crc
}

fn hash_bytes_arg<'a>(v: &'a Value, name: &str, span: Span) -> Result<&'a [u8], RtError> {
    match v {
        Value::Bytes(b) => Ok(b),
        other => Err(fault(codes::GUARD_TYPE, format!("`Hash.{name}` takes a `Bytes`, found `{}`", other.kind()), span)),
    }
}

pub fn builtin_hash_sha256(input: Value, span: Span) -> Result<Value, RtError> {
    Ok(Value::bytes(sha256(hash_bytes_arg(&input, "sha256", span)?)))
}

pub fn builtin_hash_sha512(input: Value, span: Span) -> Result<Value, RtError> {
    Ok(Value::bytes(sha512(hash_bytes_arg(&input, "sha512", span)?)))
}

/// The key is checked before the message.
pub fn builtin_hash_hmac_sha256(key: Value, message: Value, span: Span) -> Result<Value, RtError> {
    let k = hash_bytes_arg(&key, "hmacSha256", span)?;
    let m = hash_bytes_arg(&message, "hmacSha256", span)?;
    Ok(Value::bytes(hmac_sha256(k, m)))
}

pub fn builtin_hash_crc32(input: Value, span: Span) -> Result<Value, RtError> {
    Ok(Value::Int(i64::from(crc32_iso_hdlc(hash_bytes_arg(&input, "crc32", span)?))))
}

/// The data-format and library natives called by kind, after the registry's
/// argument count; natives this build lacks say so.
pub fn builtin_data_dispatch(kind: Builtin, args: Vec<Value>, span: Span) -> Result<Value, RtError> {
    // Every data native is a namespace member; methods go through
    // `call_method` and free builtins through their own leaves.
    if kind.row().form != BuiltinForm::Static {
        return Err(internal_error(&format!("builtin_data_dispatch does not take `{}`", kind.name()), span));
    }
    let (min, max) = kind.arity_range();
    if args.len() < min || max.is_some_and(|m| args.len() > m) {
        return Err(count_fault(kind, args.len(), span));
    }
    if kind.row().owner == "Codec" {
        return builtin_codec_call(kind, args, span);
    }
    if is_stdlib_static(kind) {
        return stdlib_static_call(kind, args, span);
    }
    if matches!(
        kind,
        Builtin::RegexCompile
            | Builtin::UrlParse
            | Builtin::CsvParse
            | Builtin::CsvParseWithHeader
            | Builtin::CsvStringify
            | Builtin::CsvStringifyWithHeader
    ) {
        return text_format_static_call(kind, args, span).unwrap_or_else(|| {
            Err(internal_error(&format!("the native `{}` has no leaf in this build", kind.name()), span))
        });
    }
    // Absent optional arguments read as unit.
    let given = args.len();
    let mut args = args.into_iter();
    let mut next = || args.next().unwrap_or(Value::Unit);
    match kind {
        Builtin::HashSha256 => builtin_hash_sha256(next(), span),
        Builtin::HashSha512 => builtin_hash_sha512(next(), span),
        Builtin::HashHmacSha256 => builtin_hash_hmac_sha256(next(), next(), span),
        Builtin::HashCrc32 => builtin_hash_crc32(next(), span),
        Builtin::JsonParse => builtin_json_parse(next(), span),
        Builtin::JsonStringify => builtin_json_stringify(next(), span),
        Builtin::TomlParse => builtin_toml_parse(next(), span),
        Builtin::TomlStringify => builtin_toml_stringify(next(), span),
        Builtin::TomlToJson => builtin_toml_to_json(next(), span),
        Builtin::TomlFromJson => builtin_toml_from_json(next(), span),
        Builtin::BytesEmpty => builtin_bytes_empty(span),
        Builtin::BytesEncodeUtf8 | Builtin::EncodingUtf8Encode => builtin_bytes_encode_utf8(next(), span),
        Builtin::BytesFromArray => builtin_bytes_from_array(next(), span),
        Builtin::BytesFromHex | Builtin::EncodingHexDecode => builtin_bytes_from_hex(next(), span),
        Builtin::BytesFromBase64 | Builtin::EncodingBase64Decode => builtin_bytes_from_base64(next(), span),
        Builtin::BytesConcat => builtin_bytes_concat(next(), next(), span),
        Builtin::EncodingUtf8Decode => builtin_bytes_decode_utf8(next(), span),
        Builtin::EncodingHexEncode => builtin_bytes_to_hex(next(), span),
        Builtin::EncodingBase64Encode => builtin_bytes_to_base64(next(), span),
        Builtin::ByteBufferAllocate => {
            let (length, value) = (next(), next());
            builtin_byte_buffer_allocate(length, (given > 1).then_some(value), span)
        }
        Builtin::ByteBufferFromBytes => builtin_byte_buffer_from_bytes(next(), span),
        _ => Err(internal_error(&format!("the native `{}` has no leaf in this build", kind.name()), span)),
    }
}
