//! The Web ABI host: the root of a web package's WebAssembly library. Its
//! only entry points are the unmangled C-ABI functions below: allocate and
//! free guest memory, list the export names, and call an export with JSON
//! arguments (optionally keeping a trace of what it printed). Every value
//! crosses as UTF-8 JSON text in guest memory: arguments as a JSON array of
//! canonical ABI values, results as an outcome object.
//!
//! Strings handed back are packed into one 64-bit value: the guest address
//! in the upper 32 bits, the byte length in the lower 32; 0 is the empty
//! string. Every buffer handed to JavaScript stays in the live allocation
//! table until JavaScript frees it, so the loader can free exactly what it
//! was given and a balanced sequence of calls leaves the table as it was.
//!
//! Nothing JavaScript passes in can trap the instance: a bad pointer or
//! length is an error outcome, an allocation the guest cannot reserve is the
//! null address.
#![allow(clippy::missing_safety_doc)]

mod abi_check;
mod abi_types;
mod emitted;

use std::alloc::{Layout, alloc_zeroed};
use std::cell::RefCell;
use std::collections::BTreeMap;
use std::fmt::Write as _;
use std::rc::Rc;

use quarn_rt::{
    Host, ResourceId, RunOutcome, canonical_abi_completed, canonical_abi_decode_args, canonical_abi_error,
    canonical_abi_faulted,
};

const NO_FILESYSTEM: &str = "web target PW1 has no filesystem host";

/// The longest text a call takes (name, argument JSON or input). A call
/// holds its arguments several times over while it decodes them, and the
/// guest's memory ends at 4 GiB: past this the guest could run out of it
/// half way, which would trap the instance.
const MAX_CALL_TEXT_BYTES: usize = 1 << 29;

/// The host a call runs on: what it printed, the rendered errors of its
/// deferred actions, and the input text a trace call supplies.
pub(crate) struct WebHost {
    prints: RefCell<Vec<String>>,
    deferred: RefCell<Vec<String>>,
    input: String,
}

impl WebHost {
    pub(crate) fn new(input: String) -> Self {
        WebHost { prints: RefCell::new(Vec::new()), deferred: RefCell::new(Vec::new()), input }
    }

    /// `{"outcome":...,"stdout":[...],"deferErrors":[...]}`.
    pub(crate) fn trace(&self, outcome: &str) -> String {
        let mut out = String::with_capacity(outcome.len() + 40);
        out.push_str("{\"outcome\":");
        out.push_str(outcome);
        out.push_str(",\"stdout\":");
        push_json_array(&mut out, &self.prints.borrow());
        out.push_str(",\"deferErrors\":");
        push_json_array(&mut out, &self.deferred.borrow());
        out.push('}');
        out
    }
}

impl Host for WebHost {
    fn print(&self, line: &str) {
        self.prints.borrow_mut().push(line.to_owned());
    }
    fn open(&self, _path: &str) -> Result<ResourceId, String> {
        Err(NO_FILESYSTEM.to_owned())
    }
    fn read(&self, _handle: ResourceId) -> Result<String, String> {
        Err(NO_FILESYSTEM.to_owned())
    }
    fn write(&self, _handle: ResourceId, _s: &str) -> Result<(), String> {
        Err(NO_FILESYSTEM.to_owned())
    }
    fn close(&self, _handle: ResourceId) {}
    fn now_millis(&self) -> u64 {
        0
    }
    fn defer_error(&self, rendered: &str) {
        self.deferred.borrow_mut().push(rendered.to_owned());
    }
    fn input(&self) -> Result<String, String> {
        Ok(self.input.clone())
    }
}

thread_local! {
    /// Guest address -> the owned buffer that starts there.
    static LIVE: RefCell<BTreeMap<usize, Vec<u8>>> = const { RefCell::new(BTreeMap::new()) };
}

/// A zero-filled buffer of `len` bytes, or none when the guest cannot
/// reserve it: never the allocator's abort.
fn reserve(len: usize) -> Option<Vec<u8>> {
    let layout = Layout::array::<u8>(len).ok()?;
    if layout.size() == 0 {
        return Some(Vec::new());
    }
    // SAFETY: the layout has a non-zero size; the block is zeroed, so all
    // `len` bytes are initialised, and a block of exactly this layout is
    // what a `Vec<u8>` of capacity `len` frees.
    unsafe {
        let ptr = alloc_zeroed(layout);
        if ptr.is_null() {
            return None;
        }
        Some(Vec::from_raw_parts(ptr, len, len))
    }
}

/// Registers a buffer; an empty one is the null address.
fn store_bytes(bytes: Vec<u8>) -> usize {
    if bytes.is_empty() {
        return 0;
    }
    let address = bytes.as_ptr() as usize;
    LIVE.with(|live| {
        let previous = live.borrow_mut().insert(address, bytes);
        debug_assert!(previous.is_none(), "live Web allocation pointer collision");
    });
    address
}

/// The packed form of a text handed to JavaScript (its own buffer, not a
/// copy); 0 for the empty text.
pub(crate) fn store_string(text: String) -> u64 {
    let length = text.len() as u64;
    ((store_bytes(text.into_bytes()) as u64) << 32) | length
}

/// A copy of the text JavaScript wrote at `address`, checked against the
/// live allocation it must be. The buffer stays live: the loader frees it.
pub(crate) fn read_utf8(address: usize, len: usize, label: &str) -> Result<String, String> {
    if len == 0 {
        if address == 0 {
            return Ok(String::new());
        }
        return Err(format!("{label} has a non-null pointer for an empty value"));
    }
    if address == 0 {
        return Err(format!("{label} pointer is null"));
    }
    LIVE.with(|live| {
        let live = live.borrow();
        let Some(buffer) = live.get(&address) else {
            return Err(format!("{label} pointer is not a live Quarn Web allocation"));
        };
        if buffer.len() != len {
            return Err(format!("{label} allocation length mismatch: expected {}, received {len}", buffer.len()));
        }
        if len > MAX_CALL_TEXT_BYTES {
            return Err(format!("{label} of {len} bytes is longer than the {MAX_CALL_TEXT_BYTES} bytes a call takes"));
        }
        match std::str::from_utf8(buffer) {
            Ok(text) => Ok(text.to_owned()),
            Err(_) => Err(format!("{label} is not valid UTF-8")),
        }
    })
}

fn push_json_string(out: &mut String, text: &str) {
    out.push('"');
    for c in text.chars() {
        match c {
            '"' => out.push_str("\\\""),
            '\\' => out.push_str("\\\\"),
            '\n' => out.push_str("\\n"),
            '\r' => out.push_str("\\r"),
            '\t' => out.push_str("\\t"),
            c if (c as u32) < 0x20 => {
                let _ = write!(out, "\\u{:04x}", c as u32);
            }
            c => out.push(c),
        }
    }
    out.push('"');
}

fn push_json_array(out: &mut String, items: &[String]) {
    out.push('[');
    for (i, item) in items.iter().enumerate() {
        if i > 0 {
            out.push(',');
        }
        push_json_string(out, item);
    }
    out.push(']');
}

/// The address of a new zero-filled buffer of `len` bytes, registered as
/// live; the null address for 0 bytes, and when the guest cannot reserve
/// them.
#[unsafe(no_mangle)]
pub extern "C" fn quarn_alloc(len: usize) -> *mut u8 {
    if len == 0 {
        return std::ptr::null_mut();
    }
    match reserve(len) {
        Some(buffer) => store_bytes(buffer) as *mut u8,
        None => std::ptr::null_mut(),
    }
}

#[unsafe(no_mangle)]
pub extern "C" fn quarn_free(address: *mut u8, len: usize) {
    let _ = quarn_free_checked(address, len);
}

/// 0 freed (or nothing to free: the null address with length 0), 1 no live
/// allocation there, 2 its length differs (the buffer stays live).
#[unsafe(no_mangle)]
pub extern "C" fn quarn_free_checked(address: *mut u8, len: usize) -> u32 {
    let address = address as usize;
    if address == 0 || len == 0 {
        return if address == 0 && len == 0 { 0 } else { 1 };
    }
    LIVE.with(|live| {
        let mut live = live.borrow_mut();
        match live.get(&address) {
            None => 1,
            Some(buffer) if buffer.len() != len => 2,
            Some(_) => {
                live.remove(&address);
                0
            }
        }
    })
}

#[unsafe(no_mangle)]
pub extern "C" fn quarn_live_allocations() -> usize {
    LIVE.with(|live| live.borrow().len())
}

#[unsafe(no_mangle)]
pub extern "C" fn quarn_export_names_json() -> u64 {
    let mut out = String::from("[");
    for (i, name) in emitted::quarn_export_names().iter().enumerate() {
        if i > 0 {
            out.push(',');
        }
        push_json_string(&mut out, name);
    }
    out.push(']');
    store_string(out)
}

#[unsafe(no_mangle)]
pub extern "C" fn quarn_call_export_json(
    name_ptr: *const u8,
    name_len: usize,
    args_ptr: *const u8,
    args_len: usize,
) -> u64 {
    let outcome = match read_call(name_ptr, name_len, args_ptr, args_len) {
        Ok((name, args)) => call_checked(Rc::new(WebHost::new(String::new())), &name, &args),
        Err(message) => canonical_abi_error(&message),
    };
    store_string(outcome)
}

#[unsafe(no_mangle)]
pub extern "C" fn quarn_call_export_trace_json(
    name_ptr: *const u8,
    name_len: usize,
    args_ptr: *const u8,
    args_len: usize,
    input_ptr: *const u8,
    input_len: usize,
) -> u64 {
    let read = read_call(name_ptr, name_len, args_ptr, args_len)
        .and_then(|(name, args)| Ok((name, args, read_utf8(input_ptr as usize, input_len, "input")?)));
    let trace = match read {
        Ok((name, args, input)) => {
            let host = Rc::new(WebHost::new(input));
            let outcome = call_checked(host.clone(), &name, &args);
            host.trace(&outcome)
        }
        Err(message) => WebHost::new(String::new()).trace(&canonical_abi_error(&message)),
    };
    store_string(trace)
}

/// A call of an export whose arguments are checked against its parameters'
/// types first: one that does not fit is an error answer, and the program
/// never sees it.
fn call_checked(host: Rc<WebHost>, name: &str, args_json: &str) -> String {
    let args = match canonical_abi_decode_args(args_json) {
        Ok(args) => args,
        Err(error) => return canonical_abi_error(&error),
    };
    if let Err(error) = abi_check::check_args(abi_types::EXPORTS, abi_types::DECLS, name, &args) {
        return canonical_abi_error(&error);
    }
    match emitted::call_export_with_host(host, name, args) {
        RunOutcome::Completed(value) => canonical_abi_completed(&value),
        RunOutcome::Faulted(error) => canonical_abi_faulted(&error),
    }
}

/// The name and the arguments of a call. A name the package does not export
/// is refused here, before the call, in the words a caller looks for (the
/// program would take it as a member of its export record).
fn read_call(name_ptr: *const u8, name_len: usize, args_ptr: *const u8, args_len: usize) -> Result<(String, String), String> {
    let name = read_utf8(name_ptr as usize, name_len, "export name")?;
    let args = read_utf8(args_ptr as usize, args_len, "argument JSON")?;
    if !emitted::quarn_export_names().contains(&name.as_str()) {
        return Err(format!("no export named `{name}`"));
    }
    Ok((name, args))
}
