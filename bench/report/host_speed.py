#!/usr/bin/env python3
"""Host figures of the simulators, taken as ratios side by side: in each of
several rounds every measurement runs once, in the same order, so a busy
machine slows them alike and the spread over the rounds shows how far a
figure can be trusted. Prints one JSON object.

- Speed: board (virtual) time per host CPU time of a virtual-clock run with
  no network, through the start-up (2.5 s of board time: auto-negotiation
  and the banner) and, from the difference with a longer run, of an idle
  running board: 200 s longer for the emulator, 2,000 s for the native
  simulator, whose 200 s cost less CPU time than the start-up's own spread.
  The emulator runs both ways: the cycle model, its default (emu_*), and
  flat timing (emu_flat_*, --timing flat). CPU time comes from the finished child's
  resource usage (microseconds).
- Idle load: the share of one core that each simulator takes in realtime
  mode after its start-up (idle_load.py); both simulators run at the same
  time, so a round costs one span of wall time."""
import argparse
import json
import os
import statistics
import subprocess
import threading

import idle_load

BOOT_SECONDS = 2.5
IDLE_EXTRA_SECONDS = {"emu": 200.0, "emu_flat": 200.0, "native": 2000.0}


def cpu_of_run(command):
    """CPU seconds that a command took from start to exit."""
    proc = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(proc.pid, 0)
    if os.waitstatus_to_exitcode(status) != 0:
        raise SystemExit("host_speed: %s failed with status %d" % (command[0], status))
    return usage.ru_utime + usage.ru_stime


def speed_round(name, command):
    run = command + ["--clock", "virtual", "--net", "none", "--run-for"]
    boot = cpu_of_run(run + [str(BOOT_SECONDS)])
    extra = IDLE_EXTRA_SECONDS[name]
    longer = cpu_of_run(run + [str(BOOT_SECONDS + extra)])
    return {name + "_boot": BOOT_SECONDS / boot,
            name + "_idle_running": extra / max(longer - boot, 1e-6)}


def idle_round(sim, emu, settle, span):
    common = ["--net", "none", "--serial", "stdio", "--clock", "realtime"]
    results = {}

    def one(kind, command):
        results[kind] = idle_load.measure(command, settle, span)
    threads = [threading.Thread(target=one, args=("native", [sim] + common)),
               threading.Thread(target=one, args=("emu", emu + common))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return results


def spread(values):
    return {"runs": len(values), "min": min(values), "median": statistics.median(values),
            "max": max(values), "values": values}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sim", required=True, help="zorilan-sim")
    parser.add_argument("--emu", required=True, help="zorilan-emu")
    parser.add_argument("--elf", required=True, help="zorilan.elf for the emulator")
    parser.add_argument("--rounds", type=int, default=5, help="rounds (at least 5)")
    parser.add_argument("--settle", type=float, default=4.0, help="seconds before the idle load is read")
    parser.add_argument("--span", type=float, default=10.0, help="seconds of idle load read, at least")
    args = parser.parse_args()
    rounds = max(args.rounds, 5)
    emu = [args.emu, args.elf]
    speeds, idles = {}, {"native": [], "emu": []}
    for _ in range(rounds):
        for name, command in (("emu", emu + ["--timing", "cycles"]), ("emu_flat", emu + ["--timing", "flat"]),
                              ("native", [args.sim])):
            for key, value in speed_round(name, command).items():
                speeds.setdefault(key, []).append(value)
        for kind, r in idle_round(args.sim, emu, args.settle, args.span).items():
            idles[kind].append(r)
    out = {"rounds": rounds, "speed": {k: spread(v) for k, v in speeds.items()}, "idle_load": {}}
    for kind, runs in idles.items():
        good = [r for r in runs if "share_of_core" in r]
        if not good:
            out["idle_load"][kind] = {"error": runs[0].get("error", "not measured")}
            continue
        entry = spread([r["share_of_core"] for r in good])
        entry["resolution"] = max(r["resolution"] for r in good)
        out["idle_load"][kind] = entry
    print(json.dumps(out, indent=1))


if __name__ == "__main__":
    main()
