#!/usr/bin/env python3
"""The export-surface JSON checked from outside: `quarn check --exports-json`
on an entry (lines 5.10 and 5.11) and on a package, and `quarn doc`'s
exports.json (run twice: both files keep their bytes). Each document must be exactly this script's own compact
serialisation of what it parsed, and each module's signatureHash the SHA-256
of its object without that member.

    check_export_hashes.py --quarn PATH
"""
import argparse
import hashlib
import json
import os
import subprocess
import sys
import tempfile

LIB = '''/// A pair of equal halves.
export type Pair<T> = { left: T, right: T }
export record Point derives Eq { x: int, y: int = 0 }
impl Point {
    /// The larger coordinate.
    export function extent(self, floor: int = 0) -> int { self.x }
}
export enum Shape derives Eq { Dot, Circle(float), Rect(int, int) }
export newtype Meters = float
export function area(s: Shape, scale: float = 1.0) -> float { 0.0 }
export function pick<T: Eq, U>(a: T, b: U) -> T { a }
export const limit = 10
export let label = "tab\\there \\"quoted\\" \u00e9"
'''
MAIN = 'import lib\nprint("{lib.limit}")\n'
MANIFEST = '[package]\nname = "app"\nversion = "1.0.0"\nlanguage = "{}"\nentry = "main.qrn"\n'


def json_string(text):
    out = ['"']
    for ch in text:
        if ch in '"\\':
            out.append('\\' + ch)
        elif ch == '\n':
            out.append('\\n')
        elif ch == '\r':
            out.append('\\r')
        elif ch == '\t':
            out.append('\\t')
        elif ord(ch) < 0x20:
            out.append('\\u%04x' % ord(ch))
        else:
            out.append(ch)
    out.append('"')
    return ''.join(out)


def compact(value):
    if isinstance(value, bool):
        return 'true' if value else 'false'
    if isinstance(value, int):
        return str(value)
    if isinstance(value, str):
        return json_string(value)
    if isinstance(value, list):
        return '[' + ','.join(compact(v) for v in value) + ']'
    return '{' + ','.join(json_string(k) + ':' + compact(v) for k, v in value.items()) + '}'


def verify(label, text, failures):
    document = json.loads(text)
    if compact(document) != text:
        failures.append(f'{label}: the document is not in compact canonical form')
    identities = [m['identity'] for m in document['modules']]
    if identities != sorted(identities, key=lambda s: s.encode()):
        failures.append(f'{label}: modules are not in byte order of identity')
    for module in document['modules']:
        claimed = module.pop('signatureHash')
        digest = hashlib.sha256(compact(module).encode()).hexdigest()
        if claimed != 'sha256:' + digest:
            failures.append(f'{label}: module {module["identity"]}: hash {claimed}, expected sha256:{digest}')
    if not any(m['identity'] == 'lib' and m['values'] for m in document['modules']):
        failures.append(f'{label}: the surface of `lib` is missing')
    return document


def run(quarn, args, cwd):
    return subprocess.run([quarn] + args, cwd=cwd, capture_output=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--quarn', required=True)
    quarn = os.path.abspath(parser.parse_args().quarn)
    failures = []
    documents = {}
    with tempfile.TemporaryDirectory() as tmp:
        for name, text in (('lib.qrn', LIB), ('main.qrn', MAIN)):
            with open(os.path.join(tmp, name), 'w', encoding='utf-8') as f:
                f.write(text)
        for line in ('5.10', '5.11'):
            with open(os.path.join(tmp, 'quarn.toml'), 'w', encoding='utf-8') as f:
                f.write(MANIFEST.format(line))
            runs = {
                f'check {line} main.qrn': ['check', '--language-version', line, '--exports-json', 'main.qrn'],
                f'check {line} package': ['check', '--exports-json'],
            }
            for label, args in runs.items():
                done = run(quarn, args, tmp)
                out = done.stdout.decode()
                if done.returncode != 0 or not out.endswith('\n') or out.count('\n') != 1:
                    failures.append(f'{label}: status {done.returncode}, stdout {out!r}, stderr {done.stderr!r}')
                    continue
                documents[label] = out[:-1]
                verify(label, out[:-1], failures)
            out_dir = os.path.join(tmp, 'docs-' + line)
            done = run(quarn, ['doc', '--out-dir', out_dir], tmp)
            if done.returncode != 0:
                failures.append(f'doc {line}: status {done.returncode}, stderr {done.stderr!r}')
                continue
            with open(os.path.join(out_dir, 'exports.json'), encoding='utf-8') as f:
                text = f.read()
            with open(os.path.join(out_dir, 'index.md'), 'rb') as f:
                page = f.read()
            again = run(quarn, ['doc', '--out-dir', out_dir], tmp)
            with open(os.path.join(out_dir, 'exports.json'), encoding='utf-8') as f, \
                    open(os.path.join(out_dir, 'index.md'), 'rb') as g:
                if again.returncode != 0 or f.read() != text or g.read() != page:
                    failures.append(f'doc {line}: a second run wrote other bytes')
            verify(f'doc {line}', text, failures)
            if text != documents.get(f'check {line} package'):
                failures.append(f'doc {line}: exports.json differs from `check --exports-json`')
    if len(set(documents.values())) != 1:
        failures.append('the entry and package documents of the two lines differ')
    for failure in failures:
        print(failure, file=sys.stderr)
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
