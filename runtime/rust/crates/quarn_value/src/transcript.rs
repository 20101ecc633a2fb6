//! The transcript comparator: when an expected output or message matches an
//! actual one. Line endings are normalised to LF; nothing else is forgiven.

/// CR LF pairs, then lone CRs, become LF.
pub fn normalize_lf(text: &str) -> String {
    text.replace("\r\n", "\n").replace('\r', "\n")
}

/// Byte-for-byte equality after line-ending normalisation.
pub fn same_text(expected: &str, got: &str) -> bool {
    normalize_lf(expected) == normalize_lf(got)
}

/// An empty expected message pins only the code.
pub fn message_matches(expected: &str, got: &str) -> bool {
    expected.is_empty() || same_text(expected, got)
}

/// The expected lines of a golden transcript: every trailing LF dropped, the
/// rest split at each LF.
pub fn transcript_lines(golden: &str) -> Vec<String> {
    let text = normalize_lf(golden);
    if text.is_empty() {
        return Vec::new();
    }
    text.trim_end_matches('\n').split('\n').map(str::to_owned).collect()
}
