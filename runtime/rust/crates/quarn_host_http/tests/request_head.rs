// A request head before any body byte is read: the Host values the host
// takes, how each head's framing is read off the connection's bytes
// however they are split, and the answers to framing and target forms.
use hyper::StatusCode;
use hyper::http::request::Parts;
use quarn_host_http::*;

#[test]
fn host_values() {
    let taken = [
        "example.test",
        "example.test:81",
        "EXAMPLE.test:0080",
        "127.0.0.1:8080",
        "999.1.1.1",
        "a-b_c.~!$&'()*+,;=%41%fF",
        "[::1]",
        "[::1]:8080",
        "[FE80::1:2]:1",
        "[::]",
        "[1:2:3:4:5:6:7:8]",
        "[1:2:3:4:5:6:7::]",
        "[::2:3:4:5:6:7:8]",
        "[::ffff:192.0.2.1]",
        "[1:2:3:4:5:6:255.255.255.255]",
    ];
    for host in taken {
        assert!(valid_host(host.as_bytes()), "{host} is a host");
    }
    let refused = [
        "",
        "x/admin?",
        "x?y",
        "x#y",
        "user@x",
        "x:",
        "x:8a",
        "x:+1",
        "x:80:80",
        ":80",
        "x y",
        "x\ty",
        "%zz",
        "h%4",
        "caf\u{e9}",
        "\"x\"",
        "x\\y",
        "[::1",
        "[::1]x",
        "[::1]:",
        "[zz]",
        "[]",
        "[1.2.3.4]",
        "[1:2:3:4:5:6:7]",
        "[1:2:3:4:5:6:7:8:9]",
        "[1:2:3:4:5:6:7:8::]",
        "[1::2::3]",
        "[:::1]",
        "[:1::]",
        "[12345::]",
        "[1.2.3.4::]",
        "[::ffff:1.2.3.04]",
        "[::ffff:1.2.3.256]",
        "[::ffff:1.2.3]",
        "[::1%25eth0]",
        "[v1.x]",
        "x[::1]",
    ];
    for host in refused {
        assert!(!valid_host(host.as_bytes()), "{host:?} is not a host");
    }
}

/// The framing of every head in `bytes`, read in pieces of `step` bytes.
fn heads(bytes: &[u8], step: usize) -> Vec<HeadFraming> {
    let mut reader = FramingReader::new(8192);
    for piece in bytes.chunks(step) {
        reader.read(piece);
    }
    std::iter::from_fn(|| reader.next_head()).collect()
}

const PLAIN: HeadFraming = HeadFraming { content_length: false, transfer_encoding: false };
const LENGTH: HeadFraming = HeadFraming { content_length: true, transfer_encoding: false };
const CODED: HeadFraming = HeadFraming { content_length: false, transfer_encoding: true };
const BOTH: HeadFraming = HeadFraming { content_length: true, transfer_encoding: true };

#[test]
fn framing_read_off_the_bytes_in_any_pieces() {
    let cases: [(&str, &[u8], &[HeadFraming]); 12] = [
        ("one head", b"GET / HTTP/1.1\r\nHost: h\r\n\r\n", &[PLAIN]),
        ("bare line feeds", b"GET / HTTP/1.1\nHost: h\n\n", &[PLAIN]),
        (
            "a length body that looks like a head, then a head",
            b"POST / HTTP/1.1\r\nContent-Length: 37\r\n\r\nGET / HTTP/1.1\r\nTransfer-Encoding: x\r\n\r\nGET /2 HTTP/1.1\r\n\r\n",
            &[LENGTH, PLAIN],
        ),
        ("equal lengths", b"POST / HTTP/1.1\r\ncontent-length: 2\r\nContent-Length: 2\r\n\r\nabGET / HTTP/1.1\r\n\r\n", &[LENGTH, PLAIN]),
        ("a zero length", b"POST / HTTP/1.1\r\nContent-Length: 0\r\n\r\nGET / HTTP/1.1\r\n\r\n", &[LENGTH, PLAIN]),
        ("empty lines before a head", b"\r\n\r\nGET / HTTP/1.1\r\n\r\n", &[PLAIN]),
        // Wherever the length stands, it is seen.
        ("length, then coding", b"POST / HTTP/1.1\r\nContent-Length: 4\r\nTransfer-Encoding: chunked\r\n\r\n", &[BOTH]),
        ("coding, then length", b"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\nContent-Length: 4\r\n\r\n", &[BOTH]),
        // Nothing after a coded body is read as a request: its connection
        // ends with it.
        (
            "a coded body ends the reading",
            b"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\nGET / HTTP/1.1\r\n\r\n",
            &[CODED],
        ),
        // Heads the library refuses end the connection, and the reading.
        ("differing lengths", b"POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nabGET / HTTP/1.1\r\n\r\n", &[LENGTH]),
        ("a signed length", b"POST / HTTP/1.1\r\nContent-Length: +1\r\n\r\naGET / HTTP/1.1\r\n\r\n", &[LENGTH]),
        ("a malformed head", b"GET / HTTP/1.1\r\nBad Name: x\r\n\r\nGET / HTTP/1.1\r\n\r\n", &[]),
    ];
    for (name, bytes, want) in cases {
        for step in [1, 2, 3, 7, 64, bytes.len()] {
            assert_eq!(heads(bytes, step), want, "{name}, read {step} bytes at a time");
        }
    }
}

#[test]
fn framing_stops_at_a_head_past_the_read_buffer() {
    let mut reader = FramingReader::new(8192);
    let mut head = b"GET / HTTP/1.1\r\nx-big: ".to_vec();
    head.extend(std::iter::repeat_n(b'v', 20000));
    head.extend_from_slice(b"\r\n\r\nGET / HTTP/1.1\r\n\r\n");
    for piece in head.chunks(4096) {
        reader.read(piece);
    }
    assert_eq!(reader.next_head(), None);
}

fn parts(head: &[(&str, &str)], target: &str) -> Parts {
    let mut request = hyper::Request::builder().method("POST").uri(target);
    for (name, value) in head {
        request = request.header(*name, *value);
    }
    request.body(()).unwrap().into_parts().0
}

#[test]
fn framing_and_target_answers() {
    let config = HostConfig::default();
    let refused = |status: u16, text: &'static str| Err(Rejection { status: StatusCode::from_u16(status).unwrap(), text });
    let cases = [
        ("a length", vec![("host", "h"), ("content-length", "3")], LENGTH, "/", Ok(())),
        ("chunked", vec![("host", "h"), ("transfer-encoding", "chunked")], CODED, "/", Ok(())),
        ("Chunked, in two cases", vec![("host", "h"), ("transfer-encoding", " Chunked ")], CODED, "/", Ok(())),
        (
            "both, the length seen by the library",
            vec![("host", "h"), ("content-length", "4"), ("transfer-encoding", "chunked")],
            BOTH,
            "/",
            refused(400, "conflicting Content-Length and Transfer-Encoding"),
        ),
        (
            "both, the length seen on the wire only",
            vec![("host", "h"), ("transfer-encoding", "chunked")],
            BOTH,
            "/",
            refused(400, "conflicting Content-Length and Transfer-Encoding"),
        ),
        (
            "another coding before chunked",
            vec![("host", "h"), ("transfer-encoding", "gzip, chunked")],
            CODED,
            "/",
            refused(501, "unsupported transfer coding"),
        ),
        (
            "another coding in a field of its own",
            vec![("host", "h"), ("transfer-encoding", "gzip"), ("transfer-encoding", "chunked")],
            CODED,
            "/",
            refused(501, "unsupported transfer coding"),
        ),
        (
            "chunked twice",
            vec![("host", "h"), ("transfer-encoding", "chunked, chunked")],
            CODED,
            "/",
            refused(400, "invalid Transfer-Encoding"),
        ),
        ("an empty list", vec![("host", "h"), ("transfer-encoding", " , ")], CODED, "/", refused(400, "invalid Transfer-Encoding")),
        // A Host refusal comes first; a declared length past the limit after.
        ("Host before framing", vec![("host", "x/y"), ("transfer-encoding", "gzip")], CODED, "/", refused(400, "invalid Host header")),
        (
            "framing before the declared length",
            vec![("host", "h"), ("content-length", "99999999"), ("transfer-encoding", "chunked")],
            BOTH,
            "/",
            refused(400, "conflicting Content-Length and Transfer-Encoding"),
        ),
        ("the asterisk form", vec![("host", "h")], PLAIN, "*", refused(400, "invalid request target")),
        ("the absolute form keeps its path", vec![("host", "h")], PLAIN, "http://other.test/x?y", Ok(())),
        ("an absolute form without a path", vec![("host", "h")], PLAIN, "http://other.test", Ok(())),
    ];
    for (name, head, framing, target, want) in cases {
        assert_eq!(admissible_head(&config, &parts(&head, target), framing), want, "{name}");
    }
    assert_eq!(request_target(&parts(&[], "http://other.test/x?y")), "/x?y");
    assert_eq!(request_target(&parts(&[], "http://other.test")), "/");
    let request = owned_request(7, &parts(&[("host", "[::1]:8080")], "/a?b=1"), b"body".to_vec());
    assert_eq!((request.authority.as_str(), request.target.as_str()), ("[::1]:8080", "/a?b=1"));
}
