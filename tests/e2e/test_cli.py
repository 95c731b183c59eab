"""The simulator's command line as a user meets it: scripted runs in virtual
time, the register trace, the pty, and the clear refusals."""
import os
import re
import socket
import subprocess
import tempfile
import termios
import time

import pytest

from simrun import BANNER, Checks, Simulator, TcpSerial, free_port, pty_path, read_until, sim_command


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
    path = pty_path(sim)
    c.check(path is not None, f"pty path printed ({path})")
    got = b""
    if path:
        fd = os.open(path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        got = read_until(fd, BANNER, 10)
        os.close(fd)
    c.check(BANNER in got, "banner read on the pty")
    status = sim.stop()
    c.check(status == 0, f"SIGTERM ends a pty run cleanly (status {status})")
    c.finish()



def test_pty_waits_for_a_terminal_program(sim_cmd):
    c = Checks("e2e cli pty,wait")
    # A terminal program opens the port, sets it up and discards what was
    # waiting there: with ",wait" the board starts only once it has.
    sim = Simulator(["--net", "none", "--serial", "pty,wait"])
    try:
        path = pty_path(sim)
        c.check(path is not None and "held in reset until a terminal program opens it" in sim.stderr(),
                f"pty path printed, the board held ({path})")
        time.sleep(0.5)
        got = b""
        if path:
            fd = os.open(path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
            time.sleep(0.05)
            termios.tcflush(fd, termios.TCIFLUSH)  # as picocom and screen do once the port is open
            got = read_until(fd, BANNER, 10)
            os.close(fd)
        c.check(BANNER in got, "the banner reaches a client that discarded what waited")
        c.check("a terminal program opened" in sim.stderr(), "the client's coming is told")
    finally:
        status = sim.stop()
    c.check(status == 0, f"SIGTERM ends the run cleanly (status {status})")
    c.finish()


def test_tcp_line_waits_for_its_client(sim_cmd):
    c = Checks("e2e cli tcp,wait")
    port = free_port(socket.SOCK_STREAM)
    # Virtual time would run the 2 s at once: held, the run waits.
    sim = Simulator(["--net", "none", "--clock", "virtual", "--run-for", "2", "--serial", f"tcp:{port},wait"])
    serial = None
    try:
        time.sleep(1)
        c.check(sim.proc.poll() is None and "held in reset until a client connects" in sim.stderr(),
                "board held until a client connects")
        serial = TcpSerial(port)
        c.check(serial.wait_for(BANNER, 10), "the client sees the banner from its start")
        c.check(sim.wait_exit(30) == 0, "then the run goes its 2 s and ends")
        c.check(re.search(r"serial client 127\.0\.0\.1:\d+ connected; the board starts", sim.stderr()),
                "the client's coming is told")
    finally:
        if serial:
            serial.close()
        sim.stop()
    c.finish()


def test_capture_to_standard_output(sim_cmd):
    c = Checks("e2e cli pcap -")
    udp = free_port(socket.SOCK_DGRAM)
    port = free_port(socket.SOCK_STREAM)
    sim = Simulator(["--net", f"slirp:{udp}", "--serial", f"tcp:{port}", "--pcap", "-"])
    serial = None
    try:
        serial = TcpSerial(port)
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            for i in range(40):
                s.sendto(b"to-stdout", ("127.0.0.1", udp))
                if serial.wait_for(b"to-stdout\r\n", 0.5):
                    break
        c.check(b"to-stdout\r\n" in serial.data, "the datagram reached the board")
    finally:
        if serial:
            serial.close()
        status = sim.stop()
    c.check(status == 0, f"clean stop ({status})")
    out = sim.stdout()
    c.check(out[:4] == bytes.fromhex("4d3cb2a1"), f"standard output is a pcap file ({out[:4].hex()})")
    c.check(not os.path.exists(os.path.join(os.getcwd(), "-")), "no file named '-'")
    r = subprocess.run(["tshark", "-r", sim.path("stdout"), "-Y", "udp.port == 20001"], capture_output=True,
                       timeout=60)
    c.check(r.returncode == 0 and b"20001" in r.stdout, "tshark reads the datagram from it")
    c.finish()


def test_files_that_are_no_image_are_refused_at_once(emu_cmd):
    c = Checks("e2e cli no image")
    folder = tempfile.mkdtemp(prefix="zorilan-e2e-fifo-")
    fifo = os.path.join(folder, "image.elf")
    os.mkfifo(fifo)
    try:
        for path in ("/dev/zero", fifo):
            r = subprocess.run([emu_cmd[0], path, "--net", "none"], stdin=subprocess.DEVNULL, capture_output=True,
                               timeout=20)
            c.check(r.returncode == 1 and b"not a regular file" in r.stderr,
                    f"{path}: refused at once ({r.returncode}, {r.stderr.decode().strip()})")
    finally:
        os.unlink(fifo)
        os.rmdir(folder)
    c.finish()


def test_timing_is_the_cycle_model_unless_flat_is_asked_for(emu_cmd):
    c = Checks("e2e cli timing")
    # The start-up polls the PHY for the same board time under either
    # timing, in fewer passes under the cycle model: the instruction count
    # after 3 s of board time tells which timing ran.
    def instructions(args, env_timing=None):
        env = dict(os.environ)
        env.pop("ZORILAN_EMU_TIMING", None)
        if env_timing:
            env["ZORILAN_EMU_TIMING"] = env_timing
        r = subprocess.run(emu_cmd + ["--net", "none", "--clock", "virtual", "--run-for", "3", "--stats"] + args,
                           stdin=subprocess.DEVNULL, capture_output=True, timeout=120, env=env)
        m = re.search(rb"instructions\s+(\d+)", r.stderr)
        return int(m.group(1)) if r.returncode == 0 and m else None

    cycles, flat = instructions(["--timing", "cycles"]), instructions(["--timing", "flat"])
    c.check(cycles is not None and flat is not None and cycles != flat,
            f"the two timings run the start-up differently ({cycles}, {flat})")
    c.check(instructions([]) == cycles, "without --timing: the cycle model")
    c.check(instructions([], "flat") == flat, "ZORILAN_EMU_TIMING=flat without --timing: two cycles an instruction")
    c.check(instructions(["--timing", "cycles"], "flat") == cycles, "--timing wins over ZORILAN_EMU_TIMING")
    c.finish()
