"""A network namespace made for one test run, with a TAP device for the
board (192.168.0.1/24 on the namespace's side). The test script runs itself
again inside it with --inner; all its traffic stays in the namespace, which
is deleted afterwards. Skips (status 0, a SKIP line) where namespaces or TAP
devices are not available."""
import os
import subprocess
import sys

TAP = "ztap0"
HOST_IP = "192.168.0.1"


def sh(*args, timeout=30):
    return subprocess.run(list(args), capture_output=True, text=True, timeout=timeout)


def run_inside(script, label, timeout=300):
    if os.geteuid() != 0:
        print(f"{label}: SKIP (needs root for a network namespace and a TAP device)")
        return 0
    ns = f"zorilan-e2e-{os.getpid()}"
    r = sh("ip", "netns", "add", ns)
    if r.returncode != 0:
        print(f"{label}: SKIP (cannot create a network namespace: {r.stderr.strip()})")
        return 0
    try:
        steps = [("ip", "-n", ns, "tuntap", "add", "dev", TAP, "mode", "tap"),
                 ("ip", "-n", ns, "addr", "add", f"{HOST_IP}/24", "dev", TAP),
                 ("ip", "-n", ns, "link", "set", TAP, "up"),
                 ("ip", "-n", ns, "link", "set", "lo", "up")]
        for step in steps:
            r = sh(*step)
            if r.returncode != 0:
                print(f"{label}: SKIP ({' '.join(step)}: {r.stderr.strip()})")
                return 0
        r = subprocess.run(["ip", "netns", "exec", ns, sys.executable, os.path.abspath(script), "--inner"],
                           timeout=timeout)
        return r.returncode
    finally:
        sh("ip", "netns", "del", ns)


def checksum_ok(data):
    if len(data) % 2:
        data += b"\0"
    s = sum(int.from_bytes(data[i:i + 2], "big") for i in range(0, len(data), 2))
    while s >> 16:
        s = (s & 0xFFFF) + (s >> 16)
    return s == 0xFFFF


def wait_arping(sim, tries=30):
    """True once the board answers arping (the simulator has come up)."""
    for _ in range(tries):
        if sh("arping", "-c", "1", "-w", "1", "-I", TAP, "192.168.0.55").returncode == 0:
            return True
        if sim.proc.poll() is not None:
            return False
    return False
