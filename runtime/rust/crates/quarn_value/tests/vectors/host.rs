// The scripted host of a row: the input text it answers, the files it holds
// (text or bytes), the reads and writes it refuses, the directories it lists,
// the lines the leaf printed, what it wrote and a log of its file operations.
// Every row gets a fresh one; the leaves reach it through `row_host`. Without
// `fs_ops` it has only the operations every host must provide, so byte reads
// go through a handle and byte writes and listings get the defaults.
use super::codec::{Decoded, Refusal, from_hex, int, items, text};
use super::json::Json;
use quarn_value::{Host, HostDirEntry, ResourceId, Value};
use std::cell::{Cell, RefCell};
use std::rc::Rc;

#[derive(Default)]
pub struct ScriptedHost {
    input: String,
    pub printed: RefCell<Vec<String>>,
    files: RefCell<Vec<(String, Vec<u8>)>>,
    read_errors: Vec<(String, String)>,
    write_errors: Vec<(String, String)>,
    listings: Vec<(String, Vec<HostDirEntry>)>,
    fs_ops: bool,
    /// The open handles, each with the path it opened.
    open: RefCell<Vec<(u64, String)>>,
    next_handle: Cell<u64>,
    /// What was written, in order: the path and its text or `Bytes`.
    pub written: RefCell<Vec<(String, Value)>>,
    pub log: RefCell<Vec<String>>,
}

impl ScriptedHost {
    fn path_of(&self, handle: ResourceId) -> Result<String, String> {
        self.open.borrow().iter().find(|(h, _)| *h == handle.0).map(|(_, p)| p.clone()).ok_or("bad handle".to_owned())
    }

    /// Whether the leaf left a handle open.
    pub fn handles_open(&self) -> usize {
        self.open.borrow().len()
    }

    fn note(&self, entry: String) {
        self.log.borrow_mut().push(entry);
    }

    fn content(&self, path: &str) -> Option<Vec<u8>> {
        self.files.borrow().iter().find(|(p, _)| p == path).map(|(_, c)| c.clone())
    }

    fn refusal(list: &[(String, String)], path: &str) -> Result<(), String> {
        match list.iter().find(|(p, _)| p == path) {
            Some((_, message)) => Err(message.clone()),
            None => Ok(()),
        }
    }

    fn store(&self, path: &str, content: Vec<u8>, shown: Value) {
        let mut files = self.files.borrow_mut();
        match files.iter_mut().find(|(p, _)| p == path) {
            Some(slot) => slot.1 = content,
            None => files.push((path.to_owned(), content)),
        }
        self.written.borrow_mut().push((path.to_owned(), shown));
    }

    fn read_handle(&self, handle: ResourceId) -> Result<Vec<u8>, String> {
        self.note(format!("read {}", handle.0));
        let path = self.path_of(handle)?;
        ScriptedHost::refusal(&self.read_errors, &path)?;
        Ok(self.content(&path).unwrap_or_default())
    }
}

/// The scripted host with only the required operations: every optional one
/// answers as a minimal host does.
struct Minimal<'a>(&'a ScriptedHost);

impl Host for Minimal<'_> {
    fn print(&self, line: &str) {
        self.0.print(line)
    }
    fn open(&self, path: &str) -> Result<ResourceId, String> {
        self.0.open(path)
    }
    fn read(&self, handle: ResourceId) -> Result<String, String> {
        self.0.read(handle)
    }
    fn read_handle_bytes(&self, handle: ResourceId) -> Result<Vec<u8>, String> {
        self.0.read_handle_bytes(handle)
    }
    fn write(&self, handle: ResourceId, s: &str) -> Result<(), String> {
        self.0.write(handle, s)
    }
    fn close(&self, handle: ResourceId) {
        self.0.close(handle)
    }
    fn now_millis(&self) -> u64 {
        0
    }
    fn defer_error(&self, _rendered: &str) {}
}

impl Host for ScriptedHost {
    fn print(&self, line: &str) {
        self.printed.borrow_mut().push(line.to_owned());
    }
    fn open(&self, path: &str) -> Result<ResourceId, String> {
        self.note(format!("open {path}"));
        if self.content(path).is_none() {
            return Err(format!("no such file: {path}"));
        }
        let handle = self.next_handle.get() + 1;
        self.next_handle.set(handle);
        self.open.borrow_mut().push((handle, path.to_owned()));
        Ok(ResourceId(handle))
    }
    fn read(&self, handle: ResourceId) -> Result<String, String> {
        String::from_utf8(self.read_handle(handle)?).map_err(|_| "stream did not contain valid UTF-8".to_owned())
    }
    fn read_handle_bytes(&self, handle: ResourceId) -> Result<Vec<u8>, String> {
        self.read_handle(handle)
    }
    fn write(&self, handle: ResourceId, s: &str) -> Result<(), String> {
        self.note(format!("write {} {s}", handle.0));
        let path = self.path_of(handle)?;
        ScriptedHost::refusal(&self.write_errors, &path)?;
        self.store(&path, s.as_bytes().to_vec(), Value::str(s));
        Ok(())
    }
    fn close(&self, handle: ResourceId) {
        self.note(format!("close {}", handle.0));
        self.open.borrow_mut().retain(|(h, _)| *h != handle.0);
    }
    fn now_millis(&self) -> u64 {
        0
    }
    fn defer_error(&self, _rendered: &str) {}
    fn input(&self) -> Result<String, String> {
        Ok(self.input.clone())
    }
    fn read_bytes(&self, path: &str) -> Result<Vec<u8>, String> {
        if !self.fs_ops {
            return Minimal(self).read_bytes(path);
        }
        self.note(format!("read_bytes {path}"));
        ScriptedHost::refusal(&self.read_errors, path)?;
        self.content(path).ok_or_else(|| format!("no such file: {path}"))
    }
    fn write_bytes(&self, path: &str, bytes: &[u8]) -> Result<(), String> {
        if !self.fs_ops {
            return Minimal(self).write_bytes(path, bytes);
        }
        self.note(format!("write_bytes {path}"));
        ScriptedHost::refusal(&self.write_errors, path)?;
        self.store(path, bytes.to_vec(), Value::bytes(bytes.to_vec()));
        Ok(())
    }
    fn list_dir(&self, path: &str) -> Result<Vec<HostDirEntry>, String> {
        if !self.fs_ops {
            return Minimal(self).list_dir(path);
        }
        self.note(format!("list_dir {path}"));
        self.listings.iter().find(|(p, _)| p == path).map(|(_, e)| e.clone()).ok_or_else(|| format!("no such directory: {path}"))
    }
}

thread_local! {
    static ROW_HOST: RefCell<Rc<ScriptedHost>> = RefCell::new(Rc::default());
}

/// The host of the row being run.
pub fn row_host() -> Rc<ScriptedHost> {
    ROW_HOST.with(|h| h.borrow().clone())
}

fn bad<T>(why: &str) -> Decoded<T> {
    Err(Refusal(why.to_owned()))
}

fn pair(j: &Json) -> Decoded<(&Json, &Json)> {
    match j {
        Json::Array(two) if two.len() == 2 => Ok((&two[0], &two[1])),
        _ => bad("a host member lists pairs"),
    }
}

fn text_pairs(j: &Json) -> Decoded<Vec<(String, String)>> {
    items(j)?.iter().map(|p| pair(p).and_then(|(a, b)| Ok((text(a)?.to_owned(), text(b)?.to_owned())))).collect()
}

fn listing(j: &Json) -> Decoded<Vec<HostDirEntry>> {
    let entry = |e: &Json| -> Decoded<HostDirEntry> {
        let [name, kind, size] = items(e)? else { return bad("a listing entry is [name, kind, size]") };
        let size_bytes = match size {
            Json::Null => None,
            n => Some(int(n)?),
        };
        Ok(HostDirEntry { name: text(name)?.to_owned(), kind: text(kind)?.to_owned(), size_bytes })
    };
    items(j)?.iter().map(entry).collect()
}

/// Gives the next row the host its `host` member scripts.
pub fn start_row(script: Option<&Json>) -> Decoded<()> {
    let mut host = ScriptedHost::default();
    if let Some(script) = script {
        let Json::Object(members) = script else { return bad("`host` is an object") };
        for (name, value) in members {
            match name.as_str() {
                "input" => host.input = text(value)?.to_owned(),
                "files" => {
                    let texts = text_pairs(value)?;
                    host.files.get_mut().extend(texts.into_iter().map(|(p, t)| (p, t.into_bytes())));
                }
                "byte_files" => {
                    for (p, hex) in text_pairs(value)? {
                        host.files.get_mut().push((p, from_hex(&hex)?));
                    }
                }
                "read_errors" => host.read_errors = text_pairs(value)?,
                "write_errors" => host.write_errors = text_pairs(value)?,
                "listings" => {
                    for p in items(value)? {
                        let (path, entries) = pair(p)?;
                        host.listings.push((text(path)?.to_owned(), listing(entries)?));
                    }
                }
                "fs_ops" => host.fs_ops = matches!(value, Json::Bool(true)),
                other => return Err(Refusal(format!("unknown scripted host setting `{other}`"))),
            }
        }
    }
    ROW_HOST.with(|h| *h.borrow_mut() = Rc::new(host));
    Ok(())
}
