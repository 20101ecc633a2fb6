"""The repository's multi-module Quarn programs and packages, as trees of
files the sweeps can write to a scratch directory: the directories of the
corpus, the examples and the tests that hold modules importing one another,
every package there, and every case of tests/cases/*.case whose input files
are two or more modules of which one imports another.

    for unit in discover():
        unit.write(tmp)
        layout = Layout(tmp)
"""
import argparse
import os
import sys

from quarn_source import import_statements, lex, qrn_files, read

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.dirname(HERE))
import run_cases  # noqa: E402


class Unit:
    def __init__(self, label, files):
        self.label = label
        self.files = files  # relative path -> bytes

    def write(self, root):
        for rel, data in self.files.items():
            path = os.path.join(root, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)


def manifest_value(text, key):
    """The value of `key = "..."` in the `[package]` table of a manifest."""
    table = None
    for line in text.splitlines():
        line = line.strip()
        if line.startswith("["):
            table = line
        elif table == "[package]" and line.partition("=")[0].strip() == key:
            return line.partition("=")[2].strip().strip('"')
    return None


def path_dependencies(text):
    """The dependencies of a manifest that name a `path`, as name -> path."""
    out, table = {}, None
    for line in text.splitlines():
        line = line.strip()
        if line.startswith("["):
            table = line
        elif table == "[dependencies]" and "path" in line and "=" in line:
            name, _, value = line.partition("=")
            at = value.find("path")
            rest = value[at:].partition("=")[2].strip()
            if rest.startswith('"'):
                out[name.strip().strip('"')] = rest[1:rest.find('"', 1)]
    return out


class Layout:
    """What a tree of Quarn files holds: its packages, which package (or
    plain program) every file belongs to, and what every import names."""

    def __init__(self, root):
        self.root = root
        self.files = qrn_files(root)
        self.packages = {}  # package root (relative, "" for the tree) -> manifest text
        for base, dirs, names in os.walk(root):
            dirs[:] = sorted(d for d in dirs if d not in ("target", ".quarn"))
            if "quarn.toml" in names:
                with open(os.path.join(base, "quarn.toml"), encoding="utf-8", errors="replace") as f:
                    self.packages["" if base == root else os.path.relpath(base, root)] = f.read()
        self.tokens = {rel: lex(read(os.path.join(root, rel)).decode("utf-8", "replace")) for rel in self.files}
        self.imports = {rel: import_statements(toks) for rel, toks in self.tokens.items()}
        self.base = {rel: self._base(rel) for rel in self.files}
        # file -> [(Import, module file or None)]
        self.links = {rel: [(imp, self.resolve(rel, imp.dotted)) for imp in self.imports[rel]] for rel in self.files}

    def package_of(self, rel):
        """The root of the package that holds `rel`, or None."""
        best = None
        for p in self.packages:
            if p == "" or rel.startswith(p + "/"):
                if best is None or len(p) > len(best):
                    best = p
        return best

    def in_vendor(self, rel):
        return "vendor/" in "/" + rel

    def _found(self, base, dotted):
        path = os.path.normpath(os.path.join(base, *dotted.split("."))) + ".qrn"
        return path if path in self.tokens else None

    def _base(self, rel):
        """The directory (relative) the file's imports are read below: its
        package's root, or the nearest ancestor that finds the most of them."""
        package = self.package_of(rel)
        if package is not None:
            return package
        dotted = [i.dotted for i in self.imports[rel] if not i.dotted.startswith("std")]
        d = os.path.dirname(rel)
        base, best = d, sum(bool(self._found(d, p)) for p in dotted)
        while d and best < len(dotted):
            d = os.path.dirname(d)
            found = sum(bool(self._found(d, p)) for p in dotted)
            if found > best:
                base, best = d, found
        return base

    def resolve(self, rel, dotted):
        """The file (relative) an import of `dotted` in `rel` names, or None
        (the standard library, a registry dependency, a missing module)."""
        if dotted == "std" or dotted.startswith("std."):
            return None
        found = self._found(self.base[rel], dotted)
        if found:
            return found
        package = self.package_of(rel)
        if package is None:
            return None
        first, _, rest = dotted.partition(".")
        dep = path_dependencies(self.packages[package]).get(first)
        if dep is None:
            return None
        dep_root = os.path.normpath(os.path.join(package, dep))
        if dep_root not in self.packages:
            return None
        if not rest:
            entry = manifest_value(self.packages[dep_root], "entry") or "main.qrn"
            path = os.path.normpath(os.path.join(dep_root, entry))
            return path if path in self.tokens else None
        return self._found(dep_root, rest)

    def same_unit(self, a, b):
        """Whether files `a` and `b` are checked in one unit: the same package,
        or both outside any package."""
        return self.package_of(a) == self.package_of(b)

    def importers(self, module):
        """The files that import `module`, with their import statements of it."""
        out = []
        for rel in self.files:
            for imp, target in self.links[rel]:
                if target == module:
                    out.append((rel, imp))
        return out

    def modules(self):
        """The files another file imports, sorted."""
        return sorted({t for rel in self.files for _, t in self.links[rel] if t})


def _tree_units(top):
    """The units of a directory tree of the repository: every package, and
    every group of plain files that import one another."""
    out = []
    root = os.path.join(REPO, top)
    layout = Layout(root)
    packages = sorted(p for p in layout.packages if p)
    taken = set()
    for p in packages:
        if any(p.startswith(q + "/") for q in packages if q != p):
            continue  # a package inside another's tree comes with it
        files = {}
        for base, dirs, names in os.walk(os.path.join(root, p)):
            dirs[:] = sorted(d for d in dirs if d not in ("target", ".quarn"))
            for n in names:
                full = os.path.join(base, n)
                files[os.path.relpath(full, os.path.join(root, p))] = read(full)
        # Path dependencies outside the package come along, at their place.
        extra = {}
        for dep in path_dependencies(layout.packages[p]).values():
            dep_root = os.path.normpath(os.path.join(p, dep))
            if dep_root in layout.packages and not dep_root.startswith(p + "/"):
                for base, dirs, names in os.walk(os.path.join(root, dep_root)):
                    for n in names:
                        full = os.path.join(base, n)
                        extra[os.path.relpath(full, root)] = read(full)
        if extra:
            files = {os.path.join(p, rel): data for rel, data in files.items()}
            files.update(extra)
        taken.update(rel for rel in layout.files if rel.startswith(p + "/"))
        out.append(Unit(f"{top}/{p}", files))
    # Plain files: groups joined by their imports.
    group = {}

    def find(x):
        while group.setdefault(x, x) != x:
            group[x] = group[group[x]]
            x = group[x]
        return x

    plain = [rel for rel in layout.files if rel not in taken and layout.package_of(rel) is None]
    for rel in plain:
        for _, target in layout.links[rel]:
            if target and target in plain:
                group[find(rel)] = find(target)
    members = {}
    for rel in plain:
        if any(t for _, t in layout.links[rel]) or any(rel == t for r in plain for _, t in layout.links[r]):
            members.setdefault(find(rel), []).append(rel)
    for files in members.values():
        if len(files) < 2:
            continue
        base = os.path.commonpath([layout.base[f] for f in files] + [os.path.dirname(f) for f in files])
        out.append(Unit(f"{top}/{base or '.'}:{os.path.relpath(sorted(files)[0], base)}",
                        {os.path.relpath(f, base): read(os.path.join(root, f)) for f in files}))
    return out


def _case_units(path):
    out = []
    for case in run_cases.parse(path):
        if case.links or case.fifos:
            continue
        files = {}
        for rel, text in case.files:
            if isinstance(text, bytes):
                files[rel] = text
            else:
                if "{{cwd}}" in text:
                    break
                files[rel] = run_cases.repeat(run_cases.expand(text)).encode("utf-8")
        else:
            qrn = [rel for rel in files if rel.endswith(".qrn")]
            if len(qrn) < 2:
                continue
            # Two modules of which one imports another.
            names = {os.path.splitext(rel)[0].replace("/", ".") for rel in qrn}
            stems = {os.path.splitext(os.path.basename(rel))[0] for rel in qrn}
            linked = False
            for rel in qrn:
                for imp in import_statements(lex(files[rel].decode("utf-8", "replace"))):
                    tail = imp.dotted.split(".")[-1]
                    linked = linked or imp.dotted in names or tail in stems
            if linked:
                out.append(Unit(f"{os.path.relpath(path, REPO)}: {case.name}", files))
    return out


def discover():
    """Every unit, in a fixed order."""
    units = []
    for top in ("corpus", "examples", "tests/cases/package"):
        units.extend(_tree_units(top))
    cases = os.path.join(REPO, "tests", "cases")
    for name in sorted(os.listdir(cases)):
        if name.endswith(".case"):
            units.extend(_case_units(os.path.join(cases, name)))
    return units


def sweep_setup(tool, sample):
    """A sweep's command line and the units it reads: every unit, the
    `--sample` ones or those `--only` names. None when a sample unit is gone
    (said on stdout)."""
    ap = argparse.ArgumentParser()
    ap.add_argument("--quarn", required=True)
    ap.add_argument("--sample", action="store_true")
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--verbose", action="store_true")
    ap.add_argument("--only", help="units whose label contains this text")
    args = ap.parse_args()
    args.quarn = os.path.abspath(args.quarn)
    found = discover()
    if args.sample:
        found = [u for u in found if u.label in sample]
        missing = set(sample) - {u.label for u in found}
        if missing:
            print(f"{tool}: the sample's units are gone: {sorted(missing)}")
            return None
    if args.only:
        found = [u for u in found if args.only in u.label]
    return args, found
