"""The host side of the board's link in a network namespace of its own.

The interface is moved into a new namespace (zorilan-accept-PID), gets the
host address there (IPv6 off, so the kernel sends no router solicitations
or reports of its own) and this process joins it; no other network of the
host is reachable from inside, and nothing the suite does touches the
host's routes. What the move takes from the interface (ifstate.py) is saved
first, in /run/zorilan-accept/NAME, and put back when the interface comes
home at the end; then the namespace and the saved state are deleted. For
the emulated board the namespace gets a TAP device of its own instead,
which goes with the namespace.

A run killed before it could clean up leaves its namespace holding the
interface; the next run finds it (leftovers), gives the interface back with
what was saved and deletes the namespace. Where no namespace can be made,
the interface is used where it is and must already carry the host
address."""
import ctypes
import os
import re
import shutil

import ifstate

CLONE_NEWNET = 0x40000000
PREFIX = "zorilan-accept-"
STATE_ROOT = "/run/zorilan-accept"


class NetnsError(Exception):
    pass


def _ip(*args):
    """Runs ip(8); returns its output as text."""
    try:
        return ifstate.ip(*args).decode(errors="replace")
    except ifstate.StateError as e:
        raise NetnsError(str(e)) from None


def _setns(fd):
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.setns(fd, CLONE_NEWNET) != 0:
        raise NetnsError(f"setns: {os.strerror(ctypes.get_errno())}")


def has_address(iface, host_ip):
    try:
        out = _ip("-o", "-4", "addr", "show", "dev", iface)
    except NetnsError:
        return False
    return any(f" {host_ip}/" in line for line in out.splitlines())


def _suite_alive(pid):
    """Whether `pid` is a running acceptance suite (not a reused number)."""
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return b"accept" in f.read()
    except OSError:
        return False


def leftovers(iface=None):
    """The suite's namespaces here as (name, pid, owner alive, holds
    `iface`), the named interface's first."""
    found = []
    for name in sorted(os.listdir("/run/netns")) if os.path.isdir("/run/netns") else []:
        m = re.fullmatch(re.escape(PREFIX) + r"(\d+)", name)
        if not m:
            continue
        found.append((name, int(m.group(1)), _suite_alive(int(m.group(1))), iface is not None and ifstate.exists(iface, name)))
    return sorted(found, key=lambda f: not f[3])


def give_back(name, iface):
    """Moves `iface` from the namespace `name` into this process's one, puts
    back what its run saved, deletes the namespace; returns the problems."""
    problems = []
    _ip("-n", name, "link", "set", "dev", iface, "netns", str(os.getpid()))
    folder = os.path.join(STATE_ROOT, name)
    if os.path.exists(os.path.join(folder, "state.json")):
        problems += ifstate.restore(folder)
    try:
        _ip("netns", "del", name)
    except NetnsError as e:
        problems.append(str(e))
    shutil.rmtree(folder, ignore_errors=True)
    return problems


def delete_leftover(name):
    """Deletes a dead run's namespace that holds nothing of the host's (the
    emulated board's TAP goes with it). Best effort: a name whose namespace
    is gone already goes too."""
    ifstate.ip("netns", "del", name, check=False)
    shutil.rmtree(os.path.join(STATE_ROOT, name), ignore_errors=True)


class OwnNamespace:
    """Usage: ns = OwnNamespace(iface, ip, prefix); ns.enter() ... ns.leave().
    With make_tap, `iface` is a TAP device made in the namespace."""

    def __init__(self, iface, host_ip, prefix, make_tap=False):
        self.iface, self.host_ip, self.prefix, self.make_tap = iface, host_ip, prefix, make_tap
        self.name = f"{PREFIX}{os.getpid()}"
        self.state = os.path.join(STATE_ROOT, self.name)
        self._home = None
        self._made = self._moved = False

    def enter(self):
        """Must run before any thread starts: setns moves only the calling thread."""
        if os.geteuid() != 0:
            raise NetnsError("not root")
        if not self.make_tap and not ifstate.exists(self.iface):
            raise NetnsError(f"no such interface: {self.iface}")
        self._home = os.open("/proc/self/ns/net", os.O_RDONLY)
        try:
            _ip("netns", "add", self.name)
            self._made = True
            if self.make_tap:
                _ip("-n", self.name, "tuntap", "add", "dev", self.iface, "mode", "tap")
            else:
                ifstate.save(self.iface, self.state)
                _ip("link", "set", "dev", self.iface, "netns", self.name)
                self._moved = True
            ns = os.open(f"/run/netns/{self.name}", os.O_RDONLY)
            try:
                _setns(ns)
            finally:
                os.close(ns)
            for conf in ("all", "default", self.iface):
                with open(f"/proc/sys/net/ipv6/conf/{conf}/disable_ipv6", "w") as f:
                    f.write("1")
            _ip("link", "set", "dev", "lo", "up")
            _ip("addr", "add", f"{self.host_ip}/{self.prefix}", "dev", self.iface)
            _ip("link", "set", "dev", self.iface, "up")
        except BaseException as e:      # interrupted too: the interface goes home first
            problems = self.leave(quiet=True)
            if isinstance(e, (NetnsError, OSError, ifstate.StateError)):
                raise NetnsError("; ".join([str(e)] + problems)) from None
            raise

    def leave(self, quiet=False):
        """Back home: the interface with what it had, the namespace deleted.
        Raises NetnsError with the problems (returns them when `quiet`)."""
        if self._home is None:
            return []
        problems = []
        try:
            _setns(self._home)
        except NetnsError as e:
            problems.append(str(e))
        if self._moved:
            try:
                problems += give_back(self.name, self.iface)
                self._made = False
            except NetnsError as e:
                problems.append(str(e))
        if self._made:
            try:
                _ip("netns", "del", self.name)
            except NetnsError as e:
                problems.append(str(e))
        shutil.rmtree(self.state, ignore_errors=True)
        os.close(self._home)
        self._home = None
        if problems and not quiet:
            raise NetnsError("; ".join(problems))
        return problems
