// A chunked request body, followed byte by byte as the framing reader
// passes it on: where it ends, and the first byte that breaks it.
//
// The rules are the coding's own: a size line is one or more hex digits,
// then optionally extensions (blanks, then ";" and text up to the line
// end), ended by CRLF; the chunk data is followed by CRLF; after the last
// chunk (size 0) come trailer fields (a name, ":" and text) and an empty
// line. Text is visible ASCII, blanks and bytes from 0x80: no control
// character. The server library's chunk decoder reads more loosely (a size
// line without a digit, or one of blanks only, it takes for the last chunk;
// after the last chunk it skips any lines at all), but never otherwise:
// what this follower takes, the library takes the same way, its chunk data
// at the same places, so a body broken by these rules is broken at a byte
// where the library reads a size line, a line end or a trailer, never data.
use std::cmp::min;

/// What the byte at hand must be.
#[derive(Clone, Copy, Debug, PartialEq, Eq)]
enum Expect {
    /// The first hex digit of a size line.
    SizeFirst,
    /// More hex digits, blanks, ";" or the line end.
    Size,
    /// Blanks after the size: more of them, or ";".
    SizeBlanks,
    /// An extension's text, up to the line end.
    Extension,
    /// The line feed ending a size line.
    SizeLf,
    /// `size` more bytes of chunk data.
    Data,
    DataCr,
    DataLf,
    /// A trailer field's first name byte, or the carriage return of the
    /// empty line that ends the body.
    TrailerFirst,
    TrailerName,
    TrailerValue,
    TrailerLf,
    EndLf,
    /// Past the body's last byte.
    Done,
}

/// How far a chunked body has been followed.
#[derive(Clone, Copy, Debug, PartialEq, Eq)]
pub(crate) struct ChunkedBody {
    at: Expect,
    /// The size read so far on a size line; the data left in a chunk.
    size: u64,
}

impl Default for ChunkedBody {
    fn default() -> ChunkedBody {
        ChunkedBody { at: Expect::SizeFirst, size: 0 }
    }
}

/// What the next bytes of a chunked body hold.
#[derive(Clone, Copy, Debug, PartialEq, Eq)]
pub(crate) enum Chunks {
    /// Every byte belongs to the body, which goes on.
    More,
    /// The body ends after this many of them.
    End(usize),
    /// The byte at this index breaks the coding.
    Malformed(usize),
}

impl ChunkedBody {
    /// Follows the next bytes of the body.
    pub(crate) fn follow(&mut self, bytes: &[u8]) -> Chunks {
        let mut i = 0;
        while i < bytes.len() {
            if self.at == Expect::Data {
                let taken = usize::try_from(self.size).map_or(bytes.len() - i, |size| min(size, bytes.len() - i));
                i += taken;
                self.size -= taken as u64;
                if self.size == 0 {
                    self.at = Expect::DataCr;
                }
                continue;
            }
            match self.next(bytes[i]) {
                Some(Expect::Done) => return Chunks::End(i + 1),
                Some(at) => self.at = at,
                None => return Chunks::Malformed(i),
            }
            i += 1;
        }
        Chunks::More
    }

    /// Where the byte leads, or `None` when it breaks the coding (a size
    /// past 64 bits included).
    fn next(&mut self, b: u8) -> Option<Expect> {
        use Expect::*;
        Some(match (self.at, b) {
            (SizeFirst | Size, _) if b.is_ascii_hexdigit() => {
                let digit = (b as char).to_digit(16).map(u64::from)?;
                self.size = self.size.checked_mul(16)?.checked_add(digit)?;
                Size
            }
            (Size | SizeBlanks, b' ' | b'\t') => SizeBlanks,
            (Size | SizeBlanks, b';') => Extension,
            (Size | Extension, b'\r') => SizeLf,
            (Extension | TrailerValue, _) if text(b) => self.at,
            (SizeLf, b'\n') if self.size == 0 => TrailerFirst,
            (SizeLf, b'\n') => Data,
            (DataCr, b'\r') => DataLf,
            (DataLf, b'\n') => SizeFirst,
            (TrailerFirst, b'\r') => EndLf,
            (TrailerFirst | TrailerName, _) if token(b) => TrailerName,
            (TrailerName, b':') => TrailerValue,
            (TrailerValue, b'\r') => TrailerLf,
            (TrailerLf, b'\n') => TrailerFirst,
            (EndLf, b'\n') => Done,
            _ => return None,
        })
    }
}

/// A byte of an extension or a field value: no control character but the
/// tab.
fn text(b: u8) -> bool {
    b == b'\t' || (b' '..=b'~').contains(&b) || b >= 0x80
}

/// A byte of a field name.
fn token(b: u8) -> bool {
    b.is_ascii_alphanumeric() || b"!#$%&'*+-.^_`|~".contains(&b)
}
