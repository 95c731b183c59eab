"""The emulator's GDB server driven by the real gdb-multiarch in batch mode
(virtual clock): a breakpoint in the bridge's datagram handler with its
arguments, a watchpoint on the client's port number, a step into the Timer0
handler, a memory write that changes what the board prints, Ctrl-C, faults
reported as signals, detach; and what a raw client may send (bad checksums,
malformed and over-long packets, a second connection, a vanishing one).

ZORILAN_E2E_SIM is the emulator command with the image; ZORILAN_GDB the
debugger (default gdb-multiarch), ZORILAN_ELF the image for its symbols."""
import os
import re
import select
import signal
import socket
import stat
import subprocess
import tempfile
import time

import pytest

from simrun import BANNER, Checks, Simulator, free_port, sim_command

GDB = os.environ.get("ZORILAN_GDB", "gdb-multiarch")
UART_U0LSR, VIC_VECTADDR, VIC_IRQSTATUS = 0xE000C014, 0xFFFFFF00, 0xFFFFF000
TIMER0_TC = 0xE0004008
TIMER0_MATCH = 57599  # the firmware's 4.8 ms tick


def elf_path():
    return os.environ.get("ZORILAN_ELF") or sim_command()[-1]


def start(extra=(), wait=True):
    """An emulator on the user-mode network with its GDB server; serial
    output goes to the simulator's stdout file."""
    gdb_port = free_port(socket.SOCK_STREAM)
    udp_port = free_port(socket.SOCK_DGRAM)
    args = ["--clock", "virtual", "--net", f"slirp:{udp_port}", "--gdb", f"tcp:{gdb_port}"]
    if wait:
        args.append("--gdb-wait")
    sim = Simulator(args + list(extra))
    deadline = time.monotonic() + 10
    while "GDB server on" not in sim.stderr() and time.monotonic() < deadline:
        time.sleep(0.02)
    return sim, gdb_port, udp_port


def gdb_batch(port, commands, timeout=60):
    """gdb-multiarch -batch running the commands (a script: `while` loops
    work there) after `target remote`."""
    with tempfile.NamedTemporaryFile("w", suffix=".gdb", delete=False) as script:
        script.write("set pagination off\n")
        script.write(f"target remote 127.0.0.1:{port}\n")
        script.write("\n".join(commands) + "\n")
    try:
        done = subprocess.run([GDB, "-q", "-nx", "-batch", elf_path(), "-x", script.name], stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=timeout)
    finally:
        os.unlink(script.name)
    out = done.stdout.decode(errors="replace")
    if os.environ.get("ZORILAN_GDB_VERBOSE"):
        print(out)
    return out


def send_cmd(udp_port, payload, source_port=0):
    """A gdb `shell` command that sends one datagram to the board."""
    return ("shell python3 -c \"import socket; s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); "
            f"s.bind(('127.0.0.1', {source_port})); s.sendto({payload!r}, ('127.0.0.1', {udp_port}))\"")


# The main loop's poll of the receive ring (a function of its own, reached
# through the interface record): once there, the network is up. SerialPool
# is inlined, and where its inlined body begins depends on the image.
BOARD_UP = ["break PoolEthInterface", "continue", "delete"]


def check_breakpoint_and_memory_write(c):
    sim, port, udp = start()
    try:
        out = gdb_batch(port, BOARD_UP + [
            send_cmd(udp, b"Ala ma kota"),  # waits in the link while the core is held
            "break UDPStreamService", "continue",
            "info args",
            "p/x SenderIPAddress", "p DestPortNo", "p UDPDataSize",
            "p *(char*)UDPDataBuffer@UDPDataSize",
            "set var *(char*)UDPDataBuffer = 'X'",
            "next", "finish", "delete", "detach"])
        c.check("Breakpoint 2, UDPStreamService" in out, "breakpoint in the datagram handler")
        c.check("= 0xc0a800fe" in out, "sender is the user-mode network's host side 192.168.0.254")
        c.check("DestPortNo = 20001" in out or "= 20001" in out, "destination port 20001")
        c.check("UDPDataSize = 11" in out, "payload size 11")
        c.check('"Ala ma kota"' in out, "payload bytes read through the debugger")
        c.check(re.search(r"in ProcessUDPPacked .*udpservice.cpp", out) is not None,
                "finish returns to the UDP layer's caller")
        printed = sim.wait_stdout(b"Xla ma kota\r\n", 10)
        c.check(printed, "memory write changed what the board prints: 'Xla ma kota'")
        c.check(b"Ala ma kota" not in sim.stdout(), "the original payload was not printed")
    finally:
        sim.stop()


def check_watchpoint(c):
    sim, port, udp = start()
    client_port = free_port(socket.SOCK_DGRAM)
    try:
        out = gdb_batch(port, BOARD_UP + [
            "watch UDPDemoInstance.LastClientPortNo",
            send_cmd(udp, b"hi", client_port),
            "continue", "bt 1", "kill"])
        c.check(re.search(r"Hardware watchpoint \d+: UDPDemoInstance.LastClientPortNo", out) is not None,
                "hardware watchpoint set on the client's port number")
        c.check("Old value = 0" in out and f"New value = {client_port}" in out,
                f"watchpoint fired with the new client's port {client_port}")
        c.check("UDPStreamService" in out, "stopped in the datagram handler")
    finally:
        sim.stop()


def check_step_into_timer_irq(c):
    sim, port, _ = start()
    try:
        out = gdb_batch(port, BOARD_UP + [
            # Timer0 two counts before its match: the interrupt comes within a few instructions.
            f"set var *(unsigned*){TIMER0_TC:#x} = {TIMER0_MATCH - 2}",
            "set var $n = 0",
            "while $pc != 0x18 && $n < 40\n  stepi\n  set var $n = $n + 1\nend",
            "printf \"at-vector pc=%#x mode=%#x\\n\", $pc, $cpsr & 0x1f",
            f"printf \"vectaddr=%#x\\n\", *(unsigned*){VIC_VECTADDR:#x}",
            f"printf \"vectaddr-again=%#x\\n\", *(unsigned*){VIC_VECTADDR:#x}",
            "stepi", "info symbol $pc",
            # The IRQ entry checks for a request, reads VICVectAddr and goes on to the handler.
            "set var $n = 0",
            "while $pc != (unsigned)IPTimerIQRHandler && $n < 16\n  stepi\n  set var $n = $n + 1\nend",
            "printf \"handler pc=%#x\\n\", $pc", "info symbol $pc",
            f"printf \"lsr=%#x irqstatus=%#x\\n\", *(unsigned*){UART_U0LSR:#x}, *(unsigned*){VIC_IRQSTATUS:#x}",
            "monitor stats", "kill"])
        c.check("at-vector pc=0x18 mode=0x12" in out, "a step took the Timer0 interrupt: IRQ vector, IRQ mode")
        m = re.search(r"vectaddr=(0x[0-9a-f]+)\s+vectaddr-again=(0x[0-9a-f]+)", out)
        c.check(m is not None and m.group(1) == m.group(2) and m.group(1) != "0x0",
                "reading VICVectAddr from the debugger shows the vector without acknowledging it")
        c.check("IRQ_Handler in section" in out, "the vector's step is in the IRQ entry")
        c.check(re.search(r"handler pc=0x[0-9a-f]+\s+IPTimerIQRHandler(\(\))? in section", out) is not None,
                "a few steps on, the Timer0 handler")
        c.check("irqstatus=0x10" in out, "VICIRQStatus shows Timer0 (channel 4)")
    finally:
        sim.stop()


def check_ctrl_c_and_time(c):
    sim, port, _ = start()
    args = [GDB, "-q", "-nx", "-batch", elf_path(), "-ex", f"target remote 127.0.0.1:{port}",
            "-ex", "continue", "-ex", "monitor time", "-ex", "shell sleep 0.3", "-ex", "monitor time",
            "-ex", "kill"]
    gdb = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                           start_new_session=True)
    try:
        out = b""
        deadline = time.monotonic() + 20
        while b"Continuing." not in out and time.monotonic() < deadline:
            if select.select([gdb.stdout], [], [], 0.1)[0]:
                out += os.read(gdb.stdout.fileno(), 4096)
        time.sleep(0.3)
        gdb.send_signal(signal.SIGINT)
        rest, _ = gdb.communicate(timeout=30)
        text = (out + rest).decode(errors="replace")
        c.check("received signal SIGINT" in text, "Ctrl-C stopped the core (SIGINT)")
        times = re.findall(r"board time ([0-9.]+) s \((\d+) cycles", text)
        c.check(len(times) == 2 and times[0] == times[1] and int(times[0][1]) > 0,
                f"board time stands still while stopped: {times}")
        c.check(sim.wait_exit(10) == 0, "kill ends the run")
    finally:
        if gdb.poll() is None:
            gdb.kill()
        sim.stop()


def check_faults(c):
    sim, port, _ = start()
    try:
        out = gdb_batch(port, BOARD_UP + [
            "set var $pc = 0x30000000", "continue", "printf \"segv pc=%#x\\n\", $pc",
            "set var *(unsigned*)0x40007f00 = 0xe7f000f0", "set var $pc = 0x40007f00",
            "continue", "printf \"ill pc=%#x\\n\", $pc",
            # ldr r0, [r1] with r1 where nothing answers: stopped first, taken on the next step.
            "set var *(unsigned*)0x40007f00 = 0xe5910000", "set var $r1 = 0x30000000",
            "set var $pc = 0x40007f00", "continue", "printf \"abort pc=%#x\\n\", $pc",
            "stepi", "printf \"vector pc=%#x mode=%#x\\n\", $pc, $cpsr & 0x1f", "kill"])
        c.check("received signal SIGSEGV" in out and "segv pc=0x30000000" in out,
                "a jump to unmapped memory reported as SIGSEGV at that address")
        c.check("received signal SIGILL" in out and "ill pc=0x40007f00" in out,
                "an undefined instruction reported as SIGILL at it")
        c.check(out.count("received signal SIGSEGV") == 2 and "abort pc=0x40007f00" in out,
                "a data abort stops at the load first, as SIGSEGV")
        c.check("vector pc=0x10 mode=0x17" in out, "the next step takes it: data abort vector, abort mode")
        c.check("firmware fault" in sim.stderr(), "the emulator logs the fault report")
    finally:
        sim.stop()


def check_detach(c):
    sim, port, udp = start()
    try:
        out = gdb_batch(port, BOARD_UP + ["break UDPStreamService", "detach"])
        c.check("Detaching from program" in out or "detached" in out, "gdb detached")
        # Breakpoints went with the debugger: the board bridges on its own.
        for i in range(20):
            with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
                s.sendto(b"after detach", ("127.0.0.1", udp))
            if sim.wait_stdout(b"after detach\r\n", 0.5):
                break
        c.check(b"after detach\r\n" in sim.stdout(), "the run goes on after detach")
        c.check(sim.proc.poll() is None, "the emulator still runs")
    finally:
        sim.stop()


class Raw:
    """A hand-made debugger connection."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=5)

    def send(self, data):
        self.sock.sendall(data)

    def packet(self, payload):
        return b"$%s#%02x" % (payload, sum(payload) & 0xFF)

    def read_until(self, needle, timeout=5):
        """Bytes until `needle` (a regular expression) matched, EOF or time-out."""
        data = b""
        deadline = time.monotonic() + timeout
        while re.search(needle, data) is None and time.monotonic() < deadline:
            self.sock.settimeout(max(0.01, deadline - time.monotonic()))
            try:
                chunk = self.sock.recv(4096)
            except socket.timeout:
                break
            if not chunk:
                break
            data += chunk
        return data

    def reply(self):
        return self.read_until(rb"\$[^#]*#..")

    def ask(self, payload):
        self.send(self.packet(payload))
        return self.reply()

    def close(self):
        self.sock.close()


def check_raw_client(c):
    sim, port, udp = start()
    try:
        first = Raw(port)
        c.check(first.ask(b"?").endswith(b"$T05#b9"), "'?' after attach: stopped, SIGTRAP")
        c.check(first.ask(b"qAttached") == b"+$1#31", "qAttached: 1")
        # As gdb does: it speaks first, then takes the answer.
        second = Raw(port)
        second.send(b"+" + second.packet(b"qSupported:swbreak+"))
        refusal = second.read_until(rb"#..")
        c.check(b"$E.another debugger is attached" in refusal, "a second connection is told why it is refused")
        c.check(second.read_until(rb"never", 2) == b"", "and closed")
        second.close()
        # A write that runs off the end of SRAM: refused, and nothing of it written.
        before = first.ask(b"m40007ffc,4")
        c.check(first.ask(b"M40007ffc,8:a5a5a5a5a5a5a5a5") == b"+" + first.packet(b"E0e"),
                "a write past the end of SRAM is refused")
        c.check(first.ask(b"m40007ffc,4") == before, f"and writes nothing ({before!r})")
        first.send(b"$m0,4#00")
        c.check(first.read_until(rb"-", 2) == b"-", "bad checksum: '-'")
        replies = [(p, first.ask(p)) for p in (b"mzz,4", b"m30000000,4", b"Z9,0,4", b"qNoSuchQuery", b"p99",
                                                b"P0=12", b"G00", b"Xfff,4:ab")]
        expected = [b"E16", b"E0e", b"", b"", b"E16", b"E16", b"E16", b"E16"]
        for (p, r), e in zip(replies, expected):
            c.check(r == b"+" + first.packet(e), f"{p!r} answered {e!r}: {r!r}")
        c.check(first.ask(b"m0," + b"0" * 5000) == b"+$E01#a6", "an over-long packet: acknowledged, E01")
        u0rbr = first.ask(b"mE000C000,4")
        c.check(u0rbr.startswith(b"+$") and len(u0rbr) == 2 + 8 + 3, f"U0RBR readable: {u0rbr!r}")
        # Vanishing in the middle of a packet: the run goes on (this one waits for a debugger: --gdb-wait).
        first.send(b"$m0,")
        first.close()
        time.sleep(0.3)
        c.check("lost in the middle of a packet" in sim.stderr(), "a debugger vanishing mid-packet is seen")
        c.check(sim.proc.poll() is None, "the emulator survives it")
        third = Raw(port)
        c.check(third.ask(b"?").endswith(b"$T05#b9"), "a new debugger can attach afterwards")
        third.send(b"+$c#63")
        c.check(sim.wait_stdout(BANNER, 10), "continue: the board starts and prints its banner")
        third.send(b"\x03")
        c.check(third.reply().endswith(b"$T02#b6"), "0x03 stops the core: T02")
        third.send(b"+$D#44")
        c.check(third.reply().endswith(b"$OK#9a"), "D: OK")
        third.close()
    finally:
        sim.stop()


def check_no_debugger_fault_ends_run(c):
    # Without a debugger a fault ends the run as before, also with --gdb.
    sim, port, _ = start()
    try:
        raw = Raw(port)
        raw.ask(b"?")
        raw.send(raw.packet(b"P f=00000030"))  # malformed (space): refused
        r = raw.reply()
        c.check(r.endswith(b"$E16#ac"), f"malformed P refused: {r!r}")
        raw.ask(b"Pf=00000030")  # pc = 0x30000000
        raw.send(b"+$D#44")
        raw.reply()
        raw.close()
        status = sim.wait_exit(20)
        c.check(status == 1, f"fault with no debugger attached ends the run (status {status})")
        c.check("prefetch abort" in sim.stderr(), "with the fault report")
    finally:
        sim.stop()


def check_second_debugger_sees_why(c):
    sim, port, _ = start()
    try:
        first = Raw(port)
        c.check(first.ask(b"?").endswith(b"$T05#b9"), "a first debugger holds the board")
        out = gdb_batch(port, ["info registers pc"], timeout=30)
        c.check("another debugger is attached to this board; one at a time" in out,
                f"a second gdb shows why it is refused: {out.strip().splitlines()[-2:]}")
        c.check("refused a second debugger connection" in sim.stderr(), "the emulator says so on stderr")
        first.close()
    finally:
        sim.stop()


def check_local_socket(c):
    # --gdb unix:PATH: only the owner may connect (mode 0600); gdb attaches
    # by the path; the socket goes with the run. A stale one is replaced.
    folder = tempfile.mkdtemp(prefix="zorilan-gdb-")
    path = os.path.join(folder, "board.sock")
    stale = socket.socket(socket.AF_UNIX)
    stale.bind(path)
    stale.close()  # a socket file nobody listens on, as a killed run leaves
    sim = Simulator(["--clock", "virtual", "--net", "none", "--gdb", f"unix:{path}", "--gdb-wait"])
    try:
        deadline = time.monotonic() + 10
        while "GDB server on" not in sim.stderr() and time.monotonic() < deadline:
            time.sleep(0.02)
        c.check(f"GDB server on {path}" in sim.stderr() and "waiting for gdb" in sim.stderr(),
                "the server listens on the socket, waiting for gdb")
        mode = os.stat(path).st_mode
        c.check(stat.S_ISSOCK(mode) and stat.S_IMODE(mode) == 0o600, f"a socket for its owner alone ({oct(mode)})")
        with tempfile.NamedTemporaryFile("w", suffix=".gdb", delete=False) as script:
            script.write(f"set pagination off\ntarget remote {path}\nbreak SerialPool\ncontinue\nkill\n")
        try:
            done = subprocess.run([GDB, "-q", "-nx", "-batch", elf_path(), "-x", script.name], stdin=subprocess.DEVNULL,
                                  stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60)
        finally:
            os.unlink(script.name)
        out = done.stdout.decode(errors="replace")
        c.check("Breakpoint 1, " in out and "SerialPool" in out, "gdb attached by the path stops at a breakpoint")
        c.check(sim.wait_exit(20) == 0, "kill ends the run")
        c.check(not os.path.exists(path), "the socket is removed at the end")
    finally:
        sim.stop()
        if os.path.exists(path):
            os.unlink(path)
        os.rmdir(folder)


def check_running_server_does_not_say_waiting(c):
    sim, _, _ = start(wait=False)
    try:
        err = sim.stderr()
        c.check("GDB server on 127.0.0.1:" in err and "the firmware runs" in err, f"the server is announced: {err!r}")
        c.check("waiting for gdb" not in err, "without --gdb-wait it does not say it waits")
        c.check(sim.wait_stdout(BANNER, 20), "the firmware runs at once")
    finally:
        sim.stop()


CASES = (check_second_debugger_sees_why, check_local_socket, check_running_server_does_not_say_waiting,
         check_breakpoint_and_memory_write, check_watchpoint, check_step_into_timer_irq,
         check_ctrl_c_and_time, check_faults, check_detach, check_raw_client,
         check_no_debugger_fault_ends_run)


@pytest.mark.parametrize("case", CASES, ids=[case.__name__[len("check_"):] for case in CASES])
def test_gdb(emu_cmd, case):
    c = Checks("e2e gdb " + case.__name__)
    case(c)
    c.finish()
