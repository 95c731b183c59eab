"""scripts/flash checks the port before lpc21isp runs and says what is wrong
in its own words; it takes the baud rates the configure step takes; a
failing lpc21isp is explained. lpc21isp is a stand-in that notes its
arguments, so no adapter is needed."""
import os
import re
import stat
import subprocess

import pytest

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
FLASH = os.path.join(ROOT, "scripts", "flash")


@pytest.fixture
def rig(tmp_path):
    """A .hex file, a stand-in lpc21isp (its status from $LPC21ISP_STATUS) and the environment."""
    hex_file = tmp_path / "image.hex"
    hex_file.write_text(":00000001FF\n")
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    calls = tmp_path / "calls"
    stand_in = bin_dir / "lpc21isp"
    stand_in.write_text(f"#!/bin/sh\necho \"$*\" >>{calls}\nexit ${{LPC21ISP_STATUS:-0}}\n")
    stand_in.chmod(stand_in.stat().st_mode | stat.S_IXUSR)
    env = dict(os.environ, PATH=f"{bin_dir}:{os.environ['PATH']}")
    env.pop("ZORILAN_FLASH_OPTIONS", None)
    return hex_file, calls, env


def flash(env, *args):
    return subprocess.run([FLASH, *args], env=env, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                          timeout=60)


@pytest.mark.parametrize("port, words", [
    ("/dev/ttyUSB-not-there", "does not exist: no serial adapter there"),
    ("/dev/null", "is not a serial port"),           # a character device that takes no line settings
    ("/etc/hostname", "is not a serial port"),       # not a device at all
])
def test_a_port_that_is_no_serial_port_is_named_before_lpc21isp_runs(rig, port, words):
    hex_file, calls, env = rig
    done = flash(env, str(hex_file), port)
    assert done.returncode == 1, done.stderr
    assert f"flash: {port} {words}" in done.stderr, done.stderr
    assert not calls.exists(), "lpc21isp ran"


def test_a_serial_port_is_flashed_and_a_failure_explained(rig):
    hex_file, calls, env = rig
    master, slave = os.openpty()
    try:
        port = os.ttyname(slave)
        done = flash(env, str(hex_file), port, "19200")
        assert done.returncode == 0, done.stderr
        assert calls.read_text().split() == ["-hex", "-control", "-verify", str(hex_file), port, "19200", "12000"]
        done = flash(dict(env, LPC21ISP_STATUS="3"), str(hex_file), port)
        assert done.returncode == 3
        assert f"flash: lpc21isp failed (status 3) on {port} at 38400 baud" in done.stderr, done.stderr
        assert "ISP button" in done.stderr and "-control" in done.stderr
    finally:
        os.close(master)
        os.close(slave)


def configure_rates():
    with open(os.path.join(ROOT, "cmake", "boardconfig.cmake")) as f:
        found = re.search(r"set\(ZORILAN_FLASH_BAUD_RATES ([0-9 ]+)\)", f.read())
    return found.group(1).split()


def test_the_baud_rates_are_those_the_configure_step_takes(rig):
    hex_file, _, env = rig
    rates = configure_rates()
    assert "38400" in rates
    for rate in rates:
        assert flash(env, "-n", str(hex_file), "/dev/ttyUSB0", rate).returncode == 0, rate
    for rate in ("38401", "600", "230400", "fast", "0"):
        done = flash(env, "-n", str(hex_file), "/dev/ttyUSB0", rate)
        assert done.returncode == 2 and "is not a baud rate of the boot loader" in done.stderr, (rate, done.stderr)
    done = flash(env, "-n", str(hex_file), "/dev/ttyUSB0", "38400", "12MHz")
    assert done.returncode == 2 and "crystal" in done.stderr


def test_unknown_options_and_extra_arguments_are_refused(rig):
    hex_file, calls, env = rig
    for args in (["--port", "/dev/ttyUSB0"], [str(hex_file), "/dev/ttyUSB0", "38400", "12000", "extra"]):
        done = flash(env, *args)
        assert done.returncode == 2 and "scripts/flash --help" in done.stderr, done.stderr
    assert not calls.exists()
