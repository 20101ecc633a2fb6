#!/usr/bin/env python3
"""docs/cli.md and the executable's command line cannot drift apart.

The command line is read from its sources: the command words, the flags
each admits and the forms of src/quarn_cli/commands.def, the flag names of
src/quarn_cli/command_line.cpp, the CommandFlag bits of commands.h, and the
commands and options of the usage text the executable carries
(src/quarn_cli/data/usage.txt). The page's two tables are read from
docs/cli.md: "Every command" (one row per form, its flags in the last cell)
and "Every flag" (one row per flag). Fails when
  - a form of commands.def has no row, or a row names no form;
  - a command of the usage text is not a form, or a form is not in it;
  - a flag of the command line has no row in the flag table, or a row
    names no flag, or the usage text names a flag that does not exist;
  - a row's flags disagree with the flags its word admits (the CommandFlag
    bits), with whether its form takes `--types`, or name a flag that does
    not exist.

usage: docs_cli.py --repo ROOT
"""
import argparse
import os
import re
import sys

# The flag each CommandFlag bit stands for.
BIT_FLAGS = {
    "kPort": "--port",
    "kCheck": "--check",
    "kUnchecked": "--unchecked",
    "kFormat": "--format",
    "kExportsJson": "--exports-json",
    "kProfile": "--profile",
    "kJson": "--json",
    "kFrom": "--from",
    "kTo": "--to",
    "kPath": "--path",
    "kTarget": "--target",
    "kRelease": "--release",
    "kRun": "--run",
    "kBackendNative": "--backend",
    "kNativeReportJson": "--native-report-json",
    "kLocked": "--locked",
    "kProgramArgs": "--",
    "kRoot": "--root",
    "kOutDir": "--out-dir",
    "kVerbose": "--verbose",
}

# Flags the combination rules admit for one form beyond its word's bits.
FORM_EXTRA = {
    ("compiler", "observe"): {"--locked", "--root", "--out-dir"},
    ("dravik", "info"): {"--json"},
}


def read(repo, path):
    with open(os.path.join(repo, path), encoding="utf-8") as f:
        return f.read()


def command_table(repo):
    text = read(repo, "src/quarn_cli/commands.def")
    words = {}
    for word, flags in re.findall(r'^QUARN_COMMAND\("([^"]+)",\s*\w+,\s*([^)]*)\)', text, re.M):
        bits = {b.strip() for b in flags.replace("\n", " ").split("|")} - {"0", ""}
        words[word] = bits
    forms = {}
    for word, sub, types in re.findall(r'^QUARN_FORM\("([^"]+)",\s*"([^"]*)",\s*\d+,\s*\d+,\s*(true|false),',
                                       text, re.M):
        forms[(word, sub)] = types == "true"
    return words, forms


def bit_names(repo):
    text = read(repo, "src/quarn_cli/commands.h")
    return set(re.findall(r"^\s*(k[A-Z]\w*)\s*=\s*1u\s*<<", text, re.M))


def flag_names(repo):
    text = read(repo, "src/quarn_cli/command_line.cpp")
    names = set(re.findall(r'\{"(-[-\w]*)",\s*&Invocation::', text))
    names.update({"--language-version", "--"})
    return names


def usage(repo):
    """(forms, flags) the usage text names."""
    text = read(repo, "src/quarn_cli/data/usage.txt")
    section = None
    forms, flags = set(), set()
    for line in text.split("\n"):
        if line and not line.startswith(" "):
            # A heading opens its section; any other text at the margin ends it.
            section = line if line in ("COMMANDS:", "OPTIONS:") else None
            continue
        # Items stand four spaces in; their continuation lines further.
        if not line.startswith("    ") or line.startswith("     "):
            continue
        head = re.split(r"\s{2,}", line.strip())[0]
        if section == "COMMANDS:":
            words = []
            for token in head.split(" "):
                if token.startswith(("<", "[")):
                    break
                words.append(token)
            forms.add((words[0], words[1] if len(words) > 1 else ""))
        elif section == "OPTIONS:":
            for token in re.split(r"[ ,]+", head):
                if token.startswith("-"):
                    flags.add(token)
    return forms, flags


def page_tables(repo):
    """{(word, sub): flags} of "Every command" and the set of flags of
    "Every flag"."""
    text = read(repo, "docs/cli.md")
    rows, flags = {}, set()
    table = None
    for line in text.split("\n"):
        if line.startswith("## "):
            table = line[3:].strip()
            continue
        if not line.startswith("| `"):
            continue
        cells = [c.strip() for c in line.strip("|").split(" | ")]
        if table == "Every command":
            words = []
            for token in cells[0].strip("`").split(" ")[1:]:
                if token.startswith(("<", "[")):
                    break
                words.append(token)
            key = (words[0], words[1] if len(words) > 1 else "")
            rows[key] = set(re.findall(r"`([^`]+)`", cells[-1])) if len(cells) > 2 else set()
        elif table == "Every flag":
            for name in re.findall(r"`([^`]+)`", cells[0]):
                flags.add(name.split(" ")[0])
    return rows, flags


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--repo", required=True)
    repo = ap.parse_args().repo
    words, forms = command_table(repo)
    bits = bit_names(repo)
    flags = flag_names(repo)
    usage_forms, usage_flags = usage(repo)
    rows, page_flags = page_tables(repo)
    problems = []

    for bit in sorted(bits - set(BIT_FLAGS)):
        problems.append(f"commands.h: CommandFlag `{bit}` has no flag in this test's BIT_FLAGS")
    for form in sorted(set(forms) - set(rows)):
        problems.append(f"commands.def: `quarn {' '.join(form).strip()}` has no row in docs/cli.md's command table")
    for form in sorted(set(rows) - set(forms)):
        problems.append(f"docs/cli.md: the row `quarn {' '.join(form).strip()}` names no command of commands.def")
    for form in sorted(usage_forms - set(forms)):
        problems.append(f"usage.txt: `{' '.join(form).strip()}` is no command of commands.def")
    for form in sorted(set(forms) - usage_forms):
        problems.append(f"commands.def: `quarn {' '.join(form).strip()}` is missing from the usage text")
    for flag in sorted(flags - page_flags):
        problems.append(f"command_line.cpp: `{flag}` has no row in docs/cli.md's flag table")
    for flag in sorted(page_flags - flags):
        problems.append(f"docs/cli.md: the flag table names `{flag}`, which the command line does not read")
    for flag in sorted(usage_flags - flags):
        problems.append(f"usage.txt: `{flag}` is no flag the command line reads")

    for form, listed in sorted(rows.items()):
        if form not in forms:
            continue
        name = "quarn " + " ".join(form).strip()
        for flag in sorted(listed - flags):
            problems.append(f"docs/cli.md: `{name}` lists `{flag}`, which the command line does not read")
        admitted = {BIT_FLAGS[b] for b in words.get(form[0], set()) if b in BIT_FLAGS}
        admitted |= FORM_EXTRA.get(form, set())
        governed = set(BIT_FLAGS.values())
        for flag in sorted(admitted - listed):
            problems.append(f"docs/cli.md: `{name}` takes `{flag}` (commands.def) but its row does not say so")
        for flag in sorted((listed & governed) - admitted):
            problems.append(f"docs/cli.md: `{name}` lists `{flag}`, which commands.def does not admit")
        if forms[form] != ("--types" in listed):
            problems.append(f"docs/cli.md: `{name}` {'takes' if forms[form] else 'does not take'} `--types`")

    for problem in problems:
        print("FAIL " + problem)
    print(f"{len(forms)} command forms, {len(flags)} flags: "
          + ("docs/cli.md agrees with the command line" if not problems else f"{len(problems)} disagreements"))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
