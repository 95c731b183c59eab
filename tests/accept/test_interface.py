"""The interface the suite takes: one that is the host's way onto a network
is refused unless --force, one that is not there is named plainly, what a
run takes comes back exactly, and a run killed with the interface in its
namespace is undone by the next one. All of it inside a network namespace
made here (a veth pair standing for the NIC and its peer); needs root."""
import json
import os
import subprocess
import sys
import time

import pytest

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
ACCEPT = os.path.join(ROOT, "scripts", "accept")
TOOLS = os.path.join(ROOT, "tools", "accept")

pytestmark = pytest.mark.skipif(os.geteuid() != 0, reason="needs root for network namespaces")


def sh(*args, check=True, timeout=60):
    r = subprocess.run(list(args), capture_output=True, text=True, timeout=timeout)
    if check and r.returncode != 0:
        raise AssertionError(f"{' '.join(args)}: {r.stderr.strip()}")
    return r


@pytest.fixture
def ns():
    """A namespace with the NIC v0 (up, its peer v1 up) and nothing else."""
    name = f"zorilan-acctest-{os.getpid()}"
    made = subprocess.run(["ip", "netns", "add", name], capture_output=True, text=True)
    if made.returncode != 0:
        pytest.skip(f"cannot make a network namespace: {made.stderr.strip()}")
    try:
        sh("ip", "-n", name, "link", "add", "v0", "type", "veth", "peer", "name", "v1")
        for dev in ("v1", "v0"):
            sh("ip", "-n", name, "link", "set", dev, "up")
        yield name
    finally:
        # A failed test may leave v0 in one of the suite's namespaces; those go too.
        for leftover in os.listdir("/run/netns"):
            if leftover.startswith("zorilan-accept-") and sh("ip", "-n", leftover, "link", "show", "v0",
                                                             check=False).returncode == 0:
                sh("ip", "netns", "del", leftover, check=False)
        sh("ip", "netns", "del", name, check=False)


def state(ns, dev="v0"):
    """What the host has on `dev`: addresses, routes, up or down, bridge, a setting."""
    addrs = json.loads(sh("ip", "-n", ns, "-j", "addr", "show", "dev", dev).stdout)[0]
    routes = [json.loads(sh("ip", "-n", ns, "-j", family, "route", "show", "table", "all", "dev", dev).stdout)
              for family in ("-4", "-6")]
    accept_ra = sh("ip", "netns", "exec", ns, "cat", f"/proc/sys/net/ipv6/conf/{dev}/accept_ra").stdout
    return {"addresses": sorted((a["local"], a["prefixlen"]) for a in addrs["addr_info"]),
            "routes": [sorted(json.dumps(r, sort_keys=True) for r in fam) for fam in routes],
            "up": "UP" in addrs["flags"], "master": addrs.get("master"), "accept_ra": accept_ra}


def inside(ns):
    """A command's prefix that runs it in the namespace `ns` and nothing
    else: the suite's own namespaces must be seen by every run (ip netns
    exec would give each a mount namespace of its own)."""
    return ["nsenter", f"--net=/run/netns/{ns}"]


def accept(ns, *args, timeout=60):
    return sh(*inside(ns), "/usr/bin/python3", ACCEPT, *args, check=False, timeout=timeout)


SETUPS = {
    "IPv4 address": (["addr", "add", "10.77.0.2/24", "dev", "v0"], "IPv4 address 10.77.0.2/24"),
    "IPv6 address": (["addr", "add", "2001:db8:77::2/64", "dev", "v0", "nodad"], "IPv6 address 2001:db8:77::2/64"),
    "route": (["route", "add", "10.88.0.0/16", "dev", "v0"], "route 10.88.0.0/16"),
    "bridge port": (None, "port of bridge zbr0"),
}


@pytest.mark.parametrize("what", sorted(SETUPS))
def test_the_hosts_way_onto_a_network_is_refused_and_left_alone(ns, what):
    setup, words = SETUPS[what]
    if setup is None:
        sh("ip", "-n", ns, "link", "add", "zbr0", "type", "bridge")
        sh("ip", "-n", ns, "link", "set", "v0", "master", "zbr0")
    else:
        sh("ip", "-n", ns, *setup)
    before = state(ns)
    done = accept(ns, "--serial", "/dev/null", "--iface", "v0", "--no-prompts")
    assert done.returncode == 2, done.stdout + done.stderr
    assert words in done.stderr and "--force" in done.stderr, done.stderr
    assert state(ns) == before


def test_no_such_interface_is_said_plainly(ns):
    done = accept(ns, "--serial", "/dev/null", "--iface", "nope0")
    assert done.returncode == 2
    assert done.stderr.strip() == "accept: no such interface: nope0"


def prepare_busy_interface(ns):
    """v0 as a host's NIC: addresses of both families, a default route, a
    bridge, a setting that differs from the default."""
    sh("ip", "-n", ns, "link", "add", "zbr0", "type", "bridge")
    sh("ip", "-n", ns, "link", "set", "zbr0", "up")
    sh("ip", "-n", ns, "link", "set", "v0", "master", "zbr0")
    sh("ip", "-n", ns, "addr", "add", "10.77.0.2/24", "dev", "v0")
    sh("ip", "-n", ns, "addr", "add", "2001:db8:77::2/64", "dev", "v0", "nodad")
    sh("ip", "-n", ns, "route", "add", "default", "via", "10.77.0.1", "dev", "v0")
    sh("ip", "-n", ns, "-6", "route", "add", "2001:db8:99::/64", "via", "2001:db8:77::1", "dev", "v0")
    sh("ip", "netns", "exec", ns, "sysctl", "-q", "-w", "net.ipv6.conf.v0.accept_ra=0")


TAKE = """
import os, sys, time
sys.path.insert(0, {tools!r})
from netns import OwnNamespace
ns = OwnNamespace("v0", "192.168.0.1", 24)
ns.enter()
print(ns.name, flush=True)
if {hold}:
    time.sleep(120)
ns.leave()
"""


def test_what_a_run_takes_comes_back_exactly(ns):
    prepare_busy_interface(ns)
    before = state(ns)
    done = sh(*inside(ns), sys.executable, "-c", TAKE.format(tools=TOOLS, hold=False))
    assert done.stdout.startswith("zorilan-accept-")
    after = state(ns)
    assert after == before
    assert not os.path.exists(f"/run/netns/{done.stdout.strip()}")


def test_a_killed_runs_namespace_is_found_and_the_interface_given_back(ns):
    prepare_busy_interface(ns)
    before = state(ns)
    holder = subprocess.Popen([*inside(ns), sys.executable, "-c", TAKE.format(tools=TOOLS, hold=True)],
                              stdout=subprocess.PIPE, text=True)
    try:
        taken = holder.stdout.readline().strip()
        assert taken.startswith("zorilan-accept-"), taken
        # While that run lives, the interface is its own.
        done = accept(ns, "--serial", "/dev/null", "--iface", "v0")
        assert done.returncode == 2 and "in use by the acceptance run" in done.stderr, done.stderr
    finally:
        holder.kill()       # as SIGKILL leaves it: the interface in the run's namespace
        holder.wait()
    assert sh("ip", "-n", ns, "link", "show", "v0", check=False).returncode != 0
    done = accept(ns, "--serial", "/dev/null", "--iface", "v0")
    assert f"v0 was left in {taken}" in done.stderr and "given back" in done.stderr, done.stderr
    assert not os.path.exists(f"/run/netns/{taken}")
    deadline = time.monotonic() + 5
    while state(ns) != before and time.monotonic() < deadline:
        time.sleep(0.1)     # the kernel's own routes come back with the link
    assert state(ns) == before
