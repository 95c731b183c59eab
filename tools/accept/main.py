"""Board acceptance: checks a flashed board over its serial line and its
Ethernet link exactly as a user's PC talks to it. See docs/hardware.md."""
import argparse
import datetime
import os
import signal
import sys

import settings as settings_mod
from netns import NetnsError, OwnNamespace, has_address
from results import Results
from serialline import SerialError, SerialLine

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
DEFAULT_PING_SIZES = "0,1,32,56,1000,1472"


def parse_args(argv):
    p = argparse.ArgumentParser(prog="scripts/accept", description=__doc__)
    p.add_argument("--serial", required=True, metavar="DEVICE", help="the board's serial port, e.g. /dev/ttyUSB0")
    p.add_argument("--iface", required=True, metavar="IFNAME", help="the host interface cabled to the board")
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
    opts = p.parse_args(argv)
    try:
        opts.ping_sizes = [int(s) for s in opts.ping_sizes.split(",") if s.strip()]
    except ValueError:
        p.error("--ping-sizes takes numbers")
    if any(not 0 <= s <= 1472 for s in opts.ping_sizes):
        p.error("--ping-sizes: 0 to 1472 data bytes (a 1500-byte IP packet)")
    if opts.soak is not None and not 0 < opts.soak <= 24 * 60:
        p.error("--soak: more than 0 and at most 1440 minutes")
    return opts


class Run:
    """What the checks share: options, settings, the links, the results."""

    def __init__(self, opts, settings, serial, results):
        self.opts, self.settings, self.serial, self.results = opts, settings, serial, results
        self.prompts = not opts.no_prompts and sys.stdin.isatty()
        self.wire = self.udp_a = self.udp_b = None

    @staticmethod
    def say(text):
        print(">>> " + text, flush=True)


def _on_term(_sig, _frame):
    raise KeyboardInterrupt


def network_checks(run):
    # Imported here: scapy loads slowly and is not needed for --help.
    import checks_bridge
    import checks_link
    import checks_net
    import checks_start
    import soak
    from wire import UdpClient, Wire
    run.wire = Wire(run.opts.iface, run.settings)
    run.results.answers["host_mac"] = run.wire.host_mac
    if not checks_start.check_arp(run):
        return
    checks_start.check_no_client(run)
    checks_net.check_pings(run)
    run.udp_a, run.udp_b = UdpClient(run.settings, run.opts.iface), UdpClient(run.settings, run.opts.iface)
    checks_bridge.check_udp_to_serial(run)
    checks_bridge.check_serial_to_udp(run)
    checks_bridge.check_flush_timed(run)
    checks_bridge.check_flush_full(run)
    checks_bridge.check_flush_on(run)
    checks_bridge.check_last_sender(run)
    checks_net.check_malformed(run)
    checks_link.check_replug(run)
    if run.opts.soak:
        soak.run_soak(run, run.opts.soak)


def main(argv=None):
    opts = parse_args(sys.argv[1:] if argv is None else argv)
    overrides = {"mac": opts.board_mac, "ip": opts.board_ip, "mask": opts.netmask, "gateway": opts.gateway,
                 "port": opts.port, "baud": opts.baud, "host_ip": opts.host_ip}
    image = opts.image or os.path.join(opts.build, "zorilan.elf")
    try:
        settings = settings_mod.Settings(opts.build, overrides, image)
        serial = SerialLine(opts.serial, settings.baud)
    except (settings_mod.SettingsError, SerialError) as e:
        print(f"accept: {e}", file=sys.stderr)
        return 2
    signal.signal(signal.SIGTERM, _on_term)
    results = Results(opts.expect_fail)
    run = Run(opts, settings, serial, results)
    started = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M:%S UTC")
    ns, mode = None, "in place"
    if not opts.no_netns:
        ns = OwnNamespace(opts.iface, settings.host_ip, settings.prefix)
        try:
            ns.enter()
            mode = f"own network namespace {ns.name}"
        except NetnsError as e:
            ns = None
            print(f"accept: no network namespace of its own ({e}); using {opts.iface} as it is", file=sys.stderr)
    if ns is None and not has_address(opts.iface, settings.host_ip):
        print(f"accept: {opts.iface} does not carry {settings.host_ip}/{settings.prefix}; configure it, or run as "
              f"root so the suite can set it up in a namespace of its own", file=sys.stderr)
        serial.close()
        return 2
    status = 0
    try:
        from checks_start import check_banner
        check_banner(run)
        network_checks(run)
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
        if ns is not None:
            try:
                ns.leave()
            except NetnsError as e:
                print(f"accept: cleaning up the namespace: {e}", file=sys.stderr)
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
