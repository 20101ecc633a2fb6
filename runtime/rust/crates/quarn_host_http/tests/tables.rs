// The host's pure parts without sockets: the configuration's options and
// ranges, the check of a handler's response, and the log records.
use quarn_host_http::*;
use std::time::Duration;

fn args(line: &str) -> Vec<String> {
    line.split(' ').filter(|w| !w.is_empty()).map(str::to_string).collect()
}

fn configured(line: &str) -> Result<HostConfig, String> {
    HostConfig::default().with_args(args(line)).map_err(|e| e.to_string())
}

#[test]
fn options_refused_with_their_messages() {
    let cases = [
        ("--workers 65", "--workers must be in 1..=64 (got 65)"),
        ("--port=9090 --port=9091", "duplicate service option `--port`"),
        ("--port 2 --port=1", "duplicate service option `--port`"),
        ("--mystery=1", "unknown service option `--mystery`"),
        ("--port=", "--port requires a value"),
        ("--port", "--port requires a value"),
        ("--workers 2 --mystery", "unknown service option `--mystery`"),
        ("--mystery --port 1", "unknown service option `--mystery`"),
        ("--port 70000", "--port requires a decimal integer (got `70000`)"),
        ("--port 0", "--port must be in 1..=65535 (got 0)"),
        // Without "=" the next argument is the value, whatever it is.
        ("--port --workers", "--port requires a decimal integer (got `--workers`)"),
        ("--port=+80", "--port requires a decimal integer (got `+80`)"),
        ("--port=-1", "--port requires a decimal integer (got `-1`)"),
        ("--port==80", "--port requires a decimal integer (got `=80`)"),
        ("--max-body-bytes 18446744073709551616", "--max-body-bytes requires a decimal integer (got `18446744073709551616`)"),
        ("--header-timeout-ms 18446744073709551615", "--header-timeout-ms must be in 100..=60000 (got 18446744073709551615)"),
        ("port 1", "unexpected argument `port`"),
        ("-p 1", "unexpected argument `-p`"),
        ("x=1", "unexpected argument `x`"),
        ("--bind localhost", "--bind must be an IPv4 or IPv6 literal"),
        ("--bind [::1]", "--bind must be an IPv4 or IPv6 literal"),
        ("--log-format xml", "--log-format must be `text`, `json`, or `off`"),
        ("--log-format=json=1", "--log-format must be `text`, `json`, or `off`"),
        // A malformed argument stops before the values are validated.
        ("--workers 0 --queue-capacity x", "--queue-capacity requires a decimal integer (got `x`)"),
        // Validation follows the table, whatever the order of the arguments.
        ("--shutdown-grace-ms 60001 --workers 0 --port 0", "--port must be in 1..=65535 (got 0)"),
        ("--shutdown-grace-ms 60001 --handler-timeout-ms 9", "--handler-timeout-ms must be in 10..=60000 (got 9)"),
    ];
    for (line, message) in cases {
        assert_eq!(configured(line), Err(message.to_string()), "arguments `{line}`");
    }
}

#[test]
fn options_applied() {
    let config = configured("--port=9090 --workers 2 --log-format json").unwrap();
    assert_eq!((config.port, config.workers, config.log_format), (9090, 2, LogFormat::Json));
    let config = configured("--bind=::1 --header-timeout-ms 100 --shutdown-grace-ms=0 --max-body-bytes 0").unwrap();
    assert_eq!(config.bind.to_string(), "::1");
    assert_eq!(config.header_timeout, Duration::from_millis(100));
    assert_eq!(config.shutdown_grace, Duration::ZERO);
    assert_eq!(config.max_body_bytes, 0);
    assert_eq!(configured("--log-format off").unwrap().log_format, LogFormat::Off);
    assert_eq!(configured("").unwrap(), HostConfig::default());
}

#[test]
fn every_range_holds_both_ends() {
    let ranges: [(&str, u64, u64); 12] = [
        ("port", 1, 65_535),
        ("workers", 1, 64),
        ("max-connections", 1, 4096),
        ("queue-capacity", 0, 4096),
        ("max-target-bytes", 256, 16_384),
        ("max-header-bytes", 1024, 65_536),
        ("max-headers", 1, 128),
        ("max-body-bytes", 0, 16_777_216),
        ("header-timeout-ms", 100, 60_000),
        ("body-timeout-ms", 100, 60_000),
        ("handler-timeout-ms", 10, 60_000),
        ("shutdown-grace-ms", 0, 60_000),
    ];
    for (name, min, max) in ranges {
        let range = format!("--{name} must be in {min}..={max}");
        for value in [min, max] {
            let config = configured(&format!("--{name} {value}")).unwrap_or_else(|e| panic!("--{name} {value}: {e}"));
            let text = config.effective_json().unwrap();
            assert!(text.contains(&format!(": {value},\n")), "--{name} {value} shown in\n{text}");
        }
        // Past the port's range is past its 16 bits as well.
        let above = if name == "port" {
            format!("--port requires a decimal integer (got `{}`)", max + 1)
        } else {
            format!("{range} (got {})", max + 1)
        };
        assert_eq!(configured(&format!("--{name} {}", max + 1)), Err(above));
        if min > 0 {
            assert_eq!(configured(&format!("--{name} {}", min - 1)), Err(format!("{range} (got {})", min - 1)));
        }
    }
}

#[test]
fn validate_reports_fields_set_directly() {
    let mut config = HostConfig { workers: 0, ..HostConfig::default() };
    assert_eq!(config.validate().unwrap_err().to_string(), "--workers must be in 1..=64 (got 0)");
    config.workers = 1;
    config.body_timeout = Duration::MAX;
    assert_eq!(
        config.validate().unwrap_err().to_string(),
        "--body-timeout-ms must be in 100..=60000 (got 18446744073709551615)"
    );
    config.body_timeout = Duration::from_micros(99_999);
    assert_eq!(config.validate().unwrap_err().to_string(), "--body-timeout-ms must be in 100..=60000 (got 99)");
    assert_eq!(config.effective_json().unwrap_err().to_string(), "--body-timeout-ms must be in 100..=60000 (got 99)");
}

#[test]
fn effective_configuration_text() {
    let expected = r#"{
  "schema": "quarn.httpServiceConfig.v1",
  "source": "effective-runtime",
  "transport": "http1",
  "runtimeOverrides": "command-line",
  "nonLoopbackBind": "explicit-only",
  "values": {
    "bind": "0.0.0.0",
    "port": 8080,
    "workers": 1,
    "maxConnections": 64,
    "queueCapacity": 32,
    "maxTargetBytes": 8192,
    "maxHeaderBytes": 16384,
    "maxHeaders": 64,
    "maxBodyBytes": 1048576,
    "headerTimeoutMs": 5000,
    "bodyTimeoutMs": 5000,
    "handlerTimeoutMs": 1000,
    "shutdownGraceMs": 5000,
    "logFormat": "text"
  }
}
"#;
    assert_eq!(configured("--bind=0.0.0.0").unwrap().effective_json().unwrap(), expected);
    let v6 = configured("--bind 0:0:0:0:0:0:0:1 --log-format json").unwrap().effective_json().unwrap();
    assert!(v6.contains("    \"bind\": \"::1\",\n") && v6.contains("    \"logFormat\": \"json\"\n"), "{v6}");
}

fn response(status: u16, headers: Fields, body: &[u8]) -> OwnedResponse {
    OwnedResponse {
        status,
        headers: headers.iter().map(|(n, v)| (n.to_string(), v.to_vec())).collect(),
        body: body.to_vec(),
    }
}

/// Header fields as a handler writes them.
type Fields<'a> = &'a [(&'a str, &'a [u8])];

#[test]
fn response_check_refusals() {
    let cases: &[(u16, Fields, &[u8], &str)] = &[
        (200, &[], b"123456789", "response body exceeds the configured maximum"),
        // The body is checked before the status, the status before headers.
        (99, &[], b"123456789", "response body exceeds the configured maximum"),
        (99, &[("bad name", b"x")], b"", "status outside 100..599"),
        (600, &[], b"", "status outside 100..599"),
        (1000, &[], b"", "status outside 100..599"),
        (0, &[], b"", "status outside 100..599"),
        (101, &[], b"", "status 101 is informational, not a final response"),
        (199, &[], b"", "status 199 is informational, not a final response"),
        (200, &[("bad name", b"x")], b"", "response header name is invalid"),
        (200, &[("", b"x")], b"", "response header name is invalid"),
        (200, &[("x-ok", b"1"), ("Content-Length", b"2")], b"", "response header `content-length` is host-owned"),
        (200, &[("Connection", b"close")], b"", "response header `connection` is host-owned"),
        (200, &[("keep-alive", b"5")], b"", "response header `keep-alive` is host-owned"),
        (200, &[("proxy-authenticate", b"x")], b"", "response header `proxy-authenticate` is host-owned"),
        (200, &[("proxy-authorization", b"x")], b"", "response header `proxy-authorization` is host-owned"),
        (200, &[("TE", b"trailers")], b"", "response header `te` is host-owned"),
        (200, &[("trailer", b"x")], b"", "response header `trailer` is host-owned"),
        (200, &[("Transfer-Encoding", b"chunked")], b"", "response header `transfer-encoding` is host-owned"),
        (200, &[("upgrade", b"h2c")], b"", "response header `upgrade` is host-owned"),
        (200, &[("x-test", b"a\nb")], b"", "response header `x-test` has an invalid value"),
        (200, &[("X-Test", b"a\rb")], b"", "response header `x-test` has an invalid value"),
        (200, &[("x-test", b"a\x00b")], b"", "response header `x-test` has an invalid value"),
        (200, &[("x-test", b"a\x7fb")], b"", "response header `x-test` has an invalid value"),
        // The first refused header is the one reported.
        (200, &[("x-test", b"a\nb"), ("upgrade", b"x")], b"", "response header `x-test` has an invalid value"),
    ];
    for (status, headers, body, message) in cases {
        let outcome = checked_response(response(*status, headers, body), 8);
        assert_eq!(outcome.err().as_deref(), Some(*message), "status {status}, headers {headers:?}");
    }
}

#[test]
fn response_check_passes() {
    let out = checked_response(
        response(
            599,
            &[("X-A", b"1"), ("x-a", b"2"), ("x-tab", b"a\tb"), ("x-high", b"caf\xc3\xa9"), ("x-quarn-request-id", b"9")],
            b"12345678",
        ),
        8,
    )
    .unwrap();
    assert_eq!(out.status().as_u16(), 599);
    let values: Vec<&[u8]> = out.headers().get_all("x-a").iter().map(|v| v.as_bytes()).collect();
    assert_eq!(values, [b"1", b"2"]);
    assert_eq!(out.headers()["x-tab"].as_bytes(), b"a\tb");
    assert_eq!(out.headers()["x-high"].as_bytes(), "café".as_bytes());
    assert_eq!(out.headers().len(), 5);
    assert!(checked_response(response(200, &[], b""), 0).is_ok());
}

#[test]
fn log_records() {
    let cases: &[(LogFormat, u64, &str, &str, Option<&str>)] = &[
        (
            LogFormat::Text,
            1,
            "request-rejected",
            "status=400",
            Some("quarn-service: request=1 code=request-rejected diagnostic=status=400"),
        ),
        (
            LogFormat::Json,
            0,
            "service-started",
            "address=http://127.0.0.1:8080",
            Some(
                r#"{"schema":"quarn.httpServiceLog.v1","requestId":0,"code":"service-started","diagnostic":"address=http://127.0.0.1:8080"}"#,
            ),
        ),
        (
            LogFormat::Json,
            18_446_744_073_709_551_615,
            "handler-fault",
            "a\"b\\c\nd\re\tf\u{0}g\u{1f}h\u{7f}i\u{85}j\u{9f}k\u{a0}é",
            Some(concat!(
                r#"{"schema":"quarn.httpServiceLog.v1","requestId":18446744073709551615,"code":"handler-fault","#,
                r#""diagnostic":"a\"b\\c\nd\re\tf?g?h?i?j?k"#,
                "\u{a0}é\"}"
            )),
        ),
        // A text record stays one line: control characters other than tab
        // are shown as "?".
        (
            LogFormat::Text,
            3,
            "handler-fault",
            "one\ntwo\rthree\tfour\u{85}",
            Some("quarn-service: request=3 code=handler-fault diagnostic=one?two?three\tfour?"),
        ),
        (LogFormat::Off, 1, "request-complete", "status=200", None),
    ];
    for (format, id, code, diagnostic, expected) in cases {
        assert_eq!(log_record(*format, *id, code, diagnostic).as_deref(), *expected, "{format:?} {diagnostic:?}");
    }
}

#[test]
fn serve_refuses_an_invalid_configuration_before_any_socket() {
    let handler: std::rc::Rc<dyn Handler> = std::rc::Rc::new(|_: OwnedRequest| -> HandlerFuture {
        Box::pin(async { Err(HandlerFault::new(HandlerFaultKind::Runtime, "unreachable")) })
    });
    let config = HostConfig { port: 0, ..HostConfig::default() };
    assert_eq!(
        serve(config, handler).unwrap_err().to_string(),
        "invalid service configuration: --port must be in 1..=65535 (got 0)"
    );
}

#[test]
fn stack_id_names_the_pinned_packages() {
    let manifest = std::fs::read_to_string(concat!(env!("CARGO_MANIFEST_DIR"), "/../../Cargo.toml")).unwrap();
    for package in ["hyper", "http-body", "httparse", "tokio"] {
        let line = manifest
            .lines()
            .find(|l| l.starts_with(&format!("{package} = ")))
            .unwrap_or_else(|| panic!("{package} in the workspace manifest"));
        let version = line.split("version = \"=").nth(1).and_then(|v| v.split('"').next()).unwrap();
        assert!(line.contains("default-features = false"), "{line}");
        assert!(HOST_STACK_ID.contains(&format!("{package}={version} ")), "{HOST_STACK_ID} lacks {package} {version}");
    }
    assert!(HOST_STACK_ID.ends_with("http1-only"));
}

#[test]
fn service_workspace_extends_the_plain_one() {
    // Staged as `http/` inside the plain workspace.
    let dir = concat!(env!("CARGO_MANIFEST_DIR"), "/../..");
    let service = std::fs::read_to_string(format!("{dir}/Cargo.toml")).unwrap();
    let plain = std::fs::read_to_string(format!("{dir}/../Cargo.toml")).unwrap();
    let members = |text: &str| text.lines().find(|l| l.starts_with("members = ")).unwrap().to_string();
    assert_eq!(members(&service), members(&plain).replace("]", ", \"crates/quarn_host_http\"]"));
    for line in plain.lines().filter(|l| !l.starts_with('#') && !l.starts_with("members = ")) {
        assert!(service.lines().any(|s| s == line), "the service workspace lacks `{line}`");
    }
}
