"""Where a cargo build may run: builds refuse to start under a directory
that group or others may write to, since cargo reads configuration from
every ancestor of its working directory."""
import os


def first_open_ancestor(d):
    """The nearest directory at or above `d` that group or others may write to, or None."""
    while True:
        if os.path.exists(d) and os.stat(d).st_mode & 0o022:
            return d
        if d == os.path.dirname(d):
            return None
        d = os.path.dirname(d)
