"""CSV with a header, TOML and URLs."""

import unittest

from support import SPAN, fault_of, rt


class Csv(unittest.TestCase):
    def test_rows(self):
        got = rt.qrn_csv_parse_with_header('a,a,b\n1,2,3\n"x,y",z\n', SPAN).value
        self.assertEqual([[(rt._key_to_value(k), v) for k, v in m.entries] for m in got],
                         [[("a", "2"), ("b", "3")], [("a", "z"), ("b", "")]])
        self.assertEqual(rt.qrn_csv_parse_with_header("a\n1,2", SPAN),
                         rt.Err("CSV.parseWithHeader: row has more fields than the header"))
        self.assertEqual(rt.qrn_csv_parse_with_header("", SPAN), rt.Ok([]))
        self.assertEqual(type(rt.qrn_csv_parse_with_header('a\n"x', SPAN)), rt.Err)


class Toml(unittest.TestCase):
    def test_parse_and_to_json(self):
        parsed = rt.qrn_toml_parse('b = [1, +02.50, .5e1]\na = { x = true, when = "1979-05-27" }\n', SPAN).value
        self.assertEqual(rt._json_write_node(rt.qrn_toml_to_json(parsed, SPAN)),
                         '{"a":{"when":"1979-05-27","x":true},"b":[1,2.50,0.5e1]}')
        self.assertEqual(rt.qrn_render(parsed), 'TOML({a = {when = "1979-05-27", x = true}, b = [1, +02.50, .5e1]})')
        self.assertEqual(rt.qrn_toml_parse("a = 1\na = 2\n", SPAN), rt.Err("TOML.parse: line 2: duplicate key `a`"))
        self.assertEqual(rt.qrn_toml_parse("a = " + "[" * 10_000 + "]" * 10_000, SPAN),
                         rt.Err("TOML.parse: line 1: nesting exceeds the depth limit"))
        self.assertEqual(fault_of(rt.qrn_toml_to_json, 5, SPAN), ("QRN5001", "`TOML.toJson` takes `TOMLValue`, found `int`"))


class Urls(unittest.TestCase):
    def test_parse(self):
        url = rt.qrn_url_parse("APP://HOST", SPAN).value
        self.assertEqual((url.canonical, url.host_value, rt.qrn_url_path(url, SPAN)), ("app://host/", "host", "/"))
        url = rt.qrn_url_parse("app://h/p?a=1&b=&a=%41#f", SPAN).value
        self.assertEqual((url.query_value, url.fragment_value), ((("a", "1"), ("b", ""), ("a", "A")), "f"))
        cases = [("", "URL is empty or contains whitespace/control characters"),
                 ("app://h/a b", "URL is empty or contains whitespace/control characters"),
                 ("//host/x", "missing scheme"), ("app://user@host/", "authority must contain a host and no userinfo"),
                 ("app:///x", "authority must contain a host and no userinfo")]
        for text, message in cases:
            with self.subTest(text=text):
                self.assertEqual(rt.qrn_url_parse(text, SPAN), rt.Err("URL.parse: " + message))
        self.assertEqual(rt.qrn_url_to_string(rt.qrn_url_parse("mailto:a@b", SPAN).value, SPAN), "mailto:a@b")
        self.assertEqual(fault_of(rt.qrn_url_path, 5, SPAN)[0], "QRN5006")


if __name__ == "__main__":
    unittest.main()
