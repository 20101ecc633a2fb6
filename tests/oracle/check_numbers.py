#!/usr/bin/env python3
"""Randomized checks of the value core's big integers, decimals and dates
against Python's own integers, `fractions` and `datetime.date`.

The requests go to number_driver (one line each, answered in order); every
expectation is computed here by Python's standard library, never by the code
under test. The default run takes seconds; --long sweeps larger operands.

    check_numbers.py --driver PATH [--seed N] [--long]
"""
import argparse
import datetime
import random
import subprocess
import sys
from fractions import Fraction
import math

sys.set_int_max_str_digits(0)

MODES = ["Down", "Up", "TowardZero", "AwayFromZero", "HalfUp", "HalfEven"]
DIGITS = "0123456789abcdefghijklmnopqrstuvwxyz"


def rand_int(rng, max_digits):
    """A signed integer of up to max_digits digits, often with runs of 9s and
    0s so that carries and borrows cross limb boundaries."""
    n = rng.randint(1, max_digits)
    shape = rng.random()
    if shape < 0.2:
        text = "9" * n
    elif shape < 0.3:
        text = "1" + "0" * (n - 1)
    elif shape < 0.4:
        text = "9" * (n // 2) + "0" * (n - n // 2)
    else:
        text = "".join(rng.choice("0123456789") for _ in range(n))
    v = int(text)
    return -v if rng.random() < 0.4 else v


def trunc_divmod(a, b):
    q = abs(a) // abs(b)
    if (a < 0) != (b < 0):
        q = -q
    return q, a - q * b


def canonical_decimal_ok(text):
    """The canonical text: no '+', no exponent, no trailing fraction zero,
    no leading zeros, zero as "0"."""
    body = text[1:] if text.startswith("-") else text
    if text in ("-0",) or not body or body.startswith("+"):
        return False
    if "." in body:
        whole, frac = body.split(".")
        if not frac or frac.endswith("0") or not whole:
            return False
    else:
        whole = body
    if not whole.isdigit() or (len(whole) > 1 and whole[0] == "0"):
        return False
    return True


def round_fraction(x, mode):
    """x rounded to an integer under `mode`, by the fractions oracle."""
    if mode == "Down":
        return math.floor(x)
    if mode == "Up":
        return math.ceil(x)
    if mode == "TowardZero":
        return math.trunc(x)
    if mode == "AwayFromZero":
        return -math.ceil(-x) if x < 0 else math.ceil(x)
    if mode == "HalfUp":
        m = math.floor(abs(x) + Fraction(1, 2))
        return -m if x < 0 else m
    if mode == "HalfEven":
        return round(x)  # Fraction rounds ties to even
    raise ValueError(mode)


def decimal_text(coeff, scale):
    """Any text of coeff / 10^scale that Decimal.parse reads."""
    sign = "-" if coeff < 0 else ""
    digits = str(abs(coeff)).rjust(scale + 1, "0")
    if scale == 0:
        return sign + digits
    return sign + digits[:-scale] + "." + digits[-scale:]


def rand_decimal(rng, max_digits, max_scale):
    c = rand_int(rng, max_digits)
    s = rng.randint(0, max_scale)
    if rng.random() < 0.2:
        c *= 10 ** rng.randint(1, 4)  # trailing zeros to strip
    return decimal_text(c, s)


def build(rng, long):
    reqs = []  # (request line, checker)
    big = 100_000 if long else 2_000

    def add_arith(a, b):
        reqs.append((f"add {a} {b}", lambda got, a=a, b=b: got == str(a + b)))
        reqs.append((f"sub {a} {b}", lambda got, a=a, b=b: got == str(a - b)))
        reqs.append((f"mul {a} {b}", lambda got, a=a, b=b: got == str(a * b)))
        if b == 0:
            reqs.append((f"divmod {a} {b}", lambda got: got == "zero"))
        else:
            q, r = trunc_divmod(a, b)
            reqs.append((f"divmod {a} {b}", lambda got, q=q, r=r: got == f"{q} {r}"))

    for _ in range(300 if not long else 1500):
        add_arith(rand_int(rng, 60), rand_int(rng, 60))
    for _ in range(60 if not long else 300):
        add_arith(rand_int(rng, big // 4), rand_int(rng, big // 8))
    # Products and quotients around and far above the split threshold.
    for digits in ([350, 360, 370, 720, 1500, 5000] + ([20_000, 50_000, 100_000] if long else [12_000])):
        a = rand_int(rng, digits) if rng.random() < 0.5 else int("9" * digits)
        b = rand_int(rng, digits)
        add_arith(a, b)
        add_arith(a * b + rng.randint(0, 10**20), b)
    for a, b in [(0, 0), (5, 0), (-7, 2), (7, -2), (-7, -2), (999999999, 1)]:
        add_arith(a, b)

    # Radix text both ways.
    radix_cases = [(rng.randint(2, 36), rng.choice([5, 30, 300] if not long else [30, 3000, 20_000]))
                   for _ in range(200 if not long else 800)]
    if long:
        radix_cases += [(radix, 100_000) for radix in (2, 3, 16, 36)]
    for radix, digits in radix_cases:
        v = rand_int(rng, digits)
        reqs.append((f"format {radix} {v}",
                     lambda got, v=v, radix=radix: got == "0" if v == 0 else (
                         int(got, radix) == v and got == got.lower() and not got.lstrip("-").startswith("0")
                         and "+" not in got)))
        text = ("-" if v < 0 else rng.choice(["", "+"])) + to_radix_any_case(rng, abs(v), radix)
        reqs.append((f"parse {radix} {text}", lambda got, v=v: got == str(v)))
    for bad in ["1_0", "0x1f", "--1", "+", "-", "g"]:
        reqs.append((f"parse 16 {bad}", lambda got: got == "none"))

    # Decimal rounding and division in all six modes.
    for _ in range(400 if not long else 2000):
        x = rand_decimal(rng, 40, 30)
        s = rng.randint(0, 30)
        m = rng.choice(MODES)
        fx = Fraction(x)
        expect = Fraction(round_fraction(fx * 10**s, m), 10**s)
        reqs.append((f"round {x} {s} {m}", lambda got, e=expect: canonical_decimal_ok(got) and Fraction(got) == e))
    for _ in range(400 if not long else 2000):
        x = rand_decimal(rng, 40, 20)
        y = rand_decimal(rng, 30, 20)
        s = rng.randint(0, 40)
        m = rng.choice(MODES)
        fy = Fraction(y)
        if fy == 0:
            reqs.append((f"div {x} {y} {s} {m}", lambda got: got == "err Decimal.div: division by zero"))
            continue
        expect = Fraction(round_fraction(Fraction(x) / fy * 10**s, m), 10**s)
        reqs.append((f"div {x} {y} {s} {m}", lambda got, e=expect: canonical_decimal_ok(got) and Fraction(got) == e))
    for s in ([1000] + ([10_000] if long else [])):
        for m in MODES:
            x, y = rand_decimal(rng, 50, 10), rand_decimal(rng, 50, 10)
            if Fraction(y) == 0:
                continue
            expect = Fraction(round_fraction(Fraction(x) / Fraction(y) * 10**s, m), 10**s)
            reqs.append((f"div {x} {y} {s} {m}", lambda got, e=expect: canonical_decimal_ok(got) and Fraction(got) == e))

    # Every month of 0001..9999 by datetime.date ordinals; the driver checks
    # each of its days against them.
    epoch = datetime.date(1970, 1, 1).toordinal()
    for year in range(1, 10000):
        for month in range(1, 13):
            first = datetime.date(year, month, 1)
            nxt = datetime.date(year + 1, 1, 1) if month == 12 and year < 9999 else (
                datetime.date(year, month + 1, 1) if month < 12 else None)
            length = (nxt - first).days if nxt else 31
            reqs.append((f"month {year} {month} {first.toordinal() - epoch} {length}", lambda got: got == "ok"))
    return reqs


def to_radix_any_case(rng, v, radix):
    """Digits of v in radix, each letter in a random case (Python's own
    arithmetic, checked back with int())."""
    if v == 0:
        return "0"
    out = []
    while v:
        v, d = divmod(v, radix)
        c = DIGITS[d]
        out.append(c.upper() if rng.random() < 0.5 else c)
    text = "".join(reversed(out))
    return text


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--driver", required=True)
    ap.add_argument("--seed", type=int, default=28)
    ap.add_argument("--long", action="store_true")
    args = ap.parse_args()
    rng = random.Random(args.seed)
    reqs = build(rng, args.long)
    data = "".join(line + "\n" for line, _ in reqs)
    out = subprocess.run([args.driver], input=data, capture_output=True, text=True, check=True).stdout.split("\n")
    failures = 0
    for (line, check), got in zip(reqs, out):
        ok = False
        try:
            ok = check(got)
        except (ValueError, ZeroDivisionError):
            ok = False
        if not ok:
            failures += 1
            if failures <= 10:
                print(f"MISMATCH: {line[:200]}\n     got: {got[:200]}")
    if len(out) - 1 != len(reqs):
        print(f"driver answered {len(out) - 1} of {len(reqs)} requests")
        failures += 1
    print(f"{len(reqs)} checks, {failures} failed (seed {args.seed}{', long' if args.long else ''})")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
