// The `Codec` natives: stored-block DEFLATE and its gzip member, the
// deterministic fixed-Huffman compressor and its zlib framing, store-only
// Zstandard frames and RS(255,223) parity. Encoders are pure functions of
// their input; the decoders accept only what the encoders write (plus an
// empty last block after full ones) and never reserve more than the input
// can fill, whatever size a header declares.
use super::*;
use crate::{RtError, Span, codes, fault};

pub type CodecResult = Result<Vec<u8>, String>;

pub const STORED_BLOCK_MAX_BYTES: usize = 65_535;
pub const GZIP_MAX_INPUT_BYTES: u64 = 4_294_967_295;
pub const FIXED_DEFLATE_MAX_INPUT_BYTES: u64 = 268_435_456;
pub const ZSTD_BLOCK_MAX: usize = 131_072;
pub const REED_SOLOMON_DATA_BYTES: usize = 223;
pub const REED_SOLOMON_PARITY_BYTES: usize = 32;
pub const REED_SOLOMON_CODEWORD_BYTES: usize = 255;
pub const REED_SOLOMON_MAX_SHARDS: usize = 65_535;

const GZIP_HEADER: [u8; 10] = [0x1F, 0x8B, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF];

/// The `width`-byte little-endian number at `offset`, when the bytes hold it.
fn read_le(bytes: &[u8], offset: usize, width: usize) -> Option<u64> {
    let field = bytes.get(offset..offset.checked_add(width)?)?;
    Some(field.iter().rev().fold(0u64, |v, &b| v << 8 | u64::from(b)))
}

fn codec_fail(native: &str, what: &str) -> CodecResult {
    Err(format!("Codec.{native}: {what}"))
}

// ---- Stored-block DEFLATE and gzip.

fn stored_size(n: usize) -> usize {
    let blocks = if n == 0 { 1 } else { n.div_ceil(STORED_BLOCK_MAX_BYTES) };
    n + 5 * blocks
}

/// Full 65,535-byte blocks, then one last block; the empty input is the
/// single empty last block.
fn push_stored(out: &mut Vec<u8>, input: &[u8]) {
    if input.is_empty() {
        out.extend_from_slice(&[0x01, 0x00, 0x00, 0xFF, 0xFF]);
        return;
    }
    let blocks = input.chunks(STORED_BLOCK_MAX_BYTES);
    let count = blocks.len();
    for (i, block) in blocks.enumerate() {
        let len = block.len() as u16;
        out.push(u8::from(i + 1 == count));
        out.extend_from_slice(&len.to_le_bytes());
        out.extend_from_slice(&(len ^ 0xFFFF).to_le_bytes());
        out.extend_from_slice(block);
    }
}

/// Reads the stored blocks that fill `region` exactly; `trailing` is the
/// native's text for bytes left after the last block.
fn read_stored(region: &[u8], native: &str, trailing: &str) -> CodecResult {
    let mut out = Vec::with_capacity(region.len());
    let mut at = 0;
    loop {
        if region.len() - at < 5 {
            return codec_fail(native, "truncated deflate block");
        }
        let header = region[at];
        if header & 0x06 != 0 {
            return codec_fail(native, "unsupported deflate block type");
        }
        if header & 0xF8 != 0 {
            return codec_fail(native, "non-canonical stored block header");
        }
        let len = u16::from_le_bytes([region[at + 1], region[at + 2]]);
        let nlen = u16::from_le_bytes([region[at + 3], region[at + 4]]);
        if len ^ nlen != 0xFFFF {
            return codec_fail(native, "invalid stored block length");
        }
        let last = header & 0x01 != 0;
        let len = usize::from(len);
        if !last && len != STORED_BLOCK_MAX_BYTES {
            return codec_fail(native, "non-canonical stored block length");
        }
        at += 5;
        if region.len() - at < len {
            return codec_fail(native, "truncated stored block");
        }
        out.extend_from_slice(&region[at..at + len]);
        at += len;
        if last {
            break;
        }
    }
    if at != region.len() {
        return codec_fail(native, trailing);
    }
    Ok(out)
}

pub fn deflate_stored(input: &[u8]) -> Vec<u8> {
    let mut out = Vec::with_capacity(stored_size(input.len()));
    push_stored(&mut out, input);
    out
}

pub fn codec_deflate_decompress(stream: &[u8]) -> CodecResult {
    read_stored(stream, "deflateDecompress", "trailing data after final block")
}

pub fn gzip_input_too_large(length: u64) -> bool {
    length > GZIP_MAX_INPUT_BYTES
}

/// A gzip member with a fixed header.
pub fn codec_gzip_compress(input: &[u8]) -> CodecResult {
    if gzip_input_too_large(input.len() as u64) {
        return codec_fail("gzipCompress", "input exceeds gzip ISIZE limit");
    }
    let mut out = Vec::with_capacity(stored_size(input.len()) + 18);
    out.extend_from_slice(&GZIP_HEADER);
    push_stored(&mut out, input);
    out.extend_from_slice(&crc32_iso_hdlc(input).to_le_bytes());
    out.extend_from_slice(&(input.len() as u32).to_le_bytes());
    Ok(out)
}

pub fn codec_gzip_decompress(member: &[u8]) -> CodecResult {
    const NATIVE: &str = "gzipDecompress";
    let n = member.len();
    if n < 18 {
        return codec_fail(NATIVE, "truncated gzip stream");
    }
    if member[..3] != [0x1F, 0x8B, 0x08] {
        return codec_fail(NATIVE, "invalid gzip header");
    }
    if member[3] != 0 {
        return codec_fail(NATIVE, "unsupported gzip header flags");
    }
    if member[4..8] != [0, 0, 0, 0] {
        return codec_fail(NATIVE, "non-canonical gzip mtime");
    }
    if member[8] != 0 || member[9] != 0xFF {
        return codec_fail(NATIVE, "non-canonical gzip header");
    }
    let out = read_stored(&member[10..n - 8], NATIVE, "trailing deflate data before gzip trailer")?;
    if gzip_input_too_large(out.len() as u64) || Some(out.len() as u64) != read_le(member, n - 4, 4) {
        return codec_fail(NATIVE, "ISIZE mismatch");
    }
    if Some(u64::from(crc32_iso_hdlc(&out))) != read_le(member, n - 8, 4) {
        return codec_fail(NATIVE, "CRC32 mismatch");
    }
    Ok(out)
}

// ---- The fixed-Huffman compressor. Its output is pinned to the bit: a
// multiplicative hash of three bytes into 65,536 heads, chains through the
// slot of each position modulo the window (a slot reused by a newer position
// ends the chain), at most 128 candidates newest first with a one-byte quick
// test, the nearest of equal lengths, a match only when its bits are strictly
// fewer than the literals', greedy, one block.

const WINDOW_BYTES: usize = 32_768;
const WINDOW_MASK: usize = WINDOW_BYTES - 1;
const HASH_SIZE: usize = 65_536;
const MAX_MATCH: usize = 258;
const MIN_MATCH: usize = 3;
const MAX_CHAIN_SEARCHES: u32 = 128;

const LENGTH_BASES: [u16; 29] =
    [3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258];
const LENGTH_EXTRA_BITS: [u8; 29] = [0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0];
const DISTANCE_BASES: [u16; 30] = [
    1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129, 193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145,
    8193, 12289, 16385, 24577,
];
const DISTANCE_EXTRA_BITS: [u8; 30] =
    [0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13];

const fn reverse_bits(code: u32, bits: u32) -> u32 {
    let mut r = 0;
    let mut i = 0;
    while i < bits {
        r |= ((code >> i) & 1) << (bits - 1 - i);
        i += 1;
    }
    r
}

/// The fixed literal/length code of each symbol, reversed for the LSB-first
/// writer, with its bit count.
const SYMBOLS: [(u16, u8); 288] = {
    let mut t = [(0u16, 0u8); 288];
    let mut s = 0;
    while s < 288 {
        let (code, bits) = if s <= 143 {
            (0x30 + s, 8)
        } else if s <= 255 {
            (0x190 + (s - 144), 9)
        } else if s <= 279 {
            (s - 256, 7)
        } else {
            (0xC0 + (s - 280), 8)
        };
        t[s as usize] = (reverse_bits(code, bits) as u16, bits as u8);
        s += 1;
    }
    t
};

/// The length code index of each match length 3..=258.
const LENGTH_INDEX: [u8; MAX_MATCH + 1] = {
    let mut t = [0u8; MAX_MATCH + 1];
    let (mut l, mut i) = (MIN_MATCH, 0);
    while l <= MAX_MATCH {
        while i + 1 < 29 && LENGTH_BASES[i + 1] as usize <= l {
            i += 1;
        }
        t[l] = i as u8;
        l += 1;
    }
    t
};

fn distance_index(d: usize) -> usize {
    DISTANCE_BASES.partition_point(|&b| usize::from(b) <= d) - 1
}

struct BitWriter<'a> {
    out: &'a mut Vec<u8>,
    pending: u32,
    bits: u32,
}

impl BitWriter<'_> {
    fn write_bits(&mut self, value: u32, count: u32) {
        self.pending |= value << self.bits;
        self.bits += count;
        while self.bits >= 8 {
            self.out.push(self.pending as u8);
            self.pending >>= 8;
            self.bits -= 8;
        }
    }
    fn write_symbol(&mut self, s: usize) {
        let (code, bits) = SYMBOLS[s];
        self.write_bits(u32::from(code), u32::from(bits));
    }
    fn finish(&mut self) {
        if self.bits > 0 {
            self.out.push(self.pending as u8);
        }
        self.pending = 0;
        self.bits = 0;
    }
}

fn write_match(w: &mut BitWriter, length: usize, distance: usize) {
    let li = usize::from(LENGTH_INDEX[length]);
    w.write_symbol(257 + li);
    if LENGTH_EXTRA_BITS[li] > 0 {
        w.write_bits((length - usize::from(LENGTH_BASES[li])) as u32, u32::from(LENGTH_EXTRA_BITS[li]));
    }
    let di = distance_index(distance);
    w.write_bits(reverse_bits(di as u32, 5), 5);
    if DISTANCE_EXTRA_BITS[di] > 0 {
        w.write_bits((distance - usize::from(DISTANCE_BASES[di])) as u32, u32::from(DISTANCE_EXTRA_BITS[di]));
    }
}

fn match_bit_count(length: usize, distance: usize) -> u32 {
    let li = usize::from(LENGTH_INDEX[length]);
    u32::from(SYMBOLS[257 + li].1) + u32::from(LENGTH_EXTRA_BITS[li]) + 5 + u32::from(DISTANCE_EXTRA_BITS[distance_index(distance)])
}

fn literal_bit_count(bytes: &[u8]) -> u32 {
    bytes.iter().map(|&b| if b <= 143 { 8 } else { 9 }).sum()
}

fn hash_three_bytes(b: &[u8]) -> usize {
    let v = u32::from(b[0]) << 16 | u32::from(b[1]) << 8 | u32::from(b[2]);
    (v.wrapping_mul(0x1E35_A7BD) >> 16) as usize
}

/// The three match-finder tables, fresh for each call; -1 is no position.
struct MatchFinder {
    hash_heads: Vec<i64>,
    previous_positions: Vec<i64>,
    slot_positions: Vec<i64>,
}

impl MatchFinder {
    fn new() -> MatchFinder {
        MatchFinder { hash_heads: vec![-1; HASH_SIZE], previous_positions: vec![-1; WINDOW_BYTES], slot_positions: vec![-1; WINDOW_BYTES] }
    }

    fn insert(&mut self, data: &[u8], p: usize) {
        if p + 3 > data.len() {
            return;
        }
        let h = hash_three_bytes(&data[p..]);
        let slot = p & WINDOW_MASK;
        self.previous_positions[slot] = self.hash_heads[h];
        self.slot_positions[slot] = p as i64;
        self.hash_heads[h] = p as i64;
    }

    /// The longest match for position `p` (the nearest of equal lengths) as
    /// (length, distance); length 0 when there is none.
    fn search(&self, data: &[u8], p: usize) -> (usize, usize) {
        let lowest = p.saturating_sub(WINDOW_BYTES) as i64;
        let longest = MAX_MATCH.min(data.len() - p);
        let mut c = self.hash_heads[hash_three_bytes(&data[p..])];
        let (mut best_len, mut best_dist) = (0, 0);
        let mut examined = 0;
        while c != -1 && c >= lowest && examined < MAX_CHAIN_SEARCHES {
            let cand = c as usize;
            let slot = cand & WINDOW_MASK;
            if self.slot_positions[slot] != c {
                break; // the chain went stale
            }
            if best_len == 0 || data[cand + best_len] == data[p + best_len] {
                let len = data[cand..cand + longest].iter().zip(&data[p..p + longest]).take_while(|(a, b)| a == b).count();
                if len > best_len {
                    best_len = len;
                    best_dist = p - cand;
                    if len == longest {
                        break;
                    }
                }
            }
            c = self.previous_positions[slot];
            examined += 1;
        }
        (best_len, best_dist)
    }
}

pub fn fixed_deflate_input_too_large(length: u64) -> bool {
    length > FIXED_DEFLATE_MAX_INPUT_BYTES
}

/// `prefix` followed by one fixed-Huffman block of `input`; the caller
/// checks the input limit first.
pub fn deterministic_fixed_deflate_with_prefix(input: &[u8], prefix: &[u8]) -> Vec<u8> {
    let mut out = Vec::with_capacity(input.len() + input.len() / 8 + 16 + prefix.len());
    out.extend_from_slice(prefix);
    let mut w = BitWriter { out: &mut out, pending: 0, bits: 0 };
    w.write_bits(1, 1); // BFINAL
    w.write_bits(1, 2); // BTYPE 01: fixed Huffman codes
    let mut finder = MatchFinder::new();
    let n = input.len();
    let mut p = 0;
    while p < n {
        let (length, distance) = if p + 3 <= n { finder.search(input, p) } else { (0, 0) };
        if length >= MIN_MATCH && match_bit_count(length, distance) < literal_bit_count(&input[p..p + length]) {
            write_match(&mut w, length, distance);
            for q in p..p + length {
                finder.insert(input, q);
            }
            p += length;
        } else {
            w.write_symbol(usize::from(input[p]));
            finder.insert(input, p);
            p += 1;
        }
    }
    w.write_symbol(256);
    w.finish();
    out
}

pub fn codec_deflate_fixed_compress(input: &[u8]) -> CodecResult {
    if fixed_deflate_input_too_large(input.len() as u64) {
        return codec_fail("deflateFixedCompress", "input exceeds 256 MiB");
    }
    Ok(deterministic_fixed_deflate_with_prefix(input, &[]))
}

pub fn codec_zlib_fixed_compress(input: &[u8]) -> CodecResult {
    if fixed_deflate_input_too_large(input.len() as u64) {
        return codec_fail("zlibFixedCompress", "input exceeds 256 MiB");
    }
    let mut out = deterministic_fixed_deflate_with_prefix(input, &[0x78, 0x01]);
    out.extend_from_slice(&adler32(input).to_be_bytes());
    Ok(out)
}

pub fn adler32(input: &[u8]) -> u32 {
    const MOD: u32 = 65_521;
    // The most bytes before the sums could overflow.
    const RUN: usize = 5_552;
    let (mut low, mut high) = (1u32, 0u32);
    for run in input.chunks(RUN) {
        for &b in run {
            low += u32::from(b);
            high += low;
        }
        low %= MOD;
        high %= MOD;
    }
    high << 16 | low
}

// ---- Store-only Zstandard frames: a single-segment header with the
// shortest content-size field, raw blocks of 131,072 bytes and a last block
// with the rest; no checksum, dictionary or window descriptor.

const ZSTD_MAGIC: [u8; 4] = [0x28, 0xB5, 0x2F, 0xFD];

/// Appends the frame header descriptor and the content-size field for a
/// content of `length` bytes, in the shortest form that holds it.
pub fn push_zstd_frame_content_size(out: &mut Vec<u8>, length: u64) {
    if length <= 255 {
        out.extend_from_slice(&[0x20, length as u8]);
    } else if length <= 65_791 {
        out.push(0x60);
        out.extend_from_slice(&((length - 256) as u16).to_le_bytes());
    } else if length <= 4_294_967_295 {
        out.push(0xA0);
        out.extend_from_slice(&(length as u32).to_le_bytes());
    } else {
        out.push(0xE0);
        out.extend_from_slice(&length.to_le_bytes());
    }
}

fn push_raw_block_header(out: &mut Vec<u8>, length: usize, last: bool) {
    let v = (length as u32) * 8 + u32::from(last);
    out.extend_from_slice(&v.to_le_bytes()[..3]);
}

/// The level never changes the frame.
pub fn zstd_compress(input: &[u8]) -> Vec<u8> {
    let blocks = if input.is_empty() { 1 } else { input.len().div_ceil(ZSTD_BLOCK_MAX) };
    let mut out = Vec::with_capacity(input.len() + 13 + 3 * blocks);
    out.extend_from_slice(&ZSTD_MAGIC);
    push_zstd_frame_content_size(&mut out, input.len() as u64);
    if input.is_empty() {
        push_raw_block_header(&mut out, 0, true);
    }
    let chunks = input.chunks(ZSTD_BLOCK_MAX);
    let count = chunks.len();
    for (i, block) in chunks.enumerate() {
        push_raw_block_header(&mut out, block.len(), i + 1 == count);
        out.extend_from_slice(block);
    }
    out
}

pub fn codec_zstd_decompress(frame: &[u8]) -> CodecResult {
    let fail = |what: &str| codec_fail("zstdDecompress", what);
    if frame.len() < 9 {
        return fail("truncated zstd frame");
    }
    if frame[..4] != ZSTD_MAGIC {
        return fail("invalid zstd magic");
    }
    let width = match frame[4] {
        0x20 => 1,
        0x60 => 2,
        0xA0 => 4,
        0xE0 => 8,
        _ => return fail("unsupported zstd frame header"),
    };
    let Some(field) = read_le(frame, 5, width) else { return fail("truncated frame header") };
    let content_size = field + if width == 2 { 256 } else { 0 };
    if (width == 4 && content_size <= 65_791) || (width == 8 && content_size <= 4_294_967_295) {
        return fail("non-canonical frame content size");
    }
    if usize::try_from(content_size).is_err() {
        return fail("frame content size exceeds platform limit");
    }
    let largest_block = content_size.min(ZSTD_BLOCK_MAX as u64);
    let mut out = Vec::with_capacity(content_size.min(frame.len() as u64) as usize);
    let mut at = 5 + width;
    loop {
        let Some(header) = read_le(frame, at, 3) else { return fail("truncated block header") };
        at += 3;
        let last = header & 1 != 0;
        let kind = (header >> 1) & 3;
        let size = header >> 3;
        if kind == 3 {
            return fail("reserved zstd block type");
        }
        if kind != 0 {
            return fail("unsupported zstd block type");
        }
        if size > largest_block {
            return fail("raw block exceeds maximum size");
        }
        if !last && size != ZSTD_BLOCK_MAX as u64 {
            return fail("non-canonical raw block length");
        }
        if out.len() as u64 + size > content_size {
            return fail("content size mismatch");
        }
        let size = size as usize;
        if frame.len() - at < size {
            return fail("truncated raw block");
        }
        out.extend_from_slice(&frame[at..at + size]);
        at += size;
        if last {
            break;
        }
    }
    if at != frame.len() {
        return fail("trailing data after zstd frame");
    }
    if out.len() as u64 != content_size {
        return fail("content size mismatch");
    }
    Ok(out)
}

// ---- Systematic RS(255,223) parity over GF(2^8) with the primitive
// polynomial 0x11D and first consecutive root a^0: each 223-byte shard (the
// last one zero-filled) is followed by the remainder of shard(x) * x^32
// divided by the generator. Encoding only.

struct GaloisTables {
    exponent: [u8; 512],
    logarithm: [u8; 256],
}

impl GaloisTables {
    fn new() -> GaloisTables {
        let (mut exponent, mut logarithm) = ([0u8; 512], [0u8; 256]);
        let mut x = 1u32;
        for i in 0..255 {
            exponent[i] = x as u8;
            logarithm[x as usize] = i as u8;
            x <<= 1;
            if x & 0x100 != 0 {
                x ^= 0x11D;
            }
        }
        // Sums of two logarithms (at most 508) need no reduction.
        for i in 255..512 {
            exponent[i] = exponent[i - 255];
        }
        GaloisTables { exponent, logarithm }
    }

    fn multiply(&self, a: u8, b: u8) -> u8 {
        if a == 0 || b == 0 {
            return 0;
        }
        self.exponent[usize::from(self.logarithm[usize::from(a)]) + usize::from(self.logarithm[usize::from(b)])]
    }
}

/// The 33 coefficients of g(x) = (x - a^0)...(x - a^31), highest degree first.
pub fn reed_solomon_generator() -> [u8; 33] {
    let gf = GaloisTables::new();
    // One root at a time; lowest degree first here.
    let mut low_first = [0u8; 33];
    low_first[0] = 1;
    for i in 0..32 {
        let root = gf.exponent[i];
        for k in (1..=i + 1).rev() {
            low_first[k] = low_first[k - 1] ^ gf.multiply(low_first[k], root);
        }
        low_first[0] = gf.multiply(low_first[0], root);
    }
    low_first.reverse();
    low_first
}

/// The products of every feedback byte with the generator's 32 lower
/// coefficients: the division step becomes 32 lookups.
fn feedback_table() -> Vec<[u8; REED_SOLOMON_PARITY_BYTES]> {
    let gf = GaloisTables::new();
    let g = reed_solomon_generator();
    (0..=255u8).map(|f| std::array::from_fn(|i| gf.multiply(g[i + 1], f))).collect()
}

fn parity(data: &[u8], table: &[[u8; REED_SOLOMON_PARITY_BYTES]]) -> [u8; REED_SOLOMON_PARITY_BYTES] {
    let mut r = [0u8; REED_SOLOMON_PARITY_BYTES];
    for &d in &data[..REED_SOLOMON_DATA_BYTES] {
        let f = d ^ r[0];
        r.copy_within(1.., 0);
        r[31] = 0;
        if f != 0 {
            for (x, y) in r.iter_mut().zip(&table[usize::from(f)]) {
                *x ^= y;
            }
        }
    }
    r
}

pub fn codec_reed_solomon_255_223_protect(input: &[u8]) -> CodecResult {
    const NATIVE: &str = "reedSolomon255223Protect";
    if input.is_empty() {
        return codec_fail(NATIVE, "input must not be empty");
    }
    if input.len() > REED_SOLOMON_DATA_BYTES * REED_SOLOMON_MAX_SHARDS {
        return codec_fail(NATIVE, "input requires more than 65535 shards");
    }
    let table = feedback_table();
    let shards = input.len().div_ceil(REED_SOLOMON_DATA_BYTES);
    let mut out = vec![0u8; shards * REED_SOLOMON_CODEWORD_BYTES];
    for (shard, codeword) in input.chunks(REED_SOLOMON_DATA_BYTES).zip(out.chunks_exact_mut(REED_SOLOMON_CODEWORD_BYTES)) {
        codeword[..shard.len()].copy_from_slice(shard);
        let r = parity(codeword, &table);
        codeword[REED_SOLOMON_DATA_BYTES..].copy_from_slice(&r);
    }
    Ok(out)
}

// ---- The natives.

fn codec_bytes_arg<'a>(v: &'a Value, name: &str, span: Span) -> Result<&'a [u8], RtError> {
    match v {
        Value::Bytes(b) => Ok(b),
        other => Err(fault(codes::GUARD_TYPE, format!("`Codec.{name}` takes `Bytes`, found `{}`", other.kind()), span)),
    }
}

fn codec_value(r: CodecResult) -> Value {
    match r {
        Ok(b) => Value::ok(Value::bytes(b)),
        Err(e) => Value::err(Value::string(e)),
    }
}

fn codec_leaf(bytes: &Value, name: &str, span: Span, f: fn(&[u8]) -> CodecResult) -> Result<Value, RtError> {
    Ok(codec_value(f(codec_bytes_arg(bytes, name, span)?)))
}

pub fn builtin_codec_gzip_compress(bytes: Value, span: Span) -> Result<Value, RtError> {
    codec_leaf(&bytes, "gzipCompress", span, codec_gzip_compress)
}

pub fn builtin_codec_gzip_decompress(bytes: Value, span: Span) -> Result<Value, RtError> {
    codec_leaf(&bytes, "gzipDecompress", span, codec_gzip_decompress)
}

pub fn builtin_codec_deflate_compress(bytes: Value, span: Span) -> Result<Value, RtError> {
    codec_leaf(&bytes, "deflateCompress", span, |b| Ok(deflate_stored(b)))
}

pub fn builtin_codec_deflate_decompress(bytes: Value, span: Span) -> Result<Value, RtError> {
    codec_leaf(&bytes, "deflateDecompress", span, codec_deflate_decompress)
}

pub fn builtin_codec_deflate_fixed_compress(bytes: Value, span: Span) -> Result<Value, RtError> {
    codec_leaf(&bytes, "deflateFixedCompress", span, codec_deflate_fixed_compress)
}

pub fn builtin_codec_zlib_fixed_compress(bytes: Value, span: Span) -> Result<Value, RtError> {
    codec_leaf(&bytes, "zlibFixedCompress", span, codec_zlib_fixed_compress)
}

pub fn builtin_codec_zstd_decompress(bytes: Value, span: Span) -> Result<Value, RtError> {
    codec_leaf(&bytes, "zstdDecompress", span, codec_zstd_decompress)
}

pub fn builtin_codec_reed_solomon_255_223_protect(bytes: Value, span: Span) -> Result<Value, RtError> {
    codec_leaf(&bytes, "reedSolomon255223Protect", span, codec_reed_solomon_255_223_protect)
}

/// The bytes' kind first, then the level's kind; a level outside 1..=22 is
/// an `Err`. The level never changes the frame.
pub fn builtin_codec_zstd_compress(bytes: Value, level: Value, span: Span) -> Result<Value, RtError> {
    let b = codec_bytes_arg(&bytes, "zstdCompress", span)?;
    let Value::Int(level) = level else {
        return Err(fault(codes::GUARD_TYPE, format!("`Codec.zstdCompress` level must be `int`, found `{}`", level.kind()), span));
    };
    if !(1..=22).contains(&level) {
        return Ok(Value::err(Value::str("Codec.zstdCompress: level must be between 1 and 22")));
    }
    Ok(Value::ok(Value::bytes(zstd_compress(b))))
}

/// The `Codec` natives by kind; an absent zstd level takes the registry's
/// default.
pub fn builtin_codec_call(kind: Builtin, args: Vec<Value>, span: Span) -> Result<Value, RtError> {
    let given = args.len();
    let mut args = args.into_iter();
    let bytes = args.next().unwrap_or(Value::Unit);
    match kind {
        Builtin::CodecGzipCompress => builtin_codec_gzip_compress(bytes, span),
        Builtin::CodecGzipDecompress => builtin_codec_gzip_decompress(bytes, span),
        Builtin::CodecDeflateCompress => builtin_codec_deflate_compress(bytes, span),
        Builtin::CodecDeflateDecompress => builtin_codec_deflate_decompress(bytes, span),
        Builtin::CodecDeflateFixedCompress => builtin_codec_deflate_fixed_compress(bytes, span),
        Builtin::CodecZlibFixedCompress => builtin_codec_zlib_fixed_compress(bytes, span),
        Builtin::CodecZstdDecompress => builtin_codec_zstd_decompress(bytes, span),
        Builtin::CodecReedSolomon255223Protect => builtin_codec_reed_solomon_255_223_protect(bytes, span),
        Builtin::CodecZstdCompress => {
            let level = match args.next() {
                Some(level) if given > 1 => level,
                _ => builtin_default_arg(kind, 1)
                    .ok_or_else(|| internal_error("`Codec.zstdCompress` has no default level", span))?,
            };
            builtin_codec_zstd_compress(bytes, level, span)
        }
        _ => Err(internal_error(&format!("`{}` is not a `Codec` native", kind.name()), span)),
    }
}
