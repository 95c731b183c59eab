"""The bridge under load, as a user's program and terminal make it: both
directions at once at the line's rate, and a burst of datagrams sent as
fast as the PC sends them, on an idle board and while a long datagram
prints. Nothing may be lost; the report keeps the rates and times measured
on the PC."""
import threading
import time

from checks_bridge import flush_wait, printed_form

DUPLEX_SECONDS = 6.0
DATAGRAM = 64
BURST = 64
LONG_DATAGRAM = 1472


def numbered(n, size):
    """A payload that says which one it is: "0042:" and letters."""
    tag = b"%04d:" % (n % 10000)
    return (tag + bytes(0x61 + i % 26 for i in range(size)))[:size]


def _received(client, want_bytes, timeout):
    """What the client received from the board within `timeout`, and the
    host time of the last datagram."""
    got, last = b"", None
    deadline = time.monotonic() + timeout
    while len(got) < want_bytes and time.monotonic() < deadline:
        r = client.receive(deadline - time.monotonic())
        if r is None:
            break
        data, sender, when = r
        if sender == client.board:
            got += data
            last = when
    return got, last


def _lines_fault(out, sent):
    """None when `out` is the printed lines of `sent`, whole and in order;
    otherwise what went wrong."""
    want = b"".join(printed_form(d) for d in sent)
    if out == want:
        return None
    printed = sum(1 for d in sent if printed_form(d) in out)
    at = next((i for i, (a, b) in enumerate(zip(out, want)) if a != b), min(len(out), len(want)))
    return f"{printed} of {len(sent)} datagrams printed; the line differs at byte {at} ({len(out)} of {len(want)})"


def check_full_duplex(run):
    """For about 6 s characters are typed back to back at the line's rate
    while 64-byte datagrams arrive at the rate the line prints them: every
    datagram is printed whole and in order, every character comes back.
    The first socket is the client already (run_checks makes it)."""
    a, serial, s = run.udp_a, run.serial, run.settings
    a.drain()
    chars_per_second = 1.0 / s.char_seconds()
    count = max(s.flush_size, int(DUPLEX_SECONDS * chars_per_second) // s.flush_size * s.flush_size)
    typed = bytes(0x41 + i % 26 for i in range(count))
    interval = (DATAGRAM + 2) * s.char_seconds()
    sent = [numbered(n, DATAGRAM) for n in range(int(count * s.char_seconds() / interval))]
    mark = serial.mark()

    def sender():
        start = time.monotonic()
        for n, data in enumerate(sent):
            delay = start + n * interval - time.monotonic()
            if delay > 0:
                time.sleep(delay)
            a.send(data)
    thread = threading.Thread(target=sender, daemon=True)
    thread.start()
    written = serial.write(typed)
    thread.join(timeout=DUPLEX_SECONDS + 10)
    got, last = _received(a, len(typed), flush_wait(run))
    want_out = b"".join(printed_form(d) for d in sent)
    end = serial.wait_for(want_out, 10.0 + len(want_out) * s.char_seconds(), mark)
    time.sleep(0.2)
    out = serial.since(mark)
    faults = []
    fault = _lines_fault(out, sent)
    if fault:
        faults.append(fault)
    if got != typed:
        faults.append(f"{len(got)} of {len(typed)} typed characters came back" +
                      ("" if typed.startswith(got) else ", not as typed"))
    figures = {"seconds": round(count * s.char_seconds(), 2), "typed": len(typed), "received": len(got),
               "datagrams": len(sent), "printed": sum(1 for d in sent if printed_form(d) in out),
               "line_chars_per_s": round(chars_per_second, 1)}
    if end is not None and end > mark + 1:
        span = serial.arrival(end - 1) - serial.arrival(mark)
        figures["udp_to_serial_chars_per_s"] = round((end - mark) / span, 1) if span > 0 else None
    if last is not None and last > written[0]:
        figures["serial_to_udp_chars_per_s"] = round(len(got) / (last - written[0]), 1)
    run.results.timing["full_duplex"] = figures
    return run.results.record("full-duplex", not faults, "; ".join(faults))


def check_burst(run):
    """64 datagrams of 64 bytes sent in a tight loop, once on an idle board
    and once 20 ms after a 1472-byte datagram, while its line prints: every
    one is printed whole and in order."""
    a, serial, s = run.udp_a, run.serial, run.settings
    faults, figures = [], {}
    for what, long_first in (("idle", False), ("behind a long datagram", True)):
        sent = [numbered(0, LONG_DATAGRAM)] if long_first else []
        sent += [numbered(n, DATAGRAM) for n in range(1, BURST + 1)]
        mark = serial.mark()
        if long_first:
            a.send(sent[0])
            time.sleep(0.02)
        first = time.monotonic()
        for data in sent[1 if long_first else 0:]:
            a.send(data)
        sending = time.monotonic() - first
        want = b"".join(printed_form(d) for d in sent)
        end = serial.wait_for(want, 10.0 + len(want) * s.char_seconds(), mark)
        time.sleep(0.2)
        out = serial.since(mark)
        fault = _lines_fault(out, sent)
        if fault:
            faults.append(f"{what}: {fault}")
        key = "burst_64_" + ("busy" if long_first else "idle")
        figures[key] = {"datagrams": BURST, "sent_in_ms": round(sending * 1000, 2),
                        "printed": sum(1 for d in sent[1 if long_first else 0:] if printed_form(d) in out)}
        if end is not None:
            figures[key]["printed_after_s"] = round(serial.arrival(end - 1) - first, 2)
    run.results.timing.update(figures)
    return run.results.record("burst", not faults, "; ".join(faults))
