// The interfaces through which engine behaviour reaches the value core:
// function values (`QrnCall`), tagged templates (`QrnTemplate`) and every
// observable effect (`Host`), with the run context that carries the host and
// the call depth of one run.
use super::*;
use crate::RtError;
use std::any::Any;
use std::cell::{Cell, RefCell};
use std::collections::HashMap;
use std::future::Future;
use std::pin::Pin;
use std::rc::{Rc, Weak};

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
    held: RefCell<HeldCells>,
    /// The receiver methods the run's modules register, by (type id,
    /// method): one table per run, so two runs interleaved on one thread
    /// (a service's handlers) never call each other's closures.
    methods: RefCell<HashMap<(String, String), Value>>,
}

/// The declaration cells a run made, held weakly: a function's cell holds
/// its closure and the closure holds the cells it calls through, itself
/// included, so a recursive function is a reference cycle that only the
/// end of the run can break.
#[derive(Default)]
struct HeldCells {
    cells: Vec<Weak<RefCell<Option<Value>>>>,
    /// Cells released on their own stop being held once the list has
    /// doubled past this many live ones: a loop that declares a nested
    /// function at every step keeps the list as long as the live cells.
    live_mark: usize,
}

/// The run context: every copy is the same context.
#[derive(Clone)]
pub struct RtCx {
    state: Rc<RunState>,
}

impl RtCx {
    pub fn new(host: Rc<dyn Host>) -> RtCx {
        RtCx {
            state: Rc::new(RunState {
                host,
                depth: Cell::new(0),
                held: RefCell::new(HeldCells::default()),
                methods: RefCell::new(HashMap::new()),
            }),
        }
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
    /// Keeps track of a declaration cell until the run ends.
    pub fn hold_cell(&self, cell: &Rc<RefCell<Option<Value>>>) {
        let mut held = self.state.held.borrow_mut();
        if held.cells.len() >= 2 * held.live_mark + 16 {
            held.cells.retain(|c| c.strong_count() > 0);
            held.live_mark = held.cells.len();
        }
        held.cells.push(Rc::downgrade(cell));
    }
    pub fn register_method(&self, id: &str, method: &str, f: Value) {
        let old = self.state.methods.borrow_mut().insert((id.to_owned(), method.to_owned()), f);
        drop(old);
    }
    pub fn lookup_method(&self, id: &str, method: &str) -> Option<Value> {
        self.state.methods.borrow().get(&(id.to_owned(), method.to_owned())).cloned()
    }
    /// Ends the run's hold on what its declarations made: every cell it
    /// holds is emptied and the method table cleared, which breaks the
    /// cycles of recursive functions. A function value of the run called
    /// afterwards finds its callees unbound. Emptying takes every value out
    /// before any is dropped, so a long chain of functions is released
    /// level by level, not by recursion.
    pub fn end_run(&self) {
        let cells: Vec<Rc<RefCell<Option<Value>>>> =
            std::mem::take(&mut self.state.held.borrow_mut().cells).iter().filter_map(Weak::upgrade).collect();
        let values: Vec<Option<Value>> = cells.iter().map(|c| c.borrow_mut().take()).collect();
        let methods = std::mem::take(&mut *self.state.methods.borrow_mut());
        drop(values);
        drop(methods);
        drop(cells);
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
