"""The serial line on a terminal: raw mode while the board runs (Ctrl-C goes
to the board), the monitor's keys after Ctrl-] (quit, reset, statistics,
cable, help; Ctrl-] twice for the board), in every state (the core held by
the debugger included), the simulator's messages with CR LF while the
terminal is raw (a fault report too), and the terminal settings back on
every exit path (Ctrl-] q, SIGTERM, SIGHUP)."""
import os
import re
import signal
import socket
import subprocess
import tempfile
import termios
import time

import pytest

from simrun import BANNER, Checks, read_until, sim_command


def run_on_terminal(c, how):
    master, slave = os.openpty()
    before = termios.tcgetattr(slave)
    err_path = f"/tmp/zorilan-e2e-term-{os.getpid()}-{how.replace(' ', '')}.err"
    with open(err_path, "wb") as err:
        proc = subprocess.Popen(sim_command() + ["--net", "none", "--stats"], stdin=slave, stdout=slave,
                                stderr=err, start_new_session=True)
    try:
        got = read_until(master, BANNER, 10)
        c.check(BANNER in got, f"{how}: banner on the terminal")
        lflag = termios.tcgetattr(slave)[3]
        c.check(not (lflag & termios.ICANON) and not (lflag & termios.ECHO) and not (lflag & termios.ISIG),
                f"{how}: terminal in raw mode while running")
        os.write(master, b"\x03")  # Ctrl-C: a character for the board, not a signal
        time.sleep(0.3)
        c.check(proc.poll() is None, f"{how}: Ctrl-C does not stop the simulator")
        if how == "ctrl-] q":
            os.write(master, b"\x1dq")
        else:
            proc.send_signal(getattr(signal, how))
        try:
            status = proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            proc.kill()
            status = proc.wait(timeout=5)
        c.check(status == 0, f"{how}: clean exit (status {status})")
        c.check(termios.tcgetattr(slave) == before, f"{how}: terminal settings restored")
        with open(err_path) as f:
            m = re.search(r"serial bytes in\s+(\d+)", f.read())
        c.check(m is not None and int(m.group(1)) >= 1, f"{how}: Ctrl-C reached the board's serial line")
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait(timeout=5)
        os.close(master)
        os.close(slave)
        os.unlink(err_path)


@pytest.mark.parametrize("how", ("ctrl-] q", "SIGTERM", "SIGHUP"))
def test_terminal(sim_cmd, how):
    c = Checks("e2e terminal " + how)
    run_on_terminal(c, how)
    c.finish()


class Terminal:
    """A simulator with its serial line on a pseudo-terminal of the test's,
    stderr to a file."""

    def __init__(self, args):
        self.master, self.slave = os.openpty()
        self.before = termios.tcgetattr(self.slave)
        self.err = tempfile.NamedTemporaryFile(prefix="zorilan-e2e-term-", suffix=".err", delete=False)
        self.proc = subprocess.Popen(sim_command() + args, stdin=self.slave, stdout=self.slave, stderr=self.err,
                                     start_new_session=True)
        self.out = b""

    def read(self, needle, timeout=10):
        self.out += read_until(self.master, needle, timeout)
        return needle in self.out

    def stderr(self):
        with open(self.err.name, "rb") as f:
            return f.read()

    def wait_stderr(self, needle, timeout=10):
        deadline = time.monotonic() + timeout
        while needle not in self.stderr() and time.monotonic() < deadline and self.proc.poll() is None:
            time.sleep(0.05)
        return needle in self.stderr()

    def type(self, keys):
        os.write(self.master, keys)

    def close(self, timeout=10):
        """The exit status (None if it had to be killed)."""
        try:
            status = self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait(timeout=5)
            status = None
        os.close(self.master)
        os.close(self.slave)
        os.unlink(self.err.name)
        return status


def test_monitor_keys(sim_cmd):
    c = Checks("e2e terminal monitor")
    t = Terminal(["--net", "none", "--phy", "an=100", "--stats"])
    try:
        c.check(t.read(BANNER), "banner on the terminal")
        t.type(b"\x1dh")
        c.check(t.wait_stderr(b"monitor: Ctrl-] then q quit, r reset the board") and
                re.search(rb"monitor: [^\n]*\r\n", t.stderr()) is not None, "Ctrl-] h: the keys, ended by CR LF")
        t.type(b"\x1ds")
        c.check(t.wait_stderr(b"lines not printed"), "Ctrl-] s: statistics with the firmware's drop counters")
        c.check(re.search(rb"statistics after [0-9.]+ s of board time\r\n  frames in", t.stderr()) is not None,
                "statistics lines end in CR LF on the raw terminal")
        t.type(b"\x1dc")
        c.check(t.wait_stderr(b"cable pulled out (Ctrl-] c"), "Ctrl-] c pulls the cable out")
        c.check(t.wait_stderr(b"link down at the PHY"), "the link goes down at the PHY")
        t.type(b"\x1dC")
        c.check(t.wait_stderr(b"cable plugged in (Ctrl-] c"), "Ctrl-] C plugs it in again (either case)")
        c.check(t.wait_stderr(b"link up at the PHY: 100 Mbit/s full duplex"), "the link comes up at the PHY")
        t.type(b"\x1d\x1d")  # one 0x1D for the board: counted in "serial bytes in"
        time.sleep(0.3)  # a character time and more, before the reset
        t.type(b"\x1dr")
        c.check(t.wait_stderr(b"board reset (Ctrl-] r"), "Ctrl-] r resets the board")
        deadline = time.monotonic() + 10
        while t.out.count(BANNER) < 2 and time.monotonic() < deadline:
            t.read(b"never", 0.2)
        c.check(t.out.count(BANNER) == 2, f"the firmware starts over: its banner again ({t.out.count(BANNER)})")
        t.type(b"\x1dq")
        status = t.proc.wait(timeout=10)
        c.check(status == 0, f"Ctrl-] q quits cleanly (status {status})")
        c.check(termios.tcgetattr(t.slave) == t.before, "terminal settings restored")
        err = t.stderr()
        counts = re.findall(rb"serial bytes in\s+(\d+)", err)  # Ctrl-] s's, then --stats' at the end
        c.check(counts and int(counts[-1]) == 1, f"Ctrl-] Ctrl-] sent one byte to the board ({counts})")
        c.check(b"link up at the PHY" in err.split(b"cable pulled out")[0], "the first link-up was told at start too")
    finally:
        t.close()
    c.finish()


def test_monitor_while_the_debugger_holds_the_core(emu_cmd):
    from simrun import free_port
    c = Checks("e2e terminal monitor held")
    t = Terminal(["--net", "none", "--gdb", f"tcp:{free_port(socket.SOCK_STREAM)}", "--gdb-wait"])
    try:
        c.check(t.wait_stderr(b"waiting for gdb"), "the core is held for the debugger")
        t.type(b"\x03")  # Ctrl-C: for the board, which waits
        t.type(b"\x1ds")
        c.check(t.wait_stderr(b"statistics after 0.000000 s of board time"), "Ctrl-] s while held: board time 0")
        t.type(b"\x1dq")
        c.check(t.proc.wait(timeout=10) == 0, "Ctrl-] q ends the run while the core is held")
    finally:
        t.close()
    c.finish()


def test_fault_report_on_the_raw_terminal(emu_cmd):
    from simrun import free_port
    c = Checks("e2e terminal fault report")
    port = free_port(socket.SOCK_STREAM)
    t = Terminal(["--net", "none", "--gdb", f"tcp:{port}"])
    try:
        c.check(t.wait_stderr(b"GDB server on"), "the GDB server listens")
        # A debugger sends the core to where nothing answers and leaves.
        with socket.create_connection(("127.0.0.1", port), timeout=5) as s:
            for payload in (b"?", b"Pf=00000030", b"D"):
                s.sendall(b"$%s#%02x" % (payload, sum(payload) & 0xFF))
                time.sleep(0.2)
        c.check(t.proc.wait(timeout=20) == 1, "the fault ends the run")
        err = t.stderr()
        report = err[err.find(b"firmware fault"):]
        c.check(b"\n" in report and re.search(rb"(?<!\r)\n", report) is None,
                f"every line of the report ends in CR LF: {report[:200]!r}")
    finally:
        t.close()
    c.finish()
