// The interfaces through which engine behaviour reaches the value core:
// function values (`QrnCall`), tagged templates (`QrnTemplate`) and every
// observable effect (`Host`), with the run context that carries the host and
// the call depth of one run.
use super::*;
use crate::RtError;
use std::any::Any;
use std::cell::Cell;
use std::future::Future;
use std::pin::Pin;
use std::rc::Rc;

/// A started call: an owned, single-thread computation that yields a value or
/// a stop, and can be resumed in turn with others or abandoned.
pub type CallFuture = Pin<Box<dyn Future<Output = Result<Value, RtError>>>>;

/// The behaviour of a function value.
pub trait QrnCall {
    /// For diagnostics only; no program output shows it.
    fn debug_description(&self) -> String;
    fn as_any(&self) -> &dyn Any;
    /// The name shown by rendering; none for an anonymous function.
    fn name(&self) -> Option<&str>;
    /// Arguments arrive bound by position, defaults filled in.
    fn call(&self, cx: RtCx, args: Vec<Value>) -> CallFuture;
    /// The fixed parameter count.
    fn arity(&self) -> usize;
    fn param_name(&self, n: usize) -> Option<&str>;
    fn has_param_default(&self, _n: usize) -> bool {
        false
    }
    /// Evaluates the default of parameter `n` at call time; the context is
    /// released when there is none.
    fn param_default(&self, _n: usize, _cx: RtCx) -> Option<CallFuture> {
        None
    }
    fn is_variadic(&self) -> bool {
        false
    }
}

/// The behaviour of a tagged-template value.
pub trait QrnTemplate {
    fn debug_description(&self) -> String;
    fn as_any(&self) -> &dyn Any;
    /// Appends the template's rendering.
    fn render_into(&self, out: &mut String);
}

/// The effect boundary of a run: output, files, clock, input, extern calls.
pub trait Host {
    /// Writes one line; the host adds the line break.
    fn print(&self, line: &str);
    fn open(&self, path: &str) -> Result<ResourceId, String>;
    fn read(&self, handle: ResourceId) -> Result<String, String>;
    fn write(&self, handle: ResourceId, s: &str) -> Result<(), String>;
    fn close(&self, handle: ResourceId);
    /// A monotonic millisecond clock.
    fn now_millis(&self) -> u64;
    /// An error that escaped a deferred action, rendered.
    fn defer_error(&self, rendered: &str);
    /// The run's input text, the same on every call, or why the host
    /// could not read it.
    fn input(&self) -> Result<String, String> {
        Ok(String::new())
    }
    /// The whole content of an open file as bytes, which need not be UTF-8;
    /// a host whose files are text reads them with `read`.
    fn read_handle_bytes(&self, handle: ResourceId) -> Result<Vec<u8>, String> {
        self.read(handle).map(String::into_bytes)
    }
    /// Without its own reading of bytes a host opens, reads and closes the
    /// file, closing it whatever the read answered.
    fn read_bytes(&self, path: &str) -> Result<Vec<u8>, String> {
        let handle = self.open(path)?;
        let bytes = self.read_handle_bytes(handle);
        self.close(handle);
        bytes
    }
    fn write_bytes(&self, _path: &str, _bytes: &[u8]) -> Result<(), String> {
        Err("FS.writeBytes is not supported by this host".to_owned())
    }
    fn list_dir(&self, _path: &str) -> Result<Vec<HostDirEntry>, String> {
        Err("FS.list is not supported by this host".to_owned())
    }
    fn extern_call(&self, module: &str, function: &str, _args: Vec<Value>) -> Result<Value, String> {
        Err(format!("extern replay for `{module}.{function}` is not available on this host"))
    }
}

struct RunState {
    host: Rc<dyn Host>,
    depth: Cell<usize>,
}

/// The run context: every copy is the same context.
#[derive(Clone)]
pub struct RtCx {
    state: Rc<RunState>,
}

impl RtCx {
    pub fn new(host: Rc<dyn Host>) -> RtCx {
        RtCx { state: Rc::new(RunState { host, depth: Cell::new(0) }) }
    }
    /// The run's host. Generated code hands `&*cx.host()` to the leaves
    /// that act through it.
    pub fn host(&self) -> &dyn Host {
        &*self.state.host
    }
    /// User-function calls now active.
    #[inline]
    pub fn call_depth(&self) -> usize {
        self.state.depth.get()
    }
    /// Installs a depth: the per-arm depth of `concurrent` blocks.
    pub fn set_call_depth(&self, depth: usize) {
        self.state.depth.set(depth);
    }
    /// Raises the depth for the duration of one call; the guard lowers it on
    /// every way out of the call. The limit is the calling site's check.
    #[inline]
    pub fn enter_call(&self) -> CallDepthGuard {
        self.state.depth.set(self.state.depth.get().saturating_add(1));
        CallDepthGuard { cx: self.clone() }
    }
}

/// Lowers the call depth by one when released, never below 0.
pub struct CallDepthGuard {
    cx: RtCx,
}

impl Drop for CallDepthGuard {
    #[inline]
    fn drop(&mut self) {
        let depth = &self.cx.state.depth;
        depth.set(depth.get().saturating_sub(1));
    }
}
