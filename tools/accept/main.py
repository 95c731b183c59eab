"""Board acceptance: checks a flashed board over its serial line and its
Ethernet link exactly as a user's PC talks to it. See docs/hardware.md."""
import argparse
import datetime
import os
import signal
import sys

import checks
import settings as settings_mod
from netns import NetnsError, OwnNamespace, delete_leftover, give_back, has_address, leftovers
from results import Results
from serialline import SerialError, SerialLine

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
DEFAULT_PING_SIZES = "0,1,32,56,1000,1472"
HOST_BUILD = os.environ.get("ZORILAN_BUILD") or os.path.join(ROOT, "build", "host")


def parser():
    p = argparse.ArgumentParser(prog="scripts/accept", description=__doc__)
    p.add_argument("--serial", metavar="DEVICE", help="the board's serial port, e.g. /dev/ttyUSB0")
    p.add_argument("--iface", metavar="IFNAME", help="the host interface cabled to the board")
    p.add_argument("--emu", action="store_true", help="check the emulated board instead: the image (--image, "
                   "default the build's zorilan.elf) under zorilan-emu on a pseudo-terminal and a TAP device of the "
                   "suite's own (root)")
    p.add_argument("--emulator", metavar="PATH", default=os.path.join(HOST_BUILD, "sim", "emu", "zorilan-emu"),
                   help="with --emu: the emulator (default build/host/sim/emu/zorilan-emu)")
    p.add_argument("--list", action="store_true", help="list the checks and exit")
    p.add_argument("--only", action="append", default=[], metavar="CHECK",
                   help="run only this check (repeatable; --list names them; arp comes with any network check)")
    p.add_argument("--force", action="store_true", help="take IFNAME even though it carries a global address, "
                   "a route or is a bridge port (all of it comes back afterwards)")
    p.add_argument("--board-ip", help="the board's IP address (default: from the build)")
    p.add_argument("--host-ip", help="this host's address on the link (default: the subnet's first free one)")
    p.add_argument("--board-mac", help="the board's MAC address (default: from the build)")
    p.add_argument("--netmask", help="the board's subnet mask (default: from the build)")
    p.add_argument("--gateway", help="the board's default gateway (default: from the build)")
    p.add_argument("--port", help="the bridge's UDP port (default: from the build)")
    p.add_argument("--baud", help="the serial line's speed (default: from the build)")
    p.add_argument("--build", default=os.path.join(ROOT, "build", "arm"), metavar="DIR",
                   help="the ARM build the image came from (settings, sizes; default build/arm)")
    p.add_argument("--image", metavar="FILE", help="the image flashed on the board (.elf, .hex or .bin; default "
                   "the build's zorilan.elf): the settings come from its settings record")
    p.add_argument("--no-prompts", action="store_true", help="never ask the user anything (skips the replug "
                   "unless --replug-cmd is given)")
    p.add_argument("--replug-cmd", metavar="CMD", help="shell command that unplugs and replugs the cable")
    p.add_argument("--soak", type=float, metavar="MINUTES", help="also run a soak of this many minutes")
    p.add_argument("--report", metavar="FILE", help="write FILE.json and FILE.md")
    p.add_argument("--ping-sizes", default=DEFAULT_PING_SIZES, metavar="LIST",
                   help=f"echo data sizes, comma-separated (default {DEFAULT_PING_SIZES})")
    p.add_argument("--expect-fail", action="append", default=[], metavar="CHECK",
                   help="a check known to fail: reported as xfail, not counted (repeatable)")
    p.add_argument("--no-netns", action="store_true", help="use IFNAME where it is (it must carry the host IP)")
    p.add_argument("--banner-wait", type=float, default=5.0, metavar="S", help="wait for the banner (default 5)")
    p.add_argument("--reset-wait", type=float, default=60.0, metavar="S",
                   help="then, after asking for a reset, wait this long (default 60)")
    p.add_argument("--timing-slack", type=float, default=0.0, metavar="MS",
                   help="widen the flush timing windows by this much on each side (default 0)")
    p.add_argument("--link-wait", type=float, default=15.0, metavar="S",
                   help="wait for the first ARP answer (default 15)")
    return p


def parse_args(argv):
    p = parser()
    opts = p.parse_args(argv)
    if opts.list:
        return opts
    if opts.emu:
        if opts.serial or opts.iface or opts.no_netns:
            p.error("--emu makes its own serial line and link: no --serial, --iface or --no-netns")
    elif not opts.serial or not opts.iface:
        p.error("--serial and --iface are needed (or --emu for the emulated board)")
    try:
        opts.ping_sizes = [int(s) for s in opts.ping_sizes.split(",") if s.strip()]
    except ValueError:
        p.error("--ping-sizes takes numbers")
    if any(not 0 <= s <= 1472 for s in opts.ping_sizes):
        p.error("--ping-sizes: 0 to 1472 data bytes (a 1500-byte IP packet)")
    if opts.soak is not None and not 0 < opts.soak <= 24 * 60:
        p.error("--soak: more than 0 and at most 1440 minutes")
    try:
        opts.checks = checks.chosen(opts.only, opts.soak)
    except checks.ChoiceError as e:
        p.error(str(e))
    return opts


class Run:
    """What the checks share: options, settings, the links, the results, and
    for the emulated board the hands that press its reset and pull its cable."""

    def __init__(self, opts, settings, serial, results, board=None):
        self.opts, self.settings, self.serial, self.results = opts, settings, serial, results
        self.prompts = not opts.no_prompts and sys.stdin.isatty()
        self.wire = self.udp_a = self.udp_b = None
        self.board = board

    @staticmethod
    def say(text):
        print(">>> " + text, flush=True)


def _on_term(_sig, _frame):
    raise KeyboardInterrupt


def fail(text):
    print(f"accept: {text}", file=sys.stderr)
    return 2


def take_back_leftover(iface):
    """A run killed before it cleaned up leaves `iface` in its namespace: give
    it back. Returns an error text when another run holds it."""
    for name, pid, alive, holds in leftovers(iface):
        if not holds:
            continue
        if alive:
            return f"{iface} is in use by the acceptance run {pid} (in its namespace {name})"
        problems = give_back(name, iface)
        print(f"accept: {iface} was left in {name} by a run that did not clean up (process {pid}); given back"
              + (f" ({'; '.join(problems)})" if problems else ""), file=sys.stderr)
    return None


def check_interface(opts):
    """None, or why the suite must not take --iface."""
    import ifstate
    problem = take_back_leftover(opts.iface) if os.geteuid() == 0 else None
    if problem:
        return problem
    if not ifstate.exists(opts.iface):
        return f"no such interface: {opts.iface}"
    if opts.no_netns or opts.force:
        return None
    reasons = ifstate.reasons_to_refuse(opts.iface)
    if reasons:
        return (f"{opts.iface} looks like this host's way onto a network ({'; '.join(reasons)}): the suite would "
                f"take it for itself while it runs. Give it a spare interface, or --force to take this one (its "
                f"addresses, routes and bridge come back afterwards)")
    return None


def start_emulated(opts, settings, image):
    """The suite's namespace with a TAP device, the emulator on it: (ns, board, pty)."""
    import emu
    if os.geteuid() != 0:
        raise NetnsError("--emu needs root: a network namespace and a TAP device")
    for name, pid, alive, holds in leftovers(emu.TAP):
        if holds and not alive:
            delete_leftover(name)       # a killed --emu run's namespace: its TAP goes with it
    opts.iface = emu.TAP
    ns = OwnNamespace(emu.TAP, settings.host_ip, settings.prefix, make_tap=True)
    ns.enter()
    try:
        board = emu.EmulatedBoard(ns.name, opts.emulator, image)
    except BaseException:
        ns.leave(quiet=True)
        raise
    return ns, board


def enter_own_namespace(opts, settings):
    """(the suite's namespace, with --iface moved in, and the mode it gives the
    report), or (None, "in place") where the suite can have none."""
    ns = OwnNamespace(opts.iface, settings.host_ip, settings.prefix)
    try:
        ns.enter()
    except NetnsError as e:
        print(f"accept: no network namespace of its own ({e}); using {opts.iface} as it is", file=sys.stderr)
        return None, "in place"
    return ns, f"own network namespace {ns.name}"


def main(argv=None):
    opts = parse_args(sys.argv[1:] if argv is None else argv)
    if opts.list:
        print(checks.listing())
        return 0
    overrides = {"mac": opts.board_mac, "ip": opts.board_ip, "mask": opts.netmask, "gateway": opts.gateway,
                 "port": opts.port, "baud": opts.baud, "host_ip": opts.host_ip}
    image = opts.image or os.path.join(opts.build, "zorilan.elf")
    try:
        settings = settings_mod.Settings(opts.build, overrides, image)
    except settings_mod.SettingsError as e:
        return fail(e)
    ns, board, mode = None, None, "in place"
    if opts.emu:
        try:
            import emu
            ns, board = start_emulated(opts, settings, image)
        except (NetnsError, emu.EmuError) as e:
            return fail(e)
        opts.serial, mode = board.pty, f"emulated board in the namespace {ns.name}"
    else:
        problem = check_interface(opts)
        if problem:
            return fail(problem)
    try:
        serial = SerialLine(opts.serial, settings.baud)
    except SerialError as e:
        if board:
            board.stop()
            ns.leave(quiet=True)
        return fail(e)
    signal.signal(signal.SIGTERM, _on_term)
    results = Results(opts.expect_fail)
    run = Run(opts, settings, serial, results, board)
    started = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M:%S UTC")
    if not opts.no_netns and ns is None:
        ns, mode = enter_own_namespace(opts, settings)
    if ns is None and not has_address(opts.iface, settings.host_ip):
        serial.close()
        return fail(f"{opts.iface} does not carry {settings.host_ip}/{settings.prefix}; configure it, or run as "
                    f"root so the suite can set it up in a namespace of its own")
    status = 0
    try:
        checks.run_checks(run, opts.checks)
    except KeyboardInterrupt:
        print("accept: interrupted", file=sys.stderr)
        status = 130
    except Exception as e:  # a link that broke mid-run: report what was found so far
        print(f"accept: stopped: {type(e).__name__}: {e}", file=sys.stderr)
        results.record("suite", False, f"stopped: {type(e).__name__}: {e}")
    finally:
        for link in (run.udp_a, run.udp_b, run.wire):
            if link is not None:
                link.close()
        serial.close()
        if board is not None:
            results.answers["emulator_stderr"] = board.stop()[-4000:]
        if ns is not None:
            try:
                ns.leave()
            except NetnsError as e:
                print(f"accept: giving {opts.iface} back: {e}", file=sys.stderr)
    summary = results.summary()
    for line in summary:
        print(line, flush=True)
    if opts.report:
        doc = {"started_utc": started, "command": sys.argv, "summary": summary, "settings": settings.as_dict(),
               "image": dict(settings_mod.image_info(opts.build, ROOT), flashed=image),
               "host": {"iface": opts.iface, "serial": opts.serial, "mode": mode},
               "checks": results.checks, "answers": results.answers, "timing": results.timing,
               "first_failing_frame": results.first_failing_frame}
        from report import write_report
        for path in write_report(opts.report, doc):
            print(f"accept: report {path}")
    return status or (1 if results.failed() else 0)
