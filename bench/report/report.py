#!/usr/bin/env python3
"""Joins the benchmark measurements into bench/results.json, the Markdown
table bench/results.md and the plot bench/throughput.png.

Inputs: the linker map (footprint), the emulator benchmark's JSON, the
directory of callgrind dumps of the native benchmark and the host figures
(speed and idle load over several rounds, host_speed.py), and the emulator
benchmark's runs on images with other serial output ring sizes, and the fuzz
harnesses' rates (fuzz_rate.py).
Benchmarks report: nothing here fails on a figure that misses its goal.
"""
import argparse
import json
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
BENCH = os.path.dirname(HERE)  # bench/: results.json, results.md and throughput.png
sys.path.insert(0, HERE)
import report_build  # noqa: E402
import report_markdown  # noqa: E402
import report_plot  # noqa: E402
import ring_sizes  # noqa: E402


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--map", required=True)
    parser.add_argument("--sources", required=True, help="the firmware/ folder")
    parser.add_argument("--emu", required=True, help="JSON from zorilan-bench-emu")
    parser.add_argument("--callgrind", help="directory of the native benchmark's callgrind dumps")
    parser.add_argument("--host", help="JSON from host_speed.py")
    parser.add_argument("--fuzz", help="JSON from fuzz_rate.py")
    parser.add_argument("--rings", help="directory of the output-ring runs (SIZE.json and SIZE.map each)")
    parser.add_argument("--out", default=BENCH, help="where results.json, results.md and throughput.png go")
    args = parser.parse_args()
    r = report_build.build(args)
    r["output_rings"] = ring_sizes.load(args.rings, args.sources)
    with open(os.path.join(args.out, "results.json"), "w") as f:
        json.dump(r, f, indent=1, sort_keys=False)
        f.write("\n")
    with open(os.path.join(args.out, "results.md"), "w") as f:
        f.write(report_markdown.markdown(r))
    report_plot.plot(r, os.path.join(args.out, "throughput.png"))
    for g in r["goals"]:
        print("%-9s %s: %s (target %s)" % ("met" if g["met"] else "NOT MET", g["goal"], g["value"], g["target"]))


if __name__ == "__main__":
    main()
