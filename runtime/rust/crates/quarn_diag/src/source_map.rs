//! Loaded source texts and their line index: a byte offset becomes a 1-based
//! line and a column counted in Unicode scalar values.
use crate::FileId;
use std::fmt;

/// The largest accepted text: every offset, the one past the end included,
/// fits the 32-bit fields of a span.
pub const MAX_SOURCE_LEN: u64 = 4_294_967_295;

/// A position for humans: 1-based line, 1-based column in scalars.
#[derive(Clone, Copy, Debug, PartialEq, Eq)]
pub struct LineCol {
    pub line: u32,
    pub col: u32,
}

/// One loaded source text with the offset of the first byte of every line.
#[derive(Clone, Debug)]
pub struct SourceFile {
    name: String,
    src: String,
    line_starts: Vec<u32>,
}

impl SourceFile {
    fn new(name: String, src: String) -> SourceFile {
        let mut line_starts = vec![0];
        line_starts.extend(src.bytes().enumerate().filter(|&(_, b)| b == b'\n').map(|(i, _)| i as u32 + 1));
        SourceFile { name, src, line_starts }
    }
    pub fn name(&self) -> &str {
        &self.name
    }
    pub fn src(&self) -> &str {
        &self.src
    }
    pub fn line_count(&self) -> usize {
        self.line_starts.len()
    }
    /// The text of a 1-based line without its `\n` (and a `\r` before it).
    pub fn line_text(&self, line: u32) -> &str {
        let k = line as usize - 1;
        let start = self.line_starts[k] as usize;
        let end = self.line_starts.get(k + 1).map_or(self.src.len(), |&e| e as usize);
        let text = &self.src[start..end];
        let text = text.strip_suffix('\n').unwrap_or(text);
        text.strip_suffix('\r').unwrap_or(text)
    }
    /// The position of a byte offset on a character boundary (the end of
    /// the text included).
    pub fn line_col(&self, offset: u32) -> LineCol {
        let k = self.line_starts.partition_point(|&s| s <= offset) - 1;
        let start = self.line_starts[k] as usize;
        let col = self.src[start..offset as usize].chars().count() as u32 + 1;
        LineCol { line: k as u32 + 1, col }
    }
}

/// Why a text could not be loaded.
#[derive(Clone, Debug, PartialEq, Eq)]
pub enum SourceMapError {
    FileTooLarge { name: String, len: usize },
    TooManyFiles,
}

impl fmt::Display for SourceMapError {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        match self {
            SourceMapError::FileTooLarge { name, len } => {
                write!(f, "source file `{name}` is {len} bytes, which exceeds the {MAX_SOURCE_LEN}-byte limit")
            }
            SourceMapError::TooManyFiles => f.write_str("source map cannot hold more files"),
        }
    }
}

/// Every source file of a compilation; a file's id is its position.
#[derive(Clone, Debug, Default)]
pub struct SourceMap {
    files: Vec<SourceFile>,
}

impl SourceMap {
    pub fn new() -> SourceMap {
        SourceMap::default()
    }
    /// Loads a text; a refused one leaves the map unchanged.
    pub fn add_file(&mut self, name: impl Into<String>, src: impl Into<String>) -> Result<FileId, SourceMapError> {
        let (name, src) = (name.into(), src.into());
        if src.len() as u64 > MAX_SOURCE_LEN {
            return Err(SourceMapError::FileTooLarge { name, len: src.len() });
        }
        let id = u32::try_from(self.files.len()).map_err(|_| SourceMapError::TooManyFiles)?;
        self.files.push(SourceFile::new(name, src));
        Ok(FileId(id))
    }
    /// The file numbered `id`, which only `add_file` of this map issues.
    pub fn file(&self, id: FileId) -> &SourceFile {
        &self.files[id.0 as usize]
    }
}
