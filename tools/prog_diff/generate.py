"""Random Quarn programs that check: a seed gives one program of shared
declarations (records, enums, newtypes, impls, protocols, constants and
helper functions) and of functions `f0`..`fN` without parameters, each
printed by a line of its own (`print("f3: {f3()}")`), so that the first
line that differs names the function.

Generation is directed by types: each expression is drawn for the type its
place needs, from the bindings in scope, the declarations and the builtins.
A method whose form depends on its receiver's kind is called on a binding
declared with its type where a block is at hand (the Python target cannot
see the kind of a call's result), and every loop is bounded, so a program
ends. Only the last function may stop: it works at the integer edges and
at the places where a builtin faults.

A program is a list of items (one per top-level declaration, or a record
with its impl); each names what it defines and what it uses, so an item
and everything that uses it can be left out together (`Program.without`)."""

from __future__ import annotations

import random
import re

INT, STR, BOOL, UNIT = ("int",), ("string",), ("bool",), ("()",)


def Arr(t):
    return ("Array", t)


def Opt(t):
    return ("Option", t)


def Res(t):
    return ("Result", t)


def MapT(v):
    return ("Map", v)


def SetT(t):
    return ("Set", t)


def Fn(params, ret):
    return ("fn", tuple(params), ret)


def render(t) -> str:
    kind = t[0]
    if kind in ("int", "string", "bool", "()"):
        return kind
    if kind == "Array":
        return f"Array<{render(t[1])}>"
    if kind == "Option":
        return f"Option<{render(t[1])}>"
    if kind == "Result":
        return f"Result<{render(t[1])}, string>"
    if kind == "Map":
        return f"Map<string, {render(t[1])}>"
    if kind == "Set":
        return f"Set<{render(t[1])}>"
    if kind == "fn":
        return f"({', '.join(render(p) for p in t[1])}) -> {render(t[2])}"
    if kind in ("rec", "enum", "nt"):
        return t[1]
    if kind in ("box", "maybe"):
        return f"{t[1]}<{render(t[2])}>"
    if kind == "srec":
        return "{ " + ", ".join(f"{n}: {render(ft)}" for n, ft in t[1]) + " }"
    raise ValueError(t)


def parts(t, records):
    """The types a value of type `t` holds directly."""
    if t[0] in ("Array", "Option", "Result", "Map", "Set"):
        return [t[1]]
    if t[0] in ("box", "maybe"):
        return [t[2]]
    if t[0] == "srec":
        return [ft for _, ft in t[1]]
    if t[0] == "rec":
        return [ft for _, ft, _ in records[t[1]].fields]
    return []


def holds(t, kinds, records) -> bool:
    """Whether a value of the type may hold one of the kinds of type."""
    return t[0] in kinds or any(holds(p, kinds, records) for p in parts(t, records))


# Texts with the characters where engines differ most: multi-byte
# scalars, escapes, separators, blanks at the ends.
STRINGS = ["", "a", "ab", "xyz", "héllo", "naïve", "日本", "🙂x", " pad ", "\tt\n", "a,b,,c", "q\"uote",
           "back\\slash", "{br}", "Zeta", "0", "-12", "42", "  7 "]
WORDS = ["alpha", "beta", "gamma", "delta", "eps", "zeta", "eta", "theta", "iota", "kappa", "lam", "mu"]
# Field names that are also builtin method names: a record may use them.
METHOD_NAMES = ["filter", "map", "length", "keys", "get", "push", "update", "add", "reverse", "sort"]
EDGE_INTS = ["9223372036854775807", "(-9223372036854775807 - 1)", "4611686018427387904", "2147483647",
             "(-2147483648)", "4294967296", "3037000499", "3037000500"]


LITERAL = re.compile(r"\(?-?\d+\)?|\"(?:[^\"\\{}]|\\.)*\"|true|false")


def quote(text: str) -> str:
    """A Quarn string literal of the text."""
    out = []
    for ch in text:
        out.append({"\\": "\\\\", "\"": "\\\"", "{": "\\{", "}": "\\}", "\n": "\\n", "\t": "\\t",
                    "\r": "\\r"}.get(ch, ch))
    return "\"" + "".join(out) + "\""


class Record:
    def __init__(self, name, fields, json):
        self.name, self.fields, self.json = name, fields, json  # fields: (name, type, default text or None)
        self.methods = []  # (name, params, ret)


class Enum:
    def __init__(self, name, variants, json):
        self.name, self.variants, self.json = name, variants, json  # variants: (name, payload types)


class Item:
    """One top-level declaration (or a few kept together): its text, the
    names it defines and the names it uses."""

    def __init__(self, name, text, defines, uses):
        self.name, self.text, self.defines, self.uses = name, text, set(defines), set(uses)


class Program:
    def __init__(self, seed, items, functions):
        self.seed, self.items, self.functions = seed, items, functions  # functions: names printed at the end

    def text(self) -> str:
        body = "\n".join(i.text for i in self.items)
        prints = "".join(f"print(\"{f}: {{{f}()}}\")\n" for f in self.functions)
        return body + "\n" + prints

    def item_at_line(self, line: int):
        """The item whose text holds the 1-based line of `text()`, or None
        for the print lines."""
        at = 1
        for item in self.items:
            n = item.text.count("\n") + 1
            if at <= line < at + n:
                return item
            at += n
        return None

    def function_of_print(self, line: int):
        first = sum(i.text.count("\n") + 1 for i in self.items) + 1
        k = line - first
        return self.functions[k] if 0 <= k < len(self.functions) else None

    def without(self, names) -> "Program":
        """The program without the named items and every item that uses
        one of them, transitively."""
        gone = set(names)
        changed = True
        while changed:
            changed = False
            for item in self.items:
                if item.name not in gone and (item.uses & self.defined_by(gone)):
                    gone.add(item.name)
                    changed = True
        items = [i for i in self.items if i.name not in gone]
        return Program(self.seed, items, [f for f in self.functions if f not in gone])

    def only(self, functions) -> "Program":
        """The program with just these functions and what they use."""
        keep = set(functions)
        by_name = {i.name: i for i in self.items}
        owner = {n: i.name for i in self.items for n in i.defines}
        todo = list(keep)
        while todo:
            item = by_name.get(todo.pop())
            for used in item.uses if item else ():
                name = owner.get(used)
                if name and name not in keep:
                    keep.add(name)
                    todo.append(name)
        return Program(self.seed, [i for i in self.items if i.name in keep],
                       [f for f in self.functions if f in keep])

    def defined_by(self, names):
        out = set()
        for item in self.items:
            if item.name in names:
                out |= item.defines
        return out


class Lines(list):
    """The lines of a block; the names a line binds with their type written
    are kept in `typed` (the Python target sees the kind of those only)."""
    TYPED = re.compile(r"^\s*let (?:mut )?(\w+): ")

    def __init__(self, typed: set):
        super().__init__()
        self.typed = typed

    def append(self, line):
        m = self.TYPED.match(line)
        if m:
            self.typed.add(m.group(1))
        super().append(line)


class Scope:
    """The bindings of one block: name -> (type, mutable)."""

    def __init__(self, parent=None, barrier=False):
        self.parent, self.names, self.barrier = parent, {}, barrier

    def visible(self, mutable_ok=True):
        """(name, type, mutable) of every binding in reach; past a lambda's
        barrier only the immutable ones (a closure that captures a mutable
        binding is a construct the native target declines)."""
        out, scope, crossed = [], self, False
        seen = set()
        while scope is not None:
            for name, (t, mut) in scope.names.items():
                if name in seen:
                    continue
                seen.add(name)
                if mut and (crossed or not mutable_ok):
                    continue
                out.append((name, t, mut))
            crossed = crossed or scope.barrier
            scope = scope.parent
        return out


class Ctx:
    """Where an expression is drawn: the scope, the statements of the block
    at hand (None inside an expression-bodied lambda), the indentation of
    its lines, whether it must fit on one line, the enclosing function's
    result type and the labels of the loops around."""

    def __init__(self, scope, lines, indent, inline=False, ret=None, labels=(), in_loop=False, arm=False,
                 widen=False):
        self.scope, self.lines, self.indent, self.inline = scope, lines, indent, inline
        self.ret, self.labels, self.in_loop, self.arm = ret, labels, in_loop, arm
        # A comprehension's body: `check` gives a literal there its literal
        # type (`Array<3>`), so no bare literal is written where one could be.
        self.widen = widen

    def child(self, **kw):
        c = Ctx(self.scope, self.lines, self.indent, self.inline, self.ret, self.labels, self.in_loop, self.arm,
                self.widen)
        for k, v in kw.items():
            setattr(c, k, v)
        return c


class Generator:
    def __init__(self, seed: int, functions: int = 12):
        self.rng = random.Random(seed)
        self.seed = seed
        self.n_functions = functions
        self.counter = 0
        self.records: list[Record] = []
        self.record_table: dict[str, Record] = {}
        self.enums: list[Enum] = []
        self.newtypes: dict[str, tuple] = {}
        self.helpers = []  # (name, params [(name, type, default)], ret)
        self.protocols = []  # (name, method, [types])
        self.consts = {}  # name -> int value text
        self.box = None  # name of the generic record, if any
        self.maybe = None  # name of the generic enum, if any
        self.uses: set[str] = set()  # names the item being written uses
        self.typed: set[str] = set()  # bindings and parameters declared with their type

    # ----- small helpers -----
    def fresh(self, prefix="v"):
        self.counter += 1
        return f"{prefix}{self.counter}"

    def chance(self, p):
        return self.rng.random() < p

    def pick(self, xs):
        return self.rng.choice(xs)

    def use(self, name):
        self.uses.add(name)
        return name

    # ----- types -----
    def base_type(self, depth=1, json=False, allow_fn=True):
        r = self.rng.random()
        simple = [INT, INT, STR, STR, BOOL]
        if depth <= 0 or r < 0.45:
            return self.pick(simple)
        choices = ["arr", "opt", "rec", "enum", "nt", "map", "set", "res", "srec", "box", "maybe", "fn"]
        kind = self.pick(choices)
        if kind == "arr":
            return Arr(self.base_type(depth - 1, json, allow_fn))
        if kind == "opt":
            return Opt(self.base_type(depth - 1, json, allow_fn))
        if kind == "res" and not json:
            return Res(self.base_type(depth - 1, json, allow_fn))
        if kind == "map":
            return MapT(self.base_type(depth - 1, json, allow_fn))
        if kind == "set" and not json:
            return SetT(self.pick([INT, STR]))
        if kind == "rec" and self.records:
            cands = [r for r in self.records if r.json or not json]
            if cands:
                return ("rec", self.pick(cands).name)
        if kind == "enum" and self.enums:
            cands = [e for e in self.enums if e.json or not json]
            if cands:
                return ("enum", self.pick(cands).name)
        if kind == "nt" and self.newtypes and not json:
            return ("nt", self.pick(sorted(self.newtypes)))
        if kind == "srec" and not json:
            names = self.rng.sample(["sa", "sb", "sc", "sd"], self.rng.randint(1, 3))
            return ("srec", tuple((n, self.base_type(depth - 1, json, allow_fn)) for n in sorted(names)))
        if kind == "box" and self.box and not json:
            return ("box", self.box, self.base_type(depth - 1, json, allow_fn))
        if kind == "maybe" and self.maybe and not json:
            return ("maybe", self.maybe, self.base_type(depth - 1, json, allow_fn))
        if kind == "fn" and allow_fn and not json:
            return Fn([self.pick(simple)], self.pick(simple))
        return self.pick(simple)

    def printable_type(self, depth=2):
        while True:
            t = self.base_type(depth)
            if not self.has_fn(t):
                return t


    def has_fn(self, t) -> bool:
        """Whether a value of the type may hold a function: no equality, no
        printing (a function prints apart in each engine), no JSON."""
        return holds(t, ("fn",), self.record_table)

    def comparable(self, t) -> bool:
        """Whether `==` takes values of the type (no function, set or map inside)."""
        return not holds(t, ("fn", "Set", "Map"), self.record_table)

    def record(self, name):
        return next(r for r in self.records if r.name == name)

    def enum(self, name):
        return next(e for e in self.enums if e.name == name)

    def uses_type(self, t):
        """Marks the declarations a type names as used."""
        if t[0] in ("rec", "enum", "nt"):
            self.use(t[1])
        elif t[0] in ("box", "maybe"):
            self.use(t[1])
            self.uses_type(t[2])
        elif t[0] in ("Array", "Option", "Result", "Map", "Set"):
            self.uses_type(t[1])
        elif t[0] == "fn":
            for p in t[1]:
                self.uses_type(p)
            self.uses_type(t[2])
        elif t[0] == "srec":
            for _, ft in t[1]:
                self.uses_type(ft)

    def ty(self, t):
        self.uses_type(t)
        return render(t)

    # ----- literals -----
    def int_lit(self, edge=False):
        if edge and self.chance(0.5):
            return self.pick(EDGE_INTS)
        n = self.pick([0, 1, 2, 3, 5, 7, 10, 42, 100, -1, -3, 9, 12])
        return str(n) if n >= 0 else f"({n})"

    def str_lit(self):
        return quote(self.pick(STRINGS))

    # ----- expressions -----
    def expr(self, t, c: Ctx, d: int) -> str:
        """An expression of type `t`."""
        # Bindings of the type are the commonest leaves.
        vs = [n for n, vt, _ in c.scope.visible() if vt == t]
        if vs and (d <= 0 or self.chance(0.3)):
            return self.pick(vs)
        kind = t[0]
        gen = getattr(self, "e_" + {"int": "int", "string": "str", "bool": "bool", "()": "unit", "Array": "arr",
                                   "Option": "opt", "Result": "res", "Map": "map", "Set": "set", "fn": "fn",
                                   "rec": "rec", "enum": "enum", "nt": "nt", "box": "box", "maybe": "maybe",
                                   "srec": "srec"}[kind])
        text = gen(t, c, d)
        if c.widen and LITERAL.fullmatch(text):
            return {"int": f"({text} + 0)", "string": f"({text} + \"\")", "bool": f"!{'false' if text == 'true' else 'true'}"
                    }.get(kind, text)
        return text

    def hoist(self, t, text, c: Ctx) -> str:
        """Binds the text with its type written in the block at hand and
        gives the binding's name (the text itself inside a lambda without a
        block)."""
        if c.lines is None:
            return text
        name = self.fresh()
        c.lines.append(f"{c.indent}let {name}: {self.ty(t)} = {text}")
        c.scope.names[name] = (t, False)
        return name

    def bound(self, t, c: Ctx, d: int) -> str:
        """A binding (or, without a block, an expression) of type `t`:
        what a method whose form depends on its receiver's kind is called
        on."""
        vs = [n for n, vt, _ in c.scope.visible() if vt == t]
        typed = [n for n in vs if n in self.typed]
        if c.lines is not None and (typed or vs) and self.chance(0.5):
            if typed and self.chance(0.9):
                return self.pick(typed)
            # Bound again with its type written, the Python target's way
            # to see the kind of a name a pattern or a lambda binds.
            return self.hoist(t, self.pick(vs), c)
        if vs and self.chance(0.5):
            return self.pick(vs)
        if c.lines is None:
            if typed and self.chance(0.8):
                return self.pick(typed)
            text = self.expr(t, c, d)
            return text if re.fullmatch(r"\w+", text) else f"({text})"
        return self.hoist(t, self.expr(t, c.child(inline=True), d), c)

    def body_ctx(self, c: Ctx, **kw) -> Ctx:
        """The context of a body whose `{` line has just been written: its
        lines go on in the same list, one level in, with a scope of its own."""
        return c.child(scope=Scope(c.scope), indent=c.indent + "    ", inline=True, **kw)

    def block_expr(self, t, c: Ctx, d: int) -> str:
        """`{ statements; value }` of type `t`, on lines of its own."""
        inner = c.indent + "    "
        lines = Lines(self.typed)
        scope = Scope(c.scope)
        cc = c.child(scope=scope, lines=lines, indent=inner, inline=False)
        for _ in range(self.rng.randint(0, 2)):
            self.statement(cc, d - 1)
        value = self.expr(t, cc, d - 1)
        return "{\n" + "".join(l + "\n" for l in lines) + f"{inner}{value}\n{c.indent}}}"

    def branch(self, t, c: Ctx, d: int) -> str:
        """The body of an `if` branch or a `case` arm: an expression, or a
        block of lines when the place allows them."""
        if c.inline or c.lines is None or self.chance(0.6):
            return "{ " + self.expr(t, c.child(inline=True, lines=None), d - 1) + " }"
        return self.block_expr(t, c, d)

    def cond_expr(self, t, c, d):
        cond = self.expr(BOOL, c.child(inline=True), d - 1)
        return f"if {cond} {self.branch(t, c, d)} else {self.branch(t, c, d)}"

    def lambda_(self, params, ret, c: Ctx, d: int, annotate=None) -> str:
        """A lambda of the given parameter and result types."""
        names = [self.fresh("x") for _ in params]
        scope = Scope(c.scope, barrier=True)
        for n, p in zip(names, params):
            scope.names[n] = (p, False)
        if annotate is None:
            annotate = self.chance(0.4)
        head = ", ".join(f"{n}: {self.ty(p)}" if annotate else n for n, p in zip(names, params))
        if not c.inline and c.lines is not None and self.chance(0.2):
            inner = c.indent + "    "
            lines = Lines(self.typed)
            cc = Ctx(scope, lines, inner, False, ret=None, labels=(), in_loop=False)
            self.statement(cc, d - 1)
            value = self.expr(ret, cc, d - 1)
            return f"({head}) => {{\n" + "".join(l + "\n" for l in lines) + f"{inner}{value}\n{c.indent}}}"
        cc = Ctx(scope, None, c.indent, True, ret=None)
        return f"({head}) => {self.expr(ret, cc, d - 1)}"

    def call_helper(self, t, c, d):
        hs = [h for h in self.helpers if h[2] == t]
        if not hs:
            return None
        name, params, _ = self.pick(hs)
        self.use(name)
        args, named = [], self.chance(0.3)
        for i, (pn, pt, default) in enumerate(params):
            if default is not None and self.chance(0.4):
                named = True  # later ones by name
                continue
            value = self.expr(pt, c.child(inline=True), d - 1)
            args.append(f"{pn}: {value}" if named and i > 0 else value)
        return f"{name}({', '.join(args)})"

    def e_int(self, t, c, d):
        if d <= 0:
            return self.int_lit()
        r = self.pick(["lit", "arith", "arith", "neg", "divmod", "cond", "len", "coalesce", "getor", "indexof",
                       "reduce", "field", "helper", "match", "method", "fncall", "generic", "block", "loop",
                       "byte", "toint", "unwrap", "concurrent", "count", "for", "fncoll", "pipe", "fact", "jsonv",
                       "iflet", "whilelet", "entries"])
        cc = c.child(inline=True)
        if r == "lit":
            return self.int_lit()
        if r == "arith":
            op = self.pick(["+", "-", "*", "+", "-"])
            return f"({self.expr(INT, cc, d - 1)} {op} {self.expr(INT, cc, d - 1)})"
        if r == "neg":
            return f"-{self.expr(INT, cc, d - 1)}" if self.chance(0.5) else f"(0 - {self.expr(INT, cc, d - 1)})"
        if r == "divmod":
            return f"({self.expr(INT, cc, d - 1)} {self.pick(['/', '%'])} {self.pick(['2', '3', '7', '(-4)', '10'])})"
        if r == "cond" and not c.inline:
            return self.cond_expr(t, c, d)
        if r == "cond":
            return f"(if {self.expr(BOOL, cc, d - 1)} {{ {self.expr(INT, cc, d - 1)} }} else {{ {self.expr(INT, cc, d - 1)} }})"
        if r == "len":
            et = self.printable_type(1)
            return f"{self.bound(Arr(et), c, d - 1)}.length"
        if r == "count":
            return f"{self.bound(STR, c, d - 1)}.scalars().length"
        if r == "byte":
            return f"{self.bound(STR, c, d - 1)}.byteLength()"
        if r == "coalesce":
            return f"({self.expr(Opt(INT), cc, d - 1)} ?? {self.expr(INT, cc, d - 1)})"
        if r == "getor":
            return f"{self.bound(MapT(INT), c, d - 1)}.getOr({self.str_key()}, {self.expr(INT, cc, d - 1)})"
        if r == "indexof":
            et = self.pick([INT, STR])
            return f"({self.bound(Arr(et), c, d - 1)}.indexOf({self.expr(et, cc, d - 1)}) ?? -1)"
        if r == "reduce":
            xs = self.bound(Arr(INT), c, d - 1)
            a, x = self.fresh("x"), self.fresh("x")
            op = self.pick(["+", "-", "*"]) if self.chance(0.8) else "+"
            return f"{xs}.reduce({self.int_lit()}, ({a}, {x}) => {a} {op} {x})"
        if r == "field":
            got = self.field_of(t, c, d)
            if got:
                return got
        if r == "helper":
            got = self.call_helper(t, c, d)
            if got:
                return got
        if r == "match" and not c.inline:
            got = self.match_expr(t, c, d)
            if got:
                return got
        if r == "method":
            got = self.method_call(t, c, d)
            if got:
                return got
        if r == "fncall":
            f = self.fn_value(Fn([INT], INT), c, d - 1)
            return f"{f}({self.expr(INT, cc, d - 1)})"
        if r == "generic":
            return self.generic_call(t, c, d)
        if r == "block" and not c.inline and c.lines is not None:
            return self.block_expr(t, c, d)
        if r == "loop" and c.lines is not None:
            return self.loop_value(c, d)
        if r == "for" and c.lines is not None:
            return self.for_sum(c, d)
        if r == "toint":
            return f"({self.expr(Opt(INT), cc, d - 1)} ?? {self.int_lit()})"
        if r == "unwrap" and self.newtypes and c.lines is not None and self.chance(0.3):
            ints = [n for n, b in self.newtypes.items() if b == INT]
            if ints:
                n = self.pick(ints)
                v = self.fresh()
                c.lines.append(f"{c.indent}let {self.use(n)}({v}) = {self.expr(('nt', n), cc, d - 1)}")
                c.scope.names[v] = (INT, False)
                return v
        if r == "concurrent" and c.lines is not None and not c.arm:
            return self.concurrent(t, c, d)
        if r == "fncoll":
            return self.call_from_collection(t, c, d)
        if r == "pipe":
            return self.pipe(t, c, d)
        if r == "fact":
            return f"{self.use('fact')}({self.expr(INT, cc, d - 1)} % 8)"
        if r == "jsonv" and not c.inline:
            return self.json_value_read(c, d)
        if r == "iflet":
            o = self.bound(Opt(INT), c, d - 1)
            x = self.fresh("o")
            scope = Scope(c.scope)
            scope.names[x] = (INT, False)
            return (f"(if let Some({x}) = {o} {{ {self.expr(INT, c.child(scope=scope, inline=True, lines=None), d - 1)} }}"
                    f" else {{ {self.expr(INT, cc, d - 1)} }})")
        if r == "whilelet" and c.lines is not None:
            xs, acc, x = self.fresh(), self.fresh(), self.fresh("o")
            c.lines.append(f"{c.indent}let mut {xs}: Array<int> = {self.expr(Arr(INT), cc, d - 1)}")
            c.lines.append(f"{c.indent}let mut {acc} = 0")
            c.lines.append(f"{c.indent}while let Some({x}) = {xs}.pop() {{")
            c.lines.append(f"{c.indent}    {acc} = {acc} * 3 + {x}")
            c.lines.append(f"{c.indent}}}")
            c.scope.names[acc] = (INT, True)
            return acc
        if r == "entries" and c.lines is not None:
            acc, e = self.fresh(), self.fresh("e")
            m = self.bound(MapT(INT), c, d - 1)
            c.lines.append(f"{c.indent}let mut {acc} = 0")
            c.lines.append(f"{c.indent}for {e} in {m}.entries {{")
            c.lines.append(f"{c.indent}    {acc} += {e}.value * {e}.key.byteLength()")
            c.lines.append(f"{c.indent}}}")
            c.scope.names[acc] = (INT, True)
            return acc
        return f"({self.expr(INT, cc, d - 1)} + {self.int_lit()})"

    def call_from_collection(self, t, c, d):
        """A call of a function held in an array, a map or a record field."""
        cc = c.child(inline=True)
        arg = self.pick([INT, STR])
        ft = Fn([arg], t)
        if c.lines is None and self.chance(0.95):
            # Without a block to bind it in, what the Python target calls
            # is a name or a lambda.
            return f"{self.fn_value(ft, c, d - 1)}({self.expr(arg, cc, d - 1)})"
        r = self.pick(["for", "get", "map", "field"])
        if r == "for" and c.lines is not None and t == INT:
            fs = self.bound(Arr(ft), c, d - 1)
            acc, f = self.fresh(), self.fresh("f")
            c.lines.append(f"{c.indent}let mut {acc} = 0")
            c.lines.append(f"{c.indent}for {f} in {fs} {{")
            body = self.body_ctx(c)
            c.lines.append(f"{body.indent}{acc} += {f}({self.expr(arg, body, d - 1)})")
            c.lines.append(f"{c.indent}}}")
            c.scope.names[acc] = (INT, True)
            return acc
        if r == "map" and not c.inline:
            m = self.bound(MapT(ft), c, d - 1)
            g = self.fresh("g")
            scope = Scope(c.scope)
            scope.names[g] = (ft, False)
            inner = c.child(scope=scope, inline=True, lines=None)
            return (f"match {m}.get({self.str_key()}) {{\n{c.indent}    case Some({g}) => {g}({self.expr(arg, inner, d - 1)})\n"
                    f"{c.indent}    case None => {self.expr(t, cc.child(lines=None), d - 1)}\n{c.indent}}}")
        if r == "field":
            cands = [(rec, f) for rec in self.records for f, fty, _ in rec.fields if fty == ft]
            if cands:
                rec, f = self.pick(cands)
                self.use(rec.name)
                return f"{self.bound(('rec', rec.name), c, d - 1)}.{f}({self.expr(arg, cc, d - 1)})"
        fs = self.bound(Arr(ft), c, d - 1)
        fallback = self.fn_value(ft, c, d - 1)
        chosen = f"{fs}.get({self.pick(['0', '1', '5'])}) ?? {fallback}"
        if c.lines is not None and self.chance(0.95):
            # Bound with its type first, as the Python target needs to call it.
            return f"{self.hoist(ft, chosen, c)}({self.expr(arg, cc, d - 1)})"
        return f"({chosen})({self.expr(arg, cc, d - 1)})"

    def pipe(self, t, c, d):
        """`x |> f`, `x |> h(_, y)` and compositions as pipe stages."""
        cc = c.child(inline=True)
        hs = [h for h in self.helpers if h[2] == t and h[1]]
        if hs and self.chance(0.5):
            name, params, _ = self.pick(hs)
            self.use(name)
            k = self.rng.randrange(len(params))
            args = [("_" if i == k else self.expr(pt, cc, d - 1)) for i, (_, pt, _) in enumerate(params)]
            return f"({self.expr(params[k][1], cc, d - 1)} |> {name}({', '.join(args)}))"
        src = self.pick([INT, STR])
        f = self.fn_value(Fn([src], t), c, d - 1)
        return f"({self.expr(src, cc, d - 1)} |> {f})"

    def json_value_read(self, c, d):
        """A number read out of text parsed untyped, through the accessors."""
        text = self.json_text(self.pick([MapT(INT), Arr(INT), MapT(Arr(INT))]))
        v, e = self.fresh("j"), self.fresh("e")
        key = self.pick(["a", "b", "c"])
        reads = self.pick([f"{v}.get({quote(key)})?.asInt() ?? -1", f"{v}.length() ?? -2",
                           f"{v}.at(0)?.asInt() ?? -3", f"{v}.get({quote(key)})?.length() ?? -4",
                           f"{v}.kind().byteLength()"])
        return (f"match JSON.parse({quote(text)}) {{\n{c.indent}    case Ok({v}) => {reads}\n"
                f"{c.indent}    case Err({e}) => {e}.line * 100 + {e}.column\n{c.indent}}}")

    def str_key(self):
        return quote(self.pick(["a", "b", "k", "zz", ""]))

    def e_str(self, t, c, d):
        if d <= 0:
            return self.str_lit()
        r = self.pick(["lit", "interp", "interp", "concat", "trim", "replace", "slice", "join", "cond", "match",
                       "helper", "field", "method", "coalesce", "getor", "template", "json", "protocol", "split",
                       "fncall", "generic", "codepoint", "block", "repeat", "either", "fncoll", "pipe", "newtype"])
        cc = c.child(inline=True)
        if r == "lit":
            return self.str_lit()
        if r == "interp":
            parts = []
            for _ in range(self.rng.randint(1, 3)):
                pt = self.printable_type(2)
                parts.append(self.pick(["", "-", " ", "é", ":"]))
                parts.append("{" + self.interp_value(pt, c, d - 1) + "}")
            return "\"" + "".join(parts) + "\""
        if r == "concat":
            return f"({self.expr(STR, cc, d - 1)} + {self.expr(STR, cc, d - 1)})"
        if r == "trim":
            return f"{self.bound(STR, c, d - 1)}.{self.pick(['trim', 'trimStart', 'trimEnd'])}()"
        if r == "replace":
            return f"{self.bound(STR, c, d - 1)}.replace({quote(self.pick(['a', ',', 'é', 'x', '']))}, {self.str_lit()})"
        if r == "slice":
            return f"{self.bound(STR, c, d - 1)}.slice({self.int_lit()}, {self.int_lit()})"
        if r == "join":
            et = self.printable_type(1)
            return f"{self.bound(Arr(et), c, d - 1)}.join({quote(self.pick([',', ' ', '', '|', 'é']))})"
        if r == "cond" and not c.inline:
            return self.cond_expr(t, c, d)
        if r == "match" and not c.inline:
            got = self.match_expr(t, c, d)
            if got:
                return got
        if r == "helper":
            got = self.call_helper(t, c, d)
            if got:
                return got
        if r == "field":
            got = self.field_of(t, c, d)
            if got:
                return got
        if r == "method":
            got = self.method_call(t, c, d)
            if got:
                return got
        if r == "coalesce":
            return f"({self.expr(Opt(STR), cc, d - 1)} ?? {self.str_lit()})"
        if r == "getor":
            return f"{self.bound(MapT(STR), c, d - 1)}.getOr({self.str_key()}, {self.str_lit()})"
        if r == "template" and c.lines is not None:
            tag = self.pick(["sql", "sh", "p", "r"])
            name = self.fresh()
            c.lines.append(f"{c.indent}let {name} = {tag}\"{self.pick(['a', 'sel ', ''])}{{{self.expr(INT, cc, d - 1)}}}"
                           f"{self.pick(['', ' b', '/'])}{{{self.expr(STR, cc, d - 1)}}}\"")
            return self.pick([f"{name}.tag", f"{name}.parts.join(\"|\")", f"\"{{{name}}}\"",
                              f"\"{{{name}.parts}}\""])
        if r == "json" and not c.inline:
            jt = self.json_type()
            if jt is not None:
                return (f"match JSON.stringify({self.bound(jt, c, d - 1)}) {{\n{c.indent}    case Ok(text) => text\n"
                        f"{c.indent}    case Err(e) => e\n{c.indent}}}")
        if r == "protocol" and self.protocols:
            name, method, types = self.pick(self.protocols)
            at = self.pick(types)
            self.use(name)
            if self.chance(0.5):
                return f"{name}.{method}({self.expr(at, cc, d - 1)})"
            return f"describe{name}({self.expr(at, cc, d - 1)})"
        if r == "split":
            return f"{self.bound(STR, c, d - 1)}.split({quote(self.pick([',', 'a', ' ', 'é']))}).join({quote(self.pick(['+', '']))})"
        if r == "fncall":
            f = self.fn_value(Fn([INT], STR), c, d - 1)
            return f"{f}({self.expr(INT, cc, d - 1)})"
        if r == "generic":
            return self.generic_call(t, c, d)
        if r == "codepoint":
            return f"(fromCodePoint({self.pick(['65', '233', '128578', '0', '55296', '1114112', '-1'])}) ?? \"?\")"
        if r == "block" and not c.inline and c.lines is not None:
            return self.block_expr(t, c, d)
        if r == "either":
            # A bound argument: a generic call written as the argument would take
            # its instance from the parameter's union (which `check` refuses).
            at = self.pick([INT, STR])
            if c.lines is None:
                vs = [n for n, vt, _ in c.scope.visible() if vt == at]
                arg = self.pick(vs) if vs else (self.int_lit() if at == INT else self.str_lit())
                return f"{self.use('either')}({arg})"
            return f"{self.use('either')}({self.bound(at, c, d - 1)})"
        if r == "fncoll":
            return self.call_from_collection(t, c, d)
        if r == "pipe":
            return self.pipe(t, c, d)
        if r == "newtype" and self.newtypes and not c.inline:
            n = self.pick(sorted(self.newtypes))
            self.use(n)
            k = self.fresh("k")
            scope = Scope(c.scope)
            scope.names[k] = (self.newtypes[n], False)
            inner = c.child(scope=scope, inline=True, lines=None)
            guard = f" if {self.expr(BOOL, inner, 1)}" if self.chance(0.5) else ""
            return (f"match {self.bound(('nt', n), c, d - 1)} {{\n{c.indent}    case {n}({k}){guard} => {self.expr(STR, inner, d - 1)}\n"
                    f"{c.indent}    case {n}({k}) => \"{{{k}}}\"\n{c.indent}}}")
        if r == "repeat" and c.lines is not None:
            acc = self.fresh()
            c.lines.append(f"{c.indent}let mut {acc}: string = {self.str_lit()}")
            c.scope.names[acc] = (STR, True)
            c.lines.append(f"{c.indent}for {self.fresh('i')} in 0..<{self.rng.randint(0, 4)} {{")
            body = self.body_ctx(c)
            c.lines.append(f"{body.indent}{acc} += {self.expr(STR, body, d - 1)}")
            c.lines.append(f"{c.indent}}}")
            return acc
        return f"\"{{{self.expr(INT, cc, d - 1)}}}\""

    def interp_value(self, t, c, d):
        """An expression to interpolate: one line, no string literal inside
        a string literal's braces deeper than one level."""
        return self.expr(t, c.child(inline=True), min(d, 2))

    def e_bool(self, t, c, d):
        if d <= 0:
            return self.pick(["true", "false"])
        cc = c.child(inline=True)
        r = self.pick(["lit", "cmp", "cmp", "eq", "and", "not", "contains", "starts", "in", "setc", "haskey",
                       "empty", "match", "helper", "field", "isnone"])
        if r == "lit":
            return self.pick(["true", "false"])
        if r == "cmp":
            et = self.pick([INT, INT, STR])
            return f"({self.expr(et, cc, d - 1)} {self.pick(['<', '<=', '>', '>=', '==', '!='])} {self.expr(et, cc, d - 1)})"
        if r == "eq":
            et = self.printable_type(2)
            while not self.comparable(et):
                et = self.printable_type(2)
            return f"({self.expr(et, cc, d - 1)} {self.pick(['==', '!='])} {self.expr(et, cc, d - 1)})"
        if r == "and":
            return f"({self.expr(BOOL, cc, d - 1)} {self.pick(['&&', '||'])} {self.expr(BOOL, cc, d - 1)})"
        if r == "not":
            return f"!{self.expr(BOOL, cc, d - 1)}"
        if r == "contains":
            return f"{self.bound(STR, c, d - 1)}.contains({quote(self.pick(['a', 'é', '', ',']))})"
        if r == "starts":
            return f"{self.bound(STR, c, d - 1)}.{self.pick(['startsWith', 'endsWith'])}({quote(self.pick(['a', 'x', '']))})"
        if r == "in":
            et = self.pick([INT, STR])
            return f"({self.expr(et, cc, d - 1)} in {self.bound(Arr(et), c, d - 1)})"
        if r == "setc":
            et = self.pick([INT, STR])
            return f"{self.bound(SetT(et), c, d - 1)}.contains({self.expr(et, cc, d - 1)})"
        if r == "haskey":
            return f"{self.bound(MapT(self.pick([INT, STR])), c, d - 1)}.containsKey({self.str_key()})"
        if r == "empty":
            return f"{self.bound(MapT(INT), c, d - 1)}.isEmpty()"
        if r == "match" and not c.inline:
            got = self.match_expr(t, c, d)
            if got:
                return got
        if r == "helper":
            got = self.call_helper(t, c, d)
            if got:
                return got
        if r == "field":
            got = self.field_of(t, c, d)
            if got:
                return got
        if r == "isnone":
            return f"({self.expr(Opt(INT), cc, d - 1)} == None)"
        return f"({self.expr(INT, cc, d - 1)} > {self.int_lit()})"

    def e_unit(self, t, c, d):
        return "()"

    def e_arr(self, t, c, d):
        et = t[1]
        cc = c.child(inline=True)
        if d <= 0:
            return "[" + ", ".join(self.expr(et, cc, 0) for _ in range(self.rng.randint(1, 3))) + "]"
        r = self.pick(["lit", "lit", "spread", "map", "filter", "slice", "sorted", "comp", "comp", "split", "keys",
                       "helper", "field", "generic", "forexpr", "empty", "push"])
        if r == "spread":
            xs = self.expr(t, cc, d - 1)
            return f"[...{xs}, {self.expr(et, cc, d - 1)}]" if self.chance(0.5) else f"[{self.expr(et, cc, d - 1)}, ...{xs}]"
        if r == "map":
            st = self.pick([INT, STR, et])
            xs = self.bound(Arr(st), c, d - 1)
            return f"{xs}.map({self.lambda_([st], et, c, d - 1)})"
        if r == "filter":
            xs = self.bound(t, c, d - 1)
            return f"{xs}.filter({self.lambda_([et], BOOL, c, d - 1)})"
        if r == "slice":
            return f"{self.bound(t, c, d - 1)}.slice({self.int_lit()}, {self.int_lit()})"
        if r == "sorted" and et in (INT, STR):
            xs = self.bound(t, c, d - 1)
            if self.chance(0.5):
                return f"{xs}.sorted()"
            key = self.pick([INT, STR])
            return f"{xs}.sortedBy({self.lambda_([et], key, c, d - 1)})"
        if r == "comp":
            st = self.pick([INT, STR, et])
            x = self.fresh("x")
            scope = Scope(c.scope, barrier=True)
            scope.names[x] = (st, False)
            inner = Ctx(scope, None, c.indent, True, widen=True)
            filt = f" if {self.expr(BOOL, inner, d - 1)}" if self.chance(0.4) else ""
            src = self.expr(Arr(st), cc, d - 1) if self.chance(0.7) else None
            if src is None and st == INT:
                src = f"{self.int_lit()}..<{self.int_lit()}"
            elif src is None:
                src = self.expr(Arr(st), cc, d - 1)
            return f"[for {x} in {src}{filt} => {self.expr(et, inner, d - 1)}]"
        if r == "split" and et == STR:
            return f"{self.bound(STR, c, d - 1)}.split({quote(self.pick([',', 'a', ' ']))})"
        if r == "keys" and et == STR:
            return f"{self.bound(MapT(self.pick([INT, STR])), c, d - 1)}.keys"
        if r == "keys" and et in (INT, STR):
            return f"{self.bound(SetT(et), c, d - 1)}.toArray()"
        if r == "helper":
            got = self.call_helper(t, c, d)
            if got:
                return got
        if r == "field":
            got = self.field_of(t, c, d)
            if got:
                return got
        if r == "generic":
            return self.generic_call(t, c, d)
        if r == "forexpr" and c.lines is not None and not c.inline:
            x = self.fresh("x")
            st = self.pick([INT, STR])
            scope = Scope(c.scope)
            scope.names[x] = (st, False)
            inner = c.child(scope=scope, inline=True, lines=None)
            name = self.fresh()
            c.lines.append(f"{c.indent}let {name} = for {x} in {self.expr(Arr(st), cc, d - 1)} {{ {self.expr(et, inner, d - 1)} }}")
            c.scope.names[name] = (t, False)
            return name
        if r == "empty" and c.lines is not None:
            return self.hoist(t, "[]", c)
        if r == "push" and c.lines is not None:
            name = self.fresh()
            c.lines.append(f"{c.indent}let mut {name}: {self.ty(t)} = {self.expr(t, cc, d - 1)}")
            c.scope.names[name] = (t, True)
            op = self.pick(["push", "insert", "pop", "reverse", "sort", "retain", "removeAt", "clear"])
            if op == "push":
                c.lines.append(f"{c.indent}{name}.push({self.expr(et, cc, d - 1)})")
            elif op == "insert":
                c.lines.append(f"{c.indent}{name}.insert(0, {self.expr(et, cc, d - 1)})")
            elif op == "pop":
                c.lines.append(f"{c.indent}let {self.fresh()} = {name}.pop()")
            elif op == "reverse":
                c.lines.append(f"{c.indent}{name}.reverse()")
            elif op == "sort" and et in (INT, STR):
                c.lines.append(f"{c.indent}{name}.sort()")
            elif op == "retain":
                c.lines.append(f"{c.indent}{name}.retain({self.lambda_([et], BOOL, c.child(inline=True), d - 1)})")
            elif op == "removeAt":
                c.lines.append(f"{c.indent}let {self.fresh()} = {name}.removeAt({self.int_lit()})")
            elif op == "clear" and self.chance(0.3):
                c.lines.append(f"{c.indent}{name}.clear()")
            return name
        return "[" + ", ".join(self.expr(et, cc, d - 1) for _ in range(self.rng.randint(1, 4))) + "]"

    def e_opt(self, t, c, d):
        et = t[1]
        cc = c.child(inline=True)
        if d <= 0:
            return f"Some({self.expr(et, cc, 0)})"
        r = self.pick(["some", "none", "get", "mget", "map", "flat", "toint", "indexof", "field", "helper",
                       "optfield", "cond"])
        if r == "some":
            return f"Some({self.expr(et, cc, d - 1)})"
        if r == "none" and c.lines is not None:
            return self.hoist(t, "None", c)
        if r == "get":
            return f"{self.bound(Arr(et), c, d - 1)}.get({self.int_lit()})"
        if r == "mget":
            return f"{self.bound(MapT(et), c, d - 1)}.get({self.str_key()})"
        if r == "map":
            st = self.pick([INT, STR])
            return f"{self.bound(Opt(st), c, d - 1)}.map({self.lambda_([st], et, c, d - 1)})"
        if r == "flat":
            st = self.pick([INT, STR])
            return f"{self.bound(Opt(st), c, d - 1)}.flatMap({self.lambda_([st], t, c, d - 1)})"
        if r == "toint" and et == INT:
            return f"toInt({self.expr(STR, cc, d - 1)})"
        if r == "indexof" and et == INT:
            return f"{self.bound(STR, c, d - 1)}.indexOf({quote(self.pick(['a', 'é', '', 'b']))})"
        if r == "field":
            got = self.field_of(t, c, d)
            if got:
                return got
        if r == "helper":
            got = self.call_helper(t, c, d)
            if got:
                return got
        if r == "optfield":
            got = self.optional_access(t, c, d)
            if got:
                return got
        if r == "cond" and not c.inline and c.lines is not None:
            return self.hoist(t, self.cond_expr(t, c, d), c)
        return f"Some({self.expr(et, cc, d - 1)})"

    def optional_access(self, t, c, d):
        """`o?.field` or `o?.method()` of an optional record whose member
        has the payload type of `t` (or is that Option itself)."""
        et = t[1]
        # `?.` does not wrap an Option twice: a member of type `Option<X>`
        # gives `Option<X>`, any other member `m` gives `Option<m>`.
        fits = (lambda mt: mt == t or (mt == et and et[0] != "Option"))
        cands = []
        for r in self.records:
            for fname, ft, _ in r.fields:
                if fits(ft):
                    cands.append((r, f"{fname}"))
            for mname, params, ret in r.methods:
                if fits(ret) and not params:
                    cands.append((r, f"{mname}()"))
        if not cands:
            return None
        r, member = self.pick(cands)
        self.use(r.name)
        o = self.bound(Opt(("rec", r.name)), c, d - 1)
        return f"{o}?.{member}"

    def e_res(self, t, c, d):
        et = t[1]
        cc = c.child(inline=True)
        r = self.pick(["ok", "err", "okor", "map", "helper", "parse", "json", "flat"])
        if c.lines is None:
            # No binding to write the type on: a form whose type is its own.
            return f"Some({self.expr(et, cc, max(d - 1, 0))}).okOr({self.str_lit()})"
        if d <= 0 or r == "ok":
            return self.hoist(t, f"Ok({self.expr(et, cc, max(d - 1, 0))})", c)
        if r == "err" and c.lines is not None:
            return self.hoist(t, f"Err({self.expr(STR, cc, d - 1)})", c)
        if r == "okor":
            return f"{self.bound(Opt(et), c, d - 1)}.okOr({self.str_lit()})"
        if r == "map":
            st = self.pick([INT, STR])
            return f"{self.bound(Res(st), c, d - 1)}.map({self.lambda_([st], et, c, d - 1)})"
        if r == "flat" and c.lines is not None:
            st = self.pick([INT, STR])
            return f"{self.bound(Res(st), c, d - 1)}.flatMap({self.lambda_([st], t, c, d - 1, annotate=True)})"
        if r == "helper":
            got = self.call_helper(t, c, d)
            if got:
                return got
        if r == "parse" and et == INT:
            self.use("parseNum")
            return f"parseNum({self.expr(STR, cc, d - 1)})"
        if r == "json" and self.decodable(et):
            return f"JSON.parseAs<{self.ty(et)}>({quote(self.json_text(et))})"
        if c.lines is not None:
            return self.hoist(t, f"Ok({self.expr(et, cc, d - 1)})", c)
        return f"{self.bound(Opt(et), c, d - 1)}.okOr(\"none\")"

    def e_map(self, t, c, d):
        vt = t[1]
        cc = c.child(inline=True)
        r = self.pick(["lit", "lit", "entries", "comp", "mapvalues", "filter", "mut", "field"])
        if d <= 0 or r == "lit":
            n = self.rng.randint(1, 3)
            keys = self.rng.sample(["a", "b", "k", "zz", "", "é"], n)
            return "map { " + ", ".join(f"{quote(k)}: {self.expr(vt, cc, max(d - 1, 0))}" for k in keys) + " }"
        if r == "entries":
            return "Map.ofEntries([" + ", ".join(
                f"{{ key: {self.str_key()}, value: {self.expr(vt, cc, d - 1)} }}" for _ in range(self.rng.randint(1, 3))) + "])"
        if r == "comp":
            x = self.fresh("x")
            scope = Scope(c.scope, barrier=True)
            scope.names[x] = (STR, False)
            inner = Ctx(scope, None, c.indent, True, widen=True)
            return f"map {{ for {x} in {self.expr(Arr(STR), cc, d - 1)} => {x}: {self.expr(vt, inner, d - 1)} }}"
        if r == "mapvalues":
            st = self.pick([INT, STR])
            return f"{self.bound(MapT(st), c, d - 1)}.mapValues({self.lambda_([st], vt, c, d - 1)})"
        if r == "filter":
            m = self.bound(t, c, d - 1)
            k, v = self.fresh("x"), self.fresh("x")
            scope = Scope(c.scope, barrier=True)
            scope.names[k] = (STR, False)
            scope.names[v] = (vt, False)
            return f"{m}.filter(({k}, {v}) => {self.expr(BOOL, Ctx(scope, None, c.indent, True), d - 1)})"
        if r == "mut" and c.lines is not None:
            name = self.fresh()
            c.lines.append(f"{c.indent}let mut {name}: {self.ty(t)} = {self.expr(t, cc, d - 1)}")
            c.scope.names[name] = (t, True)
            op = self.pick(["insert", "remove", "update", "clear"])
            if op == "insert":
                c.lines.append(f"{c.indent}{name}.insert({self.str_key()}, {self.expr(vt, cc, d - 1)})")
            elif op == "remove":
                c.lines.append(f"{c.indent}let {self.fresh()} = {name}.remove({self.str_key()})")
            elif op == "update":
                c.lines.append(f"{c.indent}{name}.update({self.str_key()}, {self.expr(vt, cc, d - 1)}, "
                               f"{self.lambda_([vt], vt, c.child(inline=True), d - 1)})")
            elif self.chance(0.3):
                c.lines.append(f"{c.indent}{name}.clear()")
            return name
        if r == "field":
            got = self.field_of(t, c, d)
            if got:
                return got
        return "map { " + f"{self.str_key()}: {self.expr(vt, cc, d - 1)}" + " }"

    def e_set(self, t, c, d):
        et = t[1]
        cc = c.child(inline=True)
        r = self.pick(["of", "of", "union", "comp", "mut"])
        if d <= 0 or r == "of":
            return "Set.of(" + ", ".join(self.expr(et, cc, max(d - 1, 0)) for _ in range(self.rng.randint(1, 4))) + ")"
        if r == "union":
            op = self.pick(["union", "intersection", "difference"])
            return f"{self.bound(t, c, d - 1)}.{op}({self.expr(t, cc, d - 1)})"
        if r == "comp":
            x = self.fresh("x")
            scope = Scope(c.scope, barrier=True)
            scope.names[x] = (et, False)
            inner = Ctx(scope, None, c.indent, True, widen=True)
            return f"set {{ for {x} in {self.expr(Arr(et), cc, d - 1)} => {self.expr(et, inner, d - 1)} }}"
        if r == "mut" and c.lines is not None:
            name = self.fresh()
            c.lines.append(f"{c.indent}let mut {name}: {self.ty(t)} = {self.expr(t, cc, d - 1)}")
            c.scope.names[name] = (t, True)
            if self.chance(0.5):
                c.lines.append(f"{c.indent}{name}.add({self.expr(et, cc, d - 1)})")
            else:
                c.lines.append(f"{c.indent}let {self.fresh()} = {name}.remove({self.expr(et, cc, d - 1)})")
            return name
        return f"Set.of({self.expr(et, cc, d - 1)})"

    def fn_value(self, t, c, d):
        """A function value of type `t`, fit to be called: a binding, a
        lambda or a declared function."""
        vs = [n for n, vt, _ in c.scope.visible() if vt == t]
        if vs and self.chance(0.6):
            return self.pick(vs)
        text = self.e_fn(t, c, d)
        if re.fullmatch(r"\w+", text):
            return text
        if c.lines is not None:
            return self.hoist(t, text, c)
        return f"({text})"

    def e_fn(self, t, c, d):
        """A function value: bound with its type where a block is at hand
        (the written type fixes a lambda's parameters and a generic
        function's instance); elsewhere a declared function or a lambda
        with its parameters written and a body that is no bare literal."""
        params, ret = t[1], t[2]
        if c.lines is None:
            hs = [h for h in self.helpers if [p[1] for p in h[1]] == list(params) and h[2] == ret
                  and all(p[2] is None for p in h[1])]
            if hs and self.chance(0.5):
                return self.use(self.pick(hs)[0])
            return self.plain_lambda(params, ret, c, d)
        r = self.pick(["lambda", "lambda", "helper", "generic", "compose"])
        if r == "helper":
            hs = [h for h in self.helpers if [p[1] for p in h[1]] == list(params) and h[2] == ret
                  and all(p[2] is None for p in h[1])]
            if hs:
                return self.use(self.pick(hs)[0])
        if r == "generic" and len(params) == 1 and params[0] == ret:
            # A generic function as a value takes its instance from the
            # type written where it is bound.
            return self.hoist(t, self.use("gid"), c)
        if r == "compose" and len(params) == 1 and d > 0:
            mid = self.pick([INT, STR])
            f = self.fn_value(Fn(params, mid), c, d - 1)
            g = self.fn_value(Fn([mid], ret), c, d - 1)
            return self.hoist(t, f"{f} >> {g}", c)
        return self.hoist(t, self.lambda_(list(params), ret, c.child(inline=True), d), c)

    def plain_lambda(self, params, ret, c, d):
        """A lambda whose type needs no context: typed parameters and a body
        made from the first one."""
        names = [self.fresh("x") for _ in params]
        head = ", ".join(f"{n}: {self.ty(p)}" for n, p in zip(names, params))
        x, pt = (names[0], params[0]) if params else (None, None)
        if x is None:
            body = {INT: "BASE", STR: "\"{BASE}\"", BOOL: "BASE > 2"}.get(ret, "BASE")
        elif ret == pt and ret in (INT, STR):
            body = f"{x} + {self.int_lit() if ret == INT else self.str_lit()}"
        elif ret == STR:
            body = f"\"<{{{x}}}>\""
        elif ret == INT and pt == STR:
            body = f"{x}.byteLength()"
        elif ret == BOOL and pt in (INT, STR):
            body = f"{x} == {self.int_lit() if pt == INT else self.str_lit()}"
        elif ret == INT and pt == BOOL:
            body = f"if {x} {{ 1 }} else {{ 0 }}"
        else:
            return self.use("gid") if params == (ret,) else f"({head}) => {self.expr(ret, c.child(inline=True), 0)}"
        if "BASE" in body:
            self.use("BASE")
        return f"({head}) => {body}"

    def field_of(self, t, c, d):
        """`r.field` of a record with a field of type `t`."""
        cands = [(r, f) for r in self.records for f, ft, _ in r.fields if ft == t]
        if not cands:
            return None
        r, f = self.pick(cands)
        self.use(r.name)
        return f"{self.bound(('rec', r.name), c, d - 1)}.{f}"

    def method_call(self, t, c, d):
        cands = [(r, m) for r in self.records for m in r.methods if m[2] == t]
        if not cands:
            return None
        r, (mname, params, _) = self.pick(cands)
        self.use(r.name)
        recv = self.bound(("rec", r.name), c, d - 1)
        args = ", ".join(self.expr(p, c.child(inline=True), d - 1) for p in params)
        return f"{recv}.{mname}({args})"

    def generic_call(self, t, c, d):
        cc = c.child(inline=True)
        r = self.pick(["gid", "twice", "first", "unbox", "pick", "twicegid", "mapgid"])
        if r == "twice" and not self.has_fn(t):
            f = self.fn_value(Fn([t], t), c, d - 1)
            return f"{self.use('applyTwice')}({f}, {self.expr(t, cc, d - 1)})"
        if r == "twicegid" and not self.has_fn(t):
            return f"{self.use('applyTwice')}({self.use('gid')}, {self.expr(t, cc, d - 1)})"
        if r == "mapgid" and not self.has_fn(t):
            return f"{self.use('firstOr')}({self.bound(Arr(t), c, d - 1)}.map({self.use('gid')}), {self.expr(t, cc, d - 1)})"
        if r == "first":
            return f"{self.use('firstOr')}({self.expr(Arr(t), cc, d - 1)}, {self.expr(t, cc, d - 1)})"
        if r == "unbox" and self.box:
            return f"{self.use('unbox')}({self.expr(('box', self.box, t), cc, d - 1)})"
        if r == "pick" and not self.has_fn(t):
            return f"{self.use('pickOne')}({self.expr(BOOL, cc, d - 1)}, {self.expr(t, cc, d - 1)}, {self.expr(t, cc, d - 1)})"
        return f"{self.use('gid')}({self.expr(t, cc, d - 1)})"

    def e_rec(self, t, c, d):
        rec = self.record(t[1])
        self.use(rec.name)
        cc = c.child(inline=True)
        r = self.pick(["lit", "lit", "spread", "helper", "method", "decode"])
        if r == "spread" and d > 0:
            base = self.bound(t, c, d - 1)
            f, ft, _ = self.pick(rec.fields)
            return f"{rec.name} {{ ...{base}, {f}: {self.expr(ft, cc, d - 1)} }}"
        if r == "helper":
            got = self.call_helper(t, c, d)
            if got:
                return got
        if r == "method":
            got = self.method_call(t, c, d)
            if got:
                return got
        if r == "decode" and self.decodable(t) and c.lines is not None and c.ret is not None and c.ret[0] == "Result":
            return f"JSON.parseAs<{rec.name}>({quote(self.json_text(t))})?"
        fields = []
        for f, ft, default in rec.fields:
            if default is not None and self.chance(0.5):
                continue
            fields.append(f"{f}: {self.expr(ft, cc, d - 1)}")
        if not fields and self.chance(0.5):
            return f"{rec.name} {{}}"
        return f"{rec.name} {{ {', '.join(fields)} }}" if fields else f"{rec.name} {{}}"

    def e_srec(self, t, c, d):
        cc = c.child(inline=True)
        if d > 0 and self.chance(0.3):
            base = self.bound(t, c, d - 1)
            f, ft = self.pick(list(t[1]))
            return f"{base} {{ {f}: {self.expr(ft, cc, d - 1)} }}"
        return "{ " + ", ".join(f"{n}: {self.expr(ft, cc, d - 1)}" for n, ft in t[1]) + " }"

    def e_enum(self, t, c, d):
        e = self.enum(t[1])
        self.use(e.name)
        vname, payload = self.pick(e.variants)
        if not payload:
            return f"{e.name}.{vname}"
        cc = c.child(inline=True)
        return f"{e.name}.{vname}(" + ", ".join(self.expr(p, cc, d - 1) for p in payload) + ")"

    def e_nt(self, t, c, d):
        self.use(t[1])
        return f"{t[1]}({self.expr(self.newtypes[t[1]], c.child(inline=True), d - 1)})"

    def e_box(self, t, c, d):
        cc = c.child(inline=True)
        self.use(t[1])
        if self.chance(0.3):
            return f"{self.use('boxOf')}({self.expr(t[2], cc, d - 1)})"
        if c.lines is None:
            return f"{self.use('boxOf')}({self.expr(t[2], cc, d - 1)})"
        if self.chance(0.3):
            base = self.bound(t, c, d - 1)
            return self.hoist(t, f"{t[1]} {{ ...{base}, label: {self.str_lit()} }}", c)
        label = f", label: {self.str_lit()}" if self.chance(0.4) else ""
        return self.hoist(t, f"{t[1]} {{ value: {self.expr(t[2], cc, d - 1)}{label} }}", c)

    def e_maybe(self, t, c, d):
        self.use(t[1])
        if c.lines is None:
            return f"{self.use('justOf')}({self.expr(t[2], c.child(inline=True), d - 1)})"
        if self.chance(0.3):
            return self.hoist(t, f"{t[1]}.Nothing", c)
        return self.hoist(t, f"{t[1]}.Just({self.expr(t[2], c.child(inline=True), d - 1)})", c)

    # ----- match -----
    def match_expr(self, t, c, d):
        """A `match` giving `t`, on an enum, an option, a list, a record,
        an int or a string, with guards and nested patterns."""
        kinds = ["int", "str", "opt", "list"]
        if self.enums:
            kinds += ["enum", "enum", "enumlist", "nested"]
        if self.records:
            kinds.append("record")
        kind = self.pick(kinds)
        arms = self.arms_for(kind, c, d)
        if arms is None:
            return None
        scrut, cases = arms
        inner = c.indent + "    "
        out = [f"match {scrut} {{"]
        for pattern, binds in cases:
            scope = Scope(c.scope)
            for n, bt in binds:
                scope.names[n] = (bt, False)
            guard = ""
            # A guard leaves its arm out of the coverage count: only before a final `_`.
            if binds and self.chance(0.3) and cases[-1][0] == "_" and pattern != "_":
                gc = Ctx(scope, None, inner, True)
                guard = f" if {self.expr(BOOL, gc, 1)}"
            cc = c.child(scope=scope, indent=inner, lines=None, inline=True)
            body = self.expr(t, cc, d - 1)
            out.append(f"{inner}case {pattern}{guard} => {body}")
        out.append(f"{c.indent}}}")
        return "\n".join(out)

    def enum_pattern(self, e, depth=1):
        """A pattern for one variant of the enum and the names it binds."""
        vname, payload = self.pick(e.variants)
        if not payload:
            return vname, [], vname
        parts, binds = [], []
        for p in payload:
            r = self.rng.random()
            if r < 0.4:
                n = self.fresh("p")
                parts.append(n)
                binds.append((n, p))
            elif r < 0.6:
                parts.append("_")
            elif p == INT:
                parts.append(self.pick(["0", "1", "3", "-2..-1", "0..5"]))
            elif p == STR:
                parts.append(quote(self.pick(["a", "", "é"])))
            elif p[0] == "enum" and depth > 0:
                sub, sb, _ = self.enum_pattern(self.enum(p[1]), depth - 1)
                parts.append(sub)
                binds += sb
            else:
                parts.append("_")
        return f"{vname}({', '.join(parts)})", binds, vname

    def arms_for(self, kind, c, d):
        cc = c.child(inline=True)
        if kind == "int":
            scrut = self.bound(INT, c, d - 1)
            arms = [(self.pick(["0", "1", "-1..-1", "42"]), []), (self.pick(["1..5", "0..<3", "-3..-1", "6 | 7 | 8"]), []),
                    ]
            n = self.fresh("n")
            arms.append((n, [(n, INT)]))
            return scrut, arms
        if kind == "str":
            scrut = self.bound(STR, c, d - 1)
            n = self.fresh("s")
            return scrut, [(quote(self.pick(["a", "", "héllo"])), []), (f"{quote('x')} | {quote('ab')}", []), (n, [(n, STR)])]
        if kind == "opt":
            et = self.pick([INT, STR])
            scrut = self.bound(Opt(et), c, d - 1)
            n = self.fresh("o")
            lit = "3" if et == INT else quote("a")
            arms = [(f"Some({lit})", []), (f"Some({n})", [(n, et)]), ("None", [])]
            if self.chance(0.3):
                arms = [(f"Some({n})", [(n, et)]), ("_", [])]
            return scrut, arms
        if kind == "list":
            et = self.pick([INT, STR])
            scrut = self.bound(Arr(et), c, d - 1)
            a, b, rest = self.fresh("h"), self.fresh("h"), self.fresh("r")
            arms = [("[]", []), (f"[{a}]", [(a, et)]), (f"[{a}, ..{rest}]", [(a, et), (rest, Arr(et))])]
            if self.chance(0.5):
                arms.insert(1, (f"[.., {b}]", [(b, et)]))
            arms.append(("_", []))
            return scrut, arms
        if kind == "enum":
            e = self.pick(self.enums)
            self.use(e.name)
            scrut = self.bound(("enum", e.name), c, d - 1)
            arms, seen = [], set()
            for _ in range(self.rng.randint(1, len(e.variants) + 1)):
                pat, binds, vname = self.enum_pattern(e)
                arms.append((pat, binds))
                seen.add(vname)
            if self.chance(0.15):
                bare = [v for v, p in e.variants if not p]
                if len(bare) >= 2:
                    arms.insert(0, (f"{bare[0]} | {bare[1]}", []))
            arms.append(("_", []))
            return scrut, arms
        if kind == "enumlist":
            e = self.pick(self.enums)
            self.use(e.name)
            scrut = self.bound(Arr(("enum", e.name)), c, d - 1)
            arms = []
            for _ in range(self.rng.randint(1, 3)):
                elems, binds = [], []
                for _ in range(self.rng.randint(1, 3)):
                    if self.chance(0.3):
                        elems.append("_")
                    else:
                        pat, b, _ = self.enum_pattern(e)
                        elems.append(pat)
                        binds += b
                if self.chance(0.4):
                    if self.chance(0.5):
                        elems.append("..")
                    else:
                        elems.insert(0, "..")
                arms.append((f"[{', '.join(elems)}]", binds))
            arms.append(("_", []))
            return scrut, arms
        if kind == "nested":
            e = self.pick(self.enums)
            self.use(e.name)
            scrut = self.bound(Opt(("enum", e.name)), c, d - 1)
            pat, binds, _ = self.enum_pattern(e)
            arms = [(f"Some({pat})", binds)]
            if self.chance(0.5):
                pat2, binds2, _ = self.enum_pattern(e)
                arms.append((f"Some({pat2})", binds2))
            arms += [("None", []), ("_", [])]
            return scrut, arms
        if kind == "record":
            rec = self.pick(self.records)
            self.use(rec.name)
            scrut = self.bound(("rec", rec.name), c, d - 1)
            arms = []
            for _ in range(self.rng.randint(1, 2)):
                parts, binds = [], []
                for f, ft, _ in self.rng.sample(rec.fields, self.rng.randint(1, len(rec.fields))):
                    if ft[0] == "enum" and self.chance(0.6):
                        pat, b, _ = self.enum_pattern(self.enum(ft[1]))
                        parts.append(f"{f}: {pat}")
                        binds += b
                    elif ft == INT and self.chance(0.5):
                        parts.append(f"{f}: {self.pick(['0', '1', '2..9'])}")
                    elif not self.has_fn(ft):
                        n = self.fresh("q")
                        parts.append(f"{f}: {n}")
                        binds.append((n, ft))
                if parts:
                    arms.append((f"{rec.name} {{ {', '.join(parts)} }}", binds))
            arms.append(("_", []))
            return scrut, arms
        return None

    # ----- statements -----
    def statement(self, c: Ctx, d: int):
        r = self.pick(["let", "let", "typed", "mut", "for", "while", "if", "loop", "defer", "print", "nested",
                       "destructure", "matchstmt", "concurrent", "return", "closures", "loops", "deferloop"])
        cc = c.child(inline=True)
        if r in ("let", "typed"):
            t = self.base_type(2)
            name = self.fresh()
            value = self.expr(t, c.child(inline=False), d)
            typed = r == "typed" or value.startswith(("[]", "None", "Ok(", "Err(")) or t[0] in ("box", "maybe")
            c.lines.append(f"{c.indent}let {name}{': ' + self.ty(t) if typed else ''} = {value}")
            c.scope.names[name] = (t, False)
        elif r == "mut":
            t = self.pick([INT, STR])
            name = self.fresh()
            c.lines.append(f"{c.indent}let mut {name}: {self.ty(t)} = {self.expr(t, cc, d)}")
            c.scope.names[name] = (t, True)
            op = self.pick(["=", "+="] + (["-=", "*="] if t == INT else []))
            c.lines.append(f"{c.indent}{name} {op} {self.expr(t, cc, d - 1)}")
        elif r == "for":
            self.for_sum(c, d)
        elif r == "while":
            i = self.fresh("i")
            acc = self.fresh()
            c.lines.append(f"{c.indent}let mut {i} = 0")
            c.lines.append(f"{c.indent}let mut {acc}: string = \"\"")
            c.lines.append(f"{c.indent}while {i} < {self.rng.randint(0, 5)} {{")
            c.lines.append(f"{c.indent}    {i} += 1")
            body = self.body_ctx(c, in_loop=True)
            if self.chance(0.5):
                c.lines.append(f"{body.indent}if {i} % 2 == 0 {{ continue }}")
            c.lines.append(f"{body.indent}{acc} += {self.expr(STR, body, d - 1)}")
            c.lines.append(f"{c.indent}}}")
            c.scope.names[acc] = (STR, True)
            c.scope.names[i] = (INT, True)
        elif r == "if":
            name = self.fresh()
            t = self.pick([INT, STR])
            c.lines.append(f"{c.indent}let mut {name}: {self.ty(t)} = {self.expr(t, cc, d - 1)}")
            c.scope.names[name] = (t, True)
            cond = self.expr(BOOL, cc, d - 1)
            c.lines.append(f"{c.indent}if {cond} {{")
            body = self.body_ctx(c)
            c.lines.append(f"{body.indent}{name} = {self.expr(t, body, d - 1)}")
            if self.chance(0.5):
                c.lines.append(f"{c.indent}}} else {{")
                body = self.body_ctx(c)
                c.lines.append(f"{body.indent}{name} += {self.expr(t, body, d - 1)}")
            c.lines.append(f"{c.indent}}}")
        elif r == "loop":
            self.loop_value(c, d)
        elif r == "defer" and not c.arm:
            c.lines.append(f"{c.indent}defer print({quote('deferred ' + self.fresh('d'))})")
        elif r == "print" and not c.arm:
            c.lines.append(f"{c.indent}print(\"  {self.fresh('t')} {{{self.interp_value(self.printable_type(1), c, d - 1)}}}\")")
        elif r == "nested":
            name = self.fresh("g")
            pt, rt = self.pick([INT, STR]), self.pick([INT, STR])
            a = self.fresh("a")
            scope = Scope(c.scope, barrier=True)
            scope.names[a] = (pt, False)
            inner = Ctx(scope, Lines(self.typed), c.indent + "    ", False)
            value = self.expr(rt, inner, d - 1)
            c.lines.append(f"{c.indent}function {name}({a}: {self.ty(pt)}) -> {self.ty(rt)} {{")
            c.lines.extend(inner.lines)
            c.lines.append(f"{c.indent}    {value}")
            c.lines.append(f"{c.indent}}}")
            c.scope.names[name] = (Fn([pt], rt), False)
        elif r == "destructure":
            names = sorted(self.rng.sample(["sa", "sb", "sc"], 2))
            t = ("srec", tuple((n, self.pick([INT, STR])) for n in names))
            value = self.expr(t, cc, d - 1)
            locals_ = [self.fresh() for _ in names]
            c.lines.append(f"{c.indent}let {{ {', '.join(f'{n}: {l}' for n, l in zip(names, locals_))} }} = {value}")
            for (n, ft), l in zip(t[1], locals_):
                c.scope.names[l] = (ft, False)
        elif r == "matchstmt":
            name = self.fresh()
            got = self.match_expr(INT, c, d)
            if got:
                c.lines.append(f"{c.indent}let {name} = {got}")
                c.scope.names[name] = (INT, False)
        elif r == "concurrent" and not c.arm:
            self.concurrent(self.pick([INT, STR]), c, d)
        elif r == "return" and c.ret is not None and not c.arm:
            # An early return, past the defers already registered.
            cond = self.expr(BOOL, cc, d - 1)
            c.lines.append(f"{c.indent}if {cond} {{")
            body = self.body_ctx(c)
            value = self.expr(c.ret, body, d - 1)
            c.lines.append(f"{body.indent}return {value}")
            c.lines.append(f"{c.indent}}}")
        elif r == "closures":
            self.closures_over_loop(c, d)
        elif r == "loops":
            self.nested_loops(c, d)
        elif r == "deferloop" and not c.arm:
            x = self.fresh("x")
            src = self.expr(Arr(INT), cc, d - 1)
            c.lines.append(f"{c.indent}for {x} in {src} {{")
            c.lines.append(f"{c.indent}    defer print(\"  deferred {{{x}}}\")")
            if self.chance(0.5):
                c.lines.append(f"{c.indent}    if {x} > {self.int_lit()} {{ break }}")
            c.lines.append(f"{c.indent}    print(\"  body {{{x}}}\")")
            c.lines.append(f"{c.indent}}}")

    def closures_over_loop(self, c, d):
        """Closures made in a comprehension and in a loop, each keeping the
        loop variable of its turn, called afterwards."""
        fs, acc, i, k, f = self.fresh(), self.fresh(), self.fresh("i"), self.fresh("k"), self.fresh("f")
        base = self.expr(INT, c.child(inline=True), d - 1)
        n = self.rng.randint(0, 4)
        if self.chance(0.5):
            c.lines.append(f"{c.indent}let {fs}: Array<(int) -> int> = [for {i} in 0..<{n} => ({k}: int) => {k} * {i} + {base}]")
        else:
            c.lines.append(f"{c.indent}let mut {fs}: Array<(int) -> int> = []")
            c.lines.append(f"{c.indent}for {i} in 0..<{n} {{")
            c.lines.append(f"{c.indent}    let {self.fresh('w')} = {i} * 2")
            c.lines.append(f"{c.indent}    {fs}.push(({k}: int) => {k} - {i})")
            c.lines.append(f"{c.indent}}}")
        c.lines.append(f"{c.indent}let mut {acc} = 0")
        c.lines.append(f"{c.indent}for {f} in {fs} {{ {acc} = {acc} * 7 + {f}({self.int_lit()}) }}")
        c.scope.names[acc] = (INT, True)

    def nested_loops(self, c, d):
        """Two labelled loops: `break` and `continue` to the outer one from
        inside the inner one, bounded by counters."""
        outer, inner = self.fresh("L"), self.fresh("L")
        n, m, acc, result = self.fresh(), self.fresh(), self.fresh(), self.fresh()
        i = c.indent
        c.lines.append(f"{i}let mut {n} = 0")
        c.lines.append(f"{i}let mut {acc} = {self.int_lit()}")
        c.lines.append(f"{i}let {result} = loop '{outer} {{")
        c.lines.append(f"{i}    {n} += 1")
        c.lines.append(f"{i}    let mut {m} = 0")
        c.lines.append(f"{i}    loop '{inner} {{")
        c.lines.append(f"{i}        {m} += 1")
        c.lines.append(f"{i}        if {m} > {self.rng.randint(1, 4)} {{ break '{inner} }}")
        c.lines.append(f"{i}        if ({n} + {m}) % {self.pick([2, 3])} == 0 {{ continue '{inner} }}")
        c.lines.append(f"{i}        if {n} > {self.rng.randint(1, 5)} {{ break '{outer} {acc} }}")
        c.lines.append(f"{i}        if {m} == {self.rng.randint(1, 3)} {{ continue '{outer} }}")
        c.lines.append(f"{i}        {acc} = {acc} * 2 + {m}")
        c.lines.append(f"{i}    }}")
        c.lines.append(f"{i}    {acc} += 1")
        c.lines.append(f"{i}}}")
        c.scope.names[result] = (INT, False)

    def for_sum(self, c, d):
        """A `for` that folds a collection into a new binding, perhaps
        leaving early; gives the binding's name."""
        acc = self.fresh()
        x = self.fresh("x")
        et = self.pick([INT, STR])
        cc = c.child(inline=True)
        c.lines.append(f"{c.indent}let mut {acc} = {self.int_lit()}")
        if et == INT and self.chance(0.4):
            lo, hi = self.rng.randint(-3, 3), self.rng.randint(-2, 8)
            step = self.pick(["", "", f" by {self.pick([2, 3])}", f" by -{self.pick([1, 2])}"])
            if "-" in step:
                lo, hi = hi, lo
            src = f"{lo}{self.pick(['..', '..<'])}{hi}{step}"
        else:
            src = self.expr(Arr(et), cc, d - 1)
        c.lines.append(f"{c.indent}for {x} in {src} {{")
        body = self.body_ctx(c, in_loop=True)
        body.scope.names[x] = (et, False)
        if self.chance(0.3):
            c.lines.append(f"{body.indent}if {self.expr(BOOL, body, 1)} {{ {self.pick(['continue', 'break'])} }}")
        value = x if et == INT else f"{x}.byteLength()"
        c.lines.append(f"{c.indent}    {acc} += {value} {self.pick(['+', '-', '*'])} {self.int_lit()}")
        c.lines.append(f"{c.indent}}}")
        c.scope.names[acc] = (INT, True)
        return acc

    def loop_value(self, c, d):
        """A labelled `loop` around a `for`, left by `break 'label value`
        and restarted by `continue 'label`, bounded by a counter."""
        label = self.fresh("L")
        cnt, acc, x = self.fresh(), self.fresh(), self.fresh("x")
        cc = c.child(inline=True)
        result = self.fresh()
        xs = self.expr(Arr(INT), cc, d - 1)
        i = c.indent
        c.lines.append(f"{i}let mut {cnt} = 0")
        c.lines.append(f"{i}let mut {acc} = {self.int_lit()}")
        c.lines.append(f"{i}let {result} = loop '{label} {{")
        c.lines.append(f"{i}    {cnt} += 1")
        c.lines.append(f"{i}    if {cnt} > {self.rng.randint(1, 4)} {{ break '{label} {acc} }}")
        c.lines.append(f"{i}    for {x} in {xs} {{")
        c.lines.append(f"{i}        if {x} {self.pick(['>', '<', '=='])} {self.int_lit()} {{ continue '{label} }}")
        c.lines.append(f"{i}        {acc} += {x}")
        c.lines.append(f"{i}        if {acc} {self.pick(['>', '<'])} {self.int_lit()} {{ break '{label} {acc} * 2 }}")
        c.lines.append(f"{i}    }}")
        c.lines.append(f"{i}}}")
        c.scope.names[result] = (INT, False)
        return result

    def concurrent(self, t, c, d):
        """`concurrent` arms of type `t` (none prints: the order of their
        prints is not fixed), perhaps with a timeout that never expires."""
        name = self.fresh("c")
        arms = [self.fresh("arm") for _ in range(self.rng.randint(1, 3))]
        i = c.indent
        actx = Ctx(Scope(c.scope, barrier=True), None, i + "    ", True, arm=True)
        head = "concurrent {" if self.chance(0.7) else "concurrent(timeout: 60000ms) {"
        c.lines.append(f"{i}let {name} = {head}")
        for a in arms:
            c.lines.append(f"{i}    {a}: {self.expr(t, actx, d - 1)}")
        if "timeout" in head:
            c.lines.append(f"{i}}} else {{")
            c.lines.append(f"{i}    {{ " + ", ".join(f"{a}: {self.expr(t, actx, 0)}" for a in arms) + " }")
        c.lines.append(f"{i}}}")
        return f"{name}.{self.pick(arms)}"

    # ----- JSON -----
    def is_json(self, t):
        if t in (INT, STR, BOOL):
            return True
        if t[0] in ("Array", "Option", "Map"):
            return self.is_json(t[1])
        if t[0] == "rec":
            return self.record(t[1]).json
        if t[0] == "enum":
            return self.enum(t[1]).json
        return False

    def decodable(self, t):
        """A JSON type to decode into: a record decoded by the Python
        bundle has no methods (docs/python.md), so none with an impl."""
        if not self.is_json(t):
            return False
        return not any(self.record_table[n].methods for n in re.findall(r"\bR\d+\b", render(t)))

    def json_type(self):
        for _ in range(4):
            t = self.base_type(2, json=True)
            if self.is_json(t):
                return t
        return None

    def json_text(self, t, depth=0):
        """A JSON text for type `t`: mostly a value of it (record fields with
        defaults sometimes left out), now and then one that does not fit."""
        import json as pyjson
        if self.chance(0.05):
            return self.pick(["[1", "{\"x\": }", "null", "\"s\"", "1e400", "true", "{}"])
        return pyjson.dumps(self.json_value(t, depth), ensure_ascii=False)

    def json_value(self, t, depth):
        if t == INT:
            return self.pick([0, 1, -5, 42, 9223372036854775807, 12])
        if t == STR:
            return self.pick(STRINGS)
        if t == BOOL:
            return self.chance(0.5)
        if t[0] == "Array":
            return [self.json_value(t[1], depth + 1) for _ in range(self.rng.randint(0, 2))]
        if t[0] == "Option":
            return None if self.chance(0.4) else self.json_value(t[1], depth + 1)
        if t[0] == "Map":
            return {k: self.json_value(t[1], depth + 1) for k in self.rng.sample(["a", "b", "c"], self.rng.randint(0, 2))}
        if t[0] == "rec":
            rec = self.record(t[1])
            out = {}
            for f, ft, default in rec.fields:
                if default is not None and self.chance(0.5):
                    continue
                if self.chance(0.03):
                    continue  # a required field missing
                out[f] = self.json_value(ft, depth + 1)
            return out
        if t[0] == "enum":
            e = self.enum(t[1])
            vname, payload = self.pick(e.variants)
            return {"tag": vname, "values": [self.json_value(p, depth + 1) for p in payload]}
        return None

    # ----- declarations -----
    def declarations(self):
        items = []
        # Constants first: record defaults may read them.
        self.consts = {"BASE": str(self.rng.randint(1, 9))}
        items.append(Item("BASE", f"const BASE = {self.consts['BASE']}", ["BASE"], []))
        if self.chance(0.5):
            items.append(Item("LIMIT", "const LIMIT = BASE * 3", ["LIMIT"], ["BASE"]))
            self.consts["LIMIT"] = ""
        for k in range(self.rng.randint(1, 3)):
            items.append(self.declare_enum(k))
        for k in range(self.rng.randint(0, 2)):
            name = f"N{k}"
            base = self.pick([INT, STR])
            self.newtypes[name] = base
            items.append(Item(name, f"newtype {name} = {render(base)}", [name], []))
        if self.chance(0.7):
            self.box = "Box"
            items.append(Item("Box", "record Box<T> { value: T, label: string = \"box\" }", ["Box"], []))
        if self.chance(0.5):
            self.maybe = "Maybe"
            items.append(Item("Maybe", "enum Maybe<T> { Nothing, Just(T) }", ["Maybe"], []))
        for k in range(self.rng.randint(1, 3)):
            items.append(self.declare_record(k))
        items += self.library()
        if self.chance(0.7):
            items.append(self.declare_protocol())
        for k in range(self.rng.randint(1, 4)):
            items.append(self.declare_helper(k))
        return items

    def declare_enum(self, k):
        name = f"E{k}"
        json = self.chance(0.5)
        variants = []
        names = self.rng.sample(["Stop", "Go", "Wait", "Red", "Blue", "Pair", "Node", "Empty"], self.rng.randint(2, 4))
        for v in names:
            if self.chance(0.45):
                variants.append((v, ()))
            else:
                payload = []
                for _ in range(self.rng.randint(1, 2)):
                    payload.append(self.pick([INT, STR] + ([("enum", e.name) for e in self.enums if e.json or not json])))
                variants.append((v, tuple(payload)))
        if all(p for _, p in variants):
            variants[0] = (variants[0][0], ())
        e = Enum(name, variants, json)
        self.enums.append(e)
        uses = {p[1] for _, ps in variants for p in ps if p[0] == "enum"}
        body = ", ".join(v if not p else f"{v}({', '.join(render(x) for x in p)})" for v, p in variants)
        derive = " derives JSON" if json else ""
        return Item(name, f"enum {name}{derive} {{ {body} }}", [name], uses)

    def declare_record(self, k):
        name = f"R{k}"
        json = self.chance(0.6)
        fields = []
        self.uses = set()
        pool = list(WORDS)
        for _ in range(self.rng.randint(1, 4)):
            fname = pool.pop(self.rng.randrange(len(pool)))
            if self.chance(0.08):
                fname = self.pick([m for m in METHOD_NAMES if m not in [f for f, _, _ in fields]])
            ft = self.base_type(1, json=json, allow_fn=not json)
            if ft[0] in ("box", "maybe", "srec", "Result", "Set"):
                ft = INT
            fields.append((fname, ft, None))
        # Defaults: constants, literals, variants, collections.
        with_defaults = []
        for fname, ft, _ in fields:
            default = self.default_for(ft) if self.chance(0.5) else None
            with_defaults.append((fname, ft, default))
        rec = Record(name, with_defaults, json)
        self.records.append(rec)
        self.record_table[name] = rec
        text = f"record {name}{' derives JSON' if json else ''} {{ " + ", ".join(
            f"{f}: {self.ty(ft)}" + (f" = {dv}" if dv is not None else "") for f, ft, dv in with_defaults) + " }"
        # Methods, in an impl beside the record.
        methods = []
        for m in range(self.rng.randint(0, 2)):
            ret = self.pick([INT, STR, BOOL, ("rec", name)])
            params = [self.pick([INT, STR])] if self.chance(0.5) else []
            mname = f"m{k}{m}"
            scope = Scope()
            scope.names["self"] = (("rec", name), False)
            self.typed.add("self")
            pnames = []
            for p in params:
                pn = self.fresh("a")
                scope.names[pn] = (p, False)
                self.typed.add(pn)
                pnames.append(f"{pn}: {render(p)}")
            c = Ctx(scope, Lines(self.typed), "        ", ret=ret)
            value = self.expr(ret, c, 2)
            body = "".join(l + "\n" for l in c.lines)
            methods.append(f"    function {mname}(self{''.join(', ' + p for p in pnames)}) -> {render(ret)} {{\n"
                           f"{body}        {value}\n    }}")
            # Known to later bodies only: no method calls itself.
            rec.methods.append((mname, params, ret))
        if methods:
            text += f"\nimpl {name} {{\n" + "\n".join(methods) + "\n}"
        uses = self.uses - {name}
        return Item(name, text, [name], uses)

    def default_for(self, ft):
        # Defaults computed from constants, or interpolating one, are rarer:
        # the targets decline a few of them (docs/native.md, docs/python.md).
        computed = self.chance(0.15)
        if ft == INT:
            if computed:
                return self.pick(["BASE + 1"] + (["LIMIT"] if "LIMIT" in self.consts else []))
            return self.pick(["0", "3", "-1", "BASE"])
        if ft == STR:
            return "\"v{BASE}\"" if computed else self.pick(["\"\"", "\"dflt\"", "\"é\""])
        if ft == BOOL:
            return self.pick(["true", "false"])
        if ft[0] == "Array":
            return self.pick(["[]"] + (["[1, 2]"] if ft[1] == INT else []))
        if ft[0] == "Option":
            return self.pick(["None"] + (["Some(1)"] if ft[1] == INT else []))
        if ft[0] == "Map":
            return "Map.new()" if self.chance(0.3) else None
        if ft[0] == "enum":
            e = self.enum(ft[1])
            bare = [v for v, p in e.variants if not p]
            if not bare or not computed:
                return None
            self.use(e.name)
            return f"{e.name}.{bare[0]}"
        if ft[0] == "nt":
            self.use(ft[1])
            return f"{ft[1]}({'0' if self.newtypes[ft[1]] == INT else quote('n')})"
        if ft[0] == "fn" and ft[1] == (INT,) and ft[2] == INT:
            return "(k) => k + 1"
        return None

    def library(self):
        """The generic helpers every program may call, and `parseNum`."""
        lib = [
            ("gid", "function gid<T>(x: T) -> T { x }", []),
            ("applyTwice", "function applyTwice<T>(f: (T) -> T, x: T) -> T { f(f(x)) }", []),
            ("firstOr", "function firstOr<T>(xs: Array<T>, fallback: T) -> T { xs.get(0) ?? fallback }", []),
            ("pickOne", "function pickOne<T>(first: bool, a: T, b: T) -> T {\n    if first { a } else { b }\n}", []),
            ("fact", "function fact(n: int) -> int {\n    if n <= 1 { 1 } else { n * fact(n - 1) }\n}", []),
            ("depth", "function depth(n: int) -> int {\n    if n == 0 { 0 } else { 1 + depth(n - 1) }\n}", []),
            ("either", "function either(v: int | string) -> string {\n    match v {\n        case n: int => \"int {n}\"\n"
                       "        case s: string => \"string {s}\"\n    }\n}", []),
            ("parseNum", "function parseNum(text: string) -> Result<int, string> {\n"
                         "    let n: Option<int> = toInt(text)\n    n.okOr(\"not a number: {text}\")\n}", []),
        ]
        if self.box:
            lib.append(("boxOf", "function boxOf<T>(v: T) -> Box<T> { Box { value: v } }", ["Box"]))
            lib.append(("unbox", "function unbox<T>(b: Box<T>) -> T { b.value }", ["Box"]))
        if self.maybe:
            lib.append(("justOf", "function justOf<T>(v: T) -> Maybe<T> { Maybe.Just(v) }", ["Maybe"]))
        return [Item(n, text, [n], uses) for n, text, uses in lib]

    def declare_protocol(self):
        name = "Describe"
        types = []
        impls = []
        self.uses = set()
        for t in [("rec", r.name) for r in self.records] + [("enum", e.name) for e in self.enums]:
            if self.chance(0.5) or not types:
                types.append(t)
                scope = Scope()
                scope.names["value"] = (t, False)
                self.typed.add("value")
                c = Ctx(scope, Lines(self.typed), "        ", ret=STR)
                value = self.expr(STR, c, 2)
                body = "".join(l + "\n" for l in c.lines)
                impls.append(f"impl {name}<{self.ty(t)}> {{\n    function show(value: {render(t)}) -> string {{\n{body}"
                             f"        {value}\n    }}\n}}")
        self.protocols.append((name, "show", types))
        text = (f"protocol {name} {{\n    function show(value: Self) -> string\n}}\n" + "\n".join(impls) +
                f"\nfunction describe{name}<T: {name}>(v: T) -> string {{ \"<\" + {name}.show(v) + \">\" }}")
        return Item(name, text, [name, f"describe{name}"], self.uses)

    def declare_helper(self, k):
        name = f"h{k}"
        self.uses = set()
        ret = self.printable_type(1) if self.chance(0.7) else self.pick([INT, STR])
        if self.chance(0.2):
            ret = Res(self.pick([INT, STR]))
        params = []
        scope = Scope()
        for i in range(self.rng.randint(0, 3)):
            pt = self.pick([INT, STR, BOOL, Arr(INT), Opt(STR)])
            pn = f"a{i}"
            default = None
            if params and params[-1][2] is not None or self.chance(0.3):
                default = {INT: "BASE", STR: "\"d\"", BOOL: "false", Arr(INT): None, Opt(STR): "None"}[pt]
                if default == "BASE":
                    self.use("BASE")
            params.append((pn, pt, default))
            scope.names[pn] = (pt, False)
            self.typed.add(pn)
        c = Ctx(scope, Lines(self.typed), "    ", ret=ret)
        for _ in range(self.rng.randint(0, 2)):
            self.statement(c, 2)
        if ret[0] == "Result" and self.chance(0.5):
            v = self.fresh()
            c.lines.append(f"    let {v} = {self.expr(Res(INT), c.child(inline=True), 2)}?")
            c.scope.names[v] = (INT, False)
        value = self.expr(ret, c, 3)
        self.helpers.append((name, params, ret))
        head = ", ".join(f"{pn}: {render(pt)}" + (f" = {dv}" if dv else "") for pn, pt, dv in params)
        for _, pt, _ in params:
            self.uses_type(pt)
        self.uses_type(ret)
        text = f"function {name}({head}) -> {render(ret)} {{\n" + "".join(l + "\n" for l in c.lines) + f"    {value}\n}}"
        return Item(name, text, [name], self.uses - {name})

    def function(self, k, edge=False):
        name = f"f{k}"
        self.uses = set()
        ret = self.printable_type(2)
        if self.chance(0.25):
            ret = Res(self.printable_type(1))
        scope = Scope()
        c = Ctx(scope, Lines(self.typed), "    ", ret=ret)
        if edge:
            self.edge_body(c)
            ret = c.ret
        else:
            for _ in range(self.rng.randint(1, 5)):
                self.statement(c, 3)
            if ret[0] == "Result":
                for _ in range(self.rng.randint(0, 2)):
                    v = self.fresh()
                    c.lines.append(f"    let {v} = {self.expr(Res(self.pick([INT, STR])), c.child(inline=True), 2)}?")
            value = self.expr(ret, c, 3)
            if ret[0] == "Result" and self.chance(0.3):
                value = f"Ok({self.expr(ret[1], c.child(inline=True), 2)})"
            c.lines.append(f"    {value}")
        text = f"function {name}() -> {self.ty(ret)} {{\n" + "".join(l + "\n" for l in c.lines) + "}"
        return Item(name, text, [name], self.uses - {name})

    def edge_body(self, c: Ctx):
        """Integer edges and the places where a builtin faults: the value
        the function gives, or the fault that stops the program."""
        lines = c.lines
        big = self.fresh()
        lines.append(f"    let {big}: int = {self.pick(EDGE_INTS)}")
        c.scope.names[big] = (INT, False)
        shapes = [
            f"{big} + {self.int_lit(edge=True)}", f"{big} - {self.int_lit(edge=True)}", f"{big} * {self.int_lit(edge=True)}",
            f"{big} / {self.pick(['-1', '0', '2', '(0 - 1)'])}", f"{big} % {self.pick(['-1', '0', '3'])}",
            f"-{big}", f"{big} * {big}", f"(0 - {big}) - 1",
            f"[1, 2, 3][{self.pick(['3', '-1', '2', '0'])}]",
            f"{self.pick(['9223372036854775807', '0'])} + {self.int_lit(edge=True)}",
            f"{quote(self.pick(STRINGS))}.slice({self.int_lit(edge=True)}, {self.int_lit(edge=True)}).byteLength()",
            f"(toInt({quote(self.pick(['9223372036854775807', '9223372036854775808', '-9223372036854775808', ' 12 ', '+5', '1_0', '']))}) ?? -1)",
            # Calls nested up to the limit and past it.
            f"{self.use('depth')}({self.pick(['997', '998', '999', '1000', '-1', '200'])})",
            f"{self.use('fact')}({self.pick(['20', '21', '25'])})",
        ]
        steps = self.rng.randint(1, 3)
        acc = self.fresh()
        lines.append(f"    let mut {acc}: int = 0")
        for _ in range(steps):
            lines.append(f"    {acc} = {self.pick(shapes)}")
        if self.chance(0.3):
            v = self.fresh()
            lines.append(f"    let mut {v}: Array<int> = [1, 2]")
            lines.append(f"    {v}.insert({self.pick(['2', '3', '-1', '0'])}, {acc})")
            lines.append(f"    \"{{{v}}}\"")
            c.ret = STR
        else:
            lines.append(f"    {acc}")
            c.ret = INT

    def program(self) -> Program:
        items = self.declarations()
        names = []
        for k in range(self.n_functions):
            items.append(self.function(k, edge=(k == self.n_functions - 1 and self.chance(0.6))))
            names.append(f"f{k}")
        # What each item uses, read again from its text: a name the
        # generator forgot to mark is still found.
        defined = {n: i.name for i in items for n in i.defines}
        for item in items:
            for word in set(re.findall(r"\b[A-Za-z_]\w*\b", item.text)):
                if word in defined and defined[word] != item.name:
                    item.uses.add(word)
        return Program(self.seed, items, names)


def generate(seed: int, functions: int = 12) -> Program:
    return Generator(seed, functions).program()


if __name__ == "__main__":
    import sys
    print(generate(int(sys.argv[1]) if len(sys.argv) > 1 else 1).text())
