"""The emulated board's reset button for --emu: the suite's GDB client sends
the emulator's `monitor reset` and detaches, and the board starts again
from the reset vector (a second banner). Needs the emulator of build/host
(or $ZORILAN_BUILD) and the image of build/arm (or $ZORILAN_ELF)."""
import os
import re
import subprocess
import tempfile
import time

import pytest

from emu import free_tcp_port, reset_through_gdb
from serialline import SerialLine
from settings import Settings

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
BUILD = os.environ.get("ZORILAN_BUILD") or os.path.join(ROOT, "build", "host")
EMU = os.path.join(BUILD, "sim", "emu", "zorilan-emu")
ELF = os.environ.get("ZORILAN_ELF") or os.path.join(ROOT, "build", "arm", "zorilan.elf")


@pytest.mark.skipif(not (os.path.exists(EMU) and os.path.exists(ELF)), reason="the emulator or the image is not built")
def test_the_reset_button_is_the_emulators_monitor_reset():
    banner = Settings(os.path.dirname(ELF), {}).banner()
    port = free_tcp_port()
    with tempfile.TemporaryFile() as err:
        proc = subprocess.Popen([EMU, ELF, "--net", "none", "--serial", "pty", "--gdb", f"tcp:{port}"],
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=err)
        line = None
        try:
            deadline = time.monotonic() + 20
            pty = None
            while pty is None and time.monotonic() < deadline:
                err.seek(0)
                found = re.search(rb"serial line on (/dev/\S+)", err.read())
                pty = found and found.group(1).decode()
                time.sleep(0.05)
            assert pty, "no pseudo-terminal"
            line = SerialLine(pty, 9600)
            first = line.wait_for(banner, 20)
            assert first is not None, line.since(0)[:200]
            answer = reset_through_gdb(port)
            assert "reset" in answer, answer
            assert line.wait_for(banner, 20, first) is not None, "no banner after the reset"
            assert proc.poll() is None, "the run ended"
        finally:
            if line is not None:
                line.close()
            proc.terminate()
            proc.wait(timeout=10)
