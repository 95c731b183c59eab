"""The checks in the order they run, with what --list shows and --only picks.

A name stands for one check or a family of them (ping: ping-N for each
size; malformed: malformed-* and alive-after-malformed). Every network
check waits for the link first, so `arp` runs whenever one of them is
picked; the checks that need a client make one first."""

# (name, what it checks); the modules are imported when a check runs, since
# scapy loads slowly and --list and --help need none of it.
CHECKS = [
    ("banner", "the start-up banner byte for byte; asks for a reset when it does not come"),
    ("arp", "ARP until the board answers (the link up), every field of the reply"),
    ("no-client-message", "a character before any datagram: 'Nieznane jest miejsce docelowe' after the flush delay"),
    ("ping", "echo requests of each --ping-sizes size (ping-N): every reply field and data byte"),
    ("udp-to-serial", "datagrams printed with the dot rule and CR LF; an empty one prints nothing"),
    ("serial-to-udp", "typed characters come back to the client from the bridge's port"),
    ("flush-480ms", "short bursts leave the flush delay after their last character (480 ms as built)"),
    ("flush-128", "a full buffer (the flush size, 128 as built) leaves at once, one more after the delay"),
    ("flush-on", "with a flush delimiter in the image's settings: a line typed with it leaves at once"),
    ("last-sender", "serial data goes to the latest datagram's sender, gathered characters included"),
    ("full-duplex", "6 s of typing at the line's rate while 64-byte datagrams come at it: nothing lost either way"),
    ("burst", "64 datagrams of 64 bytes sent as fast as the PC can, idle and behind a 1472-byte one: all printed"),
    ("malformed", "frames the board must ignore (malformed-*), then it still answers (alive-after-malformed)"),
    ("link-replug", "the cable out and in: silent, answering again within 15 s, no loss after"),
    ("soak", "--soak MINUTES of pings, datagrams and typed blocks in turn, with statistics"),
]
NAMES = [name for name, _ in CHECKS]
NETWORK = set(NAMES) - {"banner"}


class ChoiceError(Exception):
    pass


def listing():
    width = max(len(n) for n in NAMES)
    return "\n".join(f"{name:<{width}}  {what}" for name, what in CHECKS)


def chosen(only, soak_minutes):
    """The names to run for --only (all when empty), in running order."""
    if not only:
        return [n for n in NAMES if n != "soak" or soak_minutes]
    unknown = [n for n in only if n not in NAMES]
    if unknown:
        raise ChoiceError(f"--only: no check named {', '.join(unknown)} (--list names them)")
    if "soak" in only and not soak_minutes:
        raise ChoiceError("--only soak needs --soak MINUTES")
    picked = set(only)
    if picked & NETWORK:
        picked.add("arp")
    return [n for n in NAMES if n in picked]


def run_checks(run, names):
    """Runs the named checks (chosen()'s order) on `run`."""
    if "banner" in names:
        from checks_start import check_banner
        check_banner(run)
    if not set(names) & NETWORK:
        return
    import checks_bridge
    import checks_link
    import checks_load
    import checks_net
    import checks_start
    import soak
    from wire import UdpClient, Wire
    run.wire = Wire(run.opts.iface, run.settings)
    run.results.answers["host_mac"] = run.wire.host_mac
    if not checks_start.check_arp(run):
        return
    run.udp_a, run.udp_b = UdpClient(run.settings, run.opts.iface), UdpClient(run.settings, run.opts.iface)
    steps = {
        "no-client-message": lambda: checks_start.check_no_client(run),
        "ping": lambda: checks_net.check_pings(run),
        "udp-to-serial": lambda: checks_bridge.check_udp_to_serial(run),
        "serial-to-udp": lambda: checks_bridge.check_serial_to_udp(run),
        "flush-480ms": lambda: _with_client(run, "flush-480ms", checks_bridge.check_flush_timed),
        "flush-128": lambda: _with_client(run, "flush-128", checks_bridge.check_flush_full),
        "flush-on": lambda: _with_client(run, "flush-on", checks_bridge.check_flush_on),
        "last-sender": lambda: checks_bridge.check_last_sender(run),
        "full-duplex": lambda: _with_client(run, "full-duplex", checks_load.check_full_duplex),
        "burst": lambda: _with_client(run, "burst", checks_load.check_burst),
        "malformed": lambda: checks_net.check_malformed(run),
        "link-replug": lambda: checks_link.check_replug(run),
        "soak": lambda: soak.run_soak(run, run.opts.soak),
    }
    for name in names:
        if name in steps:
            steps[name]()


def _with_client(run, name, check):
    """The flush and load checks time what comes back to the client: the
    first socket becomes it (again, after serial-to-udp)."""
    from checks_bridge import make_client
    if not make_client(run, run.udp_a):
        return run.results.record(name, False, "the client's datagram was not printed")
    return check(run)
