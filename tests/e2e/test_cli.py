"""The simulator's command line as a user meets it: scripted runs in virtual
time, the register trace, the pty, and the clear refusals."""
import os
import re
import select
import subprocess
import time

import pytest

from simrun import BANNER, Checks, Simulator, sim_command


def run(args, timeout=60):
    return subprocess.run(sim_command() + args, stdin=subprocess.DEVNULL, capture_output=True, timeout=timeout)


def test_help_and_version(sim_cmd):
    c = Checks("e2e cli help")
    r = run(["--help"])
    c.check(r.returncode == 0 and b"--net" in r.stdout and b"--serial" in r.stdout, "--help")
    r = run(["--version"])
    c.check(r.returncode == 0 and re.match(rb"zorilan-\w+ \d+\.\d+", r.stdout), f"--version: {r.stdout!r}")
    c.finish()


BAD_OPTIONS = (["--bogus"], ["--net", "slirp:99999"], ["--serial", "tcp:x"], ["--clock", "fast"],
               ["--run-for", "-3"], ["--phy", "gigabit"], ["--pcap"])


@pytest.mark.parametrize("args", BAD_OPTIONS, ids=[" ".join(a) for a in BAD_OPTIONS])
def test_bad_option_is_one_line_and_status_2(sim_cmd, args):
    r = run(args)
    lines = r.stderr.decode().strip().splitlines()
    assert r.returncode == 2 and len(lines) == 1 and r.stdout == b"", \
        f"{' '.join(args)}: status {r.returncode}, stderr {lines}, stdout {r.stdout!r}"


def test_unusable_tap_and_capture_path_are_reported(sim_cmd):
    c = Checks("e2e cli refusals")
    r = run(["--net", "tap:zorilan-none0", "--clock", "virtual", "--run-for", "1"])
    c.check(r.returncode == 1 and b"zorilan-none0" in r.stderr and b"does not exist" in r.stderr,
            f"missing TAP device reported: {r.stderr.decode().strip()}")
    r = run(["--net", "none", "--pcap", "/nonexistent-dir/x.pcap", "--run-for", "1"])
    c.check(r.returncode == 1 and b"/nonexistent-dir/x.pcap" in r.stderr,
            f"unusable capture path reported: {r.stderr.decode().strip()}")
    c.finish()


def test_scripted_run_with_register_trace(sim_cmd):
    c = Checks("e2e cli scripted run")
    # A scripted run in virtual time: banner on stdout, statistics, and a
    # register trace with one access per line.
    sim = Simulator(["--net", "none", "--clock", "virtual", "--run-for", "3", "--stats",
                     "--trace-regs", "{dir}/regs.txt"])
    status = sim.wait_exit(120)
    c.check(status == 0, f"--clock virtual --run-for 3 ends by itself (status {status})")
    c.check(sim.stdout().startswith(BANNER), "banner on stdout")
    err = sim.stderr()
    m = re.search(r"serial bytes out\s+(\d+)", err)
    c.check(m is not None and int(m.group(1)) >= len(BANNER), f"--stats counts the banner ({m and m.group(1)})")
    m = re.search(r"after ([\d.]+) s of board time", err)
    c.check(m is not None and abs(float(m.group(1)) - 3.0) < 1e-3, "run stopped at 3 s of board time")
    line_re = re.compile(r"^\d+ 0x[0-9A-F]{8} \S+ [RW] 0x[0-9A-F]{8}$")
    bad, writes_u0thr, count, last = 0, 0, 0, -1
    monotonic = True
    with open(sim.path("regs.txt")) as f:
        for line in f:
            count += 1
            line = line.rstrip("\n")
            if not line_re.match(line):
                bad += 1
                continue
            t, _, name, rw, _ = line.split()
            monotonic = monotonic and int(t) >= last
            last = int(t)
            writes_u0thr += name == "U0THR" and rw == "W"
    c.check(count > 0 and bad == 0, f"register trace: {count} lines, {bad} malformed")
    c.check(monotonic, "register trace in time order")
    c.check(writes_u0thr > 0, "register trace names UART writes (U0THR)")
    c.finish()


def test_serial_line_on_a_pty(sim_cmd):
    c = Checks("e2e cli pty")
    # The pty: its path is printed, a client reads the banner there.
    sim = Simulator(["--net", "none", "--serial", "pty"])
    path = None
    for _ in range(100):
        m = re.search(r"serial line on (/dev/pts/\d+)", sim.stderr())
        if m:
            path = m.group(1)
            break
        if sim.proc.poll() is not None:
            break
        time.sleep(0.05)
    c.check(path is not None, f"pty path printed ({path})")
    got = b""
    if path:
        fd = os.open(path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        deadline = time.monotonic() + 10
        while BANNER not in got and time.monotonic() < deadline:
            ready, _, _ = select.select([fd], [], [], 0.1)
            if ready:
                got += os.read(fd, 4096)
        os.close(fd)
    c.check(BANNER in got, "banner read on the pty")
    status = sim.stop()
    c.check(status == 0, f"SIGTERM ends a pty run cleanly (status {status})")
    c.finish()

