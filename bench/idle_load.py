#!/usr/bin/env python3
"""Host CPU that an idle simulator takes: each simulator runs in realtime
mode with no network and the serial line on a closed stdin; after the
start-up has settled, its user and system time over a stretch of wall time
gives the share of one core. Prints one JSON object."""
import argparse
import json
import os
import subprocess
import time


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    ticks = os.sysconf("SC_CLK_TCK")
    return (int(fields[11]) + int(fields[12])) / ticks  # utime, stime


def measure(command, settle, span):
    proc = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    try:
        time.sleep(settle)
        if proc.poll() is not None:
            return {"error": "exited early with status %d" % proc.returncode}
        c0, t0 = cpu_seconds(proc.pid), time.monotonic()
        time.sleep(span)
        c1, t1 = cpu_seconds(proc.pid), time.monotonic()
        return {"cpu_seconds": c1 - c0, "wall_seconds": t1 - t0, "share_of_core": (c1 - c0) / (t1 - t0)}
    finally:
        proc.terminate()
        try:
            proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sim", required=True, help="zorilan-sim")
    parser.add_argument("--emu", required=True, help="zorilan-emu")
    parser.add_argument("--elf", required=True, help="zorilan.elf for the emulator")
    parser.add_argument("--settle", type=float, default=4.0, help="seconds to let the start-up finish")
    parser.add_argument("--span", type=float, default=6.0, help="seconds measured")
    args = parser.parse_args()
    common = ["--net", "none", "--serial", "stdio", "--clock", "realtime"]
    result = {"settle_seconds": args.settle,
              "native": measure([args.sim] + common, args.settle, args.span),
              "emu": measure([args.emu] + common + [args.elf], args.settle, args.span)}
    print(json.dumps(result, indent=1))


if __name__ == "__main__":
    main()
