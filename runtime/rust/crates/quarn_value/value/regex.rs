// The regular-expression engine: the pattern compiler and the memoised
// matcher. Patterns are read as Unicode scalars; there are no flags, no
// look-around and no counted repetition.
//
// The search's definition is the plain backtracking one: at each start
// position the alternatives are tried in order; a sequence node collects the
// greedy repetitions of its atom and tries the rest of the sequence from the
// most repetitions down; a group commits to its first match. Every call of
// the sequence matcher costs one step, and a search that would make more
// calls than its budget ends with `StepLimit`.
//
// Run literally that is exponential. Since there are no back-references and
// a group commits to its first match, the outcome of node i at position p,
// and the number of calls the definition makes there, depend only on (i, p):
// the matcher memoises both per text (counts saturate above the budget), so
// every (node, position) pair is worked out once however many searches ask.
// A repeated atom's chain of repetitions from p continues the chain from the
// position its first repetition ends at, so the result of trying the rest of
// the sequence over that chain is folded from the chain one step on. The
// captures of a match are rebuilt afterwards along the winning path. All
// walks whose length the text decides use an explicit stack; only the
// compiler and the rebuild descend once per nested group, which the compiler
// bounds.
use std::collections::HashMap;

/// Nested groups a pattern may hold; the next `(` is refused, so no pattern
/// can drive the compiler (or the matcher's walks) deeper than this.
pub const REGEX_MAX_NESTING: usize = 128;
/// The calls one search may make.
pub const REGEX_STEP_LIMIT: u32 = 100_000;

#[derive(Clone, Copy, Debug, PartialEq, Eq)]
enum Atom {
    Literal,
    Any,
    Class,
    AnchorStart,
    AnchorEnd,
    Group,
}

#[derive(Clone, Copy, Debug, PartialEq, Eq)]
enum Quant {
    One,
    ZeroOrOne,
    ZeroOrMore,
    OneOrMore,
}

#[derive(Clone, Copy, Debug, PartialEq, Eq)]
enum ClassItem {
    One(u32),
    /// Inclusive.
    Range(u32, u32),
    Digit,
    Word,
    Space,
}

#[derive(Clone, Debug, PartialEq, Eq)]
struct RegexClass {
    negated: bool,
    items: Vec<ClassItem>,
    /// The answer for every ASCII scalar, negation applied.
    ascii: [u64; 2],
}

fn is_digit(c: u32) -> bool {
    (u32::from(b'0')..=u32::from(b'9')).contains(&c)
}

fn is_word(c: u32) -> bool {
    is_digit(c) || char::from_u32(c).is_some_and(|c| c.is_ascii_alphabetic() || c == '_')
}

fn is_space(c: u32) -> bool {
    matches!(c, 0x20 | 0x09 | 0x0A | 0x0D)
}

impl ClassItem {
    fn matches(self, c: u32) -> bool {
        match self {
            ClassItem::One(x) => c == x,
            ClassItem::Range(a, b) => a <= c && c <= b,
            ClassItem::Digit => is_digit(c),
            ClassItem::Word => is_word(c),
            ClassItem::Space => is_space(c),
        }
    }
}

impl RegexClass {
    fn items_match(&self, c: u32) -> bool {
        self.items.iter().any(|it| it.matches(c)) != self.negated
    }
    fn matches(&self, c: u32) -> bool {
        if c < 128 {
            return (self.ascii[(c >> 6) as usize] >> (c & 63)) & 1 != 0;
        }
        self.items_match(c)
    }
}

/// One atom with its quantifier. `arg` is the scalar of a literal, the class
/// index of a class and the group index of a group.
#[derive(Clone, Copy, Debug, PartialEq, Eq)]
struct Node {
    atom: Atom,
    quant: Quant,
    /// The last node of its sequence.
    last: bool,
    arg: u32,
}

/// The nodes [first, first + count).
#[derive(Clone, Copy, Debug, PartialEq, Eq)]
struct Seq {
    first: u32,
    count: u32,
}

/// A group's alternatives are the sequences [first_alt, first_alt +
/// alt_count); `capture` is its capture number, 0 when it captures nothing.
/// Group 0 is the whole pattern.
#[derive(Clone, Copy, Debug, PartialEq, Eq)]
struct Group {
    capture: u32,
    first_alt: u32,
    alt_count: u32,
}

/// A compiled pattern: a flat program of groups, sequences, nodes and classes.
#[derive(Clone, Debug, PartialEq, Eq)]
pub struct RegexCode {
    nodes: Vec<Node>,
    seqs: Vec<Seq>,
    groups: Vec<Group>,
    classes: Vec<RegexClass>,
    /// Named groups in the order their names appear, with their capture numbers.
    pub group_names: Vec<(String, usize)>,
    /// Capturing groups, named ones included.
    pub group_count: usize,
}

enum Escape {
    Scalar(u32),
    Digit,
    Word,
    Space,
    Unsupported,
}

fn escape_kind(e: u32) -> Escape {
    match char::from_u32(e) {
        Some('d') => Escape::Digit,
        Some('w') => Escape::Word,
        Some('s') => Escape::Space,
        Some('n') => Escape::Scalar(0x0A),
        Some('r') => Escape::Scalar(0x0D),
        Some('t') => Escape::Scalar(0x09),
        Some(c) if c.is_ascii_alphabetic() => Escape::Unsupported,
        _ => Escape::Scalar(e),
    }
}

fn scalar_text(c: u32) -> String {
    char::from_u32(c).map(String::from).unwrap_or_default()
}

/// Recursive descent over the pattern's scalars, one level per nested group.
/// A sequence's nodes and a group's alternatives are gathered locally and
/// appended when they end, so each stays contiguous.
struct Compiler {
    s: Vec<u32>,
    pos: usize,
    depth: usize,
    captures: u32,
    code: RegexCode,
}

type Step<T = ()> = Result<T, String>;

impl Compiler {
    fn at_end(&self) -> bool {
        self.pos >= self.s.len()
    }
    fn peek(&self) -> u32 {
        self.s[self.pos]
    }
    fn peek_is(&self, c: char) -> bool {
        !self.at_end() && self.peek() == c as u32
    }

    /// The alternatives of group `g` (0: the whole pattern), up to and past its `)`.
    fn program(&mut self, g: usize) -> Step {
        let inside = g != 0;
        let mut alts = Vec::new();
        loop {
            alts.push(self.sequence(inside)?);
            if self.at_end() {
                if inside {
                    return Err("unclosed group".into());
                }
                break;
            }
            let c = self.peek();
            self.pos += 1; // a `|`, or the `)` of this group (`sequence` refuses one at the top)
            if c != '|' as u32 {
                break;
            }
        }
        self.code.groups[g].first_alt = self.code.seqs.len() as u32;
        self.code.groups[g].alt_count = alts.len() as u32;
        self.code.seqs.extend(alts);
        Ok(())
    }

    fn sequence(&mut self, inside: bool) -> Step<Seq> {
        let mut nodes: Vec<Node> = Vec::new();
        while !self.at_end() {
            let c = self.peek();
            if c == '|' as u32 {
                break;
            }
            if c == ')' as u32 {
                if inside {
                    break;
                }
                return Err("unmatched `)`".into());
            }
            let mut node = self.atom()?;
            if self.peek_is('*') || self.peek_is('+') || self.peek_is('?') {
                if matches!(node.atom, Atom::AnchorStart | Atom::AnchorEnd) {
                    return Err("anchors cannot be quantified".into());
                }
                let q = self.peek();
                self.pos += 1;
                node.quant = match char::from_u32(q) {
                    Some('*') => Quant::ZeroOrMore,
                    Some('+') => Quant::OneOrMore,
                    _ => Quant::ZeroOrOne,
                };
            }
            nodes.push(node);
        }
        if let Some(last) = nodes.last_mut() {
            last.last = true;
        }
        let seq = Seq { first: self.code.nodes.len() as u32, count: nodes.len() as u32 };
        self.code.nodes.extend(nodes);
        Ok(seq)
    }

    fn atom(&mut self) -> Step<Node> {
        let c = self.s[self.pos];
        self.pos += 1;
        let node = |atom, arg| Node { atom, quant: Quant::One, last: false, arg };
        Ok(match char::from_u32(c) {
            Some('^') => node(Atom::AnchorStart, 0),
            Some('$') => node(Atom::AnchorEnd, 0),
            Some('.') => node(Atom::Any, 0),
            Some('[') => node(Atom::Class, self.char_class()?),
            Some('(') => node(Atom::Group, self.group()?),
            Some('\\') => self.escape()?,
            Some(q @ ('*' | '+' | '?')) => return Err(format!("quantifier `{q}` has no target")),
            _ => node(Atom::Literal, c),
        })
    }

    fn add_class(&mut self, mut cls: RegexClass) -> u32 {
        for c in 0..128u32 {
            if cls.items_match(c) {
                cls.ascii[(c >> 6) as usize] |= 1u64 << (c & 63);
            }
        }
        self.code.classes.push(cls);
        (self.code.classes.len() - 1) as u32
    }

    fn class_node(&mut self, item: ClassItem) -> Node {
        let arg = self.add_class(RegexClass { negated: false, items: vec![item], ascii: [0, 0] });
        Node { atom: Atom::Class, quant: Quant::One, last: false, arg }
    }

    fn escape(&mut self) -> Step<Node> {
        if self.at_end() {
            return Err("dangling escape".into());
        }
        let e = self.peek();
        self.pos += 1;
        Ok(match escape_kind(e) {
            Escape::Scalar(c) => Node { atom: Atom::Literal, quant: Quant::One, last: false, arg: c },
            Escape::Unsupported => return Err(format!("unsupported escape `\\{}`", scalar_text(e))),
            Escape::Digit => self.class_node(ClassItem::Digit),
            Escape::Word => self.class_node(ClassItem::Word),
            Escape::Space => self.class_node(ClassItem::Space),
        })
    }

    fn class_item(&mut self) -> Step<ClassItem> {
        let c = self.s[self.pos];
        self.pos += 1;
        if c != '\\' as u32 {
            return Ok(ClassItem::One(c));
        }
        if self.at_end() {
            return Err("dangling escape in character class".into());
        }
        let e = self.peek();
        self.pos += 1;
        match escape_kind(e) {
            Escape::Scalar(c) => Ok(ClassItem::One(c)),
            Escape::Digit => Ok(ClassItem::Digit),
            Escape::Word => Ok(ClassItem::Word),
            Escape::Space => Ok(ClassItem::Space),
            Escape::Unsupported => Err(format!("unsupported escape `\\{}`", scalar_text(e))),
        }
    }

    /// After `[`: `]` first (after an optional `^`) is a literal; `-` makes a
    /// range only between a single scalar and something other than `]`.
    fn char_class(&mut self) -> Step<u32> {
        let mut cls = RegexClass { negated: false, items: Vec::new(), ascii: [0, 0] };
        if self.peek_is('^') {
            cls.negated = true;
            self.pos += 1;
        }
        let mut first = true;
        loop {
            if self.at_end() {
                return Err("unclosed character class".into());
            }
            if self.peek() == ']' as u32 && !first {
                self.pos += 1;
                break;
            }
            first = false;
            let mut item = self.class_item()?;
            if let ClassItem::One(lo) = item
                && self.pos + 1 < self.s.len()
                && self.s[self.pos] == '-' as u32
                && self.s[self.pos + 1] != ']' as u32
            {
                self.pos += 1;
                let ClassItem::One(hi) = self.class_item()? else {
                    return Err("character-class ranges need literal endpoints".into());
                };
                if lo > hi {
                    return Err("character-class range is inverted".into());
                }
                item = ClassItem::Range(lo, hi);
            }
            cls.items.push(item);
        }
        Ok(self.add_class(cls))
    }

    fn valid_name(name: &[u32]) -> bool {
        !name.is_empty() && !is_digit(name[0]) && name.iter().all(|&c| is_word(c))
    }

    /// After `(`.
    fn group(&mut self) -> Step<u32> {
        if self.depth == REGEX_MAX_NESTING {
            return Err(format!("group nesting exceeds {REGEX_MAX_NESTING} levels at position {}", self.pos - 1));
        }
        let mut capture = 0;
        if self.peek_is('?') {
            self.pos += 1;
            let named = if self.peek_is(':') {
                self.pos += 1;
                false
            } else if self.peek_is('<') {
                self.pos += 1;
                true
            } else if self.peek_is('P') && self.s.get(self.pos + 1) == Some(&('<' as u32)) {
                self.pos += 2;
                true
            } else {
                return Err("unsupported group syntax".into());
            };
            if named {
                let start = self.pos;
                while !self.at_end() && self.peek() != '>' as u32 {
                    self.pos += 1;
                }
                if self.at_end() {
                    return Err("unclosed named group".into());
                }
                let name = &self.s[start..self.pos];
                self.pos += 1;
                if !Self::valid_name(name) {
                    return Err("invalid named group".into());
                }
                let text: String = name.iter().map(|&c| scalar_text(c)).collect();
                if self.code.group_names.iter().any(|(known, _)| *known == text) {
                    return Err("duplicate named group".into());
                }
                self.captures += 1;
                capture = self.captures;
                self.code.group_names.push((text, capture as usize));
            }
        } else {
            self.captures += 1;
            capture = self.captures;
        }
        let g = self.code.groups.len();
        self.code.groups.push(Group { capture, first_alt: 0, alt_count: 0 });
        self.depth += 1;
        self.program(g)?;
        self.depth -= 1;
        Ok(g as u32)
    }
}

/// Compiles a pattern. A refusal is the reason alone, such as "unclosed
/// group"; the caller adds its own prefix.
pub fn regex_compile(pattern: &str) -> Result<RegexCode, String> {
    let mut c = Compiler {
        s: pattern.chars().map(u32::from).collect(),
        pos: 0,
        depth: 0,
        captures: 0,
        code: RegexCode {
            nodes: Vec::new(),
            seqs: Vec::new(),
            groups: vec![Group { capture: 0, first_alt: 0, alt_count: 0 }],
            classes: Vec::new(),
            group_names: Vec::new(),
            group_count: 0,
        },
    };
    c.program(0)?;
    c.code.group_count = c.captures as usize;
    Ok(c.code)
}

// ---- The matcher. Three tables per text, paged by position so that what
// lies before the latest search start can be freed:
//   node (i, p)   the outcome of sequence node i at p: where the rest of its
//                 sequence ends (or failure), and the calls made there;
//   group (g, p)  the outcome of group g's alternatives at p, and their calls;
//   star (i, p)   for a `*` or `+` node: trying the rest of the sequence over
//                 the chain of repetitions that starts at p, from the longest
//                 down to none (where it ends, and the calls), and in a second
//                 slot the calls that collecting the chain made inside its atom.
// Entries depend only on entries at the same or later positions (and, at
// the same position, on nodes further along or groups further in), so they
// are worked out on demand by one explicit work stack.

const UNKNOWN: i32 = -2;
const FAIL: i32 = -1;

#[derive(Clone, Copy)]
struct Res {
    end: i32,
    cost: u32,
}

const UNKNOWN_RES: Res = Res { end: UNKNOWN, cost: 0 };

// The entries of every table at one position lie side by side in a row, so
// that the entries a step reads share a page. A pattern with very many nodes
// would make every row, and so every page, large while touching few of its
// entries: its entries live in a hash table instead.
const PAGE_SHIFT: u32 = 10;
const PAGE: usize = 1 << PAGE_SHIFT;
const MAX_DENSE_ROW: usize = 64;

struct Memo {
    row: usize,
    dropped: usize,
    pages: Vec<Option<Box<[Res]>>>,
    spare: Vec<Box<[Res]>>,
    sparse: HashMap<u64, Res>,
    swept_size: usize,
}

impl Memo {
    fn new(positions: usize, row: usize) -> Memo {
        let mut m = Memo { row, dropped: 0, pages: Vec::new(), spare: Vec::new(), sparse: HashMap::new(), swept_size: 0 };
        if m.dense() {
            m.pages.resize_with((positions >> PAGE_SHIFT) + 1, || None);
        }
        m
    }

    fn dense(&self) -> bool {
        self.row <= MAX_DENSE_ROW
    }

    fn get(&self, p: i32, slot: u32) -> Res {
        let p = p as usize;
        if !self.dense() {
            return self.sparse.get(&((p as u64) << 32 | u64::from(slot))).copied().unwrap_or(UNKNOWN_RES);
        }
        match &self.pages[p >> PAGE_SHIFT] {
            Some(page) => page[(p & (PAGE - 1)) * self.row + slot as usize],
            None => UNKNOWN_RES,
        }
    }

    fn set(&mut self, p: i32, slot: u32, r: Res) {
        let p = p as usize;
        if !self.dense() {
            self.sparse.insert((p as u64) << 32 | u64::from(slot), r);
            return;
        }
        let index = p >> PAGE_SHIFT;
        if self.pages[index].is_none() {
            let page = match self.spare.pop() {
                Some(mut page) => {
                    page.fill(UNKNOWN_RES);
                    page
                }
                None => vec![UNKNOWN_RES; PAGE * self.row].into_boxed_slice(),
            };
            self.pages[index] = Some(page);
        }
        if let Some(page) = &mut self.pages[index] {
            page[(p & (PAGE - 1)) * self.row + slot as usize] = r;
        }
    }

    /// Forgets what lies wholly before position p. Dense pages go to a spare
    /// list that serves the pages ahead, so a long scan keeps a few pages
    /// instead of allocating one per stretch of text.
    fn forget_before(&mut self, p: i32) {
        if !self.dense() {
            if self.sparse.len() < 2 * self.swept_size + 4096 {
                return;
            }
            self.sparse.retain(|k, _| (k >> 32) as i32 >= p);
            self.swept_size = self.sparse.len();
            return;
        }
        let page = p as usize >> PAGE_SHIFT;
        while self.dropped < page && self.dropped < self.pages.len() {
            if let Some(old) = self.pages[self.dropped].take() {
                self.spare.push(old);
            }
            self.dropped += 1;
        }
    }
}

#[derive(Clone, Copy)]
enum Task {
    Group = 0,
    Node = 1,
    Star = 2,
}

/// A task packed into one word: the task in the top two bits, then the node
/// or group, then the position.
fn frame(t: Task, id: u32, p: i32) -> u64 {
    (t as u64) << 62 | u64::from(id) << 32 | u64::from(p as u32)
}

/// A match: scalar positions, and per capture number from 1 (index 0 is
/// group 1) its (start, end), or absent.
#[derive(Clone, Debug, Default, PartialEq, Eq)]
pub struct RegexFound {
    pub start: u32,
    pub end: u32,
    pub groups: Vec<Option<(u32, u32)>>,
}

#[derive(Clone, Debug, PartialEq, Eq)]
pub enum RegexOutcome {
    Found(RegexFound),
    NotFound,
    StepLimit,
}

/// The scalars a matcher searches: a text's scalars, or, when every one is
/// ASCII, its bytes.
#[derive(Clone, Copy)]
pub enum RegexText<'a> {
    Ascii(&'a [u8]),
    Wide(&'a [u32]),
}

/// Searches one text with one compiled pattern, any number of times; the
/// memo lives as long as the matcher. Start positions passed to `find_from`
/// must not decrease: what lies before the latest start is forgotten.
pub struct RegexMatcher<'a> {
    code: &'a RegexCode,
    wide: &'a [u32],
    ascii: &'a [u8],
    n: i32,
    budget: u32,
    /// Costs saturate here, one above the budget.
    cap: u32,
    memo: Memo,
    /// The star slots of node i: star_base + 2 * star_index[i], then the collect slot.
    star_base: u32,
    /// The slot of group g: group_base + g.
    group_base: u32,
    star_index: Vec<u32>,
    frames: Vec<u64>,
    /// Every top alternative begins with `^`.
    anchored: bool,
    /// A start position whose scalar no first atom takes fails at once, at
    /// the cost `quick_cost`.
    quick: bool,
    quick_cost: u32,
    start_ascii: [u64; 2],
    first_atoms: Vec<u32>,
}

impl<'a> RegexMatcher<'a> {
    pub fn new(code: &'a RegexCode, text: RegexText<'a>, budget: u32) -> RegexMatcher<'a> {
        let (wide, ascii): (&[u32], &[u8]) = match text {
            RegexText::Ascii(a) => (&[], a),
            RegexText::Wide(w) => (w, &[]),
        };
        let n = (wide.len() + ascii.len()) as i32;
        let mut star_index = vec![0; code.nodes.len()];
        let mut stars = 0u32;
        for (i, nd) in code.nodes.iter().enumerate() {
            if matches!(nd.quant, Quant::ZeroOrMore | Quant::OneOrMore) {
                star_index[i] = stars;
                stars += 1;
            }
        }
        let star_base = code.nodes.len() as u32;
        let group_base = star_base + 2 * stars;
        let row = group_base as usize + code.groups.len();
        let top = code.groups[0];
        let anchored = (0..top.alt_count).all(|k| {
            let seq = code.seqs[(top.first_alt + k) as usize];
            seq.count > 0 && code.nodes[seq.first as usize].atom == Atom::AnchorStart
        });
        let mut m = RegexMatcher {
            code,
            wide,
            ascii,
            n,
            budget,
            cap: budget.saturating_add(1),
            memo: Memo::new(n as usize + 1, row),
            star_base,
            group_base,
            star_index,
            frames: Vec::with_capacity(256),
            anchored,
            quick: false,
            quick_cost: 0,
            start_ascii: [0, 0],
            first_atoms: Vec::new(),
        };
        let mut cost = 0u64;
        m.quick = m.gather_first_atoms(0, &mut cost) && cost <= u64::from(budget);
        m.quick_cost = cost.min(u64::from(u32::MAX)) as u32;
        if m.quick {
            for c in 0..128u32 {
                if m.first_atom_takes(c) {
                    m.start_ascii[(c >> 6) as usize] |= 1u64 << (c & 63);
                }
            }
        }
        m
    }

    fn add(&self, a: u32, b: u32) -> u32 {
        (u64::from(a) + u64::from(b)).min(u64::from(self.cap)) as u32
    }

    /// Whether every alternative of group g must begin with one scalar taken
    /// by a plain atom (directly or through groups that begin so): then at a
    /// position no such atom takes, every alternative fails on its first node
    /// and the calls made are a constant of the pattern.
    fn gather_first_atoms(&mut self, g: u32, cost: &mut u64) -> bool {
        let code = self.code;
        let grp = code.groups[g as usize];
        for k in 0..grp.alt_count {
            let seq = code.seqs[(grp.first_alt + k) as usize];
            if seq.count == 0 {
                return false;
            }
            let nd = code.nodes[seq.first as usize];
            if matches!(nd.quant, Quant::ZeroOrOne | Quant::ZeroOrMore) {
                return false;
            }
            *cost += 1;
            match nd.atom {
                Atom::Literal | Atom::Any | Atom::Class => self.first_atoms.push(seq.first),
                Atom::Group => {
                    if !self.gather_first_atoms(nd.arg, cost) {
                        return false;
                    }
                }
                Atom::AnchorStart | Atom::AnchorEnd => return false,
            }
        }
        true
    }

    fn at(&self, p: i32) -> u32 {
        if self.wide.is_empty() { u32::from(self.ascii[p as usize]) } else { self.wide[p as usize] }
    }

    fn takes(&self, nd: Node, c: u32) -> bool {
        match nd.atom {
            Atom::Literal => c == nd.arg,
            Atom::Any => c != 0x0A,
            Atom::Class => self.code.classes[nd.arg as usize].matches(c),
            _ => false,
        }
    }

    fn first_atom_takes(&self, c: u32) -> bool {
        self.first_atoms.iter().any(|&i| self.takes(self.code.nodes[i as usize], c))
    }

    fn may_start(&self, c: u32) -> bool {
        if c < 128 {
            return (self.start_ascii[(c >> 6) as usize] >> (c & 63)) & 1 != 0;
        }
        self.first_atom_takes(c)
    }

    fn node_at(&self, i: u32, p: i32) -> Res {
        self.memo.get(p, i)
    }
    fn star_slot(&self, i: u32) -> u32 {
        self.star_base + 2 * self.star_index[i as usize]
    }
    fn star_at(&self, i: u32, p: i32) -> Res {
        self.memo.get(p, self.star_slot(i))
    }
    fn collect_at(&self, i: u32, p: i32) -> Res {
        self.memo.get(p, self.star_slot(i) + 1)
    }
    fn group_entry(&self, g: u32, p: i32) -> Res {
        self.memo.get(p, self.group_base + g)
    }

    fn push(&mut self, t: Task, id: u32, p: i32) {
        self.frames.push(frame(t, id, p));
    }

    /// Where one repetition of the node's atom from p ends, FAIL, or UNKNOWN
    /// after pushing the group it needs; the second value is the calls it made.
    fn atom_end(&mut self, nd: Node, p: i32) -> (i32, u32) {
        match nd.atom {
            Atom::Literal | Atom::Any | Atom::Class => {
                (if p < self.n && self.takes(nd, self.at(p)) { p + 1 } else { FAIL }, 0)
            }
            Atom::AnchorStart => (if p == 0 { p } else { FAIL }, 0),
            Atom::AnchorEnd => (if p == self.n { p } else { FAIL }, 0),
            Atom::Group => {
                let r = self.group_entry(nd.arg, p);
                if r.end == UNKNOWN {
                    self.push(Task::Group, nd.arg, p);
                }
                (r.end, r.cost)
            }
        }
    }

    /// The entry of node j at p. A `*` node's entry follows at once from its
    /// star entry, so it is not worked out or stored apart. With
    /// `push_missing`, the task that works out an unknown entry goes on the
    /// stack.
    fn node_entry(&mut self, j: u32, p: i32, push_missing: bool) -> Res {
        if self.code.nodes[j as usize].quant != Quant::ZeroOrMore {
            let r = self.node_at(j, p);
            if r.end == UNKNOWN && push_missing {
                self.push(Task::Node, j, p);
            }
            return r;
        }
        let s = self.star_at(j, p);
        if s.end == UNKNOWN {
            if push_missing {
                self.push(Task::Star, j, p);
            }
            return s;
        }
        Res { end: s.end, cost: self.add(self.add(1, self.collect_at(j, p).cost), s.cost) }
    }

    /// The rest of the sequence after node i, from q.
    fn next(&mut self, i: u32, q: i32) -> Res {
        if self.code.nodes[i as usize].last {
            return Res { end: q, cost: 1 };
        }
        self.node_entry(i + 1, q, true)
    }

    fn step_group(&mut self, g: u32, p: i32) -> bool {
        if self.group_entry(g, p).end != UNKNOWN {
            return true;
        }
        let code = self.code;
        let grp = code.groups[g as usize];
        let mut acc = 0u32;
        for k in 0..grp.alt_count {
            let seq = code.seqs[(grp.first_alt + k) as usize];
            let mut r = Res { end: p, cost: 1 };
            if seq.count > 0 {
                r = self.node_entry(seq.first, p, true);
                if r.end == UNKNOWN {
                    return false;
                }
            }
            acc = self.add(acc, r.cost);
            if r.end >= 0 {
                self.memo.set(p, self.group_base + g, Res { end: r.end, cost: acc });
                return true;
            }
        }
        self.memo.set(p, self.group_base + g, Res { end: FAIL, cost: acc });
        true
    }

    fn step_node(&mut self, i: u32, p: i32) -> bool {
        if self.node_at(i, p).end != UNKNOWN {
            return true;
        }
        let nd = self.code.nodes[i as usize];
        let (fp, acost) = self.atom_end(nd, p);
        if fp == UNKNOWN {
            return false;
        }
        let base = self.add(1, acost);
        let result = match nd.quant {
            Quant::One => {
                if fp < 0 {
                    Res { end: FAIL, cost: base }
                } else {
                    let r = self.next(i, fp);
                    if r.end == UNKNOWN {
                        return false;
                    }
                    Res { end: r.end, cost: self.add(base, r.cost) }
                }
            }
            Quant::ZeroOrOne => {
                let mut c = base;
                let mut found = None;
                if fp >= 0 {
                    let r = self.next(i, fp);
                    if r.end == UNKNOWN {
                        return false;
                    }
                    c = self.add(c, r.cost);
                    if r.end >= 0 {
                        found = Some(Res { end: r.end, cost: c });
                    }
                }
                match found {
                    Some(r) => r,
                    None => {
                        let r = self.next(i, p);
                        if r.end == UNKNOWN {
                            return false;
                        }
                        Res { end: r.end, cost: self.add(c, r.cost) }
                    }
                }
            }
            Quant::ZeroOrMore => {
                let s = self.star_at(i, p);
                if s.end == UNKNOWN {
                    self.push(Task::Star, i, p);
                    return false;
                }
                Res { end: s.end, cost: self.add(self.add(1, self.collect_at(i, p).cost), s.cost) }
            }
            Quant::OneOrMore => {
                if fp < 0 {
                    Res { end: FAIL, cost: base }
                } else if fp == p {
                    let r = self.next(i, p);
                    if r.end == UNKNOWN {
                        return false;
                    }
                    Res { end: r.end, cost: self.add(base, r.cost) }
                } else {
                    let s = self.star_at(i, fp);
                    if s.end == UNKNOWN {
                        self.push(Task::Star, i, fp);
                        return false;
                    }
                    Res { end: s.end, cost: self.add(self.add(base, self.collect_at(i, fp).cost), s.cost) }
                }
            }
        };
        self.memo.set(p, i, result);
        true
    }

    /// The chain from p is p followed by the chain from the end of the first
    /// repetition (or by p once more when that repetition is empty, which
    /// ends the chain); the tries run from the longest repetition down.
    fn step_star(&mut self, i: u32, p: i32) -> bool {
        if self.star_at(i, p).end != UNKNOWN {
            return true;
        }
        let nd = self.code.nodes[i as usize];
        let (fp, acost) = self.atom_end(nd, p);
        if fp == UNKNOWN {
            return false;
        }
        let mut collect = acost;
        let result;
        if fp < 0 || fp == p {
            let r = self.next(i, p);
            if r.end == UNKNOWN {
                return false;
            }
            // The empty repetition and none: the same try, twice.
            let twice = fp == p && r.end < 0;
            result = Res { end: r.end, cost: if twice { self.add(r.cost, r.cost) } else { r.cost } };
        } else {
            let s = self.star_at(i, fp);
            if s.end == UNKNOWN {
                self.push(Task::Star, i, fp);
                return false;
            }
            collect = self.add(acost, self.collect_at(i, fp).cost);
            if s.end >= 0 {
                result = s;
            } else {
                let r = self.next(i, p);
                if r.end == UNKNOWN {
                    return false;
                }
                result = Res { end: r.end, cost: self.add(s.cost, r.cost) };
            }
        }
        let slot = self.star_slot(i);
        self.memo.set(p, slot, result);
        self.memo.set(p, slot + 1, Res { end: 0, cost: collect });
        true
    }

    fn eval(&mut self, task: Task, first: u32, at: i32) {
        self.push(task, first, at);
        while let Some(&f) = self.frames.last() {
            let id = (f >> 32) as u32 & 0x3FFF_FFFF;
            let p = f as u32 as i32;
            let done = match f >> 62 {
                0 => self.step_group(id, p),
                1 => self.step_node(id, p),
                _ => self.step_star(id, p),
            };
            if done {
                // A finished task is the one on top: every push since it
                // was read has been worked off before it is read again.
                self.frames.pop();
            }
        }
    }

    fn group_at(&mut self, p: i32) -> Res {
        let r = self.group_entry(0, p);
        if r.end != UNKNOWN {
            return r;
        }
        self.eval(Task::Group, 0, p);
        self.group_entry(0, p)
    }

    // ---- Rebuilding the captures along the winning path. Every entry read
    // here was worked out by the search that found the match.

    fn known_atom_end(&mut self, nd: Node, p: i32) -> i32 {
        self.atom_end(nd, p).0
    }

    fn rest_matches(&mut self, i: u32, q: i32) -> bool {
        self.code.nodes[i as usize].last || self.node_entry(i + 1, q, false).end >= 0
    }

    fn apply(&mut self, nd: Node, p: i32, caps: &mut [Option<(u32, u32)>]) {
        if nd.atom == Atom::Group {
            self.rebuild_group(nd.arg, p, caps);
        }
    }

    /// Where the repetitions of node i that start at q stop on the winning path.
    fn walk(&mut self, i: u32, mut q: i32, caps: &mut [Option<(u32, u32)>]) -> i32 {
        let nd = self.code.nodes[i as usize];
        loop {
            let fq = self.known_atom_end(nd, q);
            if fq < 0 {
                return q;
            }
            if fq == q {
                if self.rest_matches(i, q) {
                    self.apply(nd, q, caps);
                }
                return q;
            }
            if self.star_at(i, fq).end < 0 {
                return q;
            }
            self.apply(nd, q, caps);
            q = fq;
        }
    }

    fn rebuild_seq(&mut self, mut i: u32, mut p: i32, caps: &mut [Option<(u32, u32)>]) {
        loop {
            let nd = self.code.nodes[i as usize];
            let fp = self.known_atom_end(nd, p);
            match nd.quant {
                Quant::One => {
                    self.apply(nd, p, caps);
                    p = fp;
                }
                Quant::ZeroOrOne => {
                    if fp >= 0 && self.rest_matches(i, fp) {
                        self.apply(nd, p, caps);
                        p = fp;
                    }
                }
                Quant::ZeroOrMore => p = self.walk(i, p, caps),
                Quant::OneOrMore => {
                    self.apply(nd, p, caps);
                    if fp != p {
                        p = self.walk(i, fp, caps);
                    }
                }
            }
            if nd.last {
                return;
            }
            i += 1;
        }
    }

    fn rebuild_group(&mut self, g: u32, p: i32, caps: &mut [Option<(u32, u32)>]) {
        let code = self.code;
        let grp = code.groups[g as usize];
        for k in 0..grp.alt_count {
            let seq = code.seqs[(grp.first_alt + k) as usize];
            if seq.count == 0 {
                break;
            }
            if self.node_entry(seq.first, p, false).end >= 0 {
                self.rebuild_seq(seq.first, p, caps);
                break;
            }
        }
        if grp.capture != 0 {
            caps[grp.capture as usize - 1] = Some((p as u32, self.group_entry(g, p).end as u32));
        }
    }

    /// One search from `start` (0 <= start <= text length) with a fresh budget.
    pub fn find_from(&mut self, start: u32) -> RegexOutcome {
        let start = start as i32;
        self.memo.forget_before(start);
        let mut total = 0u64;
        let budget = u64::from(self.budget);
        let mut p = start;
        while p <= self.n {
            if self.anchored && p > start {
                break;
            }
            if self.quick {
                while p < self.n && !self.may_start(self.at(p)) {
                    total += u64::from(self.quick_cost);
                    if total > budget {
                        return RegexOutcome::StepLimit;
                    }
                    p += 1;
                }
                if p == self.n {
                    total += u64::from(self.quick_cost);
                    if total > budget {
                        return RegexOutcome::StepLimit;
                    }
                    break;
                }
            }
            self.memo.forget_before(p);
            let r = self.group_at(p);
            total += u64::from(r.cost);
            if total > budget {
                return RegexOutcome::StepLimit;
            }
            if r.end >= 0 {
                let mut groups = vec![None; self.code.group_count];
                self.rebuild_group(0, p, &mut groups);
                return RegexOutcome::Found(RegexFound { start: p as u32, end: r.end as u32, groups });
            }
            p += 1;
        }
        RegexOutcome::NotFound
    }
}
