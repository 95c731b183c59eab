"""Ctrl-C stops scripts/fuzz as a whole: the terminal sends SIGINT to every
process of its group, the harness that runs ends, no further harness
starts, and nothing is reported or kept as a finding. Needs build/fuzz
(the 60-fuzz stage builds it first)."""
import os
import select
import signal
import subprocess
import time

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
FINDINGS = os.path.join(ROOT, "build", "fuzz", "findings", "frame")


def listing(path):
    return set(os.listdir(path)) if os.path.isdir(path) else set()


def test_ctrl_c_stops_the_whole_run_without_a_finding():
    before = listing(FINDINGS)
    # As a terminal's shell starts it: SIGINT at its default (scripts/test
    # runs this stage as a background job, with SIGINT ignored).
    proc = subprocess.Popen([os.path.join(ROOT, "scripts", "fuzz"), "60", "1", "frame", "sequence"],
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            start_new_session=True, preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
    out = b""
    try:
        deadline = time.monotonic() + 240      # the build is up to date; setup installs nothing
        while b"fuzz: frame for" not in out and time.monotonic() < deadline and proc.poll() is None:
            if select.select([proc.stdout], [], [], 0.5)[0]:
                out += os.read(proc.stdout.fileno(), 4096)
        assert b"fuzz: frame for" in out, out.decode(errors="replace")
        time.sleep(2)                          # the harness is fuzzing by now
        os.killpg(proc.pid, signal.SIGINT)     # as Ctrl-C on the terminal does
        rest, _ = proc.communicate(timeout=30)
    finally:
        if proc.poll() is None:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()
    out = (out + rest).decode(errors="replace")
    assert proc.returncode == 130, out
    assert "FINDING" not in out, out
    assert "fuzz: sequence" not in out, "the next harness started after Ctrl-C:\n" + out
    assert "interrupted" in out, out
    assert listing(FINDINGS) == before, "the interrupt left a finding"
