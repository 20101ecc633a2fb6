// The runtime contract: every item generated module text names, with the
// signature its templates assume, one file per providing library part. A
// template and the runtime drifting apart fails to compile here. Items a
// later slice of the value core provides are listed once, in `PENDING`.
mod runtime_library;
mod value_core;
mod value_natives;

#[test]
fn pending_items_are_listed_once() {
    let mut names = [value_core::PENDING, value_natives::PENDING].concat();
    let listed = names.len();
    names.sort_unstable();
    names.dedup();
    assert_eq!(names.len(), listed);
}
