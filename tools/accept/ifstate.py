"""What the host has on an interface before the suite takes it, whether that
is too much to take, and putting it back.

Moving an interface into another network namespace drops its addresses and
the routes through it, takes it down, takes it out of its bridge and resets
its per-interface IPv4 and IPv6 settings; moving it back restores none of
it. An interface that carries a global address or a route, or that is a
bridge port, is the host's way onto some network: the suite refuses it
unless told to take it (--force). Whatever it takes it saves first and puts
back afterwards: the settings, the bridge, up or down, the addresses and
the routes (as iproute2's save and restore dumps, so each comes back as it
was). The saved state is kept in a folder of its own, so a run that was
killed can be undone by the next one."""
import json
import os
import re
import subprocess

SYSCTL = "/proc/sys/net/{family}/conf/{iface}"


class StateError(Exception):
    pass


def ip(*args, stdin=None, check=True):
    """Runs ip(8); returns its output as bytes."""
    r = subprocess.run(["ip", *args], input=stdin, capture_output=True, timeout=30)
    if check and r.returncode != 0:
        raise StateError(f"ip {' '.join(args)}: {r.stderr.decode(errors='replace').strip() or 'failed'}")
    return r.stdout


def _json(*args):
    out = ip("-j", *args)
    return json.loads(out) if out.strip() else []


def exists(iface, netns=None):
    """Whether this network namespace (or the named one) has `iface`. Read
    from ip's listing, which follows the namespace this process is in (/sys
    may show another one's), and which ip may print in full while failing
    on a veth whose peer's namespace it cannot name."""
    out = ip(*(["-n", netns] if netns else []), "-o", "link", "show", check=False).decode(errors="replace")
    return any(re.match(r"\d+: " + re.escape(iface) + r"[@:]", line) for line in out.splitlines())


def _kernel_route(route):
    """A route the kernel makes by itself for an address or a link."""
    return route.get("protocol") == "kernel" or route.get("type") in ("local", "broadcast", "multicast", "anycast")


def reasons_to_refuse(iface):
    """What makes `iface` the host's way onto a network: its global
    addresses, the routes through it, the bridge it is a port of."""
    reasons = []
    for a in _json("addr", "show", "dev", iface):
        for info in a.get("addr_info", []):
            if info.get("scope") == "global":
                family = "IPv4" if info.get("family") == "inet" else "IPv6"
                reasons.append(f"{family} address {info['local']}/{info['prefixlen']}")
    for family in ("-4", "-6"):
        for route in _json(family, "route", "show", "table", "all", "dev", iface):
            if not _kernel_route(route):
                via = f" via {route['gateway']}" if route.get("gateway") else ""
                reasons.append(f"route {route.get('dst', '?')}{via}")
    link = _json("link", "show", "dev", iface)
    if link and link[0].get("master"):
        reasons.append(f"port of bridge {link[0]['master']}")
    return reasons


def _read_sysctls(iface):
    values = {}
    for family in ("ipv4", "ipv6"):
        folder = SYSCTL.format(family=family, iface=iface)
        if not os.path.isdir(folder):
            continue
        for name in sorted(os.listdir(folder)):
            try:
                with open(os.path.join(folder, name)) as f:
                    values[f"{family}/{name}"] = f.read()
            except OSError:
                pass        # write-only or not readable here: not ours to keep
    return values


def save(iface, folder):
    """Writes what a move into a namespace would lose to `folder`."""
    os.makedirs(folder, mode=0o700, exist_ok=True)
    link = _json("link", "show", "dev", iface)[0]
    state = {"iface": iface, "up": "UP" in link.get("flags", []), "master": link.get("master"),
             "sysctls": _read_sysctls(iface)}
    with open(os.path.join(folder, "addresses"), "wb") as f:
        f.write(ip("addr", "save", "dev", iface))
    # The routes of each table but the kernel's own local one (the kernel
    # makes its entries again for each address; restored, they would come
    # back twice).
    for family in ("4", "6"):
        tables = {r.get("table", "main") for r in _json(f"-{family}", "route", "show", "table", "all", "dev", iface)}
        for table in sorted(tables - {"local"}):
            with open(os.path.join(folder, f"routes{family}-{table}"), "wb") as f:
                f.write(ip(f"-{family}", "route", "save", "table", table, "dev", iface))
    with open(os.path.join(folder, "state.json"), "w") as f:
        json.dump(state, f)


def restore(folder):
    """Puts back what save() kept, on the interface of that name here; returns
    the problems (empty when all came back)."""
    with open(os.path.join(folder, "state.json")) as f:
        state = json.load(f)
    iface = state["iface"]
    problems = []
    for key, value in state["sysctls"].items():
        family, name = key.split("/", 1)
        path = os.path.join(SYSCTL.format(family=family, iface=iface), name)
        try:
            with open(path) as f:
                if f.read() == value:
                    continue
            with open(path, "w") as f:
                f.write(value)
        except OSError as e:
            problems.append(f"{key}: {e.strerror}")
    steps = []
    if state["master"]:
        steps.append(("link", "set", "dev", iface, "master", state["master"]))
    if state["up"]:
        steps.append(("link", "set", "dev", iface, "up"))
    for args in steps:
        try:
            ip(*args)
        except StateError as e:
            problems.append(str(e))
    # The dumps come back whole; what the kernel made again by itself
    # (link-local addresses, the routes of an address) is reported as
    # existing, which is no problem, so only the dumps' own errors count.
    dumps = [("addresses", ("addr", "restore"))]
    dumps += [(name, (f"-{name[6]}", "route", "restore")) for name in sorted(os.listdir(folder))
              if name.startswith("routes")]
    for name, args in dumps:
        path = os.path.join(folder, name)
        if os.path.getsize(path):
            with open(path, "rb") as dump:      # ip reads a restore's dump from a file, not a pipe
                r = subprocess.run(["ip", *args], stdin=dump, capture_output=True, timeout=30)
            if r.returncode != 0:
                problems.append(f"ip {' '.join(args)}: {r.stderr.decode(errors='replace').strip()}")
    return problems
