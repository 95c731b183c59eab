"""Starting and stopping a simulator for the end-to-end tests.

The simulator command comes from ZORILAN_E2E_SIM: the binary followed by
any extra arguments it needs (for the emulator, the image path), split like
a shell would. Every wait here is bounded in time. A simulator's folder (its
output and the files a test names in it) stays until the test process ends,
so a test reads them after the run, and is removed then.
"""
import atexit
import os
import re
import select
import shlex
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

BANNER = (b"\r\nHello: serwer UDP\r\n"
          b"\r\nMoj adres IP=192.168.0.55"
          b"\r\nMaska podsieci=255.255.255.0"
          b"\r\nAdres bramy domyslnej=192.168.0.254"
          b"\r\nAdres MAC=08-14-16-22-28-2D"
          b"\r\n************************\r\n")
BOARD_MAC = "08:14:16:22:28:2d"
BOARD_IP = "192.168.0.55"
BOARD_PORT = 20001


def sim_command():
    cmd = os.environ.get("ZORILAN_E2E_SIM")
    if not cmd:
        sys.exit("ZORILAN_E2E_SIM is not set (the simulator binary and its extra arguments)")
    return shlex.split(cmd)


def free_port(kind=socket.SOCK_DGRAM):
    """A port on 127.0.0.1 that is free right now (for UDP or TCP)."""
    with socket.socket(socket.AF_INET, kind) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Simulator:
    """One simulator process; stdout and stderr go to files in a temp dir.
    "{dir}" in an argument stands for that directory."""

    def __init__(self, args, prefix=(), stdin=subprocess.DEVNULL):
        self.dir = tempfile.mkdtemp(prefix="zorilan-e2e-")
        atexit.register(shutil.rmtree, self.dir, True)
        self.stdout_path = os.path.join(self.dir, "stdout")
        self.stderr_path = os.path.join(self.dir, "stderr")
        args = [a.replace("{dir}", self.dir) for a in args]
        self.cmd = list(prefix) + sim_command() + args
        with open(self.stdout_path, "wb") as out, open(self.stderr_path, "wb") as err:
            self.proc = subprocess.Popen(self.cmd, stdin=stdin, stdout=out, stderr=err)

    def path(self, name):
        return os.path.join(self.dir, name)

    def stdout(self):
        with open(self.stdout_path, "rb") as f:
            return f.read()

    def stderr(self):
        with open(self.stderr_path, "rb") as f:
            return f.read().decode(errors="replace")

    def wait_stdout(self, needle, timeout):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if needle in self.stdout():
                return True
            if self.proc.poll() is not None:
                return needle in self.stdout()
            time.sleep(0.05)
        return False

    def stop(self, timeout=10):
        """SIGTERM, then the exit status (killed after `timeout` s: None)."""
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
        return self.wait_exit(timeout)

    def wait_exit(self, timeout):
        try:
            return self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait(timeout=5)
            return None


def pty_path(sim, timeout=10):
    """The pseudo-terminal the simulator says its serial line is on (None
    when it does not say so within `timeout` s or ends first)."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        m = re.search(r"serial line on (/dev/pts/\d+)", sim.stderr())
        if m:
            return m.group(1)
        if sim.proc.poll() is not None:
            return None
        time.sleep(0.05)
    return None


def read_until(fd, needle, timeout):
    """Bytes read from `fd` until they hold `needle`, the end of the line or
    the time-out."""
    got = b""
    deadline = time.monotonic() + timeout
    while needle not in got and time.monotonic() < deadline:
        ready, _, _ = select.select([fd], [], [], 0.1)
        if ready:
            try:
                got += os.read(fd, 4096)
            except OSError:
                break
    return got


class TcpSerial:
    """The board's serial line over --serial tcp:PORT."""

    def __init__(self, port, timeout=10):
        deadline = time.monotonic() + timeout
        while True:
            try:
                self.sock = socket.create_connection(("127.0.0.1", port), timeout=1)
                break
            except OSError:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.05)
        self.sock.settimeout(0.05)
        self.data = b""

    def pump(self):
        try:
            while True:
                chunk = self.sock.recv(4096)
                if not chunk:
                    break
                self.data += chunk
        except (socket.timeout, BlockingIOError):
            pass

    def wait_for(self, needle, timeout):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            self.pump()
            if needle in self.data:
                return True
        return needle in self.data

    def write(self, data):
        self.sock.sendall(data)

    def close(self):
        self.sock.close()


class Checks:
    """Collects failures so one test reports all of them."""

    def __init__(self, name):
        self.name = name
        self.failures = []

    def check(self, ok, what):
        print(("  ok    " if ok else "  FAIL  ") + what, flush=True)
        if not ok:
            self.failures.append(what)
        return ok

    def finish(self):
        """Fails (AssertionError) when any check failed."""
        assert not self.failures, f"{self.name}: {len(self.failures)} check(s) failed: " + "; ".join(self.failures)
        print(f"{self.name}: passed", flush=True)
