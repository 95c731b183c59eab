"""The Ethernet cable at run time: plugged and pulled at set board times
(--phy plug-at/unplug-at), where the register trace shows the firmware
setting the controller to the new partner's mode, and by signal (SIGUSR1
pulls it, SIGUSR2 plugs it in again) while a UDP client on the user-mode
network talks to the board."""
import re
import signal
import socket
import time

import pytest

from simrun import BOARD_PORT, Checks, Simulator, TcpSerial, free_port

CPU_HZ = 48_000_000


def mode_writes(trace_path, register):
    """(cycle, value) of every write to `register` in a register trace."""
    out = []
    with open(trace_path) as f:
        for line in f:
            t, _, name, rw, value = line.split()
            if name == register and rw == "W":
                out.append((int(t), int(value, 16)))
    return out


def scheduled(c):
    sim = Simulator(["--net", "none", "--clock", "virtual", "--run-for", "5", "--stats",
                     "--phy", "an=100,unplug-at=2,plug-at=3:10half", "--trace-regs", "{dir}/regs.txt"])
    status = sim.wait_exit(120)
    c.check(status == 0, f"scheduled cable changes: run ends by itself (status {status})")
    supp = mode_writes(sim.path("regs.txt"), "SUPP")
    mac2 = mode_writes(sim.path("regs.txt"), "MAC2")
    after_plug = 3 * CPU_HZ
    c.check(any(t < after_plug and v == 0x100 for t, v in supp), f"100 Mbit/s set at bring-up ({supp})")
    later = [(t, v) for t, v in supp if t > after_plug]
    c.check(later and later[-1][1] == 0 and later[0][0] - after_plug < CPU_HZ,
            f"SUPP set to 10 Mbit/s within a second of plugging into 10/half ({later})")
    later = [(t, v) for t, v in mac2 if t > after_plug]
    c.check(later and (later[-1][1] & 1) == 0, f"MAC2 set to half duplex after the plug ({later})")
    err = sim.stderr()
    c.check("cable pulled out (--phy unplug-at, board time 2.000 s)" in err and
            "cable plugged in (--phy plug-at, board time 3.000 s)" in err,
            f"scheduled changes told as they happen: {err.strip()}")
    c.check(re.search(r"link up at the PHY: 100 Mbit/s full duplex \(by board time 0\.[0-9]+ s\)", err) and
            "link up at the PHY: 10 Mbit/s half duplex" in err, "each time the link comes up, with its mode")


def by_signal(c):
    host_port = free_port(socket.SOCK_DGRAM)
    serial_port = free_port(socket.SOCK_STREAM)
    sim = Simulator(["--net", f"slirp:{host_port}", "--serial", f"tcp:{serial_port}", "--phy", "an=100"])
    client = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    client.bind(("127.0.0.1", 0))
    serial = None
    try:
        serial = TcpSerial(serial_port)

        def answers(tag, tries):
            for i in range(tries):
                probe = b"%s%d" % (tag, i)
                client.sendto(probe, ("127.0.0.1", host_port))
                if serial.wait_for(probe + b"\r\n", 0.5):
                    return True
            return False

        c.check(answers(b"up", 40), "board answers before the cable is pulled")
        sim.proc.send_signal(signal.SIGUSR1)
        deadline = time.monotonic() + 5
        while "cable pulled out" not in sim.stderr() and time.monotonic() < deadline:
            time.sleep(0.05)
        c.check("cable pulled out" in sim.stderr(), "SIGUSR1 reported as the cable pulled out")
        c.check(not answers(b"gone", 3), "nothing reaches the board without the cable")
        sim.proc.send_signal(signal.SIGUSR2)
        c.check(answers(b"back", 40), "board answers again after SIGUSR2 plugged the cable in")
        c.check("cable plugged in" in sim.stderr(), "SIGUSR2 reported as the cable plugged in")
        c.check(sim.proc.poll() is None, "the simulator runs on")
    finally:
        client.close()
        if serial:
            serial.close()
        status = sim.stop()
    c.check(status == 0, f"SIGTERM ends the run cleanly (status {status})")


@pytest.mark.parametrize("case", (scheduled, by_signal), ids=("scheduled", "by_signal"))
def test_cable(sim_cmd, case):
    c = Checks("e2e cable " + case.__name__)
    case(c)
    c.finish()
