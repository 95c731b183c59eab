"""A network namespace made for one test, with a TAP device for the board
(192.168.0.1/24 on the namespace's side). The test runs its script inside
it (the script's main part); all its traffic stays in the namespace, which
is deleted afterwards. The test skips where namespaces or TAP devices are
not available (not root)."""
import os
import subprocess
import sys

# The acceptance suite's frame helpers (tools/accept/wire.py, which needs
# scapy) serve the tests run inside the namespace too.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "accept"))

TAP = "ztap0"
HOST_IP = "192.168.0.1"


def sh(*args, timeout=30):
    return subprocess.run(list(args), capture_output=True, text=True, timeout=timeout)


def run_inside(script, label, timeout=300):
    """Runs `script` inside a fresh namespace; fails the test when it fails."""
    import pytest
    if os.geteuid() != 0:
        pytest.skip(f"{label}: needs root for a network namespace and a TAP device")
    ns = f"zorilan-e2e-{os.getpid()}"
    r = sh("ip", "netns", "add", ns)
    if r.returncode != 0:
        pytest.skip(f"{label}: cannot create a network namespace: {r.stderr.strip()}")
    try:
        steps = [("ip", "-n", ns, "tuntap", "add", "dev", TAP, "mode", "tap"),
                 ("ip", "-n", ns, "addr", "add", f"{HOST_IP}/24", "dev", TAP),
                 ("ip", "-n", ns, "link", "set", TAP, "up"),
                 ("ip", "-n", ns, "link", "set", "lo", "up")]
        for step in steps:
            r = sh(*step)
            if r.returncode != 0:
                pytest.skip(f"{label}: {' '.join(step)}: {r.stderr.strip()}")
        r = subprocess.run(["ip", "netns", "exec", ns, sys.executable, os.path.abspath(script)], timeout=timeout)
        assert r.returncode == 0, f"{label}: the run inside the namespace failed (status {r.returncode})"
    finally:
        sh("ip", "netns", "del", ns)


def wait_arping(sim, tries=30):
    """True once the board answers arping (the simulator has come up)."""
    for _ in range(tries):
        if sh("arping", "-c", "1", "-w", "1", "-I", TAP, "192.168.0.55").returncode == 0:
            return True
        if sim.proc.poll() is not None:
            return False
    return False
