"""The host side of the board's link in a network namespace of its own.

The interface is moved into a new namespace, gets the host address there
(IPv6 off, so the kernel sends no router solicitations or reports of its
own) and this process joins it; no other network of the host is reachable
from inside, and nothing the suite does touches the host's routes. At the
end the interface goes back to the namespace it came from (down and
without addresses, as a moved interface always is) and the namespace is
deleted. Where no namespace can be made, the interface is used where it is
and must already carry the host address."""
import ctypes
import os
import subprocess

CLONE_NEWNET = 0x40000000


class NetnsError(Exception):
    pass


def _run(*args):
    r = subprocess.run(list(args), capture_output=True, text=True, timeout=30)
    if r.returncode != 0:
        raise NetnsError(f"{' '.join(args)}: {r.stderr.strip() or 'failed'}")
    return r.stdout


def _setns(fd):
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.setns(fd, CLONE_NEWNET) != 0:
        raise NetnsError(f"setns: {os.strerror(ctypes.get_errno())}")


def has_address(iface, host_ip):
    try:
        out = _run("ip", "-o", "-4", "addr", "show", "dev", iface)
    except NetnsError:
        return False
    return any(f" {host_ip}/" in line for line in out.splitlines())


class OwnNamespace:
    """Usage: ns = OwnNamespace(iface, ip, prefix); ns.enter() ... ns.leave()."""

    def __init__(self, iface, host_ip, prefix):
        self.iface, self.host_ip, self.prefix = iface, host_ip, prefix
        self.name = f"zorilan-accept-{os.getpid()}"
        self._home = None
        self._made = self._moved = False

    def enter(self):
        """Must run before any thread starts: setns moves only the calling thread."""
        if os.geteuid() != 0:
            raise NetnsError("not root")
        if not os.path.exists(f"/sys/class/net/{self.iface}"):
            raise NetnsError(f"no interface {self.iface} here")
        self._home = os.open("/proc/self/ns/net", os.O_RDONLY)
        try:
            _run("ip", "netns", "add", self.name)
            self._made = True
            _run("ip", "link", "set", "dev", self.iface, "netns", self.name)
            self._moved = True
            ns = os.open(f"/run/netns/{self.name}", os.O_RDONLY)
            try:
                _setns(ns)
            finally:
                os.close(ns)
            for conf in ("all", "default", self.iface):
                with open(f"/proc/sys/net/ipv6/conf/{conf}/disable_ipv6", "w") as f:
                    f.write("1")
            _run("ip", "link", "set", "dev", "lo", "up")
            _run("ip", "addr", "add", f"{self.host_ip}/{self.prefix}", "dev", self.iface)
            _run("ip", "link", "set", "dev", self.iface, "up")
        except BaseException as e:      # interrupted too: the interface goes home first
            self.leave()
            if isinstance(e, (NetnsError, OSError)):
                raise NetnsError(str(e)) from None
            raise

    def leave(self):
        if self._home is None:
            return
        problems = []
        try:
            _setns(self._home)
        except NetnsError as e:
            problems.append(str(e))
        if self._moved:
            try:
                # "netns PID": into the namespace of this process, home again.
                _run("ip", "-n", self.name, "link", "set", "dev", self.iface, "netns", str(os.getpid()))
            except NetnsError as e:
                problems.append(str(e))
        if self._made:
            try:
                _run("ip", "netns", "del", self.name)
            except NetnsError as e:
                problems.append(str(e))
        os.close(self._home)
        self._home = None
        if problems:
            raise NetnsError("; ".join(problems))
