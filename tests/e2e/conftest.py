"""The simulators the end-to-end tests run against: the native build
(zorilan-sim) and the ARM image under the emulator (zorilan-emu), from
build/host (or $ZORILAN_BUILD) and build/arm/zorilan.elf (or $ZORILAN_ELF).
A test takes `sim_cmd` to run on both, `emu_cmd` for the emulator alone;
either puts the command in ZORILAN_E2E_SIM, where simrun.py and a test's
run inside a network namespace read it."""
import os
import shlex
import sys

import pytest

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
BUILD = os.environ.get("ZORILAN_BUILD") or os.path.join(ROOT, "build", "host")
ELF = os.environ.get("ZORILAN_ELF") or os.path.join(ROOT, "build", "arm", "zorilan.elf")
SIMULATORS = {
    "zorilan-sim": [os.path.join(BUILD, "sim", "native", "zorilan-sim")],
    "zorilan-emu": [os.path.join(BUILD, "sim", "emu", "zorilan-emu"), ELF],
}


def use(name, monkeypatch):
    command = SIMULATORS[name]
    for path in command:
        assert os.path.exists(path), "%s: %s is not built" % (name, path)
    monkeypatch.setenv("ZORILAN_E2E_SIM", shlex.join(command))
    return command


@pytest.fixture(params=sorted(SIMULATORS))
def sim_cmd(request, monkeypatch):
    return use(request.param, monkeypatch)


@pytest.fixture
def emu_cmd(monkeypatch):
    command = use("zorilan-emu", monkeypatch)
    monkeypatch.setenv("ZORILAN_ELF", ELF)
    return command
