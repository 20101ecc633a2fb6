// The host's operations: the resource table, the messages the program sees
// (naming the path exactly as the program gave it), and the capability
// checks made before every file access.
use super::*;
use quarn_value::value::{ExternReplayStore, Host, HostDirEntry, ResourceId, Value};
use std::cell::RefCell;
use std::collections::BTreeMap;
use std::path::Path;
use std::time::Instant;

/// The file capabilities of a package: paths lexically under a read root may
/// be read, under a write root written; everything is normalised under
/// `base`.
#[derive(Clone, Debug)]
pub struct FsCaps {
    pub base: Vec<u8>,
    pub read_roots: Vec<Vec<u8>>,
    pub write_roots: Vec<Vec<u8>>,
}

struct OpenFile {
    /// The path as the program gave it.
    shown: String,
    /// The normalised path the operations use.
    target: Vec<u8>,
    read_allowed: bool,
    write_allowed: bool,
    closed: bool,
}

#[derive(Default)]
struct NativeFiles {
    /// The last issued resource number.
    next: u64,
    open: BTreeMap<u64, OpenFile>,
}

/// The normalised target of a program path with what it may do.
struct Resolved {
    target: Vec<u8>,
    read_allowed: bool,
    write_allowed: bool,
}

pub struct NativeHost {
    start: Instant,
    caps: Option<FsCaps>,
    files: RefCell<NativeFiles>,
    streams: RefCell<StandardStreams>,
    /// Answers extern calls; empty unless the program installs its own.
    extern_replay: ExternReplayStore,
    /// Called once a printed line could not be written during the run.
    on_lost_output: Option<fn() -> !>,
}

impl Default for NativeHost {
    fn default() -> NativeHost {
        NativeHost::new()
    }
}

fn cannot(verb: &str, path: &str, why: &str) -> String {
    format!("cannot {verb} `{path}`: {why}")
}

/// The program's text of a failed access (`verb` names the operation), with
/// the path as the program gave it.
fn message(e: FsError, shown: &str, verb: &str) -> String {
    match e {
        FsError::NotFound => cannot("open", shown, "not found"),
        FsError::Outside => cannot("open", shown, "resolves outside package fs capabilities"),
        FsError::TooLarge => cannot("read", shown, &format!("larger than {MAX_READ_LEN} bytes")),
        FsError::Os(e) => cannot(verb, shown, &e.to_string()),
    }
}

impl NativeHost {
    /// Unconfined: every path may be read and written; relative paths
    /// resolve against the current directory.
    pub fn new() -> NativeHost {
        NativeHost::on_streams(StdFiles::process())
    }

    /// Unconfined, on the given files in place of the standard streams.
    pub fn on_streams(files: StdFiles) -> NativeHost {
        NativeHost {
            start: Instant::now(),
            caps: None,
            files: RefCell::new(NativeFiles::default()),
            streams: RefCell::new(StandardStreams::new(files)),
            extern_replay: ExternReplayStore::empty(),
            on_lost_output: None,
        }
    }

    /// Confined to the read and write roots, each normalised under `base`.
    pub fn with_fs_capabilities(base: &Path, read_roots: &[String], write_roots: &[String]) -> NativeHost {
        NativeHost::new().confined(base, read_roots, write_roots)
    }

    /// This host confined as `with_fs_capabilities` confines a new one.
    pub fn confined(mut self, base: &Path, read_roots: &[String], write_roots: &[String]) -> NativeHost {
        let base = normalize_path(base.as_os_str().as_encoded_bytes());
        let under = |roots: &[String]| roots.iter().map(|r| normalize_under(&base, r.as_bytes())).collect();
        self.caps = Some(FsCaps { read_roots: under(read_roots), write_roots: under(write_roots), base });
        self
    }

    /// This host answering extern calls from `store`.
    pub fn with_extern_replay(mut self, store: ExternReplayStore) -> NativeHost {
        self.extern_replay = store;
        self
    }

    /// This host ending the run through `end` as soon as a write of standard
    /// output fails while the program runs (in a `print` or a deferred
    /// action's error line): a program printing into a closed pipe would
    /// otherwise run on forever with every line dropped. The final `flush`
    /// never calls it, so a run that has ended keeps its own status.
    pub fn ending_on_lost_output(mut self, end: fn() -> !) -> NativeHost {
        self.on_lost_output = Some(end);
        self
    }

    /// Standard output as missing, whatever descriptor stands in its place:
    /// for a process started with it closed, which the Rust start-up opens
    /// on `/dev/null`. Each write then fails as on a closed descriptor.
    pub fn without_output(self) -> NativeHost {
        self.streams.borrow_mut().drop_output();
        self
    }

    /// Ends the run when standard output has failed and the embedder asked
    /// for that; called with the streams no longer borrowed.
    fn check_output(&self) {
        if let Some(end) = self.on_lost_output
            && self.output_failed()
        {
            end();
        }
    }

    /// Writes out the printed lines still buffered (before the caller writes
    /// to standard error itself). Nothing, while the streams are in use: a
    /// run ended from inside them (by an allocation refused there) cannot
    /// take them again.
    pub fn flush(&self) {
        if let Ok(mut streams) = self.streams.try_borrow_mut() {
            streams.flush_out();
        }
    }

    /// Some printed line could not be written (a closed pipe, a full disk);
    /// the program was never told, the caller reports it.
    pub fn output_failed(&self) -> bool {
        self.streams.borrow().out_failed()
    }

    fn resolve_open(&self, path: &str) -> Result<Resolved, String> {
        let mut r = Resolved { target: path.as_bytes().to_vec(), read_allowed: true, write_allowed: true };
        if let Some(caps) = &self.caps {
            r.target = normalize_under(&caps.base, path.as_bytes());
            r.read_allowed = allowed(&r.target, &caps.read_roots);
            r.write_allowed = allowed(&r.target, &caps.write_roots);
            if !r.read_allowed && !r.write_allowed {
                return Err(cannot("open", path, "not permitted by package fs capabilities"));
            }
        }
        Ok(r)
    }

    /// The canonical form of one root list, checked at the time of the
    /// operation; nothing when the host is unconfined.
    fn confined_to(&self, roots: fn(&FsCaps) -> &Vec<Vec<u8>>) -> Option<CanonicalRoots> {
        self.caps.as_ref().map(|caps| canonical_roots(&caps.base, roots(caps)))
    }

    /// Runs `f` on an issued, open resource that allows the operation.
    fn usable<T>(
        &self,
        handle: ResourceId,
        writing: bool,
        f: impl FnOnce(&OpenFile) -> Result<T, String>,
    ) -> Result<T, String> {
        let files = self.files.borrow();
        let file = files.open.get(&handle.0).ok_or("file is not open")?;
        if file.closed {
            return Err("file is closed".to_owned());
        }
        if writing && !file.write_allowed {
            return Err("file is not writable by package fs capabilities".to_owned());
        }
        if !writing && !file.read_allowed {
            return Err("file is not readable by package fs capabilities".to_owned());
        }
        f(file)
    }
}

impl Drop for NativeHost {
    fn drop(&mut self) {
        self.flush();
    }
}

impl Host for NativeHost {
    fn extern_call(&self, module: &str, function: &str, args: Vec<Value>) -> Result<Value, String> {
        self.extern_replay.call_replay_sandbox(module, function, &args)
    }

    fn print(&self, line: &str) {
        self.streams.borrow_mut().out_line(line);
        self.check_output();
    }

    fn open(&self, path: &str) -> Result<ResourceId, String> {
        let r = self.resolve_open(path)?;
        // Every root that admits the target, so a file reached through a
        // link counts as inside when it lands under any of them.
        let canon = self.caps.as_ref().map(|caps| {
            let mut roots = Vec::new();
            if r.read_allowed {
                roots.extend(caps.read_roots.iter().cloned());
            }
            if r.write_allowed {
                roots.extend(caps.write_roots.iter().cloned());
            }
            canonical_roots(&caps.base, &roots)
        });
        probe(&r.target, canon.as_ref()).map_err(|e| message(e, path, "open"))?;
        let mut files = self.files.borrow_mut();
        files.next += 1;
        let id = files.next;
        let entry = OpenFile {
            shown: path.to_owned(),
            target: r.target,
            read_allowed: r.read_allowed,
            write_allowed: r.write_allowed,
            closed: false,
        };
        files.open.insert(id, entry);
        Ok(ResourceId(id))
    }

    fn read(&self, handle: ResourceId) -> Result<String, String> {
        self.usable(handle, false, |f| {
            let canon = self.confined_to(|c| &c.read_roots);
            let bytes = read_file(&f.target, canon.as_ref()).map_err(|e| message(e, &f.shown, "read"))?;
            String::from_utf8(bytes).map_err(|_| "stream did not contain valid UTF-8".to_owned())
        })
    }

    fn write(&self, handle: ResourceId, s: &str) -> Result<(), String> {
        self.usable(handle, true, |f| {
            let canon = self.confined_to(|c| &c.write_roots);
            write_file(&f.target, s.as_bytes(), canon.as_ref()).map_err(|e| message(e, &f.shown, "write"))
        })
    }

    fn close(&self, handle: ResourceId) {
        if let Some(file) = self.files.borrow_mut().open.get_mut(&handle.0) {
            file.closed = true;
        }
    }

    fn now_millis(&self) -> u64 {
        u64::try_from(self.start.elapsed().as_millis()).unwrap_or(u64::MAX)
    }

    fn defer_error(&self, rendered: &str) {
        self.streams.borrow_mut().err(&format!("deferred action error: {rendered}\n"));
        self.check_output();
    }

    fn input(&self) -> Result<String, String> {
        self.streams.borrow_mut().input()
    }

    fn read_bytes(&self, path: &str) -> Result<Vec<u8>, String> {
        let r = self.resolve_open(path)?;
        if !r.read_allowed {
            return Err(cannot("read", path, "not permitted by package fs capabilities"));
        }
        let canon = self.confined_to(|c| &c.read_roots);
        read_file(&r.target, canon.as_ref()).map_err(|e| match e {
            // Only `open` answers "not found"; here a missing file is the
            // system's own error.
            FsError::NotFound => cannot("read", path, &std::io::Error::from_raw_os_error(2).to_string()),
            e => message(e, path, "read"),
        })
    }

    fn write_bytes(&self, path: &str, bytes: &[u8]) -> Result<(), String> {
        let r = self.resolve_open(path)?;
        if !r.write_allowed {
            return Err(cannot("write", path, "not permitted by package fs capabilities"));
        }
        let canon = self.confined_to(|c| &c.write_roots);
        write_file(&r.target, bytes, canon.as_ref()).map_err(|e| message(e, path, "write"))
    }

    fn list_dir(&self, path: &str) -> Result<Vec<HostDirEntry>, String> {
        let r = self.resolve_open(path)?;
        if !r.read_allowed {
            return Err(cannot("list", path, "not permitted by package fs capabilities"));
        }
        let canon = self.confined_to(|c| &c.read_roots);
        list_directory(&r.target, canon.as_ref()).map_err(|e| message(e, path, "list"))
    }
}
