// The host's configuration: defaults, the command-line options that override
// them, the ranges they must lie in, and the effective configuration as the
// service prints it.
use std::fmt;
use std::net::{IpAddr, Ipv4Addr};
use std::time::Duration;

pub const CONFIG_SCHEMA: &str = "quarn.httpServiceConfig.v1";

/// The transport packages the host is built on, with their exact versions.
pub const HOST_STACK_ID: &str = "hyper=0.14.19 http-body=0.4.5 httparse=1.8.0 tokio=1.24.2 http1-only";

#[derive(Clone, Copy, Debug, PartialEq, Eq)]
pub enum LogFormat {
    Text,
    Json,
    Off,
}

impl LogFormat {
    pub fn name(self) -> &'static str {
        match self {
            LogFormat::Text => "text",
            LogFormat::Json => "json",
            LogFormat::Off => "off",
        }
    }
}

#[derive(Clone, Debug, PartialEq, Eq)]
pub struct HostConfig {
    pub bind: IpAddr,
    pub port: u16,
    pub workers: u16,
    pub max_connections: u16,
    pub queue_capacity: u16,
    pub max_target_bytes: usize,
    pub max_header_bytes: usize,
    pub max_headers: usize,
    pub max_body_bytes: usize,
    pub header_timeout: Duration,
    pub body_timeout: Duration,
    pub handler_timeout: Duration,
    pub shutdown_grace: Duration,
    pub log_format: LogFormat,
}

impl Default for HostConfig {
    fn default() -> HostConfig {
        HostConfig {
            bind: IpAddr::V4(Ipv4Addr::LOCALHOST),
            port: 8080,
            workers: 1,
            max_connections: 64,
            queue_capacity: 32,
            max_target_bytes: 8192,
            max_header_bytes: 16384,
            max_headers: 64,
            max_body_bytes: 1_048_576,
            header_timeout: Duration::from_millis(5000),
            body_timeout: Duration::from_millis(5000),
            handler_timeout: Duration::from_millis(1000),
            shutdown_grace: Duration::from_millis(5000),
            log_format: LogFormat::Text,
        }
    }
}

/// A configuration refused: one message, shown as it is.
#[derive(Clone, Debug, PartialEq, Eq)]
pub struct ConfigError(pub String);

impl fmt::Display for ConfigError {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        f.write_str(&self.0)
    }
}

impl std::error::Error for ConfigError {}

/// How an option's value is read: an unsigned decimal integer of 16 bits, of
/// the machine word, or of 64 bits of milliseconds.
#[derive(Clone, Copy)]
enum Width {
    U16,
    Word,
    Millis,
}

/// One numeric option: its name without dashes, its width, its range and
/// where it lives in the configuration.
struct NumericOption {
    name: &'static str,
    width: Width,
    min: u64,
    max: u64,
    get: fn(&HostConfig) -> u64,
    set: fn(&mut HostConfig, u64),
}

/// A duration in milliseconds; one beyond 64 bits counts as the largest.
fn millis(duration: Duration) -> u64 {
    u64::try_from(duration.as_millis()).unwrap_or(u64::MAX)
}

/// The numeric options in the order `validate` checks them. Values reach
/// `set` only after parsing at the option's width, so the narrowing casts
/// keep them whole.
const NUMERIC_OPTIONS: [NumericOption; 12] = [
    NumericOption { name: "port", width: Width::U16, min: 1, max: 65_535, get: |c| c.port.into(), set: |c, v| c.port = v as u16 },
    NumericOption { name: "workers", width: Width::U16, min: 1, max: 64, get: |c| c.workers.into(), set: |c, v| c.workers = v as u16 },
    NumericOption {
        name: "max-connections",
        width: Width::U16,
        min: 1,
        max: 4096,
        get: |c| c.max_connections.into(),
        set: |c, v| c.max_connections = v as u16,
    },
    NumericOption {
        name: "queue-capacity",
        width: Width::U16,
        min: 0,
        max: 4096,
        get: |c| c.queue_capacity.into(),
        set: |c, v| c.queue_capacity = v as u16,
    },
    NumericOption {
        name: "max-target-bytes",
        width: Width::Word,
        min: 256,
        max: 16_384,
        get: |c| c.max_target_bytes as u64,
        set: |c, v| c.max_target_bytes = v as usize,
    },
    NumericOption {
        name: "max-header-bytes",
        width: Width::Word,
        min: 1024,
        max: 65_536,
        get: |c| c.max_header_bytes as u64,
        set: |c, v| c.max_header_bytes = v as usize,
    },
    NumericOption {
        name: "max-headers",
        width: Width::Word,
        min: 1,
        max: 128,
        get: |c| c.max_headers as u64,
        set: |c, v| c.max_headers = v as usize,
    },
    NumericOption {
        name: "max-body-bytes",
        width: Width::Word,
        min: 0,
        max: 16_777_216,
        get: |c| c.max_body_bytes as u64,
        set: |c, v| c.max_body_bytes = v as usize,
    },
    NumericOption {
        name: "header-timeout-ms",
        width: Width::Millis,
        min: 100,
        max: 60_000,
        get: |c| millis(c.header_timeout),
        set: |c, v| c.header_timeout = Duration::from_millis(v),
    },
    NumericOption {
        name: "body-timeout-ms",
        width: Width::Millis,
        min: 100,
        max: 60_000,
        get: |c| millis(c.body_timeout),
        set: |c, v| c.body_timeout = Duration::from_millis(v),
    },
    NumericOption {
        name: "handler-timeout-ms",
        width: Width::Millis,
        min: 10,
        max: 60_000,
        get: |c| millis(c.handler_timeout),
        set: |c, v| c.handler_timeout = Duration::from_millis(v),
    },
    NumericOption {
        name: "shutdown-grace-ms",
        width: Width::Millis,
        min: 0,
        max: 60_000,
        get: |c| millis(c.shutdown_grace),
        set: |c, v| c.shutdown_grace = Duration::from_millis(v),
    },
];

fn is_service_option(option: &str) -> bool {
    option == "--bind"
        || option == "--log-format"
        || NUMERIC_OPTIONS.iter().any(|o| option.strip_prefix("--") == Some(o.name))
}

/// An unsigned decimal integer that fits the width: digits only (no sign,
/// no spaces).
fn parse_width(text: &str, width: Width) -> Option<u64> {
    if text.is_empty() || !text.bytes().all(|b| b.is_ascii_digit()) {
        return None;
    }
    match width {
        Width::U16 => text.parse::<u16>().ok().map(u64::from),
        Width::Word => text.parse::<usize>().ok().map(|v| v as u64),
        Width::Millis => text.parse::<u64>().ok(),
    }
}

impl HostConfig {
    /// The first field outside its range, in table order.
    pub fn validate(&self) -> Result<(), ConfigError> {
        for option in &NUMERIC_OPTIONS {
            let value = (option.get)(self);
            if value < option.min || value > option.max {
                return Err(ConfigError(format!(
                    "--{} must be in {}..={} (got {value})",
                    option.name, option.min, option.max
                )));
            }
        }
        Ok(())
    }

    /// The configuration with the command-line arguments applied, validated.
    /// Each argument is an option with its value after "=" or in the next
    /// argument; an option may be given once.
    pub fn with_args<I, S>(mut self, args: I) -> Result<HostConfig, ConfigError>
    where
        I: IntoIterator<Item = S>,
        S: AsRef<str>,
    {
        let mut args = args.into_iter();
        let mut seen: Vec<String> = Vec::new();
        while let Some(arg) = args.next() {
            let arg = arg.as_ref();
            let (option, inline) = match arg.split_once('=') {
                Some((option, value)) => (option, Some(value)),
                None => (arg, None),
            };
            if !option.starts_with("--") {
                return Err(ConfigError(format!("unexpected argument `{option}`")));
            }
            // Named before its value is looked for: the next argument of an
            // option the service does not have is no value of it.
            if !is_service_option(option) {
                return Err(ConfigError(format!("unknown service option `{option}`")));
            }
            if seen.iter().any(|s| s == option) {
                return Err(ConfigError(format!("duplicate service option `{option}`")));
            }
            seen.push(option.to_string());
            let value = match inline {
                Some(value) if !value.is_empty() => value.to_string(),
                Some(_) => return Err(ConfigError(format!("{option} requires a value"))),
                None => match args.next() {
                    Some(next) => next.as_ref().to_string(),
                    None => return Err(ConfigError(format!("{option} requires a value"))),
                },
            };
            self.apply(option, &value)?;
        }
        self.validate()?;
        Ok(self)
    }

    fn apply(&mut self, option: &str, value: &str) -> Result<(), ConfigError> {
        match option {
            "--bind" => {
                self.bind = value
                    .parse::<IpAddr>()
                    .map_err(|_| ConfigError("--bind must be an IPv4 or IPv6 literal".to_string()))?;
            }
            "--log-format" => {
                self.log_format = match value {
                    "text" => LogFormat::Text,
                    "json" => LogFormat::Json,
                    "off" => LogFormat::Off,
                    _ => return Err(ConfigError("--log-format must be `text`, `json`, or `off`".to_string())),
                };
            }
            _ => {
                let Some(numeric) = NUMERIC_OPTIONS.iter().find(|o| option.strip_prefix("--") == Some(o.name)) else {
                    return Err(ConfigError(format!("unknown service option `{option}`")));
                };
                let parsed = parse_width(value, numeric.width)
                    .ok_or_else(|| ConfigError(format!("{option} requires a decimal integer (got `{value}`)")))?;
                (numeric.set)(self, parsed);
            }
        }
        Ok(())
    }

    /// The effective configuration, validated, laid out as the service's
    /// embedded defaults are.
    pub fn effective_json(&self) -> Result<String, ConfigError> {
        self.validate()?;
        let mut out = String::new();
        out.push_str("{\n");
        out.push_str(&format!("  \"schema\": \"{CONFIG_SCHEMA}\",\n"));
        out.push_str("  \"source\": \"effective-runtime\",\n");
        out.push_str("  \"transport\": \"http1\",\n");
        out.push_str("  \"runtimeOverrides\": \"command-line\",\n");
        out.push_str("  \"nonLoopbackBind\": \"explicit-only\",\n");
        out.push_str("  \"values\": {\n");
        out.push_str(&format!("    \"bind\": \"{}\",\n", self.bind));
        let keys = [
            "port",
            "workers",
            "maxConnections",
            "queueCapacity",
            "maxTargetBytes",
            "maxHeaderBytes",
            "maxHeaders",
            "maxBodyBytes",
            "headerTimeoutMs",
            "bodyTimeoutMs",
            "handlerTimeoutMs",
            "shutdownGraceMs",
        ];
        for (key, option) in keys.iter().zip(NUMERIC_OPTIONS.iter()) {
            out.push_str(&format!("    \"{key}\": {},\n", (option.get)(self)));
        }
        out.push_str(&format!("    \"logFormat\": \"{}\"\n", self.log_format.name()));
        out.push_str("  }\n}\n");
        Ok(out)
    }
}
