// File operations of the host, each made on descriptors: what an operation
// reads or writes is the file it opened and then checked, so a link swapped
// in between two operations cannot move a read or a write outside the roots.
// Confined operations open first and check afterwards: the kernel's path of
// the opened file must name that very file (same device and inode) and lie
// under a canonical root. Writing and creating happen only after that check,
// in a directory held open, and never through a link.
use super::*;
use std::ffi::OsStr;
use std::fs::{self, File, OpenOptions};
use std::io::{self, Read};
use std::os::unix::ffi::{OsStrExt, OsStringExt};
use std::os::unix::fs::{MetadataExt, OpenOptionsExt, PermissionsExt};
use std::os::fd::AsRawFd;
use std::path::{Path, PathBuf};
use std::sync::atomic::{AtomicU32, Ordering};

/// Open flags std has no builder for; their values differ between targets.
mod flags {
    pub const O_NOCTTY: i32 = 0o400;
    pub const O_NONBLOCK: i32 = 0o4000;
    pub const O_PATH: i32 = 0o10000000;
    #[cfg(any(target_arch = "arm", target_arch = "aarch64", target_arch = "powerpc", target_arch = "powerpc64"))]
    pub const O_DIRECTORY: i32 = 0o40000;
    #[cfg(any(target_arch = "arm", target_arch = "aarch64", target_arch = "powerpc", target_arch = "powerpc64"))]
    pub const O_NOFOLLOW: i32 = 0o100000;
    #[cfg(not(any(target_arch = "arm", target_arch = "aarch64", target_arch = "powerpc", target_arch = "powerpc64")))]
    pub const O_DIRECTORY: i32 = 0o200000;
    #[cfg(not(any(target_arch = "arm", target_arch = "aarch64", target_arch = "powerpc", target_arch = "powerpc64")))]
    pub const O_NOFOLLOW: i32 = 0o400000;
}

const EINVAL: i32 = 22;
const ENOENT: i32 = 2;
const EISDIR: i32 = 21;
const EACCES: i32 = 13;
const EEXIST: i32 = 17;
const ELOOP: i32 = 40;

/// The most bytes a whole-file read gives, the bound every source has.
pub const MAX_READ_LEN: u64 = 4_294_967_295;

/// Why a file operation failed.
#[derive(Debug)]
pub(crate) enum FsError {
    Os(io::Error),
    NotFound,
    Outside,
    /// More bytes than `MAX_READ_LEN`.
    TooLarge,
}

pub(crate) type FsResult<T> = Result<T, FsError>;

fn os(code: i32) -> FsError {
    FsError::Os(io::Error::from_raw_os_error(code))
}

/// Where a confined operation may land: canonical (link-free, absolute)
/// roots.
pub(crate) struct CanonicalRoots {
    paths: Vec<Vec<u8>>,
}

fn path_of(bytes: &[u8]) -> &Path {
    Path::new(OsStr::from_bytes(if bytes.is_empty() { b"." } else { bytes }))
}

fn canonical(bytes: &[u8]) -> Option<Vec<u8>> {
    fs::canonicalize(path_of(bytes)).ok().map(|p| p.into_os_string().into_vec())
}

/// The canonical roots among `roots` that exist and lie at or below the
/// canonical `base` (a root that leads outside the base is dropped).
pub(crate) fn canonical_roots(base: &[u8], roots: &[Vec<u8>]) -> CanonicalRoots {
    let canon_base = canonical(base).unwrap_or_else(|| base.to_vec());
    let paths = roots.iter().filter_map(|r| canonical(r)).filter(|c| under_root(c, &canon_base)).collect();
    CanonicalRoots { paths }
}

/// The entry naming the file a descriptor holds.
fn held_path(file: &File) -> PathBuf {
    PathBuf::from(format!("/proc/self/fd/{}", file.as_raw_fd()))
}

/// The canonical path of the file `file` holds, provided that path still
/// names that very file.
fn canonical_of(file: &File) -> Option<Vec<u8>> {
    let canon = fs::read_link(held_path(file)).ok()?;
    let held = file.metadata().ok()?;
    let named = fs::metadata(&canon).ok()?;
    (held.dev() == named.dev() && held.ino() == named.ino()).then(|| canon.into_os_string().into_vec())
}

fn inside(file: &File, roots: &CanonicalRoots) -> bool {
    canonical_of(file).is_some_and(|c| allowed(&c, &roots.paths))
}

fn has_nul(target: &[u8]) -> bool {
    target.contains(&0)
}

fn open_with(path: &Path, extra: i32) -> io::Result<File> {
    OpenOptions::new().read(true).custom_flags(extra).open(path)
}

fn parent_of(target: &[u8]) -> &[u8] {
    match target.iter().rposition(|&b| b == b'/') {
        None => b".",
        Some(0) => b"/",
        Some(k) => &target[..k],
    }
}

fn leaf_of(target: &[u8]) -> &[u8] {
    match target.iter().rposition(|&b| b == b'/') {
        None => target,
        Some(k) => &target[k + 1..],
    }
}

/// Whether `open` may issue a resource for `target`: something is there
/// (checked to lie under `roots` when confined).
pub(crate) fn probe(target: &[u8], roots: Option<&CanonicalRoots>) -> FsResult<()> {
    if has_nul(target) {
        return Err(os(EINVAL));
    }
    let file = open_with(path_of(target), flags::O_PATH).map_err(|_| FsError::NotFound)?;
    match roots {
        Some(roots) if !inside(&file, roots) => Err(FsError::Outside),
        _ => Ok(()),
    }
}

/// A whole file, read no further than the bound: an endless device is
/// refused once it passes it, not read until memory runs out. A descriptor
/// opened without blocking is waited on by short sleeps.
fn read_all(file: &mut File) -> FsResult<Vec<u8>> {
    let meta = file.metadata().map_err(FsError::Os)?;
    if meta.is_dir() {
        return Err(os(EISDIR));
    }
    let regular = meta.is_file();
    if regular && meta.len() > MAX_READ_LEN {
        return Err(FsError::TooLarge);
    }
    let mut bytes = Vec::with_capacity(if regular { meta.len() as usize } else { 0 });
    let mut limited = file.take(MAX_READ_LEN + 1);
    loop {
        match limited.read_to_end(&mut bytes) {
            Ok(_) => break,
            Err(e) if e.kind() == io::ErrorKind::WouldBlock => std::thread::sleep(std::time::Duration::from_millis(1)),
            Err(e) => return Err(FsError::Os(e)),
        }
    }
    if bytes.len() as u64 > MAX_READ_LEN {
        return Err(FsError::TooLarge);
    }
    Ok(bytes)
}

pub(crate) fn read_file(target: &[u8], roots: Option<&CanonicalRoots>) -> FsResult<Vec<u8>> {
    if has_nul(target) {
        return Err(os(EINVAL));
    }
    // A confined open never blocks before its check (a FIFO planted behind
    // a link).
    let extra = flags::O_NOCTTY | if roots.is_some() { flags::O_NONBLOCK } else { 0 };
    let mut file = open_with(path_of(target), extra)
        .map_err(|e| if e.raw_os_error() == Some(ENOENT) { FsError::NotFound } else { FsError::Os(e) })?;
    if let Some(roots) = roots {
        if !inside(&file, roots) {
            return Err(FsError::Outside);
        }
    }
    read_all(&mut file)
}

/// Where a whole-content write lands: the directory that holds the file
/// (held open), the file's name there, and its metadata when it exists.
struct Destination {
    dir: File,
    leaf: Vec<u8>,
    existing: Option<fs::Metadata>,
}

impl Destination {
    /// `name` inside the held directory, whatever happens to its path.
    fn at(&self, name: &[u8]) -> PathBuf {
        held_path(&self.dir).join(OsStr::from_bytes(name))
    }
}

fn open_dir(path: &[u8]) -> io::Result<File> {
    open_with(path_of(path), flags::O_PATH | flags::O_DIRECTORY)
}

/// The path a chain of symbolic links at the leaf of `target` ends at (the
/// directories above it are left to the kernel to follow).
fn follow_leaf_links(mut target: Vec<u8>) -> FsResult<Vec<u8>> {
    for _ in 0..40 {
        match fs::symlink_metadata(path_of(&target)) {
            Ok(meta) if meta.file_type().is_symlink() => {}
            _ => return Ok(target),
        }
        let link = fs::read_link(path_of(&target)).map_err(FsError::Os)?.into_os_string().into_vec();
        target = if link.first() == Some(&b'/') {
            link
        } else {
            let mut joined = parent_of(&target).to_vec();
            joined.push(b'/');
            joined.extend_from_slice(&link);
            joined
        };
    }
    Err(os(ELOOP))
}

/// Opens the directory that would hold `target` and checks that it lies
/// under the roots.
fn checked_parent(target: &[u8], roots: &CanonicalRoots) -> FsResult<File> {
    let dir = open_dir(parent_of(target)).map_err(|e| if e.raw_os_error() == Some(ENOENT) { os(ENOENT) } else { FsError::Os(e) })?;
    if !inside(&dir, roots) {
        return Err(FsError::Outside);
    }
    Ok(dir)
}

fn locate(target: &[u8], roots: Option<&CanonicalRoots>) -> FsResult<Destination> {
    let (dir, path) = match roots {
        None => {
            let path = follow_leaf_links(target.to_vec())?;
            (open_dir(parent_of(&path)).map_err(FsError::Os)?, path)
        }
        Some(roots) => {
            // An existing file is checked where it really lies, its
            // canonical path; a missing one in its checked directory, never
            // through a dangling link.
            let mut path = target.to_vec();
            match open_with(path_of(target), flags::O_PATH) {
                Ok(file) => match canonical_of(&file) {
                    Some(canon) if allowed(&canon, &roots.paths) => path = canon,
                    _ => return Err(FsError::Outside),
                },
                Err(e) if e.raw_os_error() == Some(ENOENT) => {}
                Err(e) => return Err(FsError::Os(e)),
            }
            (checked_parent(&path, roots)?, path)
        }
    };
    let mut d = Destination { dir, leaf: leaf_of(&path).to_vec(), existing: None };
    match fs::symlink_metadata(d.at(&d.leaf)) {
        Ok(meta) if roots.is_some() && meta.file_type().is_symlink() => return Err(FsError::Outside),
        Ok(meta) => d.existing = Some(meta),
        Err(e) if e.raw_os_error() == Some(ENOENT) => {}
        Err(e) => return Err(FsError::Os(e)),
    }
    Ok(d)
}

/// Replaces the contents of a file already opened for writing (and checked).
fn replace_contents(file: &mut File, bytes: &[u8]) -> FsResult<()> {
    let meta = file.metadata().map_err(FsError::Os)?;
    if meta.is_file() {
        file.set_len(0).map_err(FsError::Os)?;
    }
    write_all(file, bytes).map_err(FsError::Os)
}

/// Something that is not a regular file (a device, a FIFO) cannot be
/// replaced by renaming: it is written in place.
fn write_in_place(d: &Destination, bytes: &[u8]) -> FsResult<()> {
    if d.existing.as_ref().is_some_and(|m| m.is_dir()) {
        return Err(os(EISDIR));
    }
    let mut file = OpenOptions::new()
        .write(true)
        .custom_flags(flags::O_NOFOLLOW | flags::O_NOCTTY)
        .open(d.at(&d.leaf))
        .map_err(FsError::Os)?;
    replace_contents(&mut file, bytes)
}

/// The file's whole contents become `bytes`, through a temporary file beside
/// it that is flushed to the disk and renamed over it, so a reader, a crash
/// or a kill sees the old file or the new one, never a mix; the old file's
/// mode is kept. A missing file is created, when confined never through a
/// link.
pub(crate) fn write_file(target: &[u8], bytes: &[u8], roots: Option<&CanonicalRoots>) -> FsResult<()> {
    static SERIAL: AtomicU32 = AtomicU32::new(0);
    if has_nul(target) {
        return Err(os(EINVAL));
    }
    let d = locate(target, roots)?;
    if d.existing.as_ref().is_some_and(|m| !m.is_file()) {
        return write_in_place(&d, bytes);
    }
    if let Some(meta) = &d.existing {
        // What a plain write would refuse is refused: a rename would replace
        // a file its owner made read-only. Asked by opening it for writing,
        // which changes nothing.
        OpenOptions::new()
            .write(true)
            .custom_flags(flags::O_NOFOLLOW | flags::O_NOCTTY | flags::O_NONBLOCK)
            .open(d.at(&d.leaf))
            .map_err(FsError::Os)?;
        // A file with other names is written where it is: a rename would give
        // this name a new file and leave the others with the old contents.
        if meta.nlink() > 1 {
            return write_in_place(&d, bytes);
        }
    }
    let mut made = None;
    for _ in 0..16 {
        let serial = SERIAL.fetch_add(1, Ordering::Relaxed).wrapping_add(1);
        let mut temp = b".".to_vec();
        temp.extend_from_slice(&d.leaf);
        temp.extend_from_slice(format!(".{}.{serial}.tmp", std::process::id()).as_bytes());
        let opened = OpenOptions::new()
            .write(true)
            .create_new(true)
            .mode(0o666)
            .custom_flags(flags::O_NOFOLLOW | flags::O_NOCTTY)
            .open(d.at(&temp));
        match opened {
            Ok(file) => {
                made = Some((file, temp));
                break;
            }
            // A writable file in a directory this process may not add to
            // is still written, in place as before.
            Err(e) if e.raw_os_error() == Some(EACCES) && d.existing.is_some() => return write_in_place(&d, bytes),
            Err(e) if e.raw_os_error() == Some(EEXIST) => {}
            Err(e) => return Err(FsError::Os(e)),
        }
    }
    let Some((mut file, temp)) = made else { return Err(os(EEXIST)) };
    let mut done = Ok(());
    if let Some(meta) = &d.existing {
        done = file.set_permissions(fs::Permissions::from_mode(meta.mode() & 0o7777));
    }
    done = done.and_then(|_| write_all(&mut file, bytes)).and_then(|_| file.sync_all());
    drop(file);
    done = done.and_then(|_| fs::rename(d.at(&temp), d.at(&d.leaf)));
    if let Err(e) = done {
        let _ = fs::remove_file(d.at(&temp));
        return Err(FsError::Os(e));
    }
    Ok(())
}

/// Entries sorted by name; metadata read without following links.
pub(crate) fn list_directory(target: &[u8], roots: Option<&CanonicalRoots>) -> FsResult<Vec<HostDirEntry>> {
    if has_nul(target) {
        return Err(os(EINVAL));
    }
    let dir = open_with(path_of(target), flags::O_DIRECTORY).map_err(FsError::Os)?;
    if let Some(roots) = roots {
        if !inside(&dir, roots) {
            return Err(FsError::Outside);
        }
    }
    let mut entries = Vec::new();
    for entry in fs::read_dir(held_path(&dir)).map_err(FsError::Os)? {
        let entry = entry.map_err(FsError::Os)?;
        let meta = entry.metadata().map_err(FsError::Os)?;
        let kind = meta.file_type();
        let (kind, size_bytes) = if kind.is_file() {
            ("file", i64::try_from(meta.len()).ok())
        } else if kind.is_dir() {
            ("directory", None)
        } else if kind.is_symlink() {
            ("symlink", None)
        } else {
            ("other", None)
        };
        let name = String::from_utf8_lossy(entry.file_name().as_bytes()).into_owned();
        entries.push(HostDirEntry { name, kind: kind.to_owned(), size_bytes });
    }
    entries.sort_by(|a, b| a.name.as_bytes().cmp(b.name.as_bytes()));
    Ok(entries)
}
