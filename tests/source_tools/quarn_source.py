"""Quarn source read the way the sweeps need it, without the toolchain: the
identifier tokens of a file (with byte offsets, strings' interpolations
included, comments and text skipped), its import statements, and the names
its top level declares.

    toks = lex(text)                  # text: str
    imports = import_statements(toks)
    decls = declarations(toks)
"""
import os
from dataclasses import dataclass, field

KEYWORDS = {"let", "mut", "const", "type", "function", "return", "if", "else", "match", "case", "for", "in", "by",
            "while", "break", "continue", "defer", "concurrent", "true", "false", "null"}
# The words that begin a declaration the sweeps look for.
DECLARING = {"function", "record", "enum", "newtype", "type", "const", "let", "protocol"}


@dataclass
class Tok:
    kind: str  # "id", "p" (punctuation, one character), "nl" (line end outside literals)
    text: str
    lo: int  # byte offsets
    hi: int
    depth: int = 0  # brace depth of code before it, literals' interpolations excluded


def _is_start(c):
    return c == "_" or c.isalpha()


def _is_continue(c):
    return c == "_" or c.isalnum()


def lex(text):
    """The tokens of `text`: identifiers (with their byte spans), code
    punctuation and line ends. Identifiers inside string interpolations
    count; the text runs of literals, comments, numbers and labels do not."""
    out = []
    byte = [0] * (len(text) + 1)
    for i, c in enumerate(text):
        byte[i + 1] = byte[i] + len(c.encode("utf-8"))
    n = len(text)
    # One entry per nesting: ("code", braces open in it) or ("str", multiline).
    modes = [["code", 0]]
    depth = 0  # braces of code at the outermost level, for the top-level reading
    i = 0
    while i < n:
        mode = modes[-1]
        c = text[i]
        if mode[0] == "str":
            multiline = mode[1]
            if c == "\\":
                i += 2
            elif c == "{":
                modes.append(["code", 0])
                i += 1
            elif multiline and text.startswith('"""', i):
                modes.pop()
                i += 3
            elif not multiline and c == '"':
                modes.pop()
                i += 1
            elif not multiline and c == "\n":
                modes.pop()  # an unterminated literal ends at the line
            else:
                i += 1
            continue
        if c in " \t\r":
            i += 1
        elif c == "\n":
            if len(modes) == 1:
                out.append(Tok("nl", "\n", byte[i], byte[i + 1], depth))
            i += 1
        elif text.startswith("//", i):
            j = text.find("\n", i)
            i = n if j < 0 else j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            i = n if j < 0 else j + 2
        elif c == '"':
            if text.startswith('"""', i):
                modes.append(["str", True])
                i += 3
            else:
                modes.append(["str", False])
                i += 1
        elif c == "'":
            i += 1
            while i < n and _is_continue(text[i]):
                i += 1
        elif c.isdigit():
            while i < n and (_is_continue(text[i]) or (text[i] == "." and i + 1 < n and text[i + 1].isdigit())):
                i += 1
        elif _is_start(c):
            j = i + 1
            while j < n and _is_continue(text[j]):
                j += 1
            word = text[i:j]
            if j < n and text[j] == '"':
                i = j  # a template's tag: the literal follows
            else:
                out.append(Tok("id", word, byte[i], byte[j], depth if len(modes) == 1 else -1))
                i = j
        else:
            if c == "{":
                if len(modes) == 1:
                    depth += 1
                else:
                    mode[1] += 1
            elif c == "}":
                if len(modes) > 1:
                    if mode[1] == 0:
                        modes.pop()  # the interpolation ends
                        i += 1
                        continue
                    mode[1] -= 1
                else:
                    depth = max(0, depth - 1)
            out.append(Tok("p", c, byte[i], byte[i + 1], depth if len(modes) == 1 else -1))
            i += 1
    return out


@dataclass
class Spec:
    name: Tok
    alias: Tok = None

    @property
    def local(self):
        return (self.alias or self.name).text


@dataclass
class Import:
    path: list  # the path's identifier tokens
    alias: Tok = None  # of a namespace import
    specs: list = None  # of a selected import; None for a namespace import
    lo: int = 0
    hi: int = 0  # the statement's byte span

    @property
    def dotted(self):
        return ".".join(t.text for t in self.path)

    @property
    def namespace(self):
        """The name a namespace import binds."""
        return (self.alias or self.path[-1]).text if self.specs is None else None


def _statement_start(toks, k):
    return k == 0 or toks[k - 1].kind == "nl"


def import_statements(toks):
    """The file's top-level import statements, in order."""
    out = []
    k = 0
    while k < len(toks):
        t = toks[k]
        if not (t.kind == "id" and t.text == "import" and t.depth == 0 and _statement_start(toks, k)):
            k += 1
            continue
        lo = t.lo
        k += 1
        path = []
        while k < len(toks) and toks[k].kind == "id":
            path.append(toks[k])
            k += 1
            if k < len(toks) and toks[k].kind == "p" and toks[k].text == ".":
                k += 1
            else:
                break
        imp = Import(path, lo=lo)
        if k + 1 < len(toks) and toks[k].kind == "id" and toks[k].text == "as" and toks[k + 1].kind == "id":
            imp.alias = toks[k + 1]
            k += 2
        if k < len(toks) and toks[k].kind == "p" and toks[k].text == "{":
            imp.specs = []
            k += 1
            while k < len(toks) and not (toks[k].kind == "p" and toks[k].text == "}"):
                if toks[k].kind == "id":
                    spec = Spec(toks[k])
                    if (k + 2 < len(toks) and toks[k + 1].kind == "id" and toks[k + 1].text == "as"
                            and toks[k + 2].kind == "id"):
                        spec.alias = toks[k + 2]
                        k += 2
                    imp.specs.append(spec)
                k += 1
        imp.hi = toks[min(k, len(toks) - 1)].hi
        if path:
            out.append(imp)
        k += 1
    return out


@dataclass
class Decl:
    kind: str  # function, record, enum, newtype, alias, const, let, protocol, field, variant, method
    name: Tok
    exported: bool
    owner: str = None  # of a member: the type's name
    members: list = field(default_factory=list)


def _closing(toks, k):
    """The index of the `}` that closes the `{` at toks[k]."""
    level = 0
    for j in range(k, len(toks)):
        if toks[j].kind != "p":
            continue
        if toks[j].text == "{":
            level += 1
        elif toks[j].text == "}":
            level -= 1
            if level == 0:
                return j
    return len(toks) - 1


def _next_brace(toks, k):
    while k < len(toks) and not (toks[k].kind == "p" and toks[k].text == "{"):
        if toks[k].kind == "nl" and toks[k].depth == 0 and k + 1 < len(toks) and toks[k + 1].kind == "nl":
            return None
        k += 1
    return k if k < len(toks) else None


def declarations(toks):
    """The declarations of the file's top level, with the members (fields,
    variants, methods) of records, enums, protocols and impls."""
    out = []
    impls = []
    for k, t in enumerate(toks):
        if t.kind != "id" or t.depth != 0 or not _statement_start(toks, k) and toks[k - 1].text != "export":
            continue
        exported = t.text == "export"
        word_at = k + 1 if exported else k
        if word_at + 1 >= len(toks):
            continue
        word = toks[word_at]
        if word.kind != "id":
            continue
        if word.text == "impl" and not exported:
            impls.append(word_at)
            continue
        name = toks[word_at + 1]
        if word.text == "let" and name.kind == "id" and name.text == "mut":
            name = toks[word_at + 2]
        if word.text not in DECLARING or name.kind != "id":
            continue
        kind = {"type": "alias"}.get(word.text, word.text)
        decl = Decl(kind, name, exported)
        out.append(decl)
        if kind in ("record", "enum", "protocol"):
            start = _next_brace(toks, word_at + 2)
            if start is None:
                continue
            end = _closing(toks, start)
            j = start + 1
            expect_member = True
            while j < end:
                u = toks[j]
                if u.kind == "p" and u.text in "{(<[":
                    j = _matching(toks, j)
                elif u.kind == "p" and u.text == ",":
                    expect_member = True
                elif u.kind == "nl":
                    expect_member = True
                elif u.kind == "id" and expect_member and u.depth == t.depth + 1:
                    if kind == "protocol":
                        if u.text == "function" and j + 1 < end:
                            decl.members.append(Decl("method", toks[j + 1], exported, name.text))
                    elif u.text not in ("derives",):
                        decl.members.append(Decl("field" if kind == "record" else "variant", u, exported, name.text))
                    expect_member = False
                else:
                    expect_member = False
                j += 1
    for at in impls:
        # `impl Type {` or `impl Protocol for Type {`
        start = _next_brace(toks, at + 1)
        if start is None:
            continue
        head = [u for u in toks[at + 1:start] if u.kind == "id"]
        owner = head[-1].text if head else None
        end = _closing(toks, start)
        for j in range(start + 1, end):
            u = toks[j]
            if u.kind == "id" and u.text == "function" and u.depth == 1 and j + 1 < end:
                exported = toks[j - 1].kind == "id" and toks[j - 1].text == "export"
                out.append(Decl("method", toks[j + 1], exported, owner))
    return out


def _matching(toks, k):
    pairs = {"{": "}", "(": ")", "[": "]", "<": ">"}
    want, level = pairs[toks[k].text], 0
    for j in range(k, len(toks)):
        u = toks[j]
        if u.kind != "p":
            continue
        if u.text == toks[k].text:
            level += 1
        elif u.text == want:
            level -= 1
            if level == 0:
                return j
        elif want == ">" and u.text in "{;=":
            return k  # a comparison, not a type's arguments
    return k


def exported_names(toks):
    """The names an importer may use: the exported declarations, the members
    of exported types, exported impl methods."""
    out = []
    for d in declarations(toks):
        if d.kind == "method":
            if d.exported:
                out.append(d)
            continue
        if not d.exported:
            continue
        out.append(d)
        out.extend(d.members)
    return out


def utf16_position(data, offset):
    """The LSP position of byte offset `offset` of `data` (bytes)."""
    before = data[:offset]
    line = before.count(b"\n")
    tail = before[before.rfind(b"\n") + 1:].decode("utf-8", "replace")
    return line, sum(2 if ord(c) > 0xFFFF else 1 for c in tail)


def byte_offset(data, line, character):
    """The byte offset of LSP position (line, character) of `data`."""
    at = 0
    for _ in range(line):
        nl = data.find(b"\n", at)
        if nl < 0:
            return len(data)
        at = nl + 1
    end = data.find(b"\n", at)
    text = data[at:len(data) if end < 0 else end].decode("utf-8", "replace")
    units = 0
    for c in text:
        if units >= character:
            break
        units += 2 if ord(c) > 0xFFFF else 1
        at += len(c.encode("utf-8"))
    return at


def read(path):
    with open(path, "rb") as f:
        return f.read()


def qrn_files(root):
    """The .qrn files below `root`, relative, sorted; vendor, target and
    .quarn directories left out."""
    out = []
    for base, dirs, names in os.walk(root):
        dirs[:] = sorted(d for d in dirs if d not in ("target", ".quarn"))
        out.extend(os.path.relpath(os.path.join(base, n), root) for n in names if n.endswith(".qrn"))
    return sorted(out)
