"""Burst loss and printing stalls against the serial output ring's size.

scripts/bench builds the image once per output ring size
(ZORILAN_SERIAL_OUTPUT_RING) and runs the emulator benchmark on each; this
joins the burst figures of those runs into one table, so that a user can
weigh the ring's RAM against lost datagrams and the time the main loop is
held while it prints.
"""
import glob
import json
import os

import report_build
from report_figures import fmt

# The long datagram of the busy bursts; it is printed with CR LF.
LONG_DATAGRAM = 1024


def stall_seconds(ring, emu):
    """How long printing the long datagram holds the main loop: the bytes
    beyond what the transmitter and the ring take at once (one byte goes
    straight to the transmitter, a ring of N bytes holds N - 1), each one
    character time of the line."""
    printed = LONG_DATAGRAM + 2
    waiting = max(0, printed - ring)
    return waiting * emu["line"]["char_time_cycles"] / emu["cpu_hz"]


def ring_row(ring, emu, static_ram):
    bursts = emu["line"]["bursts"]
    busy = sorted((b for b in bursts if b["serial_busy"]), key=lambda b: b["burst"])
    idle = [b for b in bursts if not b["serial_busy"]]
    lossless = 0
    for b in busy:
        if b["lost"]:
            break
        lossless = b["burst"]
    return {"output_ring": ring, "static_ram": static_ram,
            "largest_lossless_busy_burst": lossless,
            "lost_busy": sum(b["lost"] for b in busy), "lost_idle": sum(b["lost"] for b in idle),
            "datagrams_busy": sum(b["burst"] for b in busy), "datagrams_idle": sum(b["burst"] for b in idle),
            "largest_burst": max((b["burst"] for b in bursts), default=0),
            "stall_seconds": stall_seconds(ring, emu),
            "waited_for_room": emu["ops"]["udp_rx_1024"].get("wait", 0) > 0}


def load(directory, sources):
    """One row per SIZE.json in the directory (with SIZE.map beside it for the RAM), smallest ring first."""
    if not directory or not os.path.isdir(directory):
        return []
    rows = []
    paths = glob.glob(os.path.join(directory, "*.json"))
    for path in sorted(paths, key=lambda p: int(os.path.splitext(os.path.basename(p))[0])):
        ring = int(os.path.splitext(os.path.basename(path))[0])
        with open(path) as f:
            emu = json.load(f)
        map_path = os.path.splitext(path)[0] + ".map"
        ram = report_build.load_footprint(map_path, sources)["static_ram"] if os.path.exists(map_path) else None
        rows.append(ring_row(ring, emu, ram))
    return rows


def markdown(r, w):
    rows = r.get("output_rings", [])
    if not rows:
        return
    w("## Serial output ring size\n")
    w("The burst scenario above on one image per output ring size (`ZORILAN_SERIAL_OUTPUT_RING`, "
      "default 8192 bytes). Printing a datagram holds the main loop while the bytes beyond the ring's room "
      "wait for the line, and meanwhile no frame leaves the controller's receive ring. The stall is that "
      "wait for the %d-byte datagram of the busy bursts (%d bytes with CR LF), at the line's character "
      "time; *waited* says whether the run's printing entered the wait for room.\n"
      % (LONG_DATAGRAM, LONG_DATAGRAM + 2))
    n = rows[0]["largest_burst"]
    w("| output ring | static RAM | largest lossless burst (busy) | lost, bursts 1–%d busy | "
      "lost, bursts 1–%d idle | printing stall | waited |" % (n, n))
    w("|---:|---:|---:|---:|---:|---:|---|")
    for row in rows:
        w("| %s B | %s | %d | %d of %d | %d of %d | %.0f ms | %s |" % (
            fmt(row["output_ring"]), fmt(row["static_ram"]), row["largest_lossless_busy_burst"],
            row["lost_busy"], row["datagrams_busy"], row["lost_idle"], row["datagrams_idle"],
            1000 * row["stall_seconds"], "yes" if row["waited_for_room"] else "no"))
    w("")
