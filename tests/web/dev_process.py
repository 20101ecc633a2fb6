"""`quarn dev` as the web tests run it: a free loopback port to give it, and
the running process with its standard error collected line by line.
Shared by check_web_app.py and check_dev_server.py."""
import socket
import subprocess
import threading
import time


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Dev:
    """`quarn dev` running, its standard error collected line by line."""

    def __init__(self, q, args, env, cwd=None):
        self.lines = []
        self.process = subprocess.Popen([q, "dev", *args], cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.process.stderr:
            self.lines.append(line.rstrip("\n"))

    def wait_line(self, text, after=0, timeout=120):
        """The index of the first line from `after` on that starts with `text`."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            for i in range(after, len(self.lines)):
                if self.lines[i].startswith(text):
                    return i
            if self.process.poll() is not None and not self.reader.is_alive():
                break
            time.sleep(0.01)
        raise AssertionError(f"no line {text!r} after line {after}; stderr so far: {self.lines[-20:]!r}")

    def count(self, text, after=0):
        return sum(1 for line in self.lines[after:] if line.startswith(text))

    def stop(self):
        """Ends the server as a stop signal would, killing it if it lingers."""
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.reader.join(timeout=5)
