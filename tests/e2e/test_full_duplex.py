#!/usr/bin/env python3
"""Both directions at once with real peers: on a TAP device inside a network
namespace made for the test (tapnet.py), a Python UDP socket sends 64
datagrams in a tight loop while characters are typed on the board's serial
line (a pseudo-terminal). Every datagram is printed whole and in order, and
every typed character comes back to the socket."""
import os
import re
import select
import socket
import sys
import termios
import threading
import time
import tty

from simrun import BANNER, BOARD_IP, BOARD_PORT, Checks, Simulator, pty_path
from tapnet import HOST_IP, TAP, run_inside, wait_arping

DATAGRAMS = 64
TYPED = bytes(0x41 + i % 26 for i in range(1500))  # 1.6 s of the line's 9600 baud


def test_full_duplex(sim_cmd):
    run_inside(__file__, "e2e full duplex")


class PtyLine:
    """The board's serial line on the simulator's pseudo-terminal, raw: a
    reader thread keeps what the board prints."""

    def __init__(self, path):
        self.fd = os.open(path, os.O_RDWR | os.O_NOCTTY)
        tty.setraw(self.fd, termios.TCSANOW)  # what waited there stays
        self.data = b""
        self.lock = threading.Lock()
        self.stop = False
        self.thread = threading.Thread(target=self.read, daemon=True)
        self.thread.start()

    def read(self):
        while not self.stop:
            if select.select([self.fd], [], [], 0.05)[0]:
                try:
                    chunk = os.read(self.fd, 4096)
                except OSError:
                    return
                with self.lock:
                    self.data += chunk

    def text(self):
        with self.lock:
            return self.data

    def wait_for(self, needle, timeout, start=0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if needle in self.text()[start:]:
                return True
            time.sleep(0.02)
        return needle in self.text()[start:]

    def type(self, data):
        view = memoryview(data)
        while view:
            view = view[os.write(self.fd, view):]

    def close(self):
        self.stop = True
        self.thread.join(timeout=1)
        os.close(self.fd)


def numbered(n):
    return (b"%04d:" % n) + bytes(0x61 + i % 26 for i in range(59))


def inner():
    c = Checks("e2e full duplex")
    sim = Simulator(["--net", f"tap:{TAP}", "--serial", "pty", "--stats"])
    line = None
    client = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    try:
        path = pty_path(sim)
        if not c.check(path is not None, f"serial line on a pseudo-terminal ({path})"):
            return c.finish()
        line = PtyLine(path)
        c.check(line.wait_for(BANNER, 15), "banner on the serial line")
        if not c.check(wait_arping(sim), "board answers arping"):
            print(sim.stderr())
            return c.finish()
        client.bind((HOST_IP, 0))
        mark = len(line.text())
        client.sendto(b"hello", (BOARD_IP, BOARD_PORT))
        if not c.check(line.wait_for(b"hello\r\n", 5, mark), "the client's first datagram printed"):
            return c.finish()

        # The typing starts, and while it goes on the datagrams leave in a
        # tight loop: the board prints them while it takes the characters.
        mark = len(line.text())
        typist = threading.Thread(target=line.type, args=(TYPED,))
        typist.start()
        sent = [numbered(n) for n in range(DATAGRAMS)]
        for data in sent:
            client.sendto(data, (BOARD_IP, BOARD_PORT))
        typist.join(timeout=10)

        want = b"".join(d + b"\r\n" for d in sent)
        printed = line.wait_for(want, 30, mark)
        out = line.text()[mark:]
        lines = out.count(b"\r\n")
        c.check(printed and out == want, f"all {DATAGRAMS} datagrams printed whole, in order, nothing else "
                                         f"({lines} lines, {len(out)} of {len(want)} bytes)")

        got = b""
        deadline = time.monotonic() + 15
        client.settimeout(0.5)
        while len(got) < len(TYPED) and time.monotonic() < deadline:
            try:
                data, sender = client.recvfrom(2048)
            except socket.timeout:
                continue
            if sender == (BOARD_IP, BOARD_PORT):
                got += data
        c.check(got == TYPED, f"every typed character came back, in order ({len(got)} of {len(TYPED)})")
    finally:
        client.close()
        if line:
            line.close()
        status = sim.stop()
    c.check(status == 0, f"SIGTERM ends the run cleanly (status {status})")
    err = sim.stderr()
    m = re.search(r"lines not printed\s+(\d+)", err)
    c.check(m is not None and m.group(1) == "0", f"no line dropped ({m and m.group(1)})")
    m = re.search(r"serial overruns\s+(\d+)", err)
    c.check(m is not None and m.group(1) == "0", f"no serial overrun ({m and m.group(1)})")
    c.finish()


if __name__ == "__main__":
    sys.exit(inner())
