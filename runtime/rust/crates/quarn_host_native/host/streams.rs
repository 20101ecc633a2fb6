// The process's standard streams as the host uses them: printed lines
// collected in a buffer and written in large pieces (line by line on a
// terminal), anything for standard error written only after that buffer, and
// standard input read to its end once. Every write is checked: a closed pipe
// is noted, never a panic (`println!` would panic, since Rust programs ignore
// the pipe signal).
use std::fs::File;
use std::io::{self, IsTerminal, Read, Write};
use std::os::fd::AsFd;

/// Printed lines are written out once this many bytes wait.
const FLUSH_AT: usize = 64 * 1024;

/// The files a host works on in place of the process's standard streams;
/// tests and probes hand in files and pipes. A missing one (a stream the
/// process was started without) fails as a closed descriptor does.
pub struct StdFiles {
    pub input: Option<File>,
    pub out: Option<File>,
    pub err: Option<File>,
}

impl StdFiles {
    /// The process's own standard streams, each through a descriptor of its
    /// own, so that no buffer of the standard library sits in between.
    pub fn process() -> StdFiles {
        StdFiles {
            input: io::stdin().as_fd().try_clone_to_owned().ok().map(File::from),
            out: io::stdout().as_fd().try_clone_to_owned().ok().map(File::from),
            err: io::stderr().as_fd().try_clone_to_owned().ok().map(File::from),
        }
    }
}

/// A descriptor that is not open: what a write to a missing stream answers.
fn bad_descriptor() -> io::Error {
    io::Error::from_raw_os_error(9)
}

/// Writes every byte. A non-blocking descriptor that is full is waited on by
/// short sleeps, there being no safe `poll`.
pub(crate) fn write_all(file: &mut File, mut bytes: &[u8]) -> io::Result<()> {
    while !bytes.is_empty() {
        match file.write(bytes) {
            Ok(0) => return Err(io::Error::from(io::ErrorKind::WriteZero)),
            Ok(n) => bytes = &bytes[n..],
            Err(e) if e.kind() == io::ErrorKind::Interrupted => {}
            Err(e) if e.kind() == io::ErrorKind::WouldBlock => std::thread::sleep(std::time::Duration::from_millis(1)),
            Err(e) => return Err(e),
        }
    }
    Ok(())
}

pub(crate) struct StandardStreams {
    files: StdFiles,
    out_tty: bool,
    out_failed: bool,
    out_buf: Vec<u8>,
    input: Option<Result<String, String>>,
}

impl StandardStreams {
    pub(crate) fn new(files: StdFiles) -> StandardStreams {
        let out_tty = files.out.as_ref().is_some_and(|f| f.is_terminal());
        StandardStreams { files, out_tty, out_failed: false, out_buf: Vec::with_capacity(FLUSH_AT + 1024), input: None }
    }

    /// Appends one line and its line feed. What waits is written out first
    /// when the line would make the buffer grow: an allocation refused
    /// there ends the run (as out of memory) with nothing printed lost. A
    /// buffer grown for a long line is given back once it is written.
    pub(crate) fn out_line(&mut self, line: &str) {
        if self.out_failed {
            return;
        }
        if self.out_buf.len() + line.len() + 1 > self.out_buf.capacity() {
            self.flush_out();
        }
        self.out_buf.extend_from_slice(line.as_bytes());
        self.out_buf.push(b'\n');
        if self.out_tty || self.out_buf.len() >= FLUSH_AT {
            self.flush_out();
        }
        if self.out_buf.capacity() > 4 * FLUSH_AT {
            self.out_buf = Vec::with_capacity(FLUSH_AT + 1024);
        }
    }

    /// After the first failed write everything printed is dropped rather
    /// than retried, so a closed pipe never stalls the run.
    pub(crate) fn flush_out(&mut self) {
        if self.out_buf.is_empty() {
            return;
        }
        if !self.out_failed {
            let written = match self.files.out.as_mut() {
                Some(file) => write_all(file, &self.out_buf),
                None => Err(bad_descriptor()),
            };
            self.out_failed = written.is_err();
        }
        self.out_buf.clear();
    }

    /// Flushes standard output first. A failure here is dropped: there is no
    /// channel left to report it on.
    pub(crate) fn err(&mut self, text: &str) {
        self.flush_out();
        if let Some(file) = self.files.err.as_mut() {
            let _ = write_all(file, text.as_bytes());
        }
    }

    pub(crate) fn drop_output(&mut self) {
        self.files.out = None;
        self.out_tty = false;
    }

    pub(crate) fn out_failed(&self) -> bool {
        self.out_failed
    }

    /// All of standard input, read once and kept: the empty text on a
    /// terminal; an error text when a read fails or the bytes are not UTF-8.
    pub(crate) fn input(&mut self) -> Result<String, String> {
        if let Some(cached) = &self.input {
            return cached.clone();
        }
        let read = match self.files.input.as_mut() {
            // An interactive run never waits for the keyboard.
            Some(file) if file.is_terminal() => Ok(Vec::new()),
            Some(file) => {
                let mut bytes = Vec::new();
                file.read_to_end(&mut bytes).map(|_| bytes)
            }
            None => Err(bad_descriptor()),
        };
        let answer = match read {
            Err(e) => Err(format!("cannot read standard input: {e}")),
            Ok(bytes) => String::from_utf8(bytes).map_err(|e| {
                format!("standard input is not valid UTF-8 (invalid byte at offset {})", e.utf8_error().valid_up_to())
            }),
        };
        self.input = Some(answer.clone());
        answer
    }
}

impl Drop for StandardStreams {
    fn drop(&mut self) {
        self.flush_out();
    }
}
