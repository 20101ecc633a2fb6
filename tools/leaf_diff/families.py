"""Seeded input generators of the leaf families, one per family: each yields
vector rows (without an answer) for the engines' answer modes.

Inputs that are languages (JSON, TOML, CSV, URLs, patterns, paths, dates,
numbers) start from valid documents and are then mutated: pieces deleted,
repeated or swapped, edge bytes and multi-byte scalars spliced in. Byte inputs
also carry invalid UTF-8 and damaged codec streams."""

from __future__ import annotations

import base64
import gzip
import random
import struct
import zlib

# Scalars that stress the text leaves: white space of every width, ASCII
# punctuation the formats care about, two-, three- and four-byte scalars,
# separators and a lone combining mark.
SCALARS = [" ", "\t", "\n", "\r", "\r\n", "\x00", "\x7f", "a", "Z", "0", "9", ",", ";", ".", "-", "+", "_", "/",
           "\\", '"', "'", "#", "=", "[", "]", "{", "}", ":", "?", "&", "%", "@", "é", "ß", "İ", "ǅ", "Δ", "ς",
           "中", "\u2028", "\u00a0", "\u3000", "\ufeff", "\u0301", "😀", "𐍈", "\U0010ffff"]

EDGE_TEXTS = ["", " ", "0", "-0", "+0", "00", "1e308", "1e309", "-1e-400", "9223372036854775807",
              "9223372036854775808", "-9223372036854775808", "-9223372036854775809", "0x10", "0b1", "0o7", "1_000",
              "NaN", "nan", "inf", "-inf", "Infinity", ".5", "5.", "1e", "--1", "٣", "１"]


def text(rng: random.Random, max_len: int = 10, pool=SCALARS) -> str:
    return "".join(rng.choice(pool) for _ in range(rng.randrange(max_len + 1)))


def mutate(rng: random.Random, s: str, soup=SCALARS) -> str:
    """A few edits of `s`: a piece deleted, repeated or replaced, a scalar
    inserted, two pieces swapped."""
    for _ in range(rng.choice([0, 1, 1, 2, 3])):
        n = len(s)
        i, j = sorted((rng.randrange(n + 1), rng.randrange(n + 1)))
        op = rng.randrange(5)
        if op == 0:
            s = s[:i] + s[j:]
        elif op == 1:
            s = s[:j] + s[i:j] + s[j:]
        elif op == 2:
            s = s[:i] + rng.choice(soup) + s[j:]
        elif op == 3:
            s = s[:i] + rng.choice(soup) + s[i:]
        else:
            k = rng.randrange(n + 1)
            s = s[:i] + s[k:] + s[i:k] if k > i else s
    return s


def big_int(rng: random.Random) -> int:
    return rng.choice([0, 1, -1, 2, -2, 7, 10, 255, 256, 2**31, -2**31, 2**32, 2**53 + 1, 2**63 - 1, -2**63,
                       rng.randrange(-1000, 1000), rng.randrange(-2**63, 2**63)])


def row(leaf: str, *args) -> dict:
    return {"leaf": leaf, "args": list(args)}


def flt(x: float) -> dict:
    return {"float_bits": f"{struct.unpack('<Q', struct.pack('<d', x))[0]:016x}"}


def random_float(rng: random.Random) -> dict:
    pick = rng.randrange(6)
    if pick == 0:
        return {"float_bits": f"{rng.getrandbits(64):016x}"}
    if pick == 1:
        return flt(rng.choice([0.0, -0.0, 1.0, 0.1, 0.5, 1e21, 1e-7, 123456789012345678.0, 5e-324, 1.7976931348623157e308,
                               float("inf"), float("-inf"), 2.5, -2.5, 1e16, 9007199254740993.0]))
    if pick == 2:
        return flt(rng.uniform(-1e6, 1e6))
    if pick == 3:
        return flt(float(rng.randrange(-2**60, 2**60)))
    return flt(rng.random() * 10 ** rng.randrange(-30, 30))


def number_text(rng: random.Random) -> str:
    pick = rng.randrange(4)
    if pick == 0:
        return rng.choice(EDGE_TEXTS)
    if pick == 1:
        return str(big_int(rng))
    if pick == 2:
        return repr(rng.uniform(-1e5, 1e5))
    return mutate(rng, str(big_int(rng)), ["-", "+", " ", "_", ".", "e", "0", "9", "x", "\n", "٣"])


# ---- strings --------------------------------------------------------------

STRING_METHODS = ["split", "replace", "slice", "indexOf", "lastIndexOf", "trim", "trimStart", "trimEnd", "startsWith",
                  "endsWith", "contains", "codePointAt", "byteLength", "scalars", "length", "toUpper", "toLower"]


def strings(rng):
    s = text(rng, 12)
    needle = s[rng.randrange(len(s) + 1):][:rng.randrange(4)] if rng.random() < 0.4 else text(rng, 3)
    method = rng.choice(STRING_METHODS)
    small = lambda: rng.randrange(-4, 16)  # noqa: E731
    args = {"split": [needle], "replace": [needle, text(rng, 3)], "slice": [small(), small()],
            "indexOf": [needle], "lastIndexOf": [needle], "startsWith": [needle], "endsWith": [needle],
            "contains": [needle], "codePointAt": [small()]}.get(method, [])
    yield row("call_method", s, method, args)
    parts = [text(rng, 3) for _ in range(rng.randrange(4))]
    array_method = rng.choice(["join", "slice", "indexOf"])
    yield row("call_method", parts, array_method, {"join": [needle], "slice": [small(), small()],
                                                   "indexOf": [rng.choice(parts + [needle])]}[array_method])
    yield row("call_method", big_int(rng), rng.choice(["atLeast", "atMost"]), [big_int(rng)])
    yield row("builtin_from_code_point", rng.choice([0, 0x41, 0xD800, 0xDFFF, 0x10FFFF, 0x110000, -1, rng.randrange(0x11000)]))


# ---- numbers and their rendering --------------------------------------------

def numbers(rng):
    a, b = big_int(rng), big_int(rng)
    yield row(rng.choice(["int_add", "int_sub", "int_mul", "int_div", "int_rem"]), a, b)
    yield row("int_pow", a, rng.choice([0, 1, 2, 3, 62, 63, 64, -1, rng.randrange(-3, 70)]))
    yield row("int_neg", a)
    yield row("render_float", random_float(rng))
    yield row("float_arith", rng.choice(["Add", "Sub", "Mul", "Div", "Pow"]), random_float(rng), random_float(rng))
    yield row("builtin_to_int", number_text(rng))
    yield row("builtin_to_int_radix", mutate(rng, rng.choice(["ff", "-7f", "zz", "101", "0", "7fffffffffffffff",
                                                               "-8000000000000000", "8000000000000000"]),
                                             ["-", "+", " ", "_", "g", "Z", "0"]),
              rng.choice([2, 8, 10, 16, 36, 1, 37, 0, -16]))
    yield row("builtin_math_parse_float", number_text(rng))
    yield row("render", random_float(rng))
    yield row("builtin_to_float", big_int(rng))
    yield row("int_cmp", rng.choice(["Lt", "Le", "Gt", "Ge"]), big_int(rng), big_int(rng))
    yield row("float_cmp", rng.choice(["Lt", "Le", "Gt", "Ge"]), random_float(rng), random_float(rng))
    mixed = lambda: rng.choice([big_int(rng), random_float(rng), text(rng, 2), True])  # noqa: E731
    yield row("binary_value", rng.choice(["Add", "Sub", "Mul", "Div", "Rem", "Pow", "Eq", "Lt"]), mixed(), mixed())
    yield row("unary_value", rng.choice(["Minus", "Not"]), mixed())


# ---- JSON ---------------------------------------------------------------------

def json_doc(rng, depth=0) -> str:
    pick = rng.randrange(8 if depth < 3 else 5)
    if pick == 0:
        return rng.choice(["null", "true", "false"])
    if pick == 1:
        return rng.choice(["0", "-0", "1.0", "1e2", "1E+2", "-1.5e-3", "12345678901234567890", "1e400", "0.1"])
    if pick == 2:
        return str(big_int(rng))
    if pick in (3, 4):
        return '"' + text(rng, 5, SCALARS[6:] + ["\\n", "\\u00e9", "\\ud83d\\ude00", "\\ud800", "\\\\", "\\/"])\
            .replace('"', '\\"').replace("\n", "\\n") + '"'
    if pick == 5:
        return "[" + ",".join(json_doc(rng, depth + 1) for _ in range(rng.randrange(4))) + "]"
    keys = ['"a"', '"b"', '"a"', '"é"', '""']
    return "{" + ",".join(f"{rng.choice(keys)}:{json_doc(rng, depth + 1)}" for _ in range(rng.randrange(4))) + "}"


JSON_SOUP = SCALARS + ["{", "}", "[", "]", ",", ":", '"', "\\", "\\u", "1", "-", "e", "true", "nul", "\xff"]


def json_family(rng):
    doc = json_doc(rng)
    if rng.random() < 0.6:
        doc = mutate(rng, doc, JSON_SOUP)
    if rng.random() < 0.2:
        doc = rng.choice([" ", "\n", "\t", "\ufeff", ""]) + doc + rng.choice([" ", "\n", "", "x"])
    yield row("builtin_json_parse", doc)
    yield row("builtin_json_parse_as", doc, {"json": rng.choice(["int", "string", "bool", "json", "unit", "null",
                                                                 {"array": "int"}, {"option": "string"},
                                                                 {"map": "json"}])})
    yield row("builtin_json_stringify", rng.choice([random_float(rng), big_int(rng), text(rng, 6),
                                                    [text(rng, 3), random_float(rng)], {"json_text": "[1,2]"},
                                                    {"map": [[text(rng, 2), big_int(rng)]]}]))


# ---- TOML -------------------------------------------------------------------

TOML_DOCS = ['a = 1\n', 'x = 0x10\n', 'x = inf\n', 'x = nan\n', 'd = 1979-05-27\n', '[a]\n[a]\n', 'a.b = 1\n',
             's = "x\\u00e9"\n', "s = 'lit'\n", 's = """\nmulti\n"""\n', 'arr = [1, 2, ]\n', 't = {x = 1, y = "z"}\n',
             '[[p]]\nn = 1\n[[p]]\nn = 2\n', 'f = 1.5e3\n', 'i = +7\n', 'i = 1_000\n', 'b = true\n', '# c\nk = "v"\n',
             'k = 9223372036854775808\n', 'f = .5\n', 'k = "a" # note\n', '"q k" = 1\n', 'x = 1\nx = 2\n']

TOML_SOUP = SCALARS + ["[", "]", "=", '"', "'", ".", "#", "\n", "0x", "1", "e", "_", "inf", "{", "}"]


def toml_family(rng):
    doc = "".join(rng.choice(TOML_DOCS) for _ in range(rng.randrange(1, 4)))
    if rng.random() < 0.6:
        doc = mutate(rng, doc, TOML_SOUP)
    yield row("builtin_toml_parse", doc)
    yield row("builtin_toml_stringify", {"toml_text": rng.choice(TOML_DOCS[:3] + TOML_DOCS[6:8] + TOML_DOCS[10:12])})


# ---- CSV --------------------------------------------------------------------

CSV_SOUP = ['"', ",", "\n", "\r\n", "\r", " ", "a", "b", '""', "é", "\t", ";"]


def csv_family(rng):
    lines = [",".join(rng.choice(["a", "b", '"q"', '"x,y"', '"a""b"', "", " c ", "é"]) for _ in range(rng.randrange(1, 4)))
             for _ in range(rng.randrange(1, 4))]
    doc = rng.choice(["\n", "\r\n"]).join(lines) + rng.choice(["", "\n", "\r\n"])
    if rng.random() < 0.6:
        doc = mutate(rng, doc, CSV_SOUP)
    yield row("builtin_csv_parse", doc)
    yield row("builtin_csv_parse_with_header", doc)
    yield row("builtin_csv_stringify", [[text(rng, 3, CSV_SOUP) for _ in range(rng.randrange(3))] for _ in range(rng.randrange(3))])


# ---- URL --------------------------------------------------------------------

URLS = ["https://example.org/a", "https://h/p?#", "http://h:8080/x?y=1#f", "https://h/a?y=%zz", "http://h:abc/",
        "1http://x", "https://user@h/", "http://[::1]:80/", "https://H.ORG/%41", "https://h/a/../b/./c", "mailto:a@b",
        "https://h", "https://h?q", "https://h#f", "http://h:65536/", "https://h/a b", "https://é.org/ü",
        "file:///tmp/x", "https://h/p?a=1&b=%20&c"]

URL_SOUP = SCALARS + [":", "/", "//", "?", "#", "%", "%2", "%zz", "@", "[", "]", ":80", "%41"]


def url_family(rng):
    u = rng.choice(URLS)
    if rng.random() < 0.6:
        u = mutate(rng, u, URL_SOUP)
    yield row("builtin_url_parse", u)
    # Accessors over the texts that are canonical (the others are not runnable rows).
    yield row(rng.choice(["builtin_url_path", "builtin_url_to_string", "builtin_url_host", "builtin_url_query",
                          "builtin_url_fragment", "builtin_url_scheme"]), {"url": rng.choice(URLS)})


# ---- regex ------------------------------------------------------------------

PATTERNS = ["a+b", "(a)(?<n>b)?", "\\d+", "^\\s*$", "[a-z]+", "[^,]*", "a|b|", "(?:ab)*", "a{2,3}", "\\bx\\b", ".", "é+",
            "[\\w.]+@\\w+", "(a*)*b", "\\p{L}", "a{,2}", "[z-a]", "(", "\\", "a**", "$", "^", "\\u00e9", "[😀-😃]"]

REGEX_SOUP = SCALARS + ["(", ")", "[", "]", "*", "+", "?", "{", "}", "|", "^", "$", "\\d", "\\w", "\\s", "\\b", "."]


def regex_family(rng):
    p = rng.choice(PATTERNS)
    if rng.random() < 0.5:
        p = mutate(rng, p, REGEX_SOUP)
    yield row("builtin_regex_compile", p)
    subject = text(rng, 10, SCALARS + ["a", "b", "ab", "x", "1", "22"])
    for leaf in ("builtin_regex_is_match", "builtin_regex_find", "builtin_regex_find_all", "builtin_regex_split"):
        if rng.random() < 0.5:
            yield row(leaf, {"regex": p}, subject)
    yield row("builtin_regex_replace_all", {"regex": p}, subject, rng.choice(["#", "", "$1", "$$", "${n}", "é"]))


# ---- Path, Decimal, BigInt, Date --------------------------------------------

PATH_SOUP = ["/", ".", "..", "a", "b.txt", ".hidden", "c:", "\\", " ", "é", "tar.gz", "", "//"]


def path_text(rng) -> str:
    return "".join(rng.choice(PATH_SOUP) for _ in range(rng.randrange(6)))


def path_family(rng):
    yield row("builtin_path_from", path_text(rng))
    p = {"path": rng.choice(["a/b", "a", ".", "..", "/", "/a/b.txt", "a/b.tar.gz", "../x", ".hidden", "a/.b"])}
    yield row("builtin_path_join", p, path_text(rng))
    yield row(rng.choice(["builtin_path_parent", "builtin_path_file_name", "builtin_path_extension"]), p)
    yield row("builtin_path_with_extension", p, rng.choice(["md", "", ".md", "a.b", "..", "/", "é", "tar.gz"]))


def decimal_text(rng) -> str:
    base = rng.choice(["0", "1", "-1", "2.5", "-2.5", "0.125", "1.50", "100", "0.000001", "99999999999999999999.99",
                       "1e3", "-0", "0.0", str(big_int(rng)), f"{rng.uniform(-1e4, 1e4):.{rng.randrange(8)}f}"])
    return mutate(rng, base, ["-", "+", ".", "0", "9", "e", "E", " ", "_"]) if rng.random() < 0.4 else base


MODES = ["Down", "Up", "TowardZero", "AwayFromZero", "HalfUp", "HalfEven"]


def decimal_family(rng):
    yield row("builtin_decimal_parse", decimal_text(rng))
    d = lambda: {"decimal": rng.choice(["0", "1", "-1", "2.5", "-2.5", "0.125", "1.5", "100", "3", "7", "-0.005", "1234.5678"])}  # noqa: E731
    yield row("builtin_decimal_round", d(), rng.choice([0, 1, 2, -1, 3, 20]), {"rounding_mode": rng.choice(MODES)})
    yield row("builtin_decimal_div", d(), d(), rng.choice([0, 1, 2, 5, 28, -1, 10001]), {"rounding_mode": rng.choice(MODES)})
    yield row("binary_value", rng.choice(["Add", "Sub", "Mul", "Lt", "Eq"]), d(), d())
    yield row("builtin_decimal_to_int", d())


def bigint_family(rng):
    t = lambda: str(rng.choice([big_int(rng), big_int(rng) * big_int(rng) * big_int(rng), -(10 ** rng.randrange(40))]))  # noqa: E731
    yield row("builtin_bigint_parse", mutate(rng, t(), ["-", "+", " ", "0", "_", "x", "٣"]) if rng.random() < 0.4 else t())
    a, b = {"bigint": t()}, {"bigint": t()}
    yield row(rng.choice(["builtin_bigint_div", "builtin_bigint_mod"]), a, b)
    yield row("binary_value", rng.choice(["Add", "Sub", "Mul", "Div", "Rem", "Lt", "Eq"]), a, b)
    yield row("builtin_bigint_to_int", a)
    yield row("builtin_bigint_to_string", a, rng.choice([10, 2, 16, 36, 1, 37, 0, -2]))


def date_family(rng):
    y, m, d = rng.choice([0, 1, 1969, 1970, 2000, 2024, 2100, 9999, 10000, -1, rng.randrange(-10, 10010)]), \
        rng.randrange(-1, 14), rng.randrange(-1, 33)
    yield row("builtin_date_from_ymd", y, m, d)
    iso = f"{y:04d}-{m:02d}-{d:02d}" if y >= 0 else f"{y}-{m:02d}-{d:02d}"
    yield row("builtin_date_parse_iso", mutate(rng, iso, ["-", "0", "9", "T", " ", "+", "Z", "٣"]) if rng.random() < 0.5 else iso)
    days = rng.choice([0, -1, 19782, -719528, 2932896, 2932897, -719529, rng.randrange(-800000, 3000000)])
    yield row("builtin_date_add_days", {"date": days}, rng.choice([0, 1, -1, 365, 10**6, -10**7, big_int(rng)]))
    yield row(rng.choice(["builtin_date_to_iso", "builtin_date_year", "builtin_date_month", "builtin_date_day"]), {"date": days})


# ---- Bytes, codecs and hashes -------------------------------------------------

def some_bytes(rng, max_len=24) -> bytes:
    pick = rng.randrange(4)
    if pick == 0:
        return bytes(rng.randrange(256) for _ in range(rng.randrange(max_len)))
    if pick == 1:  # UTF-8, perhaps cut or damaged
        b = text(rng, 8).encode()
        return b[:rng.randrange(len(b) + 1)] if rng.random() < 0.5 else b
    if pick == 2:
        return rng.choice([b"\xc0\x80", b"\xed\xa0\x80", b"\xf4\x90\x80\x80", b"\xe2\x82", b"\xef\xbb\xbfx", b"\xff", b""])
    return bytes([rng.choice([0, 0x7f, 0x80, 0xbf, 0xc2, 0xe0, 0xf0, 0xff])]) * rng.randrange(5)


def damage(rng, b: bytes) -> bytes:
    b = bytearray(b)
    for _ in range(rng.randrange(3)):
        if not b:
            break
        op, i = rng.randrange(3), rng.randrange(len(b))
        if op == 0:
            b[i] ^= 1 << rng.randrange(8)
        elif op == 1:
            del b[i:]
        else:
            b.insert(i, rng.randrange(256))
    return bytes(b)


def bytes_arg(b: bytes) -> dict:
    return {"bytes": b.hex()}


def bytes_family(rng):
    b = some_bytes(rng)
    yield row("builtin_bytes_decode_utf8", bytes_arg(b))
    yield row("builtin_bytes_to_base64", bytes_arg(b))
    b64 = base64.b64encode(b).decode()
    yield row("builtin_bytes_from_base64", mutate(rng, b64, ["=", "==", "A", "+", "/", "-", "_", " ", "\n", "é"]) if rng.random() < 0.6 else b64)
    yield row("builtin_bytes_from_hex", mutate(rng, b.hex(), ["0", "f", "F", "g", " ", "é"]) if rng.random() < 0.5 else b.hex())
    yield row("builtin_bytes_slice", bytes_arg(b), rng.randrange(-3, 30), rng.randrange(-3, 30))
    payload = some_bytes(rng, 200) * rng.randrange(1, 4)
    streams = {"builtin_codec_gzip_decompress": gzip.compress(payload, mtime=0),
               "builtin_codec_deflate_decompress": zlib.compress(payload)[2:-4]}
    for leaf, stream in streams.items():
        yield row(leaf, bytes_arg(damage(rng, stream) if rng.random() < 0.7 else stream))
    yield row("builtin_codec_zstd_decompress", bytes_arg(damage(rng, bytes.fromhex("28b52ffd2000") + payload[:0])))
    for leaf in ("builtin_codec_gzip_compress", "builtin_codec_deflate_compress", "builtin_codec_deflate_fixed_compress",
                 "builtin_codec_zlib_fixed_compress"):
        if rng.random() < 0.3:
            yield row(leaf, bytes_arg(payload))
    yield row("builtin_codec_zstd_compress", bytes_arg(payload), rng.choice([1, 3, 19, 0, -1, 23]))


def hash_family(rng):
    b = some_bytes(rng, 150)
    yield row(rng.choice(["builtin_hash_sha256", "builtin_hash_sha512", "builtin_hash_crc32"]), bytes_arg(b))
    yield row("builtin_hash_hmac_sha256", bytes_arg(some_bytes(rng, 140)), bytes_arg(b))


# ---- ordering and equality -----------------------------------------------------

def value(rng, depth=0):
    pick = rng.randrange(11 if depth < 2 else 6)
    if pick == 0:
        return big_int(rng)
    if pick == 1:
        return random_float(rng) if rng.random() < 0.5 else flt(rng.choice([0.0, -0.0, 1.0, float("nan"), float("inf")]))
    if pick == 2:
        return text(rng, 3)
    if pick == 3:
        return rng.choice([True, False, None, {"unit": None}, {"none": None}])
    if pick == 4:
        return rng.choice([{"bytes": some_bytes(rng, 3).hex()}, {"bigint": str(big_int(rng))}, {"decimal": rng.choice(["1", "1.0", "-0.5"])}])
    if pick == 5:
        return {"date": rng.randrange(-3, 3)}
    if pick == 6:
        return [value(rng, depth + 1) for _ in range(rng.randrange(3))]
    if pick == 7:
        return {rng.choice(["some", "ok", "err"]): value(rng, depth + 1)}
    if pick == 8:
        return {"map": [[value(rng, 2), value(rng, depth + 1)] for _ in range(rng.randrange(3))]}
    if pick == 9:
        return {"set": [value(rng, 2) for _ in range(rng.randrange(3))]}
    return {"record": [[n, value(rng, depth + 1)] for n in rng.sample(["a", "b", "c"], rng.randrange(1, 3))]}


def order_family(rng):
    a = value(rng)
    b = a if rng.random() < 0.2 else value(rng)
    yield row("values_equal", a, b)
    yield row("values_compare", a, b)
    yield row("sort_values_stable", [value(rng, 1) for _ in range(rng.randrange(4))])
    yield row("canonical_key", a)
    yield row("keys_equal", a, b)
    yield row("map_insert", {"map": [[value(rng, 2), 1] for _ in range(rng.randrange(3))]}, a, 2)
    yield row("set_add", {"set": [value(rng, 2) for _ in range(rng.randrange(3))]}, b)
    yield row("render", a)


FAMILIES = {
    "strings": strings, "numbers": numbers, "json": json_family, "toml": toml_family, "csv": csv_family,
    "url": url_family, "regex": regex_family, "path": path_family, "decimal": decimal_family,
    "bigint": bigint_family, "date": date_family, "bytes": bytes_family, "hash": hash_family,
    "order": order_family,
}
