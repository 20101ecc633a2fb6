"""Regular expressions: the pattern compiler, the memoised matcher against a
literal backtracking oracle, the step budget, and the four routines."""

import random
import sys
import time
import unittest

from support import SPAN, fault_of, rt


def compiled(pattern):
    result = rt.qrn_regex_compile(pattern, SPAN)
    assert type(result) is rt.Ok, result
    return result.value


class Oracle:
    """The search as the language defines it, run literally: one recursion per
    sequence node and repetition, captures copied with every state, every call
    of the sequence matcher counted against the budget."""

    class Limit(Exception):
        pass

    def __init__(self, prog, text, budget):
        self.prog, self.text, self.budget = prog, text, budget

    def find_from(self, start):
        prog = self.prog
        _, first_alt, alt_count = prog.groups[0]
        anchored = all(prog.seqs[k][1] > 0 and prog.atom[prog.seqs[k][0]] == rt._RX_START
                       for k in range(first_alt, first_alt + alt_count))
        self.left = self.budget
        try:
            for p in range(start, len(self.text) + 1):
                if anchored and p > start:
                    break
                r = self.group(0, (p, (None,) * prog.group_count))
                if r is not None:
                    return rt._RX_FOUND, (p, r[0], list(r[1]))
        except Oracle.Limit:
            return rt._RX_STEP_LIMIT, None
        return rt._RX_NOT_FOUND, None

    def group(self, g, state):
        _, first_alt, alt_count = self.prog.groups[g]
        for k in range(first_alt, first_alt + alt_count):
            first, count = self.prog.seqs[k]
            r = self.nodes(first, first + count, state)
            if r is not None:
                return r
        return None

    def atom(self, i, state):
        prog, text = self.prog, self.text
        p, caps = state
        atom = prog.atom[i]
        if atom == rt._RX_SCALAR:
            return (p + 1, caps) if p < len(text) and prog.arg[i].takes(text[p]) else None
        if atom == rt._RX_START:
            return state if p == 0 else None
        if atom == rt._RX_END:
            return state if p == len(text) else None
        g = prog.arg[i]
        r = self.group(g, state)
        if r is None:
            return None
        capture = prog.groups[g][0]
        if capture:
            caps = list(r[1])
            caps[capture - 1] = (p, r[0])
            r = (r[0], tuple(caps))
        return r

    def nodes(self, i, end, state):
        if self.left == 0:
            raise Oracle.Limit()
        self.left -= 1
        if i == end:
            return state
        quant = self.prog.quant[i]
        low = 1 if quant in (rt._RX_ONE, rt._RX_PLUS) else 0
        high = 1 if quant in (rt._RX_ONE, rt._RX_OPT) else None
        states = [state]
        while high is None or len(states) - 1 < high:
            nxt = self.atom(i, states[-1])
            if nxt is None:
                break
            states.append(nxt)
            if nxt[0] == states[-2][0]:
                break
        for j in range(len(states) - 1, low - 1, -1):
            r = self.nodes(i + 1, end, states[j])
            if r is not None:
                return r
        return None


def random_pattern(rng, depth=0):
    pieces = []
    for _ in range(rng.randint(0, 4)):
        roll = rng.random()
        if roll < 0.3 and depth < 3:
            head = rng.choice(["(", "(?:", "(?<n%d>" % rng.randint(0, 10**6)])
            atom = head + "|".join(random_pattern(rng, depth + 1) for _ in range(rng.randint(1, 3))) + ")"
        elif roll < 0.38:
            atom = rng.choice(["^", "$"])
            pieces.append(atom)
            continue
        else:
            atom = rng.choice(["a", "b", "x", ".", "[ab]", "[^a]", "\\w", "é"])
        pieces.append(atom + rng.choice(["", "", "*", "+", "?"]))
    return "".join(pieces)


def unique_names(pattern):
    seen = 0
    out = []
    for part in pattern.split("(?<n"):
        if out:
            seen += 1
            part = str(seen) + part[part.index(">"):]
        out.append(part)
    return "(?<n".join(out)


class Compiler(unittest.TestCase):
    def test_refusals(self):
        cases = [
            ("[abc", "unclosed character class"), ("[]", "unclosed character class"),
            ("\\D", "unsupported escape `\\D`"), ("[\\b]", "unsupported escape `\\b`"),
            ("(?P<x>a)(?<x>b)", "duplicate named group"), ("*a", "quantifier `*` has no target"),
            ("a**", "quantifier `*` has no target"), ("(?=a)", "unsupported group syntax"),
            ("(?<1a>x)", "invalid named group"), ("(?<>x)", "invalid named group"), ("(?P<ab", "unclosed named group"),
            ("a)", "unmatched `)`"), ("(a", "unclosed group"), ("(a|", "unclosed group"),
            ("[z-a]", "character-class range is inverted"),
            ("[a-\\d]", "character-class ranges need literal endpoints"), ("$+", "anchors cannot be quantified"),
            ("a\\", "dangling escape"), ("[a\\", "dangling escape in character class"),
            ("(" * 129 + "a" + ")" * 129, "group nesting exceeds 128 levels at position 128"),
            ("é(" + "(?:" * 200, "group nesting exceeds 128 levels at position 383"),
        ]
        for pattern, reason in cases:
            with self.subTest(pattern=pattern[:20]):
                self.assertEqual(rt.qrn_regex_compile(pattern, SPAN), rt.Err("Regex.compile: invalid pattern: " + reason))

    def test_accepted_shapes(self):
        cases = [("[]a]+", "]a]", (0, 3)), ("[^]]", "]x", (1, 2)), ("[a-]+", "a-a", (0, 3)), ("[\\d-z]+", "1-z", (0, 3)),
                 ("a{2}", "aa{2}", (1, 5)), ("\\1", "a1", (1, 2)), ("[\\t\\n]\\.", "x\n.", (1, 3)), ("é+", "aéé", (1, 3))]
        for pattern, text, span in cases:
            with self.subTest(pattern=pattern):
                found = rt._regex_first(compiled(pattern).compiled, text, SPAN)
                self.assertEqual(found[:2], span)

    def test_deepest_nesting_compiles_and_matches_without_deep_python_recursion(self):
        regex = compiled("(" * 128 + "a" + ")" * 128)
        limit = sys.getrecursionlimit()
        sys.setrecursionlimit(600)
        try:
            found = rt._regex_first(regex.compiled, "xa", SPAN)
        finally:
            sys.setrecursionlimit(limit)
        self.assertEqual(found, (1, 2, [(1, 2)] * 128))

    def test_compile_guards_its_argument(self):
        self.assertEqual(fault_of(rt.qrn_regex_compile, 5, SPAN),
                         ("QRN5001", "`Regex.compile` parameter `pattern` expects string; found `int`"))


class MatcherAgainstOracle(unittest.TestCase):
    def test_random_patterns_texts_and_budgets(self):
        rng = random.Random(64)
        for _ in range(600):
            pattern = unique_names(random_pattern(rng))
            result = rt.qrn_regex_compile(pattern, SPAN)
            if type(result) is not rt.Ok:
                continue
            prog = result.value.compiled
            text = "".join(rng.choice("abx\né") for _ in range(rng.randint(0, 9)))
            budget = rng.choice([1, 3, 10, 40, 200, 10_000])
            matcher = rt._RegexMatcher(prog, text, budget)
            oracle = Oracle(prog, text, budget)
            start = 0
            while start <= len(text):
                with self.subTest(pattern=pattern, text=text, budget=budget, start=start):
                    got = matcher.find_from(start)
                    self.assertEqual(got, oracle.find_from(start))
                if got[0] != rt._RX_FOUND:
                    break
                start = max(got[1][1], start + 1)


    def test_every_budget_around_empty_repetitions(self):
        # Empty repetitions of a starred group are tried twice when the rest
        # fails; the count must agree with the oracle at every budget.
        cases = [("(a?)*b", "c"), ("(?:x*)*y", "xxc"), ("(a|)*b", "aac"), ("(?:)*b", "c"), ("(?:a|b?)+$", "abz")]
        for pattern, text in cases:
            prog = compiled(pattern).compiled
            for budget in range(1, 60):
                with self.subTest(pattern=pattern, budget=budget):
                    self.assertEqual(rt._RegexMatcher(prog, text, budget).find_from(0),
                                     Oracle(prog, text, budget).find_from(0))


class Budget(unittest.TestCase):
    def test_call_counts_decide_the_step_limit(self):
        stop = ("QRN5099", "Regex: match step limit exceeded")
        cases = [
            ("x*y", "x" * 444, None), ("x*y", "x" * 445, stop),
            ("\\d+", "a" * 99_999, None), ("\\d+", "a" * 100_000, stop),
        ]
        for pattern, text, want in cases:
            with self.subTest(pattern=pattern, length=len(text)):
                self.assertEqual(fault_of(rt.qrn_regex_is_match, compiled(pattern), text, SPAN), want)

    def test_exploding_patterns_end_at_once(self):
        cases = [("(x+x+)+y", "x" * 35), ("(a*)*b", "a" * 40), ("(a|a)*b", "a" * 40), ("((a+)+)+c", "a" * 30)]
        for pattern, text in cases:
            with self.subTest(pattern=pattern):
                began = time.perf_counter()
                answer = fault_of(rt.qrn_regex_is_match, compiled(pattern), text, SPAN)
                self.assertLess(time.perf_counter() - began, 2.0)
                self.assertIn(answer, (None, ("QRN5099", "Regex: match step limit exceeded")))

    def test_long_texts_run_without_python_recursion(self):
        text = "ab" * 200_000
        limit = sys.getrecursionlimit()
        sys.setrecursionlimit(200)
        try:
            self.assertEqual(len(rt.qrn_regex_split(compiled("b"), text, SPAN)), 200_001)
            self.assertEqual(rt.qrn_regex_replace_all(compiled("(?:ab)+"), text[:20_000], "-", SPAN), "-")
        finally:
            sys.setrecursionlimit(limit)

    def test_each_search_has_its_own_budget(self):
        text = "x" * 443 + "z" + "x" * 443 + "z"
        self.assertEqual(rt.qrn_regex_split(compiled("x*y|z"), text, SPAN), ["x" * 443, "x" * 443, ""])


class Routines(unittest.TestCase):
    def test_groups_commit_and_search_is_leftmost_first(self):
        cases = [("(a|ab)c", "abc", None), ("a|ab", "ab", (0, 1, [])), ("(a+)a", "aaa", None),
                 ("((a)|b)*", "ab", (0, 2, [(1, 2), (0, 1)])), ("(?<n>x)?y", "y", (0, 1, [None])),
                 ("^a", "ba", None), ("a$", "a\n", None), ("\\w", "é", None), ("\\d", "٣", None), ("\\s", "\f", None)]
        for pattern, text, want in cases:
            with self.subTest(pattern=pattern, text=text):
                self.assertEqual(rt._regex_first(compiled(pattern).compiled, text, SPAN), want)

    def test_split_and_replace_all(self):
        cases = [(",\\s*", "a, b,c", ["a", "b", "c"], "a#b#c"), ("x*", "abc", ["", "a", "b", "c", ""], "#a#b#c#"),
                 ("", "ab", ["", "a", "b", ""], "#a#b#"), (",", "", [""], ""), ("é", "aébéc", ["a", "b", "c"], "a#b#c"),
                 ("(b)", "abc", ["a", "c"], "a#c")]
        for pattern, text, pieces, replaced in cases:
            with self.subTest(pattern=pattern, text=text):
                self.assertEqual(rt.qrn_regex_split(compiled(pattern), text, SPAN), pieces)
                self.assertEqual(rt.qrn_regex_replace_all(compiled(pattern), text, "#", SPAN), replaced)

    def test_replacement_is_literal(self):
        for replacement in ["$1", "\\1", "\\g<0>", "\\"]:
            with self.subTest(replacement=replacement):
                self.assertEqual(rt.qrn_regex_replace_all(compiled("(b)"), "abc", replacement, SPAN),
                                 "a" + replacement + "c")

    def test_guards(self):
        regex = compiled("a")
        cases = [
            (rt.qrn_regex_is_match, (5, 6), ("QRN5006", "`int` has no member `isMatch` (or it lands in a later slice)")),
            (rt.qrn_regex_split, ("a", "a"), ("QRN5006", "`string` has no member `split` (or it lands in a later slice)")),
            (rt.qrn_regex_split, (regex, None), ("QRN5001", "`Regex.split` parameter `text` expects string; found `Option`")),
            (rt.qrn_regex_replace_all, (regex, 1, 2),
             ("QRN5001", "`Regex.replaceAll` parameter `text` expects string; found `int`")),
            (rt.qrn_regex_replace_all, (regex, "a", 2),
             ("QRN5001", "`Regex.replaceAll` parameter `replacement` expects string; found `int`")),
        ]
        for fn, args, want in cases:
            with self.subTest(fn=fn.__name__, args=args):
                self.assertEqual(fault_of(fn, *args, SPAN), want)


if __name__ == "__main__":
    unittest.main()
