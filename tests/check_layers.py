#!/usr/bin/env python3
"""The libraries under src/ against their CMake dependency lists.

Every library is one directory of src/ declared with `quarn_library(name ...
DEPS ...)`. A library may include the headers of the libraries its list
reaches (directly or through theirs), the lists form no cycle, src/CMakeLists
adds each library after every one it depends on, and no list names a library
that nothing the library includes leads to. Only the command layer's own
unit tests include the command layer.

Exit status 0 when all holds; otherwise each fault on one line and 1.
"""

import argparse
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
LIBRARY = re.compile(r"quarn_library\(\s*(\w+)(.*?)\)", re.S)
EMBED = re.compile(r"quarn_embed\(\s*(\w+)")
SUBDIR = re.compile(r"^add_subdirectory\((\w+)\)", re.M)
SOURCE_EXTENSIONS = (".cpp", ".h", ".def")

# Libraries outside src/ that src/ links, by the folder their headers are
# included from.
OUTSIDE = {"corpus-extract": "corpus_extract"}


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def libraries(root):
    """Per src/ folder: its target name and its DEPS; per embedded header its
    target."""
    folders, deps, embedded = {}, {}, {}
    src = os.path.join(root, "src")
    for folder in sorted(os.listdir(src)):
        cmake = os.path.join(src, folder, "CMakeLists.txt")
        if not os.path.isfile(cmake):
            continue
        text = read(cmake)
        for m in LIBRARY.finditer(text):
            name, rest = m.group(1), m.group(2)
            folders[folder] = name
            words = rest.split()
            listed = words[words.index("DEPS") + 1:] if "DEPS" in words else []
            deps[name] = [w for w in listed if "::" not in w]
        for m in EMBED.finditer(text):
            embedded[m.group(1) + "_embedded.h"] = m.group(1)
    for name in OUTSIDE.values():
        deps.setdefault(name, [])
    return folders, deps, embedded


def included_library(include, folders, embedded):
    if include in embedded:
        return embedded[include]
    head = include.split("/", 1)[0]
    if "/" in include and head in folders:
        return folders[head]
    if "/" in include and head in OUTSIDE:
        return OUTSIDE[head]
    return None


def includes_of(folder_path, folders, embedded):
    """Library -> files of `folder_path` that include it."""
    found = {}
    for dirpath, _, files in os.walk(folder_path):
        for name in sorted(files):
            if not name.endswith(SOURCE_EXTENSIONS):
                continue
            path = os.path.join(dirpath, name)
            for include in INCLUDE.findall(read(path)):
                lib = included_library(include, folders, embedded)
                if lib:
                    found.setdefault(lib, []).append(path)
    return found


def closure(start, deps):
    seen, stack = set(), list(start)
    while stack:
        lib = stack.pop()
        if lib in seen:
            continue
        seen.add(lib)
        stack.extend(deps.get(lib, []))
    return seen


def cycle(deps):
    """One dependency cycle as a list of names, or None."""
    state, path = {}, []

    def visit(lib):
        # Depth bounded by the number of libraries.
        state[lib] = "open"
        path.append(lib)
        for dep in deps.get(lib, []):
            if state.get(dep) == "open":
                return path[path.index(dep):] + [dep]
            if dep not in state:
                found = visit(dep)
                if found:
                    return found
        path.pop()
        state[lib] = "done"
        return None

    for lib in sorted(deps):
        if lib not in state:
            found = visit(lib)
            if found:
                return found
    return None


def check(root):
    faults = []
    folders, deps, embedded = libraries(root)
    rel = lambda p: os.path.relpath(p, root)

    found = cycle(deps)
    if found:
        faults.append("dependency cycle: " + " -> ".join(found))

    order = SUBDIR.findall(read(os.path.join(root, "src", "CMakeLists.txt")))
    position = {folders[f]: i for i, f in enumerate(order) if f in folders}
    for lib, listed in sorted(deps.items()):
        for dep in listed:
            if lib in position and dep in position and position[dep] > position[lib]:
                faults.append(f"src/CMakeLists.txt adds {lib} before {dep}, which it depends on")

    for folder, lib in sorted(folders.items()):
        reach = closure(deps[lib], deps)
        used = includes_of(os.path.join(root, "src", folder), folders, embedded)
        for other, paths in sorted(used.items()):
            if other != lib and other not in reach:
                faults.append(f"{rel(paths[0])} includes {other}, which the dependencies of {lib} do not reach")
        # A listed library is used when something included leads to it.
        leads_to = closure([u for u in used if u != lib], deps)
        for dep in deps[lib]:
            if dep not in leads_to:
                faults.append(f"{lib} lists {dep}, which nothing it includes leads to")

    # Only the command layer's own tests include the command layer.
    top = folders.get("quarn_cli")
    unit = os.path.join(root, "tests", "unit")
    for folder in sorted(os.listdir(unit)):
        if folder == "quarn_cli" or not os.path.isdir(os.path.join(unit, folder)):
            continue
        paths = includes_of(os.path.join(unit, folder), folders, embedded).get(top, [])
        if paths:
            faults.append(f"{rel(paths[0])} includes the command layer {top}")
    return faults


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    args = parser.parse_args()
    faults = check(os.path.abspath(args.root))
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
