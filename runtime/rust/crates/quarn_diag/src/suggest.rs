//! The did-you-mean rule: short and far-off candidates never qualify, and
//! no distance table larger than 65 by 65 cells is ever built.

pub const MIN_SUGGEST_LEN: usize = 4;
pub const MAX_SUGGEST_LEN: usize = 64;

fn osa(a: &[char], b: &[char]) -> usize {
    let (n, m) = (a.len(), b.len());
    if n == 0 {
        return m;
    }
    if m == 0 {
        return n;
    }
    let w = m + 1;
    let mut d = vec![0usize; (n + 1) * w];
    for i in 0..=n {
        d[i * w] = i;
    }
    for (j, cell) in d.iter_mut().enumerate().take(m + 1) {
        *cell = j;
    }
    for i in 1..=n {
        for j in 1..=m {
            let cost = usize::from(a[i - 1] != b[j - 1]);
            let mut v = (d[(i - 1) * w + j] + 1).min(d[i * w + j - 1] + 1).min(d[(i - 1) * w + j - 1] + cost);
            if i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1] {
                v = v.min(d[(i - 2) * w + j - 2] + 1);
            }
            d[i * w + j] = v;
        }
    }
    d[n * w + m]
}

/// The optimal string alignment distance over the scalars of both texts.
pub fn osa_distance(a: &str, b: &str) -> usize {
    osa(&a.chars().collect::<Vec<_>>(), &b.chars().collect::<Vec<_>>())
}

/// The nearest qualifying candidate; ties keep the earlier one.
pub fn closest<'a>(target: &str, candidates: impl IntoIterator<Item = &'a str>) -> Option<&'a str> {
    if target.chars().count() > MAX_SUGGEST_LEN {
        return None;
    }
    let target: Vec<char> = target.chars().collect();
    let mut best: Option<(&'a str, usize)> = None;
    for candidate in candidates {
        let len = candidate.chars().count();
        if !(MIN_SUGGEST_LEN..=MAX_SUGGEST_LEN).contains(&len) {
            continue;
        }
        let cand: Vec<char> = candidate.chars().collect();
        if cand == target {
            continue;
        }
        let threshold = (target.len().max(len) / 3).max(1);
        if target.len().abs_diff(len) > threshold {
            continue;
        }
        let dist = osa(&target, &cand);
        if dist <= threshold && best.is_none_or(|(_, b)| dist < b) {
            best = Some((candidate, dist));
        }
    }
    best.map(|(c, _)| c)
}

/// "; did you mean `{s}`?", or the empty text when no candidate qualifies.
pub fn did_you_mean<'a>(target: &str, candidates: impl IntoIterator<Item = &'a str>) -> String {
    closest(target, candidates).map_or_else(String::new, |s| format!("; did you mean `{s}`?"))
}
