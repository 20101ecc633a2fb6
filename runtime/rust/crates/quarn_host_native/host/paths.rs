// Lexical path arithmetic of the host over the bytes of a path: normalisation
// without touching the file system, and whether a path lies under one of a
// list of roots.

/// "." components dropped, ".." removing the component before it (nothing at
/// the start or right after the root): "a/./b/../c" is "a/c", "../x" is "x",
/// "/../x" is "/x". Repeated slashes count as one.
pub fn normalize_path(path: &[u8]) -> Vec<u8> {
    let mut parts: Vec<&[u8]> = Vec::new();
    for part in path.split(|&b| b == b'/') {
        match part {
            b"" | b"." => {}
            b".." => {
                parts.pop();
            }
            _ => parts.push(part),
        }
    }
    let mut out = if path.first() == Some(&b'/') { b"/".to_vec() } else { Vec::new() };
    for (k, part) in parts.iter().enumerate() {
        if k > 0 {
            out.push(b'/');
        }
        out.extend_from_slice(part);
    }
    out
}

/// An absolute `raw` normalised by itself; a relative one joined onto `base`
/// first.
pub fn normalize_under(base: &[u8], raw: &[u8]) -> Vec<u8> {
    if raw.first() == Some(&b'/') || base.is_empty() {
        return normalize_path(raw);
    }
    let mut joined = base.to_vec();
    joined.push(b'/');
    joined.extend_from_slice(raw);
    normalize_path(&joined)
}

/// `target` equals `root` or lies below it by whole components: the root
/// "data" admits "data/x" but not "database/x".
pub fn under_root(target: &[u8], root: &[u8]) -> bool {
    if root.is_empty() {
        // The relative base itself admits every relative path.
        return target.first() != Some(&b'/');
    }
    if root == b"/" {
        return target.first() == Some(&b'/');
    }
    target.starts_with(root) && (target.len() == root.len() || target[root.len()] == b'/')
}

/// Some root admits `target`.
pub fn allowed(target: &[u8], roots: &[Vec<u8>]) -> bool {
    roots.iter().any(|root| under_root(target, root))
}
