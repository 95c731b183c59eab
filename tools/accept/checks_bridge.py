"""The bridge both ways, as a user's program and terminal see it: datagrams
printed with the dot rule and CR LF, typed characters sent back to the last
sender, the flushes at the flush size (128 as built) and after the flush
delay (480 ms as built) timed on the host. The checks keep the names of the
built settings; they time the board's own, from its image. Typed texts stay
shorter than the flush size and every wait for a datagram outlasts the
flush delay."""
import time


def flush_window(run):
    """Where a timed flush may land, after the last character's end on the
    line: the 4.8 ms tick, the UART's receive time-out and a USB adapter's
    latency around the flush delay (465..600 ms for 480 ms)."""
    delay = run.settings.flush_delay
    return (delay - 0.015, delay + 0.120)


# A full buffer goes at once: well before any timed flush could.
FULL_WINDOW = (-0.010, 0.100)
# Beyond the flush delay, how long a datagram may take to arrive.
ARRIVAL = 3.0
# A new sender's datagram sent and printed while typed characters wait: the
# flush delay must be longer for last-sender to check that they follow it.
NEW_SENDER_TIME = 0.3


def flush_wait(run):
    """How long to wait for typed characters to come back."""
    return run.settings.flush_delay + ARRIVAL


def typed(run, text):
    """`text` cut to leave before the flush size is reached (one character
    at least): it comes back after the flush delay, in one datagram."""
    return text[:max(1, run.settings.flush_size - 1)]


def within(run, window, delay):
    """Whether `delay` lies in `window`, widened by --timing-slack on both sides."""
    slack = run.opts.timing_slack / 1000.0
    return window[0] - slack <= delay <= window[1] + slack


def printed_form(data):
    return bytes(b if 0x20 <= b <= 0x7F else 0x2E for b in data) + b"\r\n"


def expect_datagram(client, want, timeout):
    """(fault or None, arrival time)."""
    got = client.receive(timeout)
    if got is None:
        return f"no datagram (expected {want[:40]!r})", None
    data, sender, when = got
    if data != want:
        return f"datagram {data[:40]!r} ({len(data)} bytes), expected {want[:40]!r} ({len(want)} bytes)", when
    if sender != client.board:
        return f"datagram from {sender[0]}:{sender[1]}, expected {client.board[0]}:{client.board[1]}", when
    return None, when


def nothing_at(client, what, timeout=0.3):
    got = client.receive(timeout)
    return None if got is None else f"{what} got {got[0][:40]!r} too"


def make_client(run, client):
    """Sends a datagram from `client` and waits until it is printed: from
    then on the board sends serial data there."""
    tag = b"client-%d" % client.port
    mark = run.serial.mark()
    client.send(tag)
    return run.serial.wait_for(printed_form(tag), 3.0, mark) is not None


def check_udp_to_serial(run):
    cases = [("empty datagram", b""), ("text", b"Ala ma kota"), ("every byte value", bytes(range(256)))]
    mark = run.serial.mark()
    sent = None
    for _, data in cases:
        sent = run.udp_a.send(data)
        time.sleep(0.05)
    want = b"".join(printed_form(d) if d else b"" for _, d in cases)
    end = run.serial.wait_for(want, 5.0, mark)
    time.sleep(0.2)
    got = run.serial.since(mark)
    if end is not None and got == want:
        last = printed_form(cases[-1][1])
        span = run.serial.arrival(end - 1) - sent
        run.results.timing["print_256_bytes"] = {"chars": len(last), "ms": round(span * 1000, 1),
                                                 "chars_per_s": round(len(last) / span, 1)}
        return run.results.record("udp-to-serial", True)
    at = next((i for i, (a, b) in enumerate(zip(got, want)) if a != b), min(len(got), len(want)))
    return run.results.record("udp-to-serial", False, f"line differs at byte {at}: expected "
                              f"{want[max(0, at - 8):at + 24]!r}, got {got[max(0, at - 8):at + 24]!r}")


def check_serial_to_udp(run):
    a, b = run.udp_a, run.udp_b
    if not make_client(run, a):
        return run.results.record("serial-to-udp", False, "the client's datagram was not printed")
    a.drain()
    b.drain()
    text = typed(run, b"hello")
    run.serial.write(text)
    fault, _ = expect_datagram(a, text, flush_wait(run))
    fault = fault or nothing_at(b, "the other socket")
    return run.results.record("serial-to-udp", fault is None, fault or "")


def check_flush_timed(run):
    """Short bursts leave the flush delay (480 ms as built) after their last
    character; characters less than the delay apart gather into one datagram."""
    a = run.udp_a
    if run.settings.flush_size == 1:
        return run.results.skip("flush-480ms", "with a flush size of 1 every character leaves at once")
    bursts = [[b"x"], [typed(run, b"flush-ten!")]]
    if run.settings.flush_size >= 3:    # two parts that together stay below the flush size
        first, second = (b"ab", b"cd") if run.settings.flush_size >= 5 else (b"a", b"c")
        bursts.append([first, 0.625 * run.settings.flush_delay, second])
    delays, faults = [], []
    for burst in bursts:
        a.drain()
        written, count = None, 0
        for part in burst:
            if isinstance(part, float):
                time.sleep(part)
                continue
            written, count = run.serial.write(part), len(part)
        want = b"".join(p for p in burst if isinstance(p, bytes))
        fault, when = expect_datagram(a, want, flush_wait(run))
        if fault:
            faults.append(fault)
            continue
        delay = when - run.serial.line_end(written, count)
        delays.append(round(delay * 1000, 1))
        if not within(run, flush_window(run), delay):
            faults.append(f"{want!r} came {delay * 1000:.1f} ms after its last character")
    run.results.timing["flush_480ms_delays_ms"] = delays
    return run.results.record("flush-480ms", not faults, "; ".join(faults))


def check_flush_full(run):
    """One character more than the flush size (128 as built): the first 128
    leave as one datagram as soon as the 128th has come, the last one after
    the flush delay."""
    a = run.udp_a
    a.drain()
    size = run.settings.flush_size
    data = bytes(0x21 + i % 94 for i in range(size + 1))
    written = run.serial.write(data)
    faults = []
    fault, when = expect_datagram(a, data[:size], ARRIVAL)
    if fault:
        faults.append(fault)
    else:
        full = when - (written[0] + size * run.settings.char_seconds())
        run.results.timing["flush_128_after_last_char_ms"] = round(full * 1000, 1)
        if not within(run, FULL_WINDOW, full):
            faults.append(f"the {size}-byte datagram came {full * 1000:.1f} ms after the {size}th character")
    fault, when = expect_datagram(a, data[size:], flush_wait(run))
    if fault:
        faults.append("the character after the flush size: " + fault)
    else:
        rest = when - run.serial.line_end(written, size + 1)
        run.results.timing["flush_129th_after_last_char_ms"] = round(rest * 1000, 1)
        if not within(run, flush_window(run), rest):
            faults.append(f"the character after the flush size came {rest * 1000:.1f} ms after it was sent")
    return run.results.record("flush-128", not faults, "; ".join(faults))


def check_flush_on(run):
    """With a flush delimiter in the image's settings: a line typed with it
    leaves at once (within 100 ms of its last character), a burst of two lines
    as two datagrams in order, and what follows the last delimiter after the
    flush delay. Skipped without one."""
    delimiter = run.settings.flush_on
    if not delimiter:
        return run.results.skip("flush-on", "no flush delimiter in the image's settings")
    a = run.udp_a
    faults = []
    # (what is typed, the datagrams it gives: their bytes and whether they leave at once)
    cases = [(b"status?" + delimiter, [(b"status?" + delimiter, True)]),
             (b"one" + delimiter + b"two" + delimiter + b"rest", [(b"one" + delimiter, True), (b"two" + delimiter, True),
                                                                 (b"rest", False)])]
    delays = []
    for typed, datagrams in cases:
        a.drain()
        written = run.serial.write(typed)
        ends = 0
        for want, at_once in datagrams:
            fault, when = expect_datagram(a, want, flush_wait(run))
            if fault:
                faults.append(fault)
                break
            ends += len(want)
            delay = when - run.serial.line_end(written, ends)
            delays.append(round(delay * 1000, 1))
            if not within(run, FULL_WINDOW if at_once else flush_window(run), delay):
                faults.append(f"{want!r} came {delay * 1000:.1f} ms after its last character")
    run.results.timing["flush_on_delays_ms"] = delays
    return run.results.record("flush-on", not faults, "; ".join(faults))


def check_last_sender(run):
    """Serial data goes to whoever sent the latest datagram, characters
    already gathered included."""
    a, b = run.udp_a, run.udp_b
    faults = []
    # (what, the client while the text is typed, who takes over before the flush, text)
    steps = [("to the second socket", b, None, b"to-b"),
             ("gathered characters follow a new sender", a, b, b"pend"),
             ("back to the first socket", a, None, b"to-a")]
    if run.settings.flush_delay < NEW_SENDER_TIME or run.settings.flush_size == 1:
        # The new sender's datagram could not be printed before the flush.
        run.results.answers["last_sender_not_checked"] = steps.pop(1)[0]
    for what, client, new, text in steps:
        text = typed(run, text)
        a.drain()
        b.drain()
        if not make_client(run, client):
            faults.append(f"{what}: datagram not printed")
            continue
        run.serial.write(text)
        if new is not None:
            time.sleep(0.1)
            if not make_client(run, new):
                faults.append(f"{what}: datagram not printed")
                continue
            client = new
        fault, _ = expect_datagram(client, text, flush_wait(run))
        fault = fault or nothing_at(a if client is b else b, "the other socket")
        if fault:
            faults.append(f"{what}: {fault}")
    return run.results.record("last-sender", not faults, "; ".join(faults))
