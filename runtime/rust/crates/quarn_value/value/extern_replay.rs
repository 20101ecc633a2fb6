// Extern functions and the replay store that answers them: recorded rows
// keyed by (module, function, canonical argument text), per-module sandbox
// policies with per-call fuel and memory budgets, the one leaf that turns a
// refused call into a QRN5032 stop, and the callable value that stands for
// one extern function. Rows are read line by line into a table of their own,
// joined to the store's rows only when the whole text was read. Answers are
// fresh copies of the recorded result, so a program that changes an answer
// changes nothing any later call sees.
use super::*;
use crate::{RtError, Span, fault};
use quarn_diag::extern_codes;
use std::any::Any;
use std::collections::{BTreeMap, HashMap};
use std::rc::Rc;

#[derive(Clone, Copy, Debug, PartialEq, Eq)]
pub enum ExternSandboxKind {
    Replay,
    Wasm,
}

impl ExternSandboxKind {
    pub fn as_str(self) -> &'static str {
        match self {
            ExternSandboxKind::Replay => "replay",
            ExternSandboxKind::Wasm => "wasm",
        }
    }
}

/// How one extern module's calls are answered and bounded.
#[derive(Clone, Debug, PartialEq, Eq)]
pub struct ExternSandboxPolicy {
    pub module: String,
    pub kind: ExternSandboxKind,
    /// Required for `Wasm`; never opened.
    pub artifact_path: Option<String>,
    /// Node budget of one call.
    pub fuel: Option<u64>,
    /// Byte budget of one call.
    pub memory_bytes: Option<u64>,
}

impl ExternSandboxPolicy {
    pub fn new(
        module: &str,
        kind: ExternSandboxKind,
        artifact_path: Option<&str>,
        fuel: Option<u64>,
        memory_bytes: Option<u64>,
    ) -> ExternSandboxPolicy {
        ExternSandboxPolicy {
            module: module.to_owned(),
            kind,
            artifact_path: artifact_path.map(str::to_owned),
            fuel,
            memory_bytes,
        }
    }
}

/// The key of one row: module, function and the canonical argument text.
#[derive(Clone, Debug, PartialEq, Eq, Hash)]
pub struct ExternReplayKey {
    pub module: String,
    pub function: String,
    pub args_json: String,
}

pub type ExternReplayRows = HashMap<ExternReplayKey, Value>;

/// Built once before a run, then only read. Copies share both maps; adding
/// rows or installing policies replaces a map, so a copy keeps what it had.
#[derive(Clone, Default)]
pub struct ExternReplayStore {
    rows: Rc<ExternReplayRows>,
    policies: Option<Rc<BTreeMap<String, ExternSandboxPolicy>>>,
}

/// A copy with new cells for every array in it, so that no two answers and
/// no answer and the store share a cell. Values copied here are decoded from
/// envelopes or are folded constants: they nest at most `JSON_MAX_DEPTH`
/// levels and hold no maps or sets.
pub(crate) fn fresh_copy(v: &Value) -> Value {
    match v {
        Value::Array(store) => Value::array(store.borrow().iter().map(fresh_copy).collect()),
        Value::Some(inner) => Value::some(fresh_copy(inner)),
        Value::Ok(inner) => Value::ok(fresh_copy(inner)),
        Value::Err(inner) => Value::err(fresh_copy(inner)),
        Value::Record(r) => Value::record_of_texts(r.fields.iter().map(|(n, x)| (n.clone(), fresh_copy(x))).collect()),
        Value::NominalRecord { record_id, method_identity, fields } => Value::nominal_record_of_ids(
            record_id.clone(),
            method_identity.clone(),
            fields.iter().map(|(n, x)| (n.clone(), fresh_copy(x))).collect(),
        ),
        Value::Enum { enum_id, method_identity, variant, variant_index, payloads } => Value::enum_value(
            enum_id.clone(),
            method_identity.clone(),
            variant.clone(),
            *variant_index,
            payloads.iter().map(fresh_copy).collect(),
        ),
        Value::Newtype { newtype_id, method_identity, inner } => {
            Value::newtype_of_ids(newtype_id.clone(), method_identity.clone(), fresh_copy(&inner.inner))
        }
        other => other.clone(),
    }
}

/// Reads one row; `earlier` holds rows already in the store, and a row
/// repeated from them is refused like one repeated within `rows`.
fn read_row(rows: &mut ExternReplayRows, earlier: &ExternReplayRows, line: &str, line_no: usize) -> Result<(), String> {
    let row = json_parse(line).map_err(|e| {
        format!("extern replay line {line_no}: invalid JSON at line {}, column {}: {}", e.line, e.column, e.message)
    })?;
    let path = format!("line {line_no}");
    abi_object(&row, &path)?;
    abi_exact_fields(&row, &["args", "function", "module", "result"], &path)?;
    let module = abi_string_field(&row, "module", &path)?;
    let function = abi_string_field(&row, "function", &path)?;
    let Ok(JsonValue::Array(items)) = abi_field(&row, "args", &path) else {
        return Err(format!("extern replay line {line_no}: `args` must be an array"));
    };
    let mut args = Vec::with_capacity(items.len());
    for (i, item) in items.iter().enumerate() {
        args.push(decode_abi_value(item, &mut format!("{path}.args[{i}]"), 0)?);
    }
    let result = decode_abi_value(abi_field(&row, "result", &path)?, &mut format!("{path}.result"), 0)?;
    let key = ExternReplayKey {
        module: module.to_owned(),
        function: function.to_owned(),
        args_json: canonical_abi_args_encode(&args)?,
    };
    if rows.contains_key(&key) || earlier.contains_key(&key) {
        return Err(format!(
            "extern replay line {line_no}: duplicate row for `{}.{}` with canonical ABI args `{}`",
            key.module, key.function, key.args_json
        ));
    }
    rows.insert(key, result);
    Ok(())
}

/// The line without leading and trailing White_Space.
fn trim_line(line: &str) -> &str {
    line.trim_matches(is_white_space)
}

fn extend_rows(rows: &mut ExternReplayRows, earlier: &ExternReplayRows, input: &str) -> Result<(), String> {
    for (i, line) in input.split('\n').enumerate() {
        let line = line.strip_suffix('\r').unwrap_or(line);
        let trimmed = trim_line(line);
        if !trimmed.is_empty() {
            read_row(rows, earlier, trimmed, i + 1)?;
        }
    }
    Ok(())
}

/// Adds the rows of `input` to `rows`; stops at the first bad line.
pub fn extend_jsonl_into(rows: &mut ExternReplayRows, input: &str) -> Result<(), String> {
    extend_rows(rows, &ExternReplayRows::new(), input)
}

pub fn validate_extern_sandbox_policy(policy: &ExternSandboxPolicy) -> Result<(), String> {
    if policy.module.is_empty() {
        return Err("extern sandbox policy module must not be empty".to_owned());
    }
    if policy.kind == ExternSandboxKind::Wasm && policy.artifact_path.is_none() {
        return Err(format!("extern sandbox policy for `{}` kind `wasm` requires an artifact", policy.module));
    }
    Ok(())
}

pub fn abi_charge_add(a: u64, b: u64) -> Result<u64, String> {
    a.checked_add(b).ok_or_else(|| "extern replay resource envelope exceeds u64".to_owned())
}

/// The node count of a value: 1, plus the counts of its children one level
/// deeper; a JSON tree or byte string is one node.
pub fn abi_value_nodes(v: &Value, depth: u32) -> Result<u64, String> {
    if depth > JSON_MAX_DEPTH {
        return Err("ABI_LIMIT: extern replay resource envelope exceeds the ABI value depth limit".to_owned());
    }
    let sum = |children: &mut dyn Iterator<Item = &Value>| -> Result<u64, String> {
        let mut total = 1u64;
        for c in children {
            total = abi_charge_add(total, abi_value_nodes(c, depth + 1)?)?;
        }
        Ok(total)
    };
    match v {
        Value::Int(_)
        | Value::Bool(_)
        | Value::Str(_)
        | Value::Unit
        | Value::Null
        | Value::None
        | Value::Json(_)
        | Value::Bytes(_) => Ok(1),
        Value::Some(inner) | Value::Ok(inner) | Value::Err(inner) => sum(&mut std::iter::once(&**inner)),
        Value::Newtype { inner, .. } => sum(&mut std::iter::once(&inner.inner)),
        Value::Array(store) => sum(&mut store.snapshot().iter()),
        Value::Record(r) => sum(&mut r.fields.iter().map(|(_, x)| x)),
        Value::NominalRecord { fields, .. } => sum(&mut fields.iter().map(|(_, x)| x)),
        Value::Enum { payloads, .. } => sum(&mut payloads.iter()),
        other => Err(format!("ABI_UNSUPPORTED: extern replay resource envelope contains `{}`", other.kind())),
    }
}

pub fn extern_replay_fuel_used(args: &[Value], result: &Value) -> Result<u64, String> {
    let mut used = 1u64;
    for a in args {
        used = abi_charge_add(used, abi_value_nodes(a, 0)?)?;
    }
    abi_charge_add(used, abi_value_nodes(result, 0)?)
}

pub fn extern_replay_memory_bytes_used(args_json: &str, result_json: &str) -> Result<u64, String> {
    abi_charge_add(args_json.len() as u64, result_json.len() as u64)
}

impl ExternReplayStore {
    pub fn empty() -> ExternReplayStore {
        ExternReplayStore::default()
    }

    pub fn parse_jsonl(input: &str) -> Result<ExternReplayStore, String> {
        let mut store = ExternReplayStore::empty();
        store.merge_jsonl(input)?;
        Ok(store)
    }

    pub fn parse_jsonl_with_policies(input: &str, policies: &[ExternSandboxPolicy]) -> Result<ExternReplayStore, String> {
        let mut store = ExternReplayStore::parse_jsonl(input)?;
        store.set_policies(policies)?;
        Ok(store)
    }

    /// Adds the rows of `input`; on failure the store keeps its rows. The
    /// earlier rows are copied only while another store shares them, so
    /// merging many fixtures one after another stays linear.
    pub fn merge_jsonl(&mut self, input: &str) -> Result<(), String> {
        let mut added = ExternReplayRows::new();
        extend_rows(&mut added, &self.rows, input)?;
        Rc::make_mut(&mut self.rows).extend(added);
        Ok(())
    }

    /// Installs a new policy map; on failure the store keeps its earlier one.
    pub fn set_policies(&mut self, policies: &[ExternSandboxPolicy]) -> Result<(), String> {
        let mut map = BTreeMap::new();
        for p in policies {
            validate_extern_sandbox_policy(p)?;
            if map.insert(p.module.clone(), p.clone()).is_some() {
                return Err("extern sandbox policy declares a duplicate module".to_owned());
            }
        }
        self.policies = Some(Rc::new(map));
        Ok(())
    }

    pub fn sandbox_policy(&self, module: &str) -> Option<ExternSandboxPolicy> {
        self.policies.as_ref()?.get(module).cloned()
    }

    pub fn row_count(&self) -> usize {
        self.rows.len()
    }

    pub fn call(&self, module: &str, function: &str, args: &[Value]) -> Result<Value, String> {
        self.call_replay_sandbox(module, function, args)
    }

    /// The recorded result as a fresh copy that no other call shares, or the
    /// reason there is none; checks the policy, the arguments' encoding,
    /// the row, the fuel and the memory, in that order.
    pub fn call_replay_sandbox(&self, module: &str, function: &str, args: &[Value]) -> Result<Value, String> {
        let policy = match &self.policies {
            None => None,
            Some(map) => {
                let Some(p) = map.get(module) else {
                    return Err(format!("extern sandbox policy for `{module}` is not available"));
                };
                validate_extern_sandbox_policy(p)?;
                Some(p)
            }
        };
        let args_json = canonical_abi_args_encode(args)?;
        let key = ExternReplayKey { module: module.to_owned(), function: function.to_owned(), args_json };
        let Some(result) = self.rows.get(&key) else {
            return Err(format!(
                "extern replay has no row for `{module}.{function}` with canonical ABI args `{}`",
                key.args_json
            ));
        };
        if let Some(budget) = policy.and_then(|p| p.fuel) {
            let used = extern_replay_fuel_used(args, result)?;
            if used > budget {
                return Err(format!(
                    "extern replay fuel limit exceeded for `{module}.{function}`: used {used}, budget {budget}"
                ));
            }
        }
        if let Some(budget) = policy.and_then(|p| p.memory_bytes) {
            let used = extern_replay_memory_bytes_used(&key.args_json, &canonical_abi_encode(result)?)?;
            if used > budget {
                return Err(format!(
                    "extern replay memory_bytes limit exceeded for `{module}.{function}`: used {used}, budget {budget}"
                ));
            }
        }
        Ok(fresh_copy(result))
    }
}

/// Sends the call to the host; a refusal becomes the QRN5032 stop carrying
/// the host's message at `span`.
pub fn builtin_extern_call(
    host: &dyn Host,
    module: &str,
    function: &str,
    args: Vec<Value>,
    span: Span,
) -> Result<Value, RtError> {
    host.extern_call(module, function, args).map_err(|message| fault(extern_codes::REPLAY, message, span))
}

/// The function value of one extern function. It never checks the argument
/// count: callers do, through `arity`.
#[derive(Clone)]
pub struct ExternFunction {
    pub module: Rc<str>,
    pub function: Rc<str>,
    pub params: Rc<[Rc<str>]>,
    /// The declaration's span: every stop of a call carries it.
    pub span: Span,
}

impl ExternFunction {
    /// The function value, as generated code makes it.
    pub fn new(module: &str, function: &str, params: &[&str], span: Span) -> Value {
        ExternFunction::from_strings(module.to_owned(), function.to_owned(), params.iter().map(|p| (*p).to_owned()).collect(), span)
    }

    pub fn from_strings(module: String, function: String, params: Vec<String>, span: Span) -> Value {
        Value::Closure(Rc::new(ExternFunction {
            module: Rc::from(module),
            function: Rc::from(function),
            params: params.into_iter().map(Rc::from).collect(),
            span,
        }))
    }

    pub fn call_host(&self, host: &dyn Host, args: Vec<Value>) -> Result<Value, RtError> {
        builtin_extern_call(host, &self.module, &self.function, args, self.span)
    }
}

impl QrnCall for ExternFunction {
    fn debug_description(&self) -> String {
        "<extern function>".to_owned()
    }
    fn as_any(&self) -> &dyn Any {
        self
    }
    fn name(&self) -> Option<&str> {
        Some(&self.function)
    }
    /// The call runs when the future is first polled, on the run's host.
    fn call(&self, cx: RtCx, args: Vec<Value>) -> CallFuture {
        let this = self.clone();
        Box::pin(async move { this.call_host(cx.host(), args) })
    }
    fn arity(&self) -> usize {
        self.params.len()
    }
    fn param_name(&self, n: usize) -> Option<&str> {
        self.params.get(n).map(|p| &**p)
    }
}
