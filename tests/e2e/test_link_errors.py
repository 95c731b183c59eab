#!/usr/bin/env python3
"""Errors of the network link a user can act on: a TAP device that vanishes
while the board runs ends the run with a message (it used to spin, deaf to
SIGTERM), a TAP device the user may not attach to gets a hint, and an
over-long TAP name is named as such. The first two run inside a network
namespace made for the test (tapnet.py)."""
import os
import subprocess
import sys
import time

from simrun import BANNER, BOARD_IP, BOARD_MAC, BOARD_PORT, Checks, Simulator, sim_command
from tapnet import TAP, run_inside, sh


def test_tap_errors(sim_cmd):
    run_inside(__file__, "e2e tap errors")


def test_over_long_tap_name(sim_cmd):
    r = subprocess.run(sim_command() + ["--net", "tap:" + "t" * 16], stdin=subprocess.DEVNULL, capture_output=True,
                       timeout=30)
    assert r.returncode == 2 and b"at most 15 characters" in r.stderr, r.stderr


def vanishing_tap(c):
    sim = Simulator(["--net", f"tap:{TAP}", "--serial", "stdio"])
    try:
        c.check(sim.wait_stdout(BANNER, 10), "the board runs on the TAP device")
        c.check(f"the board on it: {BOARD_IP}, MAC {BOARD_MAC}, UDP port {BOARD_PORT}" in sim.stderr(),
                "where the board answers on the device is told")
        r = sh("ip", "link", "del", TAP)
        c.check(r.returncode == 0, f"TAP device deleted ({r.stderr.strip()})")
        status = sim.wait_exit(10)
        c.check(status == 1, f"the run ends by itself with status 1 ({status})")
        c.check(f"TAP device '{TAP}' is gone" in sim.stderr(), f"and says why: {sim.stderr().strip()[-200:]}")
    finally:
        sim.stop()


def tap_of_another_user(c):
    # A device made by root without an owner: an unprivileged user may not
    # attach, and is told how to make it theirs.
    prefix = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--inh-caps=-all"]
    sim = Simulator(["--net", f"tap:{TAP}", "--run-for", "1", "--clock", "virtual"], prefix=prefix)
    status = sim.wait_exit(30)
    err = sim.stderr()
    c.check(status == 1, f"refused with status 1 ({status})")
    if os.stat("/dev/net/tun").st_mode & 0o006 == 0o006:  # anyone may open it: the device itself refuses
        c.check("Operation not permitted" in err and "mode tap user nobody" in err,
                f"the refusal says how to make the device the user's: {err.strip()}")
    else:
        c.check("/dev/net/tun: Permission denied" in err and "chmod 0666 /dev/net/tun" in err,
                f"the refusal says what /dev/net/tun needs: {err.strip()}")


def inner():
    c = Checks("e2e tap errors")
    tap_of_another_user(c)  # first: the other case deletes the device
    vanishing_tap(c)
    c.finish()


if __name__ == "__main__":
    sys.exit(inner())
