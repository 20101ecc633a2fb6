"""The trace host, trace lines and trace forms, the deployment host, file routines and deferred actions."""

import contextlib
import io
import json
import os
import sys
import tempfile
import unittest
from pathlib import Path

from support import SPAN, fault_of, record, rt


def entries(result):
    return [(e._q_6b696e64, e._q_6e616d65, e._q_73697a654279746573) for e in result.value]


class TraceHost(unittest.TestCase):
    def test_print_and_input(self):
        host = rt.Host("in text")
        self.assertEqual(host.input(), "in text")
        self.assertIs(host.print("a", SPAN), rt.QRN_UNIT)
        host.print("b", SPAN)
        self.assertEqual(host.stdout, ["a", "b"])
        self.assertEqual(fault_of(host.print, 5, SPAN),
                         ("QRN5001", "`print` is string-only; interpolate instead (§22.2)"))

    def test_handles(self):
        host = rt.Host("", {"f.txt": "hello"})
        opened = host.open_file("f.txt", SPAN)
        handle = opened.value.handle
        self.assertEqual((opened.value.host, handle), (host, 1))
        self.assertEqual(host.read_file(handle), rt.Ok("hello"))
        self.assertEqual(host.write_file(handle, "bye", SPAN), rt.Ok(rt.QRN_UNIT))
        self.assertEqual(host.read_file(handle), rt.Ok("bye"))
        host.close_file(handle)
        host.close_file(99)
        self.assertEqual(host.write_file(handle, "x", SPAN), rt.Err("file is closed"))
        self.assertEqual(host.read_file(handle), rt.Err("file is closed"))
        self.assertEqual(host.read_file(7), rt.Err("file is not open"))
        self.assertEqual(host.open_file("nope", SPAN), rt.Err("cannot open `nope`: not found"))
        self.assertEqual(fault_of(host.open_file, 1, SPAN), ("QRN5001", "`open` takes a `string`, found `int`"))
        self.assertEqual(fault_of(host.write_file, handle, 1, SPAN),
                         ("QRN5001", "`file.write` takes a `string`, found `int`"))

    def test_file_system_routines(self):
        host = rt.Host("", {"a.txt": "é", "dir/b.txt": ""})
        self.assertEqual(host.fs_read_text("a.txt"), rt.Ok("é"))
        self.assertEqual(host.fs_read_bytes("a.txt"), rt.Ok(rt.QrnBytes("é".encode())))
        self.assertEqual(host.fs_write_bytes("new.bin", rt.QrnBytes(b"ok")), rt.Ok(rt.QRN_UNIT))
        self.assertEqual(host.fs_read_text("new.bin"), rt.Ok("ok"))
        self.assertTrue(all(state[1] for state in host._open.values()), "every handle closed")
        # `writeText` creates a file that is not there yet, in a directory
        # that is; without the directory the open's answer stands, and the
        # other routines answer with the system's own text.
        missing = "No such file or directory (os error 2)"
        cases = [
            (host.fs_write_text, ("new.txt", "x"), rt.Ok(rt.QRN_UNIT)),
            (host.fs_read_text, ("new.txt",), rt.Ok("x")),
            (host.fs_write_text, ("dir/new.txt", "y"), rt.Ok(rt.QRN_UNIT)),
            (host.fs_write_text, ("no/such/dir.txt", "x"), rt.Err("cannot open `no/such/dir.txt`: not found")),
            (host.fs_write_bytes, ("no/such/dir.bin", rt.QrnBytes(b"")),
             rt.Err(f"cannot write `no/such/dir.bin`: {missing}")),
            (host.fs_write_bytes, ("./top.bin", rt.QrnBytes(b"")), rt.Ok(rt.QRN_UNIT)),
            (host.fs_read_bytes, ("none",), rt.Err(f"cannot read `none`: {missing}")),
            (host.fs_read_text, ("none",), rt.Err("cannot open `none`: not found")),
            # The table's directories are those of its files' paths.
            (host.fs_read_text, ("dir",), rt.Err("cannot read `dir`: Is a directory (os error 21)")),
            (host.fs_write_text, ("dir", "x"), rt.Err("cannot write `dir`: Is a directory (os error 21)")),
            (host.fs_read_bytes, ("dir/",), rt.Err("cannot read `dir/`: Is a directory (os error 21)")),
            (host.fs_write_bytes, ("dir", rt.QrnBytes(b"")), rt.Err("cannot write `dir`: Is a directory (os error 21)")),
            (host.fs_write_bytes, ("a.txt/x", rt.QrnBytes(b"")),
             rt.Err("cannot write `a.txt/x`: Not a directory (os error 20)")),
        ]
        for fn, args, want in cases:
            with self.subTest(fn=fn.__name__, args=args):
                self.assertEqual(fn(*args), want)
        self.assertEqual(host.fs_read_text("dir/new.txt"), rt.Ok("y"))

    def test_bytes_that_are_not_utf8_survive(self):
        host = rt.Host("")
        raw = b"\xff\x00\xc3"
        host.fs_write_bytes("b.bin", rt.QrnBytes(raw))
        self.assertEqual(host.fs_read_bytes("b.bin"), rt.Ok(rt.QrnBytes(raw)))
        self.assertEqual(host.fs_read_text("b.bin"), rt.Err("stream did not contain valid UTF-8"))
        self.assertEqual(entries(host.fs_list("")), [("file", "b.bin", rt.Some(3))])
        line = json.loads(host.trace_ok())
        self.assertEqual(line["files"], [{"path": "b.bin", "content": {"bytes": "ff00c3"}}])

    def test_listing(self):
        host = rt.Host("", {"dir/a.txt": "abc", "dir/sub/b.txt": "", "dir/sub/c.txt": "", "dirx/c": "", "top": "é"})
        self.assertEqual(entries(host.fs_list("dir")), [("file", "a.txt", rt.Some(3)), ("directory", "sub", None)])
        self.assertEqual(entries(host.fs_list("dir/")), entries(host.fs_list("dir")))
        self.assertEqual([e[1] for e in entries(host.fs_list("."))], ["dir", "dirx", "top"])
        self.assertEqual(entries(host.fs_list("")), entries(host.fs_list(".")))
        self.assertEqual(host.fs_list("top"), rt.Err("cannot list `top`: Not a directory (os error 20)"))
        self.assertEqual(host.fs_list("missing"), rt.Err("cannot list `missing`: No such file or directory (os error 2)"))

    def test_trace_lines(self):
        self.assertEqual(rt.Host("").trace_ok(),
                         '{"v":1,"status":"ok","stdout":[],"files":[],"defer_errors":[],"fault":null}')
        host = rt.Host("", {"z": "1", "a": "ü"})
        host.print("héllo", SPAN)
        host.defer_error("boom", rt.QrnFault("QRN4002", "m", (1, 2, 3)))
        self.assertEqual(
            host.trace_ok([1]),
            '{"v":1,"status":"ok","stdout":["héllo"],"files":[{"path":"a","content":{"str":"ü"}},'
            '{"path":"z","content":{"str":"1"}}],"defer_errors":[{"rendered":"boom","fault":{"code":"QRN4002",'
            '"message":"m","span":{"file":1,"lo":2,"hi":3}}}],"fault":null,"value":{"list":[{"int":1}]}}')
        self.assertEqual(
            rt.Host("").trace_fault(rt.QrnFault("QRN4001", "x", (0, 1, 2))),
            '{"v":1,"status":"fault","stdout":[],"files":[],"defer_errors":[],'
            '"fault":{"code":"QRN4001","message":"x","span":{"file":0,"lo":1,"hi":2}}}')
        self.assertTrue(rt.Host("").trace_ok(rt.QRN_UNIT).endswith(',"value":{"null":null}}'))

    def test_trace_forms(self):
        amap = rt.QrnMap([(rt._key("k"), 1.5)])
        cases = [
            (1.5, {"f64": "3ff8000000000000"}), (True, {"bool": True}), (3, {"int": 3}), ("s", {"str": "s"}),
            (rt.QRN_UNIT, {"null": None}), (rt.QRN_NULL, {"null": None}), (None, {"null": None}),
            (rt.Some(1), {"some": {"int": 1}}), (rt.Ok(1), {"result": {"ok": {"int": 1}}}),
            (rt.Err("e"), {"result": {"err": {"str": "e"}}}), (rt.QrnBytes(b"\x01"), {"bytes": "01"}),
            (rt.QrnEnum("E", "A", 1, (2,)), {"enum": {"id": "E", "variant": "A", "index": 1, "payloads": [{"int": 2}]}}),
            (amap, {"map": [{"key": {"str": "k"}, "value": {"f64": "3ff8000000000000"}}]}),
            (rt.QrnSet([rt._key(2), rt._key(1)]), {"set": [{"int": 2}, {"int": 1}]}),
            (rt.QrnRange(0, 3, False, 1), {"range": {"lo": 0, "hi": 3, "inclusive": False, "step": 1}}),
            ([1, [2]], {"list": [{"int": 1}, {"list": [{"int": 2}]}]}),
            (record([("b", 1), ("a", 2)], "P"), {"record": {"a": {"int": 2}, "b": {"int": 1}}}),
            (rt.QrnNewtype("N", 1), {"opaque": "newtype"}), (rt.QrnByteBuffer(bytearray()), {"opaque": "ByteBuffer"}),
            (lambda: 1, {"opaque": "function"}),
        ]
        for value, form in cases:
            with self.subTest(value=value):
                self.assertEqual(rt.qrn_trace_value(value), form)
        line = rt.Host("").trace_ok(record([("b", 1), ("a", 2)], "P"))
        self.assertIn('"value":{"record":{"a":{"int":2},"b":{"int":1}}}', line)

    def test_a_cyclic_value_ends_in_the_budget_fault(self):
        cell = [1]
        cell.append(rt.Some(cell))
        with self.assertRaises(rt.QrnFault) as raised:
            rt.Host("").trace_ok(cell)
        self.assertEqual((raised.exception.code, raised.exception.message),
                         ("QRN5007", "comparison exceeded the structural budget: more than 100000 values, or nesting deeper than 128 levels"))
        shared = [1]
        self.assertEqual(rt.qrn_trace_value([shared, shared]), {"list": [{"list": [{"int": 1}]}] * 2})

    def test_deep_values_trace_without_recursion(self):
        value = 0
        for _ in range(5000):
            value = [value]
        line = rt.Host("").trace_ok(value)
        self.assertTrue(line.endswith('{"int":0}' + "]}" * 5000 + "}"))


class FileRoutines(unittest.TestCase):
    def test_guards(self):
        host = rt.Host("", {"f": "x"})
        cases = [
            (rt.qrn_file_read, (1, SPAN), ("QRN5006", "`int` has no member `read` (or it lands in a later slice)")),
            (rt.qrn_file_write, ("s", "t", SPAN, SPAN), ("QRN5006", "`string` has no member `write` (or it lands in a later slice)")),
            (rt.qrn_file_close, (None, SPAN), ("QRN5006", "`Option` has no member `close` (or it lands in a later slice)")),
            (rt.qrn_using_file, (1, SPAN), ("QRN5001", "`using` expects a `File`, found `int`")),
            (rt.qrn_fs_read_text, (host, 1, SPAN), ("QRN5001", "`FS.readText` parameter `path` expects string or Path; found `int`")),
            (rt.qrn_fs_write_text, (host, 1, "t", SPAN), ("QRN5001", "`FS.writeText` parameter `path` expects string or Path; found `int`")),
            (rt.qrn_fs_write_text, (host, "f", 1, SPAN), ("QRN5001", "`FS.writeText` takes `text: string`, found `int`")),
            (rt.qrn_fs_read_bytes, (host, [], SPAN), ("QRN5001", "`FS.readBytes` parameter `path` expects string or Path; found `Array`")),
            (rt.qrn_fs_write_bytes, (host, "f", "t", SPAN), ("QRN5001", "`FS.writeBytes` takes `Bytes`, found `string`")),
            (rt.qrn_fs_list, (host, 1.0, SPAN), ("QRN5001", "`FS.list` parameter `path` expects string or Path; found `float`")),
        ]
        for fn, args, want in cases:
            with self.subTest(fn=fn.__name__):
                self.assertEqual(fault_of(fn, *args), want)

    def test_through_a_file_value(self):
        host = rt.Host("", {"f": "x"})
        file = rt.qrn_using_file(host.open_file("f", SPAN).value, SPAN)
        self.assertEqual(rt.qrn_file_write(file, "y", SPAN, SPAN), rt.Ok(rt.QRN_UNIT))
        self.assertEqual(rt.qrn_file_read(file, SPAN), rt.Ok("y"))
        self.assertIs(rt.qrn_file_close(file, SPAN), rt.QRN_UNIT)
        self.assertEqual(rt.qrn_fs_read_text(host, "f", SPAN), rt.Ok("y"))


class DeferredActions(unittest.TestCase):
    def test_outcomes(self):
        host = rt.Host("")
        ran = []

        def fails():
            ran.append("fault")
            rt.qrn_fault("QRN4002", "integer division by zero", (0, 1, 2))

        def unwinds():
            ran.append("return")
            rt.qrn_try(rt.Err("bad"), SPAN)

        for thunk in (fails, unwinds, lambda: rt.Err([1]), lambda: rt.Ok(1), lambda: 5):
            rt.qrn_run_defer(host, thunk)
        self.assertEqual(ran, ["fault", "return"])
        self.assertEqual(host.defer_errors, [
            {"rendered": "QRN4002: integer division by zero",
             "fault": {"code": "QRN4002", "message": "integer division by zero", "span": {"file": 0, "lo": 1, "hi": 2}}},
            {"rendered": "Err(bad)"},
            {"rendered": "[1]"},
        ])


class CallDepth(unittest.TestCase):
    """The depth counter as emitted functions keep it: raised on entry,
    faulting at the limit, put back on return."""

    @staticmethod
    def through_callbacks(host, n):
        # An emitted function that recurses through a runtime routine calling
        # back a host callable: the deepest frame form of a Quarn call.
        depth = host.call_depth
        if depth >= rt.CALL_DEPTH_LIMIT:
            host.call_depth_fault(SPAN)
        host.call_depth = depth + 1
        if n > 0:
            again = rt.qrn_host_callable(CallDepth.through_callbacks, host)
            rt.qrn_array_map([n - 1], again, SPAN)
        host.call_depth = depth
        return n

    def test_a_thousand_calls_through_callbacks_complete_and_one_more_faults(self):
        host = rt.Host("")
        self.assertEqual(self.through_callbacks(host, rt.CALL_DEPTH_LIMIT - 1), rt.CALL_DEPTH_LIMIT - 1)
        self.assertEqual(host.call_depth, 0)
        self.assertEqual(fault_of(self.through_callbacks, host, rt.CALL_DEPTH_LIMIT),
                         ("QRN5009", "call depth exceeded the recursion limit of 1000"))

    def test_a_lambda_counts_as_a_call(self):
        # A lambda's body between `enter_lambda` and `leave_lambda`, as the
        # emitter writes it, recursing through a runtime routine.
        host = rt.Host("")

        def down(n):
            return host.leave_lambda(host.enter_lambda(SPAN) or (
                n if n == 0 else rt.qrn_array_map([n - 1], down, SPAN)[0] + 1))

        self.assertEqual(down(rt.CALL_DEPTH_LIMIT - 1), rt.CALL_DEPTH_LIMIT - 1)
        self.assertEqual(host.call_depth, 0)
        self.assertEqual(fault_of(down, rt.CALL_DEPTH_LIMIT),
                         ("QRN5009", "call depth exceeded the recursion limit of 1000"))

    def test_an_extern_call_entered_at_the_limit_faults(self):
        host = rt.Host("", None, '{"module":"m","function":"f","args":[],"result":{"$":"int","value":"1"}}')
        f = rt.qrn_extern_function("m", "f", SPAN)
        host.call_depth = rt.CALL_DEPTH_LIMIT - 1
        self.assertEqual(f(host), 1)
        self.assertEqual(host.call_depth, rt.CALL_DEPTH_LIMIT - 1)
        host.call_depth = rt.CALL_DEPTH_LIMIT
        self.assertEqual(fault_of(f, host), ("QRN5009", "call depth exceeded the recursion limit of 1000"))

    def test_a_faulting_deferred_action_puts_the_depth_back(self):
        host = rt.Host("")
        host.call_depth = 3

        def enters_and_faults():
            host.call_depth += 2  # two calls entered, never left
            rt.qrn_fault("QRN4002", "integer division by zero", SPAN)

        def enters_and_returns():
            host.call_depth += 1
            rt.qrn_try(rt.Err("bad"), SPAN)

        for thunk in (enters_and_faults, enters_and_returns):
            rt.qrn_run_defer(host, thunk)
            self.assertEqual(host.call_depth, 3)


class DeploymentHost(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        base = Path(self.tmp.name).resolve()
        self.base = base
        (base / "in").mkdir()
        (base / "out").mkdir()
        (base / "secret").mkdir()
        (base / "in" / "a.txt").write_text("alpha", encoding="utf-8")
        (base / "in" / "bad.txt").write_bytes(b"\xff")
        (base / "secret" / "s.txt").write_text("secret", encoding="utf-8")
        (base / "in" / "sub").mkdir()
        os.symlink(base / "secret" / "s.txt", base / "in" / "escape.txt")
        os.symlink(self.tmp.name, base / "in" / "up")
        self.host = rt.DeploymentHost("", str(base), ["in"], [str(base / "out")])

    def tearDown(self):
        self.tmp.cleanup()

    def test_roots_outside_the_base_are_refused(self):
        for root in ("..", "/", "in/up/.."):
            with self.subTest(root=root), self.assertRaises(ValueError) as refused:
                rt.DeploymentHost("", str(self.base), [root], [])
            self.assertEqual(str(refused.exception),
                             f"package fs capability root `{root}` resolves outside runtime base `{self.base}`")
        with self.assertRaises(ValueError):
            rt.DeploymentHost("", str(self.base), [], ["in/../.."])

    def test_reads_inside_the_read_roots(self):
        host = self.host
        self.assertEqual(host.fs_read_text("in/a.txt"), rt.Ok("alpha"))
        self.assertEqual(host.fs_read_bytes("in/a.txt"), rt.Ok(rt.QrnBytes(b"alpha")))
        self.assertEqual(host.fs_read_text("in/none.txt"), rt.Err("cannot open `in/none.txt`: not found"))
        self.assertEqual(type(host.fs_read_text("in/bad.txt")), rt.Err)
        handle = host.open_file("in/a.txt", SPAN).value.handle
        self.assertEqual(host.write_file(handle, "x", SPAN), rt.Err("file is not writable by package fs capabilities"))

    def test_paths_that_escape_are_refused(self):
        host = self.host
        cases = [
            (host.fs_read_text, ("in/escape.txt",), "cannot open `in/escape.txt`: not permitted by package fs capabilities"),
            (host.fs_read_text, ("in/../secret/s.txt",), "cannot open `in/../secret/s.txt`: not permitted by package fs capabilities"),
            (host.fs_read_bytes, ("in/escape.txt",), "cannot read `in/escape.txt`: not permitted by package fs capabilities"),
            (host.fs_write_bytes, ("in/../../x", rt.QrnBytes(b"")), "cannot write `in/../../x`: not permitted by package fs capabilities"),
            (host.fs_list, ("secret",), "cannot list `secret`: not permitted by package fs capabilities"),
            (host.fs_read_bytes, ("out/o.txt",), "cannot read `out/o.txt`: not permitted by package fs capabilities"),
            (host.fs_write_bytes, ("in/a.txt", rt.QrnBytes(b"")), "cannot write `in/a.txt`: not permitted by package fs capabilities"),
            (host.fs_list, ("out",), "cannot list `out`: not permitted by package fs capabilities"),
        ]
        for fn, args, message in cases:
            with self.subTest(args=args):
                self.assertEqual(fn(*args), rt.Err(message))

    def test_unresolvable_paths_are_errors_not_crashes(self):
        os.symlink("loop", self.base / "in" / "loop")
        for path in ("in/a\0b", "in/loop"):
            with self.subTest(path=path):
                self.assertEqual(type(self.host.fs_read_text(path)), rt.Err)
                self.assertEqual(type(self.host.fs_read_bytes(path)), rt.Err)
                self.assertEqual(type(self.host.fs_list(path)), rt.Err)

    def test_a_directory_swapped_for_a_link_after_opening_is_caught(self):
        (self.base / "in" / "sub" / "s.txt").write_text("public", encoding="utf-8")
        handle = self.host.open_file("in/sub/s.txt", SPAN).value.handle
        (self.base / "in" / "sub" / "s.txt").unlink()
        (self.base / "in" / "sub").rmdir()
        os.symlink(self.base / "secret", self.base / "in" / "sub")
        self.assertEqual(self.host.read_file(handle), rt.Err("file resolves outside package fs capabilities"))

    def test_writes(self):
        host = self.host
        # `writeText` creates a file inside the write roots; where it cannot,
        # the open's answer stands. The system's errors show the path only as
        # the program gave it.
        self.assertEqual(host.fs_write_text("out/created.txt", "x"), rt.Ok(rt.QRN_UNIT))
        self.assertEqual((self.base / "out" / "created.txt").read_text(encoding="utf-8"), "x")
        self.assertEqual(host.fs_write_text("in/new.txt", "x"), rt.Err("cannot open `in/new.txt`: not found"))
        self.assertEqual(host.fs_write_text("new.txt", "x"),
                         rt.Err("cannot open `new.txt`: not permitted by package fs capabilities"))
        self.assertEqual(host.fs_write_text("out/no/dir.txt", "x"), rt.Err("cannot open `out/no/dir.txt`: not found"))
        self.assertFalse((self.base / "in" / "new.txt").exists())
        missing = "No such file or directory (os error 2)"
        self.assertEqual(host.fs_write_bytes("out/no/dir.bin", rt.QrnBytes(b"")),
                         rt.Err(f"cannot write `out/no/dir.bin`: {missing}"))
        self.assertEqual(host.fs_read_bytes("in/none.bin"), rt.Err(f"cannot read `in/none.bin`: {missing}"))
        self.assertEqual(host.fs_list("in/none"), rt.Err(f"cannot list `in/none`: {missing}"))
        self.assertEqual(host.fs_read_text("in/sub"), rt.Err("cannot read `in/sub`: Is a directory (os error 21)"))
        self.assertEqual(host.fs_read_text("in/bad.txt"), rt.Err("stream did not contain valid UTF-8"))
        self.assertEqual(host.fs_write_bytes("out/new.txt", rt.QrnBytes(b"\xff1")), rt.Ok(rt.QRN_UNIT))
        self.assertEqual((self.base / "out" / "new.txt").read_bytes(), b"\xff1")
        self.assertEqual(host.fs_write_text("out/new.txt", "ü"), rt.Ok(rt.QRN_UNIT))
        self.assertEqual((self.base / "out" / "new.txt").read_text(encoding="utf-8"), "ü")
        handle = host.open_file("out/new.txt", SPAN).value.handle
        self.assertEqual(host.read_file(handle), rt.Err("file is not readable by package fs capabilities"))
        host.close_file(handle)
        self.assertEqual(host.write_file(handle, "x", SPAN), rt.Err("file is closed"))

    def test_listing(self):
        listed = entries(self.host.fs_list("in"))
        self.assertEqual(listed, [("file", "a.txt", rt.Some(5)), ("file", "bad.txt", rt.Some(1)),
                                  ("symlink", "escape.txt", None), ("directory", "sub", None), ("symlink", "up", None)])
        (self.base / "in" / "sub" / b"\xff.txt".decode("utf-8", "surrogateescape")).write_text("", encoding="utf-8")
        self.assertEqual(entries(self.host.fs_list("in/sub")), [("file", "\ufffd.txt", rt.Some(0))])

    def test_output_and_exit_status(self):
        out, err = io.StringIO(), io.StringIO()
        with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
            self.host.print("a", SPAN)
            self.host.print("b", SPAN)
            self.host.defer_error("oops", None)
            statuses = [self.host.application_exit(v) for v in (
                rt.Ok(0), rt.Ok(255), rt.Ok(256), rt.Ok(-1), rt.Ok("x"), rt.Err("failed"), rt.Err(3), 5, rt.Ok(True))]
            fault_status = self.host.application_fault(rt.QrnFault("QRN4002", "integer division by zero", SPAN))
        self.assertEqual(out.getvalue(), "a\nb\n")
        self.assertEqual(statuses, [0, 255, 1, 1, 1, 1, 1, 1, 1])
        self.assertEqual(fault_status, 1)
        self.assertEqual(err.getvalue().split("\n"), [
            "deferred action error: oops",
            "quarn: explicit main returned exit code 256; expected 0..255",
            "quarn: explicit main returned exit code -1; expected 0..255",
            "quarn: explicit main returned `Ok(string)`; expected `Ok(int)`",
            "failed",
            "quarn: explicit main returned `Err(int)`; expected `Err(string)`",
            "quarn: explicit main returned `int`; expected `Result<int, string>`",
            "quarn: explicit main returned `Ok(bool)`; expected `Ok(int)`",
            "quarn fault: integer division by zero",
            "",
        ])

    def test_a_python_exception_is_a_fault_not_a_traceback(self):
        # Python's recursion limit is the call-depth fault (recursion through
        # lambdas reaches it); any other exception is named.
        for error, line in [
            (RecursionError("maximum recursion depth exceeded"),
             "quarn fault: call depth exceeded the recursion limit of 1000\n"),
            (ZeroDivisionError("division by zero"), "quarn fault: ZeroDivisionError: division by zero\n"),
        ]:
            err = io.StringIO()
            with contextlib.redirect_stderr(err):
                status = self.host.application_exception(error)
            self.assertEqual((status, err.getvalue()), (1, line))


class StandardStreams(unittest.TestCase):
    """What importing the runtime puts in place of the process's streams."""

    def read(self, raw):
        class Stream:
            buffer = io.BytesIO(raw)
        return rt._StandardInput(Stream()).read()

    def test_input_is_read_as_bytes_and_only_utf8_becomes_text(self):
        self.assertEqual(self.read("héllo".encode()), "héllo")
        for raw, offset in ((b"a\xffb", 1), (b"ok\xe2\x82", 2), (b"\xed\xa0\x80", 0)):
            with self.subTest(raw=raw):
                text = self.read(raw)
                self.assertEqual(text, "")
                message = f"standard input is not valid UTF-8 (invalid byte at offset {offset})"
                self.assertEqual(fault_of(rt.Host(text).input), ("QRN5099", message))
                self.assertEqual(fault_of(rt.DeploymentHost(text, ".", [], []).input), ("QRN5099", message))

    def test_the_trace_of_an_escaped_exception(self):
        line = json.loads(rt.Host("").trace_exception(ZeroDivisionError("boom")))
        self.assertEqual((line["status"], line["fault"]["code"], line["fault"]["message"]),
                         ("fault", "QRN5099", "ZeroDivisionError: boom"))

    def test_output_that_cannot_be_written(self):
        # Output waits in blocks, as `quarn run` writes it: a program that
        # prints little runs to its end, which then fails after one line,
        # keeping a failing status of its own; a full block that cannot be
        # written ends the program at once. No standard output at all
        # (`>&-`) fails alike, and only when something is printed.
        class Broken:
            def __init__(self):
                self.calls = 0

            def write(self, text=""):
                self.calls += 1
                raise BrokenPipeError(32, "Broken pipe")
            flush = write

            def isatty(self):
                return False

        lost = []
        original = (rt._standard_output_lost, sys.stdout, sys.stderr)
        rt._standard_output_lost = lambda: lost.append(True)
        try:
            for stream, printed, status, want, says in [
                    (Broken(), "x\n", 0, 1, True), (Broken(), "x\n", 3, 3, True), (None, "x\n", 0, 1, True),
                    (None, "", 0, 0, False), (io.StringIO(), "x", 0, 0, False)]:
                with self.subTest(stream=stream, printed=printed, status=status):
                    out = rt._StandardOutput(stream)
                    sys.stdout, sys.stderr = out, io.StringIO()
                    out.write(printed)
                    self.assertEqual(lost, [])
                    self.assertEqual(rt._end_of_output(status), want)
                    out.flush()  # as at exit: said once already
                    self.assertEqual(sys.stderr.getvalue(), "quarn: cannot write to standard output\n" if says else "")
                    self.assertEqual(lost, [])
            out = rt._StandardOutput(Broken())
            out.write("y" * rt._OUT_BLOCK)
            self.assertEqual(lost, [True])
        finally:
            rt._standard_output_lost, sys.stdout, sys.stderr = original

    def test_a_block_is_written_whole_before_a_stop_signal_ends_the_run(self):
        # A signal that comes while a block is written leaves the buffered
        # writer taking only part of it; the rest follows, and the stop is
        # raised once the block is out.
        class Taking:
            def __init__(self):
                self.data = bytearray()
                self.flushed = False

            def write(self, data):
                if not self.data:
                    rt._on_stop_signal(15, None)
                taken = min(len(data), 5)
                self.data += data[:taken]
                return taken

            def flush(self):
                self.flushed = True

        class Text:
            def __init__(self):
                self.buffer = Taking()

            def isatty(self):
                return False

        stream = Text()
        out = rt._StandardOutput(stream)
        out.write("héllo, wörld\n")
        try:
            with self.assertRaises(rt._StopSignal) as stop:
                out.drain()
        finally:
            rt._stop_requested = 0
        self.assertEqual((stop.exception.number, bytes(stream.buffer.data).decode(), stream.buffer.flushed),
                         (15, "héllo, wörld\n", True))


if __name__ == "__main__":
    unittest.main()
