"""The board just after reset: its banner, the link coming up (the first
ARP answer), and serial input before any client is known."""
import time

ANCHOR = b"Hello: serwer UDP"
NO_CLIENT = b"\r\nNieznane jest miejsce docelowe\r\n"


def _first_difference(want, got):
    for i, (w, g) in enumerate(zip(want, got)):
        if w != g:
            return i
    return min(len(want), len(got))


def check_banner(run):
    """The banner byte for byte; asks for a reset if it does not come."""
    want = run.settings.banner()
    found = run.serial.wait_for(want, run.opts.banner_wait)
    if found is None and (run.prompts or run.board is not None):
        run.say(f"No banner yet: press the board's reset button (waiting up to {run.opts.reset_wait:g} s).")
        if run.board is not None:       # the emulated board's button: its debugger's monitor reset
            run.say(f"The emulated board: {run.board.reset()}.")
            run.results.answers["reset_by"] = "the emulator's monitor reset"
        found = run.serial.wait_for(want, run.opts.reset_wait)
    got = run.serial.since(0)
    run.results.answers["serial_at_start"] = got[:1024].decode("latin-1")
    if found is not None:
        return run.results.record("banner", True)
    at = got.find(ANCHOR)
    if at < 0:
        detail = f"no banner in {len(got)} bytes received: {got[:80]!r}"
    else:
        start = max(0, at - 2)
        seen = got[start:start + len(want)]
        i = _first_difference(want, seen)
        detail = (f"differs at byte {i}: expected {want[max(0, i - 8):i + 24]!r}, "
                  f"got {seen[max(0, i - 8):i + 24]!r}")
    return run.results.record("banner", False, detail)


def check_arp(run):
    """ARP request for the board's address, repeated until the link is up;
    the reply's every field checked. Returns whether the board answered."""
    wire = run.wire
    start = time.monotonic()
    deadline = start + run.opts.link_wait
    answer = None
    while answer is None and time.monotonic() < deadline:
        answer, rtt = wire.exchange(wire.arp_request(), wire.is_arp_reply, 0.5)
    if answer is None:
        return run.results.record("arp", False, f"no ARP reply in {run.opts.link_wait:g} s",
                                  wire.arp_request(), "sent")
    from scapy.layers.l2 import ARP, Ether
    pkt = Ether(answer)
    arp = pkt[ARP]
    run.results.answers["arp_reply"] = {"hwsrc": arp.hwsrc, "psrc": arp.psrc, "hwdst": arp.hwdst, "pdst": arp.pdst}
    run.results.timing["first_arp_reply_after_s"] = round(time.monotonic() - start, 3)
    run.results.timing["arp_rtt_ms"] = round(rtt * 1000, 3)
    wrong = [f"{name} {got} (expected {want})" for name, got, want in (
        ("Ethernet destination", pkt.dst, wire.host_mac), ("sender MAC", arp.hwsrc, wire.board_mac),
        ("sender IP", arp.psrc, wire.board_ip), ("target MAC", arp.hwdst, wire.host_mac),
        ("target IP", arp.pdst, wire.host_ip), ("hardware type", arp.hwtype, 1),
        ("protocol type", arp.ptype, 0x0800)) if str(got).lower() != str(want).lower()]
    run.results.record("arp", not wrong, "; ".join(wrong), answer)
    return True


def check_no_client(run):
    """Serial input before any datagram came: the board says it has nowhere
    to send it, the flush delay (480 ms as built) after the character."""
    from checks_bridge import flush_wait
    mark = run.serial.mark()
    written = run.serial.write(b"?")
    end = run.serial.wait_for(NO_CLIENT, flush_wait(run), mark)
    got = run.serial.since(mark)
    if end is None:
        return run.results.record("no-client-message", False, f"expected {NO_CLIENT!r}, got {got[:80]!r}")
    delay = run.serial.arrival(end - 1) - run.serial.line_end(written, 1)
    run.results.timing["no_client_message_ms"] = round(delay * 1000, 1)
    extra = got.replace(NO_CLIENT, b"", 1)
    return run.results.record("no-client-message", not extra, f"more on the line: {extra[:80]!r}")
