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
}

impl Host for ScriptedHost {
    fn print(&self, line: &str) {
        self.printed.borrow_mut().push(line.to_owned());
    }
    fn open(&self, path: &str) -> Result<ResourceId, String> {
        Err(format!("no such file: {path}"))
    }
    fn read(&self, _handle: ResourceId) -> Result<String, String> {
        Err("no such handle".to_owned())
    }
    fn write(&self, _handle: ResourceId, _s: &str) -> Result<(), String> {
        Err("no such handle".to_owned())
    }
    fn close(&self, _handle: ResourceId) {}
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
                other => return Err(Refusal::Later(format!("the scripted host's `{other}`"))),
            }
        }
    }
    ROW_HOST.with(|h| *h.borrow_mut() = Rc::new(host));
    Ok(())
}
