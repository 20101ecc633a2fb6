// Calls of function values: the callable that emitted lambdas and functions
// become, the `call_value` family with the interpreter's binding rules and
// fault order (recursion cap, then arity, named binding, defaults, spreads),
// builtins called as values, and the leaves native scalar code reads boxed
// values through. Faults found before a call starts come back as a future
// that is ready with them, so every call site awaits alike.
use quarn_value::{
    Builtin, CALL_DEPTH_LIMIT, CallDepthGuard, CallFuture, ExternFunction, QrnCall, RtCx, RtError, Span, Value,
    builtin_data_dispatch, builtin_extern_call, builtin_default_arg, builtin_fs_dispatch, builtin_from_code_point, builtin_input, builtin_json_parse, builtin_map_of_entries, builtin_param_names, builtin_print,
    builtin_test_dispatch, builtin_to_float, builtin_to_int, builtin_to_int_radix, call_method_kind, codes, fault, filter_keep, index_value, internal_error,
    is_stdlib_static, iterable_items,
    member_value_required, recursion_fault,
};
use crate::executor::tick;
use std::any::Any;
use std::fmt;
use std::future::ready;
use std::rc::Rc;

/// The default of one parameter.
#[derive(Clone)]
pub enum EmittedDefault {
    /// An inert value (a literal default).
    Value(Value),
    /// Evaluated at call time in the defining environment.
    Thunk(Rc<dyn Fn(RtCx) -> CallFuture>),
}

impl fmt::Debug for EmittedDefault {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        match self {
            EmittedDefault::Value(v) => write!(f, "Value({v:?})"),
            EmittedDefault::Thunk(_) => f.write_str("Thunk(<default>)"),
        }
    }
}

/// An emitted lambda or function. `params` and `defaults` cover the fixed
/// parameters only; a variadic body collects the surplus arguments itself.
pub struct EmittedClosure<F>
where
    F: Fn(RtCx, Vec<Value>) -> CallFuture + 'static,
{
    pub call: F,
    pub params: &'static [&'static str],
    /// Parallel to `params`; empty when no parameter has a default.
    pub defaults: Vec<Option<EmittedDefault>>,
    pub variadic: bool,
}

impl<F> fmt::Debug for EmittedClosure<F>
where
    F: Fn(RtCx, Vec<Value>) -> CallFuture + 'static,
{
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        f.write_str("<function>")
    }
}

impl<F> QrnCall for EmittedClosure<F>
where
    F: Fn(RtCx, Vec<Value>) -> CallFuture + 'static,
{
    fn debug_description(&self) -> String {
        "<function>".to_owned()
    }
    fn as_any(&self) -> &dyn Any {
        self
    }
    fn name(&self) -> Option<&str> {
        None
    }
    fn call(&self, cx: RtCx, args: Vec<Value>) -> CallFuture {
        (self.call)(cx, args)
    }
    fn arity(&self) -> usize {
        self.params.len()
    }
    fn param_name(&self, n: usize) -> Option<&str> {
        self.params.get(n).copied()
    }
    fn has_param_default(&self, n: usize) -> bool {
        matches!(self.defaults.get(n), Some(Some(_)))
    }
    fn param_default(&self, n: usize, cx: RtCx) -> Option<CallFuture> {
        match self.defaults.get(n) {
            Some(Some(EmittedDefault::Value(v))) => Some(Box::pin(ready(Ok(v.clone())))),
            Some(Some(EmittedDefault::Thunk(thunk))) => Some(thunk(cx)),
            _ => None,
        }
    }
    fn is_variadic(&self) -> bool {
        self.variadic
    }
}

impl<F> EmittedClosure<F>
where
    F: Fn(RtCx, Vec<Value>) -> CallFuture + 'static,
{
    /// The closure of a declared function or `impl` method, which renders
    /// as "<function NAME>"; a lambda stays anonymous.
    pub fn named(self, name: &'static str) -> NamedClosure<F> {
        NamedClosure { name, closure: self }
    }
}

/// An emitted closure that carries its declared name; it calls and binds
/// exactly as the closure it holds.
pub struct NamedClosure<F>
where
    F: Fn(RtCx, Vec<Value>) -> CallFuture + 'static,
{
    pub name: &'static str,
    pub closure: EmittedClosure<F>,
}

impl<F> fmt::Debug for NamedClosure<F>
where
    F: Fn(RtCx, Vec<Value>) -> CallFuture + 'static,
{
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        write!(f, "<function {}>", self.name)
    }
}

impl<F> QrnCall for NamedClosure<F>
where
    F: Fn(RtCx, Vec<Value>) -> CallFuture + 'static,
{
    fn debug_description(&self) -> String {
        format!("<function {}>", self.name)
    }
    fn as_any(&self) -> &dyn Any {
        self
    }
    fn name(&self) -> Option<&str> {
        Some(self.name)
    }
    fn call(&self, cx: RtCx, args: Vec<Value>) -> CallFuture {
        self.closure.call(cx, args)
    }
    fn arity(&self) -> usize {
        self.closure.arity()
    }
    fn param_name(&self, n: usize) -> Option<&str> {
        self.closure.param_name(n)
    }
    fn has_param_default(&self, n: usize) -> bool {
        self.closure.has_param_default(n)
    }
    fn param_default(&self, n: usize, cx: RtCx) -> Option<CallFuture> {
        self.closure.param_default(n, cx)
    }
    fn is_variadic(&self) -> bool {
        self.closure.is_variadic()
    }
}

// ---- Faults of the binding.

fn failed(e: RtError) -> CallFuture {
    Box::pin(ready(Err(e)))
}

fn arity_fault(message: String, span: Span) -> RtError {
    fault(codes::GUARD_ARITY, message, span)
}

fn found_more(arity: usize, span: Span) -> RtError {
    arity_fault(format!("expected {arity} argument(s), found more"), span)
}

fn missing(name: &str, span: Span) -> RtError {
    arity_fault(format!("missing argument for parameter `{name}` (§5)"), span)
}

fn given_twice(name: &str, span: Span) -> RtError {
    arity_fault(format!("parameter `{name}` is given twice (§5)"), span)
}

fn no_parameter(name: &str, span: Span) -> RtError {
    arity_fault(format!("no parameter named `{name}` (§5)"), span)
}

fn spread_needs_variadic(span: Span) -> RtError {
    arity_fault("spread arguments require a variadic parameter (§5)".to_owned(), span)
}

fn cannot_skip(span: Span) -> RtError {
    arity_fault("a spread argument cannot skip an unsatisfied fixed parameter (§5)".to_owned(), span)
}

fn not_callable(callee: &Value, span: Span) -> RtError {
    fault(codes::GUARD_NOT_CALLABLE, format!("`{}` is not callable", callee.kind()), span)
}

/// The spread region's items; it is checked before anything else.
fn spread_items(spread: &Value, spread_span: Span) -> Result<Vec<Value>, RtError> {
    match spread {
        Value::Array(items) => Ok(items.snapshot()),
        _ => Err(fault(codes::GUARD_TYPE, "a spread argument must be an Array (§5)", spread_span)),
    }
}

// ---- Closures.

#[inline]
fn recursion_cap_exceeded(cx: &RtCx, span: Span) -> Option<RtError> {
    (cx.call_depth() >= CALL_DEPTH_LIMIT).then(|| recursion_fault(span))
}

/// Enters one call level for as long as the closure's call runs; the guard
/// lowers it again on every way out, abandonment included. Every call ticks,
/// so recursion and chains of calls without a loop still hand the thread
/// back to a paced executor. An extern function's refusal stops at `span`,
/// the call in the program (or the builtin call that handed the function
/// over): its declaration lies in a module the manifest makes up.
async fn call_closure_guarded(callee: Rc<dyn QrnCall>, cx: RtCx, args: Vec<Value>, span: Span) -> Result<Value, RtError> {
    let _depth = cx.enter_call();
    tick().await;
    if let Some(ext) = callee.as_any().downcast_ref::<ExternFunction>() {
        return builtin_extern_call(cx.host(), &ext.module, &ext.function, args, span);
    }
    callee.call(cx.clone(), args).await
}

/// The value of fixed slot `n`: its default, awaited, or the missing fault.
async fn default_of(callee: &dyn QrnCall, n: usize, cx: &RtCx, span: Span) -> Result<Value, RtError> {
    match callee.param_default(n, cx.clone()) {
        Some(default) => default.await,
        None => Err(missing(callee.param_name(n).unwrap_or(""), span)),
    }
}

/// Fixed slots in order (an empty one takes its default; a default's fault
/// ends the call before later slots are evaluated), then `tail`, then the
/// guarded call.
fn finish_closure_call(
    callee: Rc<dyn QrnCall>,
    slots: Vec<Option<Value>>,
    tail: Vec<Value>,
    cx: RtCx,
    span: Span,
) -> CallFuture {
    Box::pin(async move {
        let mut args = Vec::with_capacity(slots.len() + tail.len());
        for (n, slot) in slots.into_iter().enumerate() {
            match slot {
                Some(v) => args.push(v),
                None => args.push(default_of(&*callee, n, &cx, span).await?),
            }
        }
        args.extend(tail);
        call_closure_guarded(callee, cx, args, span).await
    })
}

fn call_closure(callee: &Rc<dyn QrnCall>, args: Vec<Value>, cx: RtCx, span: Span) -> CallFuture {
    if let Some(e) = recursion_cap_exceeded(&cx, span) {
        return failed(e);
    }
    let arity = callee.arity();
    if args.len() > arity && !callee.is_variadic() {
        return failed(found_more(arity, span));
    }
    if args.len() >= arity {
        // The common path: nothing to fill, so no slot list is built.
        return Box::pin(call_closure_guarded(callee.clone(), cx, args, span));
    }
    let mut slots: Vec<Option<Value>> = args.into_iter().map(Some).collect();
    slots.resize(arity, None);
    finish_closure_call(callee.clone(), slots, Vec::new(), cx, span)
}

/// Binds named arguments onto `slots` by the callee's parameter names: the
/// first parameter of that name, which must still be empty.
fn bind_named<'a>(
    slots: &mut [Option<Value>],
    named: Vec<(String, Value)>,
    param_name: impl Fn(usize) -> Option<&'a str>,
    span: Span,
) -> Result<(), RtError> {
    for (name, value) in named {
        let Some(n) = (0..slots.len()).find(|&n| param_name(n) == Some(name.as_str())) else {
            return Err(no_parameter(&name, span));
        };
        if slots[n].is_some() {
            return Err(given_twice(&name, span));
        }
        slots[n] = Some(value);
    }
    Ok(())
}

/// The fixed slots filled from `positional`, the surplus split off for a
/// variadic callee; too many for a fixed one is the found-more fault.
fn fixed_slots(callee: &dyn QrnCall, mut positional: Vec<Value>, span: Span) -> Result<(Vec<Option<Value>>, Vec<Value>), RtError> {
    let arity = callee.arity();
    let surplus = if callee.is_variadic() && positional.len() > arity { positional.split_off(arity) } else { Vec::new() };
    if positional.len() > arity {
        return Err(found_more(arity, span));
    }
    let mut slots: Vec<Option<Value>> = positional.into_iter().map(Some).collect();
    slots.resize(arity, None);
    Ok((slots, surplus))
}

// ---- The call family.

pub fn call_value(callee: Value, args: Vec<Value>, cx: RtCx, span: Span) -> CallFuture {
    match &callee {
        Value::Closure(c) => call_closure(c, args, cx, span),
        Value::Builtin { kind, recv } => match recv {
            Some(recv) => call_bound_builtin(*kind, &recv.inner, args, span),
            None => call_free_builtin(*kind, args, cx, span),
        },
        Value::Composed(pair) => {
            let (first, second) = (pair.0.clone(), pair.1.clone());
            Box::pin(async move {
                let mid = call_value(first, args, cx.clone(), span).await?;
                call_value(second, vec![mid], cx, span).await
            })
        }
        _ => failed(not_callable(&callee, span)),
    }
}

pub fn call_value_named(
    callee: Value,
    args: Vec<Value>,
    named: Vec<(String, Value)>,
    cx: RtCx,
    span: Span,
) -> CallFuture {
    match &callee {
        Value::Closure(c) => {
            if let Some(e) = recursion_cap_exceeded(&cx, span) {
                return failed(e);
            }
            let (mut slots, surplus) = match fixed_slots(&**c, args, span) {
                Ok(bound) => bound,
                Err(e) => return failed(e),
            };
            if let Err(e) = bind_named(&mut slots, named, |n| c.param_name(n), span) {
                return failed(e);
            }
            finish_closure_call(c.clone(), slots, surplus, cx, span)
        }
        Value::Composed(pair) => {
            let (first, second) = (pair.0.clone(), pair.1.clone());
            Box::pin(async move {
                let mid = call_value_named(first, args, named, cx.clone(), span).await?;
                call_value(second, vec![mid], cx, span).await
            })
        }
        Value::Builtin { kind, .. } => match bind_builtin_slots(*kind, args, named, span) {
            Ok(args) => call_value(callee, args, cx, span),
            Err(e) => failed(e),
        },
        _ => failed(not_callable(&callee, span)),
    }
}

/// A builtin's argument list with named arguments bound by its parameter
/// names; a positional surplus stays for the builtin's own count check.
fn bind_builtin_slots(kind: Builtin, mut positional: Vec<Value>, named: Vec<(String, Value)>, span: Span) -> Result<Vec<Value>, RtError> {
    let names = builtin_param_names(kind);
    let surplus = if positional.len() > names.len() { positional.split_off(names.len()) } else { Vec::new() };
    let mut slots: Vec<Option<Value>> = positional.into_iter().map(Some).collect();
    slots.resize(names.len(), None);
    bind_named(&mut slots, named, |n| names.get(n).copied(), span)?;
    let mut args = Vec::with_capacity(slots.len() + surplus.len());
    for (n, slot) in slots.into_iter().enumerate() {
        match slot.or_else(|| builtin_default_arg(kind, n)) {
            Some(v) => args.push(v),
            None => return Err(missing(names.get(n).copied().unwrap_or("?"), span)),
        }
    }
    args.extend(surplus);
    Ok(args)
}

/// The fixed slots of a spread call of a closure: the cap, then a fixed
/// callee's arity faults, then the prefix in the fixed slots (its surplus
/// ahead of the spread's items), and every slot the prefix leaves must have
/// a default, checked before any named argument could fill it.
fn spread_slots(callee: &dyn QrnCall, prefix: Vec<Value>, cx: &RtCx, span: Span) -> Result<(Vec<Option<Value>>, Vec<Value>), RtError> {
    if let Some(e) = recursion_cap_exceeded(cx, span) {
        return Err(e);
    }
    let arity = callee.arity();
    if !callee.is_variadic() {
        return Err(if prefix.len() > arity { found_more(arity, span) } else { spread_needs_variadic(span) });
    }
    let (slots, surplus) = fixed_slots(callee, prefix, span)?;
    if slots.iter().enumerate().any(|(n, slot)| slot.is_none() && !callee.has_param_default(n)) {
        return Err(cannot_skip(span));
    }
    Ok((slots, surplus))
}

pub fn call_value_spread(callee: Value, prefix: Vec<Value>, spread: Value, cx: RtCx, span: Span, spread_span: Span) -> CallFuture {
    let items = match spread_items(&spread, spread_span) {
        Ok(items) => items,
        Err(e) => return failed(e),
    };
    match &callee {
        Value::Closure(c) => {
            let (slots, mut tail) = match spread_slots(&**c, prefix, &cx, span) {
                Ok(bound) => bound,
                Err(e) => return failed(e),
            };
            tail.extend(items);
            finish_closure_call(c.clone(), slots, tail, cx, span)
        }
        Value::Builtin { .. } => failed(spread_needs_variadic(span)),
        Value::Composed(pair) => {
            let (first, second) = (pair.0.clone(), pair.1.clone());
            Box::pin(async move {
                let mid = call_value_spread(first, prefix, spread, cx.clone(), span, spread_span).await?;
                call_value(second, vec![mid], cx, span).await
            })
        }
        _ => call_value(callee, [prefix, items].concat(), cx, span),
    }
}

pub fn call_value_spread_named(
    callee: Value,
    prefix: Vec<Value>,
    spread: Value,
    named: Vec<(String, Value)>,
    cx: RtCx,
    span: Span,
    spread_span: Span,
) -> CallFuture {
    let items = match spread_items(&spread, spread_span) {
        Ok(items) => items,
        Err(e) => return failed(e),
    };
    match &callee {
        Value::Closure(c) => {
            let (mut slots, mut tail) = match spread_slots(&**c, prefix, &cx, span) {
                Ok(bound) => bound,
                Err(e) => return failed(e),
            };
            if let Err(e) = bind_named(&mut slots, named, |n| c.param_name(n), span) {
                return failed(e);
            }
            tail.extend(items);
            finish_closure_call(c.clone(), slots, tail, cx, span)
        }
        Value::Builtin { kind, .. } => {
            if !named.is_empty()
                && let Err(e) = bind_builtin_slots(*kind, prefix, named, span)
            {
                return failed(e);
            }
            failed(spread_needs_variadic(span))
        }
        Value::Composed(pair) => {
            let (first, second) = (pair.0.clone(), pair.1.clone());
            Box::pin(async move {
                let mid = call_value_spread_named(first, prefix, spread, named, cx.clone(), span, spread_span).await?;
                call_value(second, vec![mid], cx, span).await
            })
        }
        _ => call_value(callee, [prefix, items].concat(), cx, span),
    }
}

/// The synthetic wrapper of a `concurrent` arm runs at the depth of its
/// surroundings: no cap, no call level, no arity check.
pub fn call_value_uncounted(callee: Value, args: Vec<Value>, cx: RtCx, span: Span) -> CallFuture {
    match &callee {
        Value::Closure(c) => c.call(cx, args),
        _ => call_value(callee, args, cx, span),
    }
}

/// Whether a callable value can take a function type's shape: `fixed`
/// parameters, and a trailing rest parameter when `variadic`. Types are not
/// inspected.
pub fn callable_shape_matches(value: &Value, fixed: usize, variadic: bool) -> bool {
    let (required, max) = match value {
        Value::Closure(c) => {
            let required = (0..c.arity()).filter(|&n| !c.has_param_default(n)).count();
            (required, if c.is_variadic() { None } else { Some(c.arity()) })
        }
        Value::Builtin { kind, .. } => kind.arity_range(),
        Value::Composed(pair) => return callable_shape_matches(&pair.0, fixed, variadic),
        _ => return false,
    };
    if variadic {
        return max.is_none() && required <= fixed;
    }
    required <= fixed && max.is_none_or(|m| fixed <= m)
}

/// The first statement of a native scalar function: the cap check, then one
/// call level held by the returned guard. Inline: it runs at every native
/// call, and a call into this crate costs as much as the check itself.
#[inline]
pub fn __native_enter_call(cx: &RtCx, span: Span) -> Result<CallDepthGuard, RtError> {
    match recursion_cap_exceeded(cx, span) {
        Some(e) => Err(e),
        None => Ok(cx.enter_call()),
    }
}

// ---- Builtins called as values.

/// The kinds that may be called with a bound receiver; each passes its own
/// method name (the registry's spelling) to the receiver-method leaf.
pub(crate) const BOUND_METHOD_KINDS: [Builtin; 91] = {
    use Builtin::*;
    [
        ArrGet, ArrSlice, ArrJoin, ArrIndexOf, ArrSorted,
        MapGet, MapGetOr, MapContainsKey, MapIsEmpty,
        SetContains, SetIsEmpty, SetToArray, SetUnion, SetIntersection, SetDifference,
        Scalars, StrStartsWith, StrEndsWith, StrContains, StrIndexOf, StrLastIndexOf, StrTrim, StrTrimStart,
        StrTrimEnd, StrByteLength, StrCodePointAt, StrSplit, StrSlice, StrReplace,
        IntAtLeast, IntAtMost,
        OkOr,
        JsonKind, JsonIsNull, JsonAsString, JsonAsBool, JsonAsInt, JsonNumberText, JsonGet, JsonAt, JsonLength,
        JsonAsArray, JsonKeys, JsonValues,
        NewtypeValue,
        BytesDecodeUtf8, BytesToHex, BytesToBase64, BytesLength, BytesIsEmpty, BytesGet, BytesSlice, BytesToArray,
        ByteBufferLength, ByteBufferGet, ByteBufferSet, ByteBufferFill, ByteBufferCopy, ByteBufferToBytes,
        PathJoin, PathParent, PathFileName, PathExtension, PathWithExtension, PathNormalize, PathToString,
        RegexIsMatch, RegexFind, RegexFindAll, RegexSplit, RegexReplaceAll,
        UrlScheme, UrlHost, UrlPath, UrlQuery, UrlFragment, UrlToString,
        DateToIso, DateAddDays, DateYear, DateMonth, DateDay,
        BigIntToString, BigIntToInt, BigIntDiv, BigIntMod,
        DecimalToString, DecimalScale, DecimalToInt, DecimalRound, DecimalDiv,
    ]
};

pub(crate) fn bound_call_method_name(kind: Builtin) -> Option<&'static str> {
    BOUND_METHOD_KINDS.contains(&kind).then(|| kind.row().spelling)
}

/// A builtin whose shared leaf the value core does not provide yet stops
/// here, naming itself, instead of answering differently from a direct call.
fn leaf_pending(kind: Builtin, span: Span) -> RtError {
    internal_error(&format!("builtin `{}` called as a value has no runtime leaf in this build", kind.name()), span)
}

fn call_bound_builtin(kind: Builtin, recv: &Value, args: Vec<Value>, span: Span) -> CallFuture {
    let Some(name) = bound_call_method_name(kind) else {
        return failed(fault(codes::GUARD_NOT_CALLABLE, "`function` is not callable", span));
    };
    // Only a member read binds a method, always to a receiver of its kind.
    if kind.row().owner != recv.kind() {
        return failed(internal_error(&format!("builtin `{}` bound to a `{}` receiver", kind.name(), recv.kind()), span));
    }
    Box::pin(ready(call_method_kind(kind, recv.clone(), name, args, span, span)))
}

/// How a free builtin answers when called as a value.
enum FreeCall {
    /// Opens a path through the host.
    Open,
    /// The test assertions count their own arguments.
    TestDispatch,
    /// A shared leaf, after the registry's argument count.
    Leaf,
    /// `map`, `filter` and `reduce`: a loop that calls a function value.
    Callback,
}

fn free_call(kind: Builtin) -> Option<FreeCall> {
    use Builtin::*;
    Some(match kind {
        Open => FreeCall::Open,
        TestAssert | TestAssertEq | TestAssertNe | TestAssertContains | TestAssertOk | TestAssertErr
        | TestAssertSome | TestAssertNone | TestAssertGolden => FreeCall::TestDispatch,
        ToInt | FromCodePoint | ToFloat | MapOfEntries | ToIntRadix | HashSha256 | HashSha512 | HashCrc32
        | HashHmacSha256 | Input | Print | CliHasFlag | CliOption | CliOptions
        | CliPositionals | PathFrom | PathCwdRelative | PathProject | RegexCompile | CsvParse | CsvParseWithHeader
        | CsvStringify | CsvStringifyWithHeader | TomlParse | TomlStringify | TomlToJson | TomlFromJson | UrlParse
        | DateFromYmd | DateParseIso | BigIntFromInt | BigIntParse | DecimalFromInt | DecimalParse | BytesEmpty
        | BytesEncodeUtf8 | BytesFromArray | BytesFromHex | BytesFromBase64 | BytesConcat | ByteBufferAllocate
        | ByteBufferFromBytes | EncodingUtf8Encode | EncodingUtf8Decode | EncodingHexEncode | EncodingHexDecode
        | EncodingBase64Encode | EncodingBase64Decode | CodecGzipCompress | CodecGzipDecompress
        | CodecDeflateCompress | CodecDeflateFixedCompress | CodecZlibFixedCompress | CodecReedSolomon255223Protect
        | CodecDeflateDecompress | CodecZstdCompress | CodecZstdDecompress | FsReadText | FsReadBytes | FsList
        | FsWriteText | FsWriteBytes | MathSqrt | MathAbs | MathFloor | MathCeil | MathRound | MathSin | MathCos
        | MathTan | MathMin | MathMax | MathIsNaN | MathIsFinite | MathParseFloat | JsonParse | ArrayOf => FreeCall::Leaf,
        MapFn | FilterFn | ReduceFn => FreeCall::Callback,
        _ => return None,
    })
}

/// The registry's argument count of a builtin called as a value.
fn check_count(kind: Builtin, given: usize, span: Span) -> Result<(), RtError> {
    let (min, max) = kind.arity_range();
    if given >= min && max.is_none_or(|m| given <= m) {
        return Ok(());
    }
    Err(arity_fault(
        match max {
            Some(max) if max != min => format!("expected {min}..{max} argument(s), found {given}"),
            _ => format!("expected {min} argument(s), found {given}"),
        },
        span,
    ))
}

fn call_free_builtin(kind: Builtin, args: Vec<Value>, cx: RtCx, span: Span) -> CallFuture {
    let Some(how) = free_call(kind) else {
        return failed(fault(codes::GUARD_NOT_CALLABLE, "`function` is not callable", span));
    };
    if !matches!(how, FreeCall::TestDispatch)
        && let Err(e) = check_count(kind, args.len(), span)
    {
        return failed(e);
    }
    if matches!(how, FreeCall::Callback) {
        return Box::pin(free_callback(kind, args, cx, span));
    }
    Box::pin(ready(match how {
        FreeCall::Callback => unreachable!(),
        FreeCall::Open => open(&args[0], &cx, span),
        FreeCall::Leaf => free_leaf(kind, args, &cx, span),
        FreeCall::TestDispatch => builtin_test_dispatch(&*cx.host(), kind, args, span),
    }))
}

/// `map`, `filter` and `reduce` called as values, their argument count
/// already checked: the same loops a direct call compiles to.
async fn free_callback(kind: Builtin, args: Vec<Value>, cx: RtCx, span: Span) -> Result<Value, RtError> {
    let mut args = args.into_iter();
    let items = iterable_items(args.next().unwrap_or(Value::Unit), span)?;
    match kind {
        Builtin::ReduceFn => {
            let mut acc = args.next().unwrap_or(Value::Unit);
            let f = args.next().unwrap_or(Value::Unit);
            for item in items {
                acc = call_value(f.clone(), vec![acc, item], cx.clone(), span).await?;
            }
            Ok(acc)
        }
        Builtin::FilterFn => {
            let f = args.next().unwrap_or(Value::Unit);
            let mut kept = Vec::new();
            for item in items {
                let r = call_value(f.clone(), vec![item.clone()], cx.clone(), span).await?;
                if filter_keep(&r, span)? {
                    kept.push(item);
                }
            }
            Ok(Value::array(kept))
        }
        _ => {
            let f = args.next().unwrap_or(Value::Unit);
            let mut out = Vec::with_capacity(items.len());
            for item in items {
                out.push(call_value(f.clone(), vec![item], cx.clone(), span).await?);
            }
            Ok(Value::array(out))
        }
    }
}

/// The shared leaf of a free builtin, its argument count already checked.
fn free_leaf(kind: Builtin, args: Vec<Value>, cx: &RtCx, span: Span) -> Result<Value, RtError> {
    let mut args = args.into_iter();
    let mut next = || args.next().unwrap_or(Value::Unit);
    match kind {
        Builtin::ToInt => builtin_to_int(next(), span),
        Builtin::ToIntRadix => {
            let text = next();
            builtin_to_int_radix(text, next(), span)
        }
        Builtin::FromCodePoint => builtin_from_code_point(next(), span),
        Builtin::ToFloat => builtin_to_float(next(), span),
        Builtin::MapOfEntries => builtin_map_of_entries(next(), span),
        Builtin::JsonParse => builtin_json_parse(next(), span),
        Builtin::ArrayOf => Ok(Value::array(args.collect())),
        Builtin::Print => builtin_print(&*cx.host(), next(), span),
        Builtin::Input => builtin_input(&*cx.host(), span),
        Builtin::HashSha256 | Builtin::HashSha512 | Builtin::HashHmacSha256 | Builtin::HashCrc32 => {
            builtin_data_dispatch(kind, args.collect(), span)
        }
        Builtin::TomlParse | Builtin::TomlStringify | Builtin::TomlToJson | Builtin::TomlFromJson => {
            builtin_data_dispatch(kind, args.collect(), span)
        }
        Builtin::BytesEmpty | Builtin::BytesEncodeUtf8 | Builtin::BytesFromArray | Builtin::BytesFromHex
        | Builtin::BytesFromBase64 | Builtin::BytesConcat | Builtin::ByteBufferAllocate | Builtin::ByteBufferFromBytes
        | Builtin::EncodingUtf8Encode | Builtin::EncodingUtf8Decode | Builtin::EncodingHexEncode
        | Builtin::EncodingHexDecode | Builtin::EncodingBase64Encode | Builtin::EncodingBase64Decode => {
            builtin_data_dispatch(kind, args.collect(), span)
        }
        Builtin::CodecGzipCompress | Builtin::CodecGzipDecompress | Builtin::CodecDeflateCompress
        | Builtin::CodecDeflateFixedCompress | Builtin::CodecZlibFixedCompress | Builtin::CodecReedSolomon255223Protect
        | Builtin::CodecDeflateDecompress | Builtin::CodecZstdCompress | Builtin::CodecZstdDecompress => {
            builtin_data_dispatch(kind, args.collect(), span)
        }
        Builtin::FsReadText | Builtin::FsWriteText | Builtin::FsReadBytes | Builtin::FsWriteBytes | Builtin::FsList => {
            builtin_fs_dispatch(kind, cx.host(), args.collect(), span)
        }
        kind if is_stdlib_static(kind) => builtin_data_dispatch(kind, args.collect(), span),
        Builtin::RegexCompile
        | Builtin::UrlParse
        | Builtin::CsvParse
        | Builtin::CsvParseWithHeader
        | Builtin::CsvStringify
        | Builtin::CsvStringifyWithHeader => builtin_data_dispatch(kind, args.collect(), span),
        _ => Err(leaf_pending(kind, span)),
    }
}

fn open(path: &Value, cx: &RtCx, span: Span) -> Result<Value, RtError> {
    let Value::Str(path) = path else {
        return Err(fault(codes::GUARD_TYPE, format!("`open` takes a `string`, found `{}`", path.kind()), span));
    };
    Ok(match cx.host().open(path) {
        Ok(handle) => Value::ok(Value::Resource(handle)),
        Err(message) => Value::err(Value::str(message)),
    })
}

// ---- Native leaves.

fn native_elem_mismatch(wanted: &str, value: &Value, span: Span) -> RtError {
    fault(
        codes::GUARD_TYPE,
        format!("native array element expected `{wanted}`, found `{}` (internal: unreachable on a checked build)", value.kind()),
        span,
    )
}

/// Native code reads array elements through the value core's shared index
/// leaf, so an index out of range is the interpreter's index fault.
fn native_index(array: &Value, index: i64, span: Span) -> Result<Value, RtError> {
    index_value(array.clone(), Value::Int(index), span)
}

pub fn native_unbox_int(value: &Value, span: Span) -> Result<i64, RtError> {
    match value {
        Value::Int(n) => Ok(*n),
        _ => Err(native_elem_mismatch("int", value, span)),
    }
}

pub fn native_unbox_float(value: &Value, span: Span) -> Result<f64, RtError> {
    match value {
        Value::Float(x) => Ok(*x),
        _ => Err(native_elem_mismatch("float", value, span)),
    }
}

pub fn native_unbox_bool(value: &Value, span: Span) -> Result<bool, RtError> {
    match value {
        Value::Bool(b) => Ok(*b),
        _ => Err(native_elem_mismatch("bool", value, span)),
    }
}

pub fn native_unbox_string(value: &Value, span: Span) -> Result<String, RtError> {
    match value {
        Value::Str(s) => Ok(String::clone(s)),
        _ => Err(native_elem_mismatch("string", value, span)),
    }
}

pub fn native_index_int(array: &Value, index: i64, span: Span) -> Result<i64, RtError> {
    native_unbox_int(&native_index(array, index, span)?, span)
}

pub fn native_index_float(array: &Value, index: i64, span: Span) -> Result<f64, RtError> {
    native_unbox_float(&native_index(array, index, span)?, span)
}

pub fn native_index_bool(array: &Value, index: i64, span: Span) -> Result<bool, RtError> {
    native_unbox_bool(&native_index(array, index, span)?, span)
}

pub fn native_index_string(array: &Value, index: i64, span: Span) -> Result<String, RtError> {
    native_unbox_string(&native_index(array, index, span)?, span)
}

/// The `length` member through the value core's shared member leaf.
pub fn native_array_len(array: &Value, span: Span) -> Result<i64, RtError> {
    native_unbox_int(&member_value_required(array, "length", span)?, span)
}
