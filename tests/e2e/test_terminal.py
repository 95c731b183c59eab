"""The serial line on a terminal: raw mode while the board runs (Ctrl-C goes
to the board), Ctrl-] quits, and the terminal settings come back on every
exit path (Ctrl-], SIGTERM)."""
import os
import re
import select
import signal
import subprocess
import termios
import time

import pytest

from simrun import BANNER, Checks, sim_command


def read_until(fd, needle, timeout):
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


def run_on_terminal(c, how):
    master, slave = os.openpty()
    before = termios.tcgetattr(slave)
    err_path = f"/tmp/zorilan-e2e-term-{os.getpid()}-{how}.err"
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
        if how == "ctrl-]":
            os.write(master, b"\x1d")
        else:
            proc.send_signal(signal.SIGTERM)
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


@pytest.mark.parametrize("how", ("ctrl-]", "SIGTERM"))
def test_terminal(sim_cmd, how):
    c = Checks("e2e terminal " + how)
    run_on_terminal(c, how)
    c.finish()
