//! Spans: half-open byte ranges of one loaded source file.

/// The identity of one loaded source file: an index into the source map.
#[derive(Clone, Copy, Debug, Default, PartialEq, Eq, Hash)]
pub struct FileId(pub u32);

/// A half-open byte range `lo..hi` of one file; `lo` is never above `hi`.
#[derive(Clone, Copy, Debug, Default, PartialEq, Eq, Hash)]
pub struct Span {
    pub file: FileId,
    pub lo: u32,
    pub hi: u32,
}

impl Span {
    pub const fn new(file: FileId, lo: u32, hi: u32) -> Span {
        Span { file, lo, hi }
    }
    pub const fn len(self) -> u32 {
        self.hi - self.lo
    }
    /// An empty span is a caret position.
    pub const fn is_empty(self) -> bool {
        self.lo == self.hi
    }
    /// The smallest span covering both, in the receiver's file.
    pub fn merge(self, other: Span) -> Span {
        Span { file: self.file, lo: self.lo.min(other.lo), hi: self.hi.max(other.hi) }
    }
}
