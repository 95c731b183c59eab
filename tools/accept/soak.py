"""A long run of the three kinds of traffic in turn, with loss, corruption
and timing statistics: an echo request of random size and data, a datagram
of random bytes that must be printed with the dot rule, and a full buffer
of random characters typed on the serial line that must come back as one
datagram. Bounded in rounds as well as in time."""
import random
import statistics
import sys
import time

from checks_bridge import FULL_WINDOW, expect_datagram, make_client, printed_form, within
from checks_net import PING_ID, echo_faults

ROUNDS_PER_MINUTE = 600     # a round takes about 0.25 s at 9600 baud; this is only a bound


def _stats(values):
    if not values:
        return {}
    ordered = sorted(values)
    return {"count": len(values), "min": round(ordered[0], 3), "median": round(statistics.median(ordered), 3),
            "p99": round(ordered[min(len(ordered) - 1, int(len(ordered) * 0.99))], 3), "max": round(ordered[-1], 3)}


def _faults(counts):
    return sum(v for k, v in counts.items() if k.endswith(("_lost", "_bad", "_late")))


def run_soak(run, minutes):
    rng = random.Random(20001)
    wire, serial, a = run.wire, run.serial, run.udp_a
    max_ping = max([s for s in run.opts.ping_sizes if f"ping-{s}" not in run.results.expect_fail] or [0])
    counts = {k: 0 for k in ("pings", "pings_lost", "pings_bad", "datagrams", "datagrams_lost",
                             "datagrams_bad", "serial_blocks", "serial_lost", "serial_bad", "serial_late")}
    rtt, printed, returned = [], [], []
    first_fault = None
    start = time.monotonic()
    deadline = start + minutes * 60
    rounds = 0
    next_progress = start + 60
    if not make_client(run, a):
        return run.results.record("soak", False, "the client's datagram was not printed")
    while time.monotonic() < deadline and rounds < max(1, int(minutes * ROUNDS_PER_MINUTE)):
        rounds += 1
        if time.monotonic() >= next_progress:
            next_progress += 60
            print(f"accept: soak {(time.monotonic() - start) / 60:.0f} of {minutes:g} min, {rounds - 1} rounds, "
                  f"{_faults(counts)} faults", file=sys.stderr, flush=True)
        seq = rounds & 0xFFFF
        size = rng.randint(0, max_ping)
        data = bytes((i * 7 + size) & 0xFF for i in range(size))
        counts["pings"] += 1
        reply, t = wire.ping(PING_ID + 4, seq, data, 1.0)
        if reply is None:
            counts["pings_lost"] += 1
        else:
            faults = echo_faults(wire, reply, size, seq)
            if faults:
                counts["pings_bad"] += 1
                first_fault = first_fault or f"round {rounds}: echo {size}: {'; '.join(faults)}"
            rtt.append(t * 1000)

        payload = bytes(rng.randrange(256) for _ in range(rng.randint(1, 64)))
        counts["datagrams"] += 1
        mark = serial.mark()
        sent = a.send(payload)
        end = serial.wait_for(printed_form(payload), 2.0, mark)
        if end is None:
            got = serial.since(mark)
            counts["datagrams_lost" if not got else "datagrams_bad"] += 1
            first_fault = first_fault or f"round {rounds}: datagram of {len(payload)} bytes printed as {got[:40]!r}"
        else:
            printed.append((serial.arrival(end - 1) - sent) * 1000)

        block = bytes(rng.randrange(0x20, 0x7F) for _ in range(run.settings.flush_size))
        counts["serial_blocks"] += 1
        a.drain()
        written = serial.write(block)
        fault, when = expect_datagram(a, block, 2.0)
        if fault:
            counts["serial_lost" if fault.startswith("no datagram") else "serial_bad"] += 1
            first_fault = first_fault or f"round {rounds}: {len(block)} typed characters: {fault}"
        else:
            delay = when - serial.line_end(written, len(block))
            returned.append(delay * 1000)
            if not within(run, FULL_WINDOW, delay):
                counts["serial_late"] += 1
    elapsed = time.monotonic() - start
    run.results.timing["soak"] = {"minutes_run": round(elapsed / 60, 3), "rounds": rounds, **counts,
                                  "ping_rtt_ms": _stats(rtt), "datagram_printed_ms": _stats(printed),
                                  "block_returned_after_last_char_ms": _stats(returned)}
    bad = _faults(counts)
    detail = first_fault or (f"{counts['serial_late']} blocks came back late" if bad else "")
    return run.results.record("soak", bad == 0, f"{bad} faults in {rounds} rounds; first: {detail}" if bad else "")
