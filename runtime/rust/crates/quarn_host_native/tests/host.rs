// The native host on real temporary trees: confinement to package roots
// (links planted before and swapped in after `open`), resources, the texts
// of failures, listings, standard input and the standard streams.
use quarn_host_native::*;
use quarn_value::value::{Host, ResourceId};
use std::fs::{self, File};
use std::io::Read;
use std::os::unix::fs::{PermissionsExt, symlink};
use std::path::{Path, PathBuf};
use std::sync::atomic::{AtomicU32, Ordering};

/// A scratch directory removed when dropped.
struct Scratch {
    root: PathBuf,
}

impl Scratch {
    fn new() -> Scratch {
        static SERIAL: AtomicU32 = AtomicU32::new(0);
        let name = format!("quarn-host-rs-{}-{}", std::process::id(), SERIAL.fetch_add(1, Ordering::Relaxed));
        let root = std::env::temp_dir().join(name);
        fs::create_dir_all(&root).unwrap();
        Scratch { root: fs::canonicalize(root).unwrap() }
    }
    fn at(&self, rel: &str) -> String {
        self.root.join(rel).to_str().unwrap().to_owned()
    }
    fn write(&self, rel: &str, bytes: &[u8]) {
        let path = self.root.join(rel);
        fs::create_dir_all(path.parent().unwrap()).unwrap();
        fs::write(path, bytes).unwrap();
    }
    fn read(&self, rel: &str) -> String {
        String::from_utf8_lossy(&fs::read(self.root.join(rel)).unwrap()).into_owned()
    }
    fn exists(&self, rel: &str) -> bool {
        fs::symlink_metadata(self.root.join(rel)).is_ok()
    }
    fn mkdir(&self, rel: &str) {
        fs::create_dir_all(self.root.join(rel)).unwrap();
    }
    fn link(&self, rel: &str, target: &str) {
        symlink(target, self.root.join(rel)).unwrap();
    }
    fn remove(&self, rel: &str) {
        fs::remove_file(self.root.join(rel)).unwrap();
    }
}

impl Drop for Scratch {
    fn drop(&mut self) {
        let _ = fs::remove_dir_all(&self.root);
    }
}

/// "ok" or "ok VALUE", else "err MESSAGE".
fn answer<T: std::fmt::Debug>(r: Result<T, String>) -> String {
    match r {
        Ok(v) => {
            let shown = format!("{v:?}");
            if shown == "()" { "ok".to_owned() } else { format!("ok {}", shown.trim_matches('"')) }
        }
        Err(e) => format!("err {e}"),
    }
}

fn quiet_streams() -> StdFiles {
    StdFiles { input: File::open("/dev/null").ok(), out: None, err: None }
}

/// Base B holds data/ (read root), out/ (write root) and other.txt; a
/// directory outside B holds secret.txt, and B/outlink (a write root) links
/// to it.
struct Confined {
    tree: Scratch,
    host: NativeHost,
}

impl Confined {
    fn new() -> Confined {
        let tree = Scratch::new();
        tree.write("B/data/in.txt", b"input");
        tree.mkdir("B/out");
        tree.write("B/other.txt", b"other");
        tree.write("elsewhere/secret.txt", b"secret");
        tree.link("B/outlink", &tree.at("elsewhere"));
        let host = NativeHost::on_streams(quiet_streams()).confined(
            Path::new(&tree.at("B")),
            &["data".to_owned()],
            &["out".to_owned(), "outlink".to_owned()],
        );
        Confined { tree, host }
    }
    fn read_path(&self, path: &str) -> String {
        match self.host.open(path) {
            Err(e) => format!("err {e}"),
            Ok(id) => {
                let text = self.host.read(id);
                self.host.close(id);
                answer(text)
            }
        }
    }
    fn write_path(&self, path: &str, text: &str) -> String {
        match self.host.open(path) {
            Err(e) => format!("err {e}"),
            Ok(id) => {
                let done = self.host.write(id, text);
                self.host.close(id);
                answer(done)
            }
        }
    }
}

#[test]
fn paths_normalise_lexically_and_roots_match_whole_components() {
    for (path, want) in [
        ("a/./b/../c", "a/c"),
        ("../x", "x"),
        ("/../x", "/x"),
        ("a//b/", "a/b"),
        ("", ""),
        ("/", "/"),
        ("./..", ""),
    ] {
        assert_eq!(normalize_path(path.as_bytes()), want.as_bytes(), "{path}");
    }
    assert_eq!(normalize_under(b"/base", b"data/../x"), b"/base/x");
    assert_eq!(normalize_under(b"/base", b"/abs/./y"), b"/abs/y");
    let roots = vec![b"/b/data".to_vec()];
    for (target, want) in [("/b/data", true), ("/b/data/x", true), ("/b/database/x", false), ("/b", false)] {
        assert_eq!(allowed(target.as_bytes(), &roots), want, "{target}");
    }
}

#[test]
fn read_and_write_roots_grant_what_they_say() {
    let c = Confined::new();
    assert_eq!(c.read_path("data/in.txt"), "ok input");
    assert_eq!(c.write_path("data/in.txt", "x"), "err file is not writable by package fs capabilities");
    assert_eq!(c.tree.read("B/data/in.txt"), "input");
    // `open` of a missing file fails whatever the roots say; `write_bytes`
    // creates it.
    assert_eq!(c.write_path("out/result.txt", "new"), "err cannot open `out/result.txt`: not found");
    assert!(!c.tree.exists("B/out/result.txt"));
    assert_eq!(answer(c.host.write_bytes("out/result.txt", b"new")), "ok");
    assert_eq!(c.tree.read("B/out/result.txt"), "new");
    assert_eq!(c.read_path("out/result.txt"), "err file is not readable by package fs capabilities");
    assert_eq!(c.write_path("out/result.txt", "newer"), "ok");
    assert_eq!(c.tree.read("B/out/result.txt"), "newer");
    assert_eq!(c.read_path(&c.tree.at("B/data/in.txt")), "ok input");
    assert_eq!(c.read_path("data/./missing.txt"), "err cannot open `data/./missing.txt`: not found");
    assert_eq!(
        answer(c.host.write_bytes("out/no/dir.txt", b"x")),
        "err cannot write `out/no/dir.txt`: No such file or directory (os error 2)"
    );
}

#[test]
fn paths_outside_every_root_are_refused_as_written() {
    let c = Confined::new();
    let refused = ": not permitted by package fs capabilities";
    for path in ["other.txt", "data/../other.txt", "../elsewhere/secret.txt", "database/x", ""] {
        assert_eq!(c.read_path(path), format!("err cannot open `{path}`{refused}"), "{path}");
    }
    assert_eq!(answer(c.host.read_bytes("other.txt")), format!("err cannot open `other.txt`{refused}"));
    assert_eq!(answer(c.host.write_bytes("other.txt", b"x")), format!("err cannot open `other.txt`{refused}"));
    assert_eq!(answer(c.host.read_bytes("out/x")), format!("err cannot read `out/x`{refused}"));
    assert_eq!(answer(c.host.write_bytes("data/x", b"x")), format!("err cannot write `data/x`{refused}"));
    assert_eq!(answer(c.host.list_dir("out")), format!("err cannot list `out`{refused}"));
    assert_eq!(c.tree.read("B/other.txt"), "other");
}

#[test]
fn links_count_where_they_land() {
    let c = Confined::new();
    let outside = "resolves outside package fs capabilities";
    // A root that links out of the base admits nothing that exists, and
    // nothing is created through it.
    assert_eq!(c.read_path("outlink/secret.txt"), format!("err cannot open `outlink/secret.txt`: {outside}"));
    assert_eq!(answer(c.host.write_bytes("outlink/secret.txt", b"x")), format!("err cannot open `outlink/secret.txt`: {outside}"));
    assert_eq!(answer(c.host.write_bytes("outlink/new.txt", b"x")), format!("err cannot open `outlink/new.txt`: {outside}"));
    assert!(!c.tree.exists("elsewhere/new.txt"));
    c.tree.link("B/data/alias.txt", "in.txt");
    c.tree.link("B/data/escape.txt", &c.tree.at("elsewhere/secret.txt"));
    c.tree.link("B/out/into_data.txt", "../data/in.txt");
    c.tree.link("B/out/dangling.txt", &c.tree.at("elsewhere/planted.txt"));
    assert_eq!(c.read_path("data/alias.txt"), "ok input");
    assert_eq!(c.read_path("data/escape.txt"), format!("err cannot open `data/escape.txt`: {outside}"));
    assert_eq!(answer(c.host.read_bytes("data/escape.txt")), format!("err cannot open `data/escape.txt`: {outside}"));
    // A write-root link into the read-only root is no way to write there.
    assert_eq!(answer(c.host.write_bytes("out/into_data.txt", b"x")), format!("err cannot open `out/into_data.txt`: {outside}"));
    assert_eq!(answer(c.host.write_bytes("out/dangling.txt", b"x")), format!("err cannot open `out/dangling.txt`: {outside}"));
    assert_eq!(c.write_path("out/dangling.txt", "x"), "err cannot open `out/dangling.txt`: not found");
    assert_eq!(c.tree.read("B/data/in.txt"), "input");
    assert_eq!(c.tree.read("elsewhere/secret.txt"), "secret");
    assert!(!c.tree.exists("elsewhere/planted.txt"));
}

#[test]
fn a_link_swapped_after_open_is_caught_at_every_access() {
    let c = Confined::new();
    let outside = "resolves outside package fs capabilities";
    c.tree.write("B/out/log.txt", b"");
    c.tree.write("B/out/later.txt", b"");
    let reading = c.host.open("data/in.txt").unwrap();
    let writing = c.host.open("out/log.txt").unwrap();
    let later = c.host.open("out/later.txt").unwrap();
    c.host.write(writing, "first").unwrap();
    let secret = c.tree.at("elsewhere/secret.txt");
    for rel in ["B/data/in.txt", "B/out/log.txt"] {
        c.tree.remove(rel);
        c.tree.link(rel, &secret);
    }
    c.tree.remove("B/out/later.txt");
    c.tree.link("B/out/later.txt", &c.tree.at("elsewhere/planted.txt"));
    assert_eq!(answer(c.host.read(reading)), format!("err cannot open `data/in.txt`: {outside}"));
    assert_eq!(answer(c.host.write(writing, "overwritten")), format!("err cannot open `out/log.txt`: {outside}"));
    assert_eq!(answer(c.host.write(later, "x")), format!("err cannot open `out/later.txt`: {outside}"));
    assert_eq!(c.tree.read("elsewhere/secret.txt"), "secret");
    assert!(!c.tree.exists("elsewhere/planted.txt"));
    // A directory that a creation went through, swapped for a link out.
    c.tree.mkdir("B/out/sub");
    assert_eq!(answer(c.host.write_bytes("out/sub/a.txt", b"a")), "ok");
    fs::remove_dir_all(c.tree.at("B/out/sub")).unwrap();
    c.tree.link("B/out/sub", &c.tree.at("elsewhere"));
    assert_eq!(answer(c.host.write_bytes("out/sub/b.txt", b"b")), format!("err cannot open `out/sub/b.txt`: {outside}"));
    assert!(!c.tree.exists("elsewhere/b.txt"));
}

#[test]
fn a_confined_fifo_behind_a_link_never_blocks() {
    let c = Confined::new();
    let fifo = c.tree.at("elsewhere/pipe");
    if !std::process::Command::new("mkfifo").arg(&fifo).status().is_ok_and(|s| s.success()) {
        eprintln!("skipped: mkfifo is not available");
        return;
    }
    c.tree.link("B/data/pipe", &fifo);
    let outside = "resolves outside package fs capabilities";
    assert_eq!(answer(c.host.read_bytes("data/pipe")), format!("err cannot open `data/pipe`: {outside}"));
    assert_eq!(c.read_path("data/pipe"), format!("err cannot open `data/pipe`: {outside}"));
}

#[test]
fn listings_are_sorted_by_bytes_and_see_links_as_links() {
    let tree = Scratch::new();
    let host = NativeHost::on_streams(quiet_streams());
    let raw = b"\x00\xff\x80z";
    let bin = tree.at("d/b.bin");
    assert_eq!(answer(host.write_bytes(&bin, raw)), format!("err cannot write `{bin}`: No such file or directory (os error 2)"));
    tree.mkdir("d/sub");
    tree.link("d/sublink", "sub");
    assert_eq!(answer(host.write_bytes(&tree.at("d/b.bin"), raw)), "ok");
    assert_eq!(fs::read(tree.at("d/b.bin")).unwrap(), raw);
    assert_eq!(host.read_bytes(&tree.at("d/b.bin")).unwrap(), raw);
    tree.write("d/a.txt", b"abc");
    fs::write(Path::new(&tree.at("d")).join(std::ffi::OsStr::new(&String::from_utf8_lossy(b"Z")[..])), b"").unwrap();
    use std::os::unix::ffi::OsStrExt;
    fs::write(Path::new(&tree.at("d")).join(std::ffi::OsStr::from_bytes(b"\xff-name")), b"").unwrap();
    let listed = host.list_dir(&tree.at("d")).unwrap();
    let seen: Vec<String> = listed
        .iter()
        .map(|e| format!("{}:{}:{}", e.name, e.kind, e.size_bytes.map_or("-".to_owned(), |n| n.to_string())))
        .collect();
    assert_eq!(seen, ["Z:file:0", "a.txt:file:3", "b.bin:file:4", "sub:directory:-", "sublink:symlink:-", "\u{fffd}-name:file:0"]);
    let text = tree.at("d/a.txt");
    assert_eq!(answer(host.list_dir(&text)), format!("err cannot list `{text}`: Not a directory (os error 20)"));
}

#[test]
fn resources_keep_their_numbers() {
    let tree = Scratch::new();
    tree.write("a.txt", b"one");
    let host = NativeHost::on_streams(quiet_streams());
    let missing = tree.at("missing.txt");
    assert_eq!(answer(host.open(&missing)), format!("err cannot open `{missing}`: not found"));
    let first = host.open(&tree.at("a.txt")).unwrap();
    let second = host.open(&tree.at("a.txt")).unwrap();
    assert_eq!((first, second), (ResourceId(1), ResourceId(2)));
    host.write(first, "two").unwrap();
    assert_eq!(answer(host.read(second)), "ok two");
    host.close(first);
    assert_eq!(answer(host.read(first)), "err file is closed");
    assert_eq!(answer(host.write(first, "x")), "err file is closed");
    host.close(ResourceId(99));
    assert_eq!(answer(host.read(ResourceId(99))), "err file is not open");
    assert_eq!(answer(host.write(ResourceId(99), "x")), "err file is not open");
    assert_eq!(host.open(&tree.at("a.txt")), Ok(ResourceId(3)));
}

#[test]
fn failures_name_the_path_with_the_systems_own_texts() {
    let tree = Scratch::new();
    tree.mkdir("dir");
    tree.write("bad.txt", b"a\xff");
    tree.link("loop", "loop");
    tree.write("cut", b"wrong file");
    let host = NativeHost::on_streams(quiet_streams());
    let at = |path: &str| tree.at(path);
    let dir = host.open(&at("dir")).unwrap();
    assert_eq!(answer(host.read(dir)), format!("err cannot read `{}`: Is a directory (os error 21)", at("dir")));
    assert_eq!(answer(host.write(dir, "x")), format!("err cannot write `{}`: Is a directory (os error 21)", at("dir")));
    let bad = host.open(&tree.at("bad.txt")).unwrap();
    assert_eq!(answer(host.read(bad)), "err stream did not contain valid UTF-8");
    let looped = "Too many levels of symbolic links (os error 40)";
    assert_eq!(answer(host.read_bytes(&at("loop"))), format!("err cannot read `{}`: {looped}", at("loop")));
    assert_eq!(answer(host.write_bytes(&at("loop"), b"x")), format!("err cannot write `{}`: {looped}", at("loop")));
    assert_eq!(
        answer(host.read_bytes(&at("missing"))),
        format!("err cannot read `{}`: No such file or directory (os error 2)", at("missing"))
    );
    // A NUL would cut the path short and reach another file.
    let with_nul = format!("{}\0tail", tree.at("cut"));
    let invalid = "Invalid argument (os error 22)";
    assert_eq!(answer(host.read_bytes(&with_nul)), format!("err cannot read `{with_nul}`: {invalid}"));
    assert_eq!(answer(host.write_bytes(&with_nul, b"x")), format!("err cannot write `{with_nul}`: {invalid}"));
    assert_eq!(answer(host.list_dir(&with_nul)), format!("err cannot list `{with_nul}`: {invalid}"));
    assert_eq!(answer(host.open(&with_nul)), format!("err cannot open `{with_nul}`: {invalid}"));
    assert_eq!(tree.read("cut"), "wrong file");
}

#[test]
fn whole_content_writes_keep_mode_and_links_and_leave_no_temporary() {
    let tree = Scratch::new();
    let host = NativeHost::on_streams(quiet_streams());
    tree.write("data.txt", b"old");
    fs::set_permissions(tree.at("data.txt"), fs::Permissions::from_mode(0o640)).unwrap();
    tree.write("real.txt", b"real");
    tree.link("alias.txt", "real.txt");
    assert_eq!(answer(host.write_bytes(&tree.at("data.txt"), b"new")), "ok");
    assert_eq!(tree.read("data.txt"), "new");
    assert_eq!(fs::metadata(tree.at("data.txt")).unwrap().permissions().mode() & 0o7777, 0o640);
    // Through a link the file it names is replaced; the link stays a link.
    assert_eq!(answer(host.write_bytes(&tree.at("alias.txt"), b"through")), "ok");
    assert!(fs::symlink_metadata(tree.at("alias.txt")).unwrap().file_type().is_symlink());
    assert_eq!(tree.read("real.txt"), "through");
    // Not a regular file: written in place, never renamed over.
    assert_eq!(answer(host.write_bytes("/dev/null", b"x")), "ok");
    assert_eq!(fs::read_dir(tree.at("")).unwrap().count(), 3);
}

#[test]
fn relative_paths_resolve_against_the_current_directory() {
    let tree = Scratch::new();
    let host = NativeHost::on_streams(quiet_streams());
    let before = std::env::current_dir().unwrap();
    std::env::set_current_dir(tree.at("")).unwrap();
    let wrote = host.write_bytes("rel.txt", b"here");
    let opened = host.open("./rel.txt");
    std::env::set_current_dir(before).unwrap();
    assert_eq!(answer(wrote), "ok");
    assert!(opened.is_ok());
    assert_eq!(tree.read("rel.txt"), "here");
}

#[test]
fn the_clock_starts_near_zero_and_never_goes_back() {
    let host = NativeHost::on_streams(quiet_streams());
    let first = host.now_millis();
    assert!(first < 1000);
    std::thread::sleep(std::time::Duration::from_millis(5));
    let second = host.now_millis();
    assert!(second >= first + 5);
    assert!(answer(host.extern_call("m", "f", Vec::new())).contains("`m.f`"));
}

/// A host reading `input` as its standard input.
fn input_of(input: File) -> Result<String, String> {
    let host = NativeHost::on_streams(StdFiles { input: Some(input), out: None, err: None });
    let first = host.input();
    assert_eq!(host.input(), first, "input is read once");
    first
}

#[test]
fn standard_input_is_read_once_and_bad_input_is_an_error() {
    let tree = Scratch::new();
    tree.write("in.txt", "héllo\n".as_bytes());
    tree.write("bad.txt", b"ab\xc3(");
    tree.mkdir("dir");
    assert_eq!(answer(input_of(File::open(tree.at("in.txt")).unwrap())), "ok héllo\\n");
    assert_eq!(answer(input_of(File::open("/dev/null").unwrap())), "ok ");
    assert_eq!(
        answer(input_of(File::open(tree.at("bad.txt")).unwrap())),
        "err standard input is not valid UTF-8 (invalid byte at offset 2)"
    );
    assert_eq!(
        answer(input_of(File::open(tree.at("dir")).unwrap())),
        "err cannot read standard input: Is a directory (os error 21)"
    );
    let host = NativeHost::on_streams(StdFiles { input: None, out: None, err: None });
    assert_eq!(answer(host.input()), "err cannot read standard input: Bad file descriptor (os error 9)");
}

#[test]
fn standard_error_waits_for_the_printed_lines() {
    let tree = Scratch::new();
    let out = File::create(tree.at("both.txt")).unwrap();
    let err = out.try_clone().unwrap();
    {
        let host = NativeHost::on_streams(StdFiles { input: None, out: Some(out), err: Some(err) });
        host.print("first");
        host.defer_error("boom");
        host.print("last");
        assert!(!host.output_failed());
    }
    // The last line is written when the host is dropped.
    assert_eq!(tree.read("both.txt"), "first\ndeferred action error: boom\nlast\n");
}

#[test]
fn a_closed_pipe_or_a_full_device_is_noted_never_a_panic() {
    let (reader, writer) = std::io::pipe().unwrap();
    drop(reader);
    let host = NativeHost::on_streams(StdFiles { input: None, out: Some(File::from(std::os::fd::OwnedFd::from(writer))), err: None });
    for _ in 0..200_000 {
        host.print("a line that goes nowhere");
    }
    host.flush();
    assert!(host.output_failed());
    host.print("still fine");
    let full = fs::OpenOptions::new().write(true).open("/dev/full").unwrap();
    let host = NativeHost::on_streams(StdFiles { input: None, out: Some(full), err: None });
    host.print("lost");
    assert!(!host.output_failed(), "a short line waits in the buffer");
    host.flush();
    assert!(host.output_failed());
}

/// Stands for a program's end: unwinds to the test without a panic message.
fn end_the_run() -> ! {
    std::panic::resume_unwind(Box::new("ended"))
}

/// How many calls of `step` ran before the host ended the run, or `None`
/// when it never did.
fn steps_until_the_end(host: &NativeHost, limit: usize, step: impl Fn(&NativeHost, usize)) -> Option<usize> {
    let mut ran = 0;
    let ended = std::panic::catch_unwind(std::panic::AssertUnwindSafe(|| {
        while ran < limit {
            ran += 1;
            step(host, ran);
        }
    }));
    ended.is_err().then_some(ran)
}

#[test]
fn a_host_asked_to_end_on_lost_output_ends_the_run_at_the_failed_write() {
    // A closed pipe: the first block of lines fails, and that print ends it.
    let (reader, writer) = std::io::pipe().unwrap();
    drop(reader);
    let out = File::from(std::os::fd::OwnedFd::from(writer));
    let host = NativeHost::on_streams(StdFiles { input: None, out: Some(out), err: None }).ending_on_lost_output(end_the_run);
    let line = "a line that goes nowhere";
    let ended = steps_until_the_end(&host, 1_000_000, |h, _| h.print(line));
    let ran = ended.expect("the run never ended");
    assert!(ran * line.len() < 128 * 1024, "{ran} lines printed before the end");

    // A full device: the line waiting in the buffer fails at the final flush,
    // which leaves ending to the caller; any later print ends the run.
    let full = || fs::OpenOptions::new().write(true).open("/dev/full").unwrap();
    let host = NativeHost::on_streams(StdFiles { input: None, out: Some(full()), err: None }).ending_on_lost_output(end_the_run);
    assert_eq!(steps_until_the_end(&host, 3, |h, _| h.print("waits")), None);
    host.flush();
    assert!(host.output_failed());
    assert_eq!(steps_until_the_end(&host, 3, |h, _| h.print("after")), Some(1));

    // A deferred action's error flushes the printed lines first: a failure
    // there ends the run too.
    let host = NativeHost::on_streams(StdFiles { input: None, out: Some(full()), err: None }).ending_on_lost_output(end_the_run);
    let step = |h: &NativeHost, n: usize| if n == 1 { h.print("waits") } else { h.defer_error("boom") };
    assert_eq!(steps_until_the_end(&host, 3, step), Some(2));
}

#[test]
fn printed_lines_arrive_in_large_blocks() {
    let (mut reader, writer) = std::io::pipe().unwrap();
    let host = NativeHost::on_streams(StdFiles { input: None, out: Some(File::from(std::os::fd::OwnedFd::from(writer))), err: None });
    host.print("one");
    drop(host);
    let mut seen = String::new();
    reader.read_to_string(&mut seen).unwrap();
    assert_eq!(seen, "one\n");
}

#[test]
fn an_installed_replay_store_answers_extern_calls_with_fresh_copies() {
    use quarn_value::value::{ExternReplayStore, ExternSandboxKind, ExternSandboxPolicy, Value};
    let rows = r#"{"module":"m","function":"f","args":[{"$":"int","value":"1"}],"result":{"$":"array","items":[{"$":"int","value":"2"}]}}"#;
    // The call, its argument, the array and its element: four nodes, within
    // a budget of four, over one of three.
    let policy = |fuel| [ExternSandboxPolicy::new("m", ExternSandboxKind::Replay, None, Some(fuel), None)];
    let store = ExternReplayStore::parse_jsonl_with_policies(rows, &policy(4)).unwrap();
    let host = NativeHost::on_streams(quiet_streams()).with_extern_replay(store);
    let first = host.extern_call("m", "f", vec![Value::Int(1)]).unwrap();
    let Value::Array(cell) = &first else { panic!("an array answer") };
    cell.borrow_mut().push(Value::Int(3));
    let again = host.extern_call("m", "f", vec![Value::Int(1)]).unwrap();
    let Value::Array(cell) = &again else { panic!("an array answer") };
    assert_eq!(cell.borrow().len(), 1, "a changed answer changes no later one");
    assert_eq!(
        answer(host.extern_call("n", "f", Vec::new()).map(|_| ())),
        "err extern sandbox policy for `n` is not available"
    );
    let tight = ExternReplayStore::parse_jsonl_with_policies(rows, &policy(3)).unwrap();
    let host = NativeHost::on_streams(quiet_streams()).with_extern_replay(tight);
    assert_eq!(
        answer(host.extern_call("m", "f", vec![Value::Int(1)]).map(|_| ())),
        "err extern replay fuel limit exceeded for `m.f`: used 4, budget 3"
    );
}
