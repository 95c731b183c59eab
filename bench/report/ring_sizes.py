"""Burst loss against the serial output ring's size.

scripts/bench builds the image once per output ring size
(ZORILAN_SERIAL_OUTPUT_RING) and runs the emulator benchmark's bursts on
each; this joins their figures into one table, so that a user can weigh the
ring's RAM against lost datagrams. Printing never waits for the line: a
datagram the ring has no room for is dropped whole, and a full receive ring
refuses the frames behind it.
"""
import glob
import json
import os

import report_build
from report_figures import fmt


def ring_row(ring, emu, static_ram):
    bursts = emu["bursts"]
    busy = [b for b in bursts if b["serial_busy"]]
    idle = [b for b in bursts if not b["serial_busy"]]
    return {"output_ring": ring, "static_ram": static_ram,
            "largest_lossless_busy_burst": report_build.largest_lossless(busy),
            "largest_lossless_idle_burst": report_build.largest_lossless(idle),
            "lost_busy": sum(b["lost"] for b in busy), "lost_idle": sum(b["lost"] for b in idle),
            "lines_dropped_busy": sum(b["lines_dropped"] for b in busy),
            "datagrams_busy": sum(b["burst"] for b in busy), "datagrams_idle": sum(b["burst"] for b in idle),
            "largest_burst": max((b["burst"] for b in bursts), default=0)}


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
    w("The bursts above on one image per output ring size (`ZORILAN_SERIAL_OUTPUT_RING`, default 8192 bytes). "
      "A burst of 64-byte datagrams prints as 66 bytes a datagram; behind a 1472-byte datagram (*busy*) the "
      "ring holds its line too. *Lines dropped*: datagrams the ring had no room for, dropped whole.\n")
    n = rows[0]["largest_burst"]
    w("| output ring | static RAM | largest lossless burst (busy / idle) | lost, bursts 1–%d busy | "
      "of them lines dropped | lost, bursts 1–%d idle |" % (n, n))
    w("|---:|---:|---:|---:|---:|---:|")
    for row in rows:
        w("| %s B | %s | %d / %d | %s of %s | %s | %s of %s |" % (
            fmt(row["output_ring"]), fmt(row["static_ram"]), row["largest_lossless_busy_burst"],
            row["largest_lossless_idle_burst"], fmt(row["lost_busy"]), fmt(row["datagrams_busy"]),
            fmt(row["lines_dropped_busy"]), fmt(row["lost_idle"]), fmt(row["datagrams_idle"])))
    w("")
