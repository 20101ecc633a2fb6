// The scripted host of a row: the input text it answers, and the lines the
// leaf printed. Every row gets a fresh one; the leaves reach it through
// `row_host`.
use super::codec::{Decoded, Refusal, text};
use super::json::Json;
use quarn_value::{Host, ResourceId};
use std::cell::RefCell;
use std::rc::Rc;

#[derive(Default)]
pub struct ScriptedHost {
    input: String,
    pub printed: RefCell<Vec<String>>,
    files: Vec<(String, String)>,
    read_errors: Vec<(String, String)>,
    /// The open handles, each with the path it opened.
    open: RefCell<Vec<(u64, String)>>,
    next_handle: std::cell::Cell<u64>,
}

impl ScriptedHost {
    fn path_of(&self, handle: ResourceId) -> Result<String, String> {
        self.open.borrow().iter().find(|(h, _)| *h == handle.0).map(|(_, p)| p.clone()).ok_or("no such handle".to_owned())
    }

    /// Whether the leaf left a handle open.
    pub fn handles_open(&self) -> usize {
        self.open.borrow().len()
    }
}

fn pairs(j: &Json) -> Decoded<Vec<(String, String)>> {
    let Json::Array(items) = j else { return Err(Refusal::Bad("a host member lists pairs".into())) };
    items
        .iter()
        .map(|pair| match pair {
            Json::Array(two) if two.len() == 2 => Ok((text(&two[0])?.to_owned(), text(&two[1])?.to_owned())),
            _ => Err(Refusal::Bad("a host member lists pairs".into())),
        })
        .collect()
}

impl Host for ScriptedHost {
    fn print(&self, line: &str) {
        self.printed.borrow_mut().push(line.to_owned());
    }
    fn open(&self, path: &str) -> Result<ResourceId, String> {
        if !self.files.iter().any(|(p, _)| p == path) {
            return Err(format!("no such file: {path}"));
        }
        let handle = self.next_handle.get() + 1;
        self.next_handle.set(handle);
        self.open.borrow_mut().push((handle, path.to_owned()));
        Ok(ResourceId(handle))
    }
    fn read(&self, handle: ResourceId) -> Result<String, String> {
        let path = self.path_of(handle)?;
        if let Some((_, message)) = self.read_errors.iter().find(|(p, _)| *p == path) {
            return Err(message.clone());
        }
        Ok(self.files.iter().find(|(p, _)| *p == path).map(|(_, t)| t.clone()).unwrap_or_default())
    }
    fn write(&self, _handle: ResourceId, _s: &str) -> Result<(), String> {
        Err("writing is not scripted".to_owned())
    }
    fn close(&self, handle: ResourceId) {
        self.open.borrow_mut().retain(|(h, _)| *h != handle.0);
    }
    fn now_millis(&self) -> u64 {
        0
    }
    fn defer_error(&self, _rendered: &str) {}
    fn input(&self) -> Result<String, String> {
        Ok(self.input.clone())
    }
}

thread_local! {
    static ROW_HOST: RefCell<Rc<ScriptedHost>> = RefCell::new(Rc::default());
}

/// The host of the row being run.
pub fn row_host() -> Rc<ScriptedHost> {
    ROW_HOST.with(|h| h.borrow().clone())
}

/// Gives the next row the host its `host` member scripts.
pub fn start_row(script: Option<&Json>) -> Decoded<()> {
    let mut host = ScriptedHost::default();
    if let Some(script) = script {
        let Json::Object(members) = script else { return Err(Refusal::Bad("`host` is an object".into())) };
        for (name, value) in members {
            match name.as_str() {
                "input" => host.input = text(value)?.to_owned(),
                "files" => host.files = pairs(value)?,
                "read_errors" => host.read_errors = pairs(value)?,
                other => return Err(Refusal::Later(format!("the scripted host's `{other}`"))),
            }
        }
    }
    ROW_HOST.with(|h| *h.borrow_mut() = Rc::new(host));
    Ok(())
}
