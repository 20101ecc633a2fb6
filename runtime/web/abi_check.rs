//! The argument check of the Web ABI: each decoded argument against its
//! parameter's type, before the call, so that a value the program could not
//! have made (a record lacking a field, an enum variant it does not declare)
//! is an error answer instead of a stop deep in the program or a trap. The
//! types come from the generated `abi_types` tables; the walk follows the
//! value, whose depth the decoder has already bounded.
use quarn_rt::Value;

/// A parameter's type as the check reads it.
pub(crate) enum AbiType {
    /// A type parameter or a type the check leaves to the program.
    Any,
    Int,
    Bool,
    Str,
    Unit,
    Null,
    Json,
    Bytes,
    Array(&'static AbiType),
    Option(&'static AbiType),
    Result(&'static AbiType, &'static AbiType),
    /// A structural record: its fields, ordered by name.
    Record(&'static [(&'static str, AbiType)]),
    Union(&'static [AbiType]),
    /// A record, enum or newtype of `DECLS`, by its index.
    Decl(usize),
    /// A nominal type without its declaration: the tag and the id only.
    Opaque(&'static str, &'static str),
    /// A type no value crosses as (`float`, `Map`, …), by its name.
    Uncarried(&'static str),
}

pub(crate) enum AbiDecl {
    Record(&'static str, &'static [(&'static str, AbiType)]),
    Enum(&'static str, &'static [(&'static str, &'static [AbiType])]),
    Newtype(&'static str, AbiType),
}

pub(crate) struct Export {
    pub name: &'static str,
    pub params: &'static [(&'static str, AbiType)],
    /// The variadic parameter and the type of each of its values.
    pub rest: Option<(&'static str, AbiType)>,
}

/// Checks the arguments of a call of `name`: the first argument that does
/// not fit its parameter's type is the message, naming the parameter, the
/// place in the argument list and what is wrong. Counts are the program's
/// own concern (a missing argument, a surplus), as are exports without a
/// table row.
pub(crate) fn check_args(exports: &[Export], decls: &[AbiDecl], name: &str, args: &[Value]) -> Result<(), String> {
    let Some(export) = exports.iter().find(|e| e.name == name) else { return Ok(()) };
    for (i, arg) in args.iter().enumerate() {
        let (param, ty) = match export.params.get(i) {
            Some((param, ty)) => (*param, ty),
            None => match &export.rest {
                Some((param, ty)) => (*param, ty),
                None => return Ok(()),
            },
        };
        let mut path = format!("$[{i}]");
        if let Err(what) = (Walk { decls }).check(arg, ty, &mut path) {
            return Err(format!("ABI_TYPE: parameter `{param}` at {path}: {what}"));
        }
    }
    Ok(())
}

struct Walk<'a> {
    decls: &'a [AbiDecl],
}

impl Walk<'_> {
    /// Whether `v` fits `ty`; on a mismatch `path` is left at the value
    /// that does not fit and the answer says why.
    fn check(&self, v: &Value, ty: &AbiType, path: &mut String) -> Result<(), String> {
        let fits = match (ty, v) {
            (AbiType::Any, _)
            | (AbiType::Int, Value::Int(_))
            | (AbiType::Bool, Value::Bool(_))
            | (AbiType::Str, Value::Str(_))
            | (AbiType::Unit, Value::Unit)
            | (AbiType::Null, Value::Null)
            | (AbiType::Json, Value::Json(_))
            | (AbiType::Bytes, Value::Bytes(_))
            | (AbiType::Option(_), Value::None) => true,
            (AbiType::Option(inner), Value::Some(x)) | (AbiType::Result(inner, _), Value::Ok(x)) => {
                return self.step(x, inner, path, ".value");
            }
            (AbiType::Result(_, inner), Value::Err(x)) => return self.step(x, inner, path, ".value"),
            (AbiType::Array(item), Value::Array(store)) => {
                for (k, x) in store.snapshot().iter().enumerate() {
                    self.step(x, item, path, &format!(".items[{k}]"))?;
                }
                return Ok(());
            }
            (AbiType::Record(fields), Value::Record(r)) => {
                let present = r.fields.iter().map(|(n, x)| (n.as_str(), x, format!(".fields.{n}")));
                return self.fields("the record", fields, present.collect(), path);
            }
            (AbiType::Union(members), _) => {
                // A member that fits leaves the path as it was.
                let at = path.len();
                let fits = members.iter().any(|m| {
                    let ok = self.check(v, m, path).is_ok();
                    path.truncate(at);
                    ok
                });
                if fits {
                    return Ok(());
                }
                false
            }
            (AbiType::Decl(index), _) => return self.declared(v, &self.decls[*index], path),
            (AbiType::Opaque(tag, id), _) => nominal_id(v).is_some_and(|(t, i)| t == *tag && i == *id),
            (AbiType::Uncarried(name), _) => return Err(format!("`{name}` cannot cross the Web ABI")),
            _ => false,
        };
        if fits { Ok(()) } else { Err(format!("expected `{}`, found {}", self.display(ty), found(v))) }
    }

    fn step(&self, v: &Value, ty: &AbiType, path: &mut String, step: &str) -> Result<(), String> {
        let at = path.len();
        path.push_str(step);
        self.check(v, ty, path)?;
        path.truncate(at);
        Ok(())
    }

    /// The fields of a record value against the declared ones, by name:
    /// each declared field present, no other, each of its type.
    fn fields(
        &self,
        what: &str,
        declared: &[(&str, AbiType)],
        present: Vec<(&str, &Value, String)>,
        path: &mut String,
    ) -> Result<(), String> {
        if let Some((name, _)) = declared.iter().find(|(name, _)| !present.iter().any(|(n, ..)| n == name)) {
            return Err(format!("{what} lacks field `{name}`"));
        }
        for (name, x, step) in &present {
            let Some((_, ty)) = declared.iter().find(|(n, _)| n == name) else {
                return Err(format!("{what} has no field `{name}`"));
            };
            self.step(x, ty, path, step)?;
        }
        Ok(())
    }

    fn declared(&self, v: &Value, decl: &AbiDecl, path: &mut String) -> Result<(), String> {
        let (tag, id) = match decl {
            AbiDecl::Record(id, _) => ("nominal-record", *id),
            AbiDecl::Enum(id, _) => ("enum", *id),
            AbiDecl::Newtype(id, _) => ("newtype", *id),
        };
        if nominal_id(v) != Some((tag, id)) {
            return Err(format!("expected `{id}`, found {}", found(v)));
        }
        match (decl, v) {
            (AbiDecl::Record(id, fields), Value::NominalRecord { fields: present, .. }) => {
                let present = present.iter().enumerate().map(|(k, (n, x))| (&**n, x, format!(".fields[{k}].value")));
                self.fields(&format!("`{id}`"), fields, present.collect(), path)
            }
            (AbiDecl::Enum(id, variants), Value::Enum { variant, variant_index, payloads, .. }) => {
                let Some(index) = variants.iter().position(|(name, _)| *name == &**variant) else {
                    return Err(format!("`{id}` has no variant `{variant}`"));
                };
                if index != *variant_index as usize {
                    return Err(format!("variant `{variant}` of `{id}` has index {index}, not {variant_index}"));
                }
                let types = variants[index].1;
                if payloads.len() != types.len() {
                    return Err(format!(
                        "variant `{variant}` of `{id}` takes {} payload(s), found {}",
                        types.len(),
                        payloads.len()
                    ));
                }
                for (k, (x, ty)) in payloads.iter().zip(types).enumerate() {
                    self.step(x, ty, path, &format!(".payloads[{k}]"))?;
                }
                Ok(())
            }
            (AbiDecl::Newtype(_, ty), Value::Newtype { inner, .. }) => self.step(&inner.inner, ty, path, ".value"),
            _ => Ok(()),
        }
    }

    /// The type as a Quarn program writes it.
    fn display(&self, ty: &AbiType) -> String {
        match ty {
            AbiType::Any => "any".to_owned(),
            AbiType::Int => "int".to_owned(),
            AbiType::Bool => "bool".to_owned(),
            AbiType::Str => "string".to_owned(),
            AbiType::Unit => "()".to_owned(),
            AbiType::Null => "null".to_owned(),
            AbiType::Json => "JSONValue".to_owned(),
            AbiType::Bytes => "Bytes".to_owned(),
            AbiType::Array(t) => format!("Array<{}>", self.display(t)),
            AbiType::Option(t) => format!("Option<{}>", self.display(t)),
            AbiType::Result(t, e) => format!("Result<{}, {}>", self.display(t), self.display(e)),
            AbiType::Record(fields) => {
                let each: Vec<String> = fields.iter().map(|(n, t)| format!("{n}: {}", self.display(t))).collect();
                format!("{{ {} }}", each.join(", "))
            }
            AbiType::Union(members) => members.iter().map(|m| self.display(m)).collect::<Vec<_>>().join(" | "),
            AbiType::Decl(index) => match &self.decls[*index] {
                AbiDecl::Record(id, _) | AbiDecl::Enum(id, _) | AbiDecl::Newtype(id, _) => (*id).to_owned(),
            },
            AbiType::Opaque(_, id) | AbiType::Uncarried(id) => (*id).to_owned(),
        }
    }
}

/// The tag and id of a nominal value.
fn nominal_id(v: &Value) -> Option<(&'static str, &str)> {
    match v {
        Value::NominalRecord { record_id, .. } => Some(("nominal-record", &**record_id)),
        Value::Enum { enum_id, .. } => Some(("enum", &**enum_id)),
        Value::Newtype { newtype_id, .. } => Some(("newtype", &**newtype_id)),
        _ => None,
    }
}

/// What a decoded value is, by its ABI tag (and id).
fn found(v: &Value) -> String {
    if let Some((tag, id)) = nominal_id(v) {
        return format!("{tag} `{id}`");
    }
    let tag = match v {
        Value::Int(_) => "int",
        Value::Bool(_) => "bool",
        Value::Str(_) => "string",
        Value::Unit => "unit",
        Value::Null => "null",
        Value::None => "none",
        Value::Some(_) => "some",
        Value::Ok(_) => "ok",
        Value::Err(_) => "err",
        Value::Array(_) => "array",
        Value::Record(_) => "record",
        Value::Json(_) => "json",
        Value::Bytes(_) => "bytes",
        _ => "another value",
    };
    format!("`{tag}`")
}
