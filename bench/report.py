#!/usr/bin/env python3
"""Joins the benchmark measurements into bench/results.json, the Markdown
table bench/results.md and the plot bench/throughput.png.

Inputs: the linker map (footprint), the emulator benchmark's JSON, the
directory of callgrind dumps of the native benchmark and the host figures
(speed and idle load over several rounds, host_speed.py).
Benchmarks report: nothing here fails on a figure that misses its goal.
"""
import argparse
import importlib.util
import json
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import callgrind  # noqa: E402

KB = 1024
LWIP = {"udp_rx_64": 1033, "ping_56": 1518}  # lwIP, NO_SYS, same compiler, -Os -marm, same emulator core

# The main-loop work that is not the flush itself (native serial operations).
PASS_FUNCTIONS = {"FirmwareMain", "SysTimerPool", "IPLayerPool", "PoolEthInterface", "UART0DataPresent",
                  "UART0GetData", "AttachTimer", "DetachTimer", "RetrySendQueue"}

# The steps of the receive path, as groups of the functions they run in,
# with what would make each cheaper without changing what the firmware does.
STEPS = [
    ("Internet checksums (UDP over the pseudo header, IPv4 header)",
     {"CalculateChecksumWithPseudoHeader", "CalculateChecksum", "CalculateUDPChecksum", "CalculateDataChecksum"},
     "Four words per load multiple in one add-with-carry chain (7 instructions per 16 bytes) after at "
     "most one halfword, then single words, a halfword and a byte; the rest is fixed per call (alignment "
     "tests, pseudo-header sum, one-step fold), now the larger part for headers of 20 bytes."),
    ("header parsing, one call per field",
     {"GetEthHeader", "GetByteArrayField", "GetIPHeader", "ReadUCHARField", "ReadUSHORTSwapField",
      "ReadULONGSwapField", "GetUSHORTSwapField", "GetULONGSwapField", "SetIPHeaderOrgin", "PutUSHORTSwapField",
      "CopyForward"},
     "GetEthHeader copies the MAC addresses as halfwords; the cursor readers are inlined, so the IPv4 and "
     "UDP headers cost their byte loads and one cursor update each, inside the functions that parse them."),
    ("copy out of the controller's RAM",
     {"PoolEthInterface", "CopyFromEthernetRAM"},
     "Four words per load and store multiple (4 instructions per 16 bytes), a quarter of an instruction a "
     "byte; the rest is fixed per frame (status and descriptor reads, index update)."),
    ("queueing, dispatch and checks",
     {"IPLayerPool", "ProcessIPPacked", "ProcessUDPPacked", "AddFrameToQueue", "ExcludeFromQueue",
      "FrameMemoryAllocate", "LocateUDPListen", "ProcessEthFrame"},
     "A fixed cost per frame (with link-time optimisation ProcessIPPacked also holds the IPv4 header "
     "parse); the indirect calls through the service table are part of the design."),
]

HANDLER_NOTE = ("The printing (the bridge's handler) is counted apart: UART0Send masks and unmasks the UART "
                "at the VIC around every byte (about 25 instructions a byte, the handler's loop another 8); "
                "putting a whole datagram into the ring under one mask would cost a few instructions a byte.")


def spread_text(x, scale=1.0, form="%.1f", unit=""):
    """A figure measured in several rounds: its median with the range."""
    return ("%s%s (%s–%s over %d runs)" % (form % (scale * x["median"]), unit, form % (scale * x["min"]),
                                           form % (scale * x["max"]), x["runs"]))


def idle_figure(x):
    """An idle-load share in per cent: median, range, reading resolution."""
    return "%s, resolution ±%.1g %%" % (spread_text(x, 100, "%.2f", " %"), 100 * x["resolution"])


def load_footprint(map_path, firmware_dir):
    found = importlib.util.spec_from_file_location("footprint", os.path.join(HERE, "footprint", "footprint.py"))
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    modules, _objects, totals = module.footprint(map_path, firmware_dir)
    per_module = {}
    for name, e in modules.items():
        per_module[name] = {"flash": e["code"] + e["data"], "ram": e["data"] + e["bss"], "code": e["code"],
                            "data": e["data"], "bss": e["bss"], "stacks": e["stacks"]}
    return {"flash": totals["code"] + totals["data"], "static_ram": totals["data"] + totals["bss"],
            "stacks": totals["stacks"], "ethernet_ram": totals["ethram"], "modules": per_module,
            "module_order": [m for m in module.MODULE_ORDER
                             if m in modules and any(modules[m][k] for k in ("code", "data", "bss", "stacks"))]}


def native_ops(directory):
    if not directory or not os.path.isdir(directory):
        return {}
    dumps = callgrind.load(directory)
    ops = callgrind.operations(dumps)
    idle = dumps.get("idle arp_request")
    if idle is not None and idle.passes():
        ops["idle_pass"] = {"instructions": idle.total() / idle.passes(),
                            "functions": {k: round(v / idle.passes(), 1) for k, v in idle.self_cost.items()}}
    # The 1024-byte datagram waits in UART0Send for ring space: take out the
    # loop's extra instructions, estimated from the 64-byte case (no wait).
    small, big = ops.get("udp_rx_64"), ops.get("udp_rx_1024")
    if small and big and small["calls"]["UART0Send"]:
        per_call = small["functions"].get("UART0Send", 0) / small["calls"]["UART0Send"]
        wait = big["functions"].get("UART0Send", 0) - per_call * big["calls"]["UART0Send"]
        big["wait"] = round(wait)
        big["instructions"] -= round(wait)
        big["functions"]["UART0Send"] = round(big["functions"]["UART0Send"] - wait)
    # Serial flushes: the send path alone (the passes around it change state
    # with every character, so idle passes cannot be subtracted).
    for name in ("udp_send_parked", "serial_flush_128"):
        if name not in dumps:
            continue
        d = dumps[name]
        functions = {}
        for fn, v in d.self_cost.items():
            if fn in PASS_FUNCTIONS:
                continue
            if fn == "LocateMACForIP":
                v = v / max(1, d.calls.get("LocateMACForIP", 1))  # one look-up belongs to the send
            functions[fn] = round(v)
        ops[name] = {"instructions": sum(functions.values()),
                     "functions": dict(sorted(functions.items(), key=lambda kv: -kv[1]))}
    return ops


def fmt(v, digits=0):
    if v is None:
        return "–"
    if isinstance(v, float) and digits:
        return "{:,.{d}f}".format(v, d=digits)
    return "{:,}".format(int(round(v)))


def top(functions, n):
    rows = sorted(((k, v) for k, v in functions.items() if v > 0), key=lambda kv: -kv[1])
    return rows[:n]


def build(args):
    with open(args.emu) as f:
        emu = json.load(f)
    host = {}
    if args.host and os.path.exists(args.host):
        with open(args.host) as f:
            host = json.load(f)
    fp = load_footprint(args.map, args.sources)
    native = native_ops(args.callgrind)
    ops = emu["ops"]
    line = emu["line"]
    cpi = emu["cycles_per_instruction"]
    ips = emu["cpu_hz"] / cpi  # instructions per second at 48 MHz

    idle_pass = ops["idle_pass"]["instructions"]
    ceilings = {
        "cycles_per_instruction": cpi,
        "pings_per_second": ips / (ops["ping_56"]["instructions"] + idle_pass),
        "datagrams_per_second": ips / (ops["udp_rx_64"]["instructions"] + idle_pass),
        "datagrams_per_second_without_printing":
            ips / (ops["udp_rx_64"]["instructions"] - ops["udp_rx_64"]["spans"]["handler"]["instructions"]
                   + idle_pass),
        "idle_passes_per_second": ips / idle_pass,
    }

    limit = line["line_limit_bytes_per_second"]
    u2s = line["udp_to_serial"]
    s2u = line["serial_to_udp"]
    bursts = line["bursts"]
    busy = [b for b in bursts if b["serial_busy"]]
    fits = busy[0]["receive_descriptors"] - 1 if busy else 0
    speed = line["speed"]

    goals = []

    def goal(what, target, value, met, note=""):
        goals.append({"goal": what, "target": target, "value": value, "met": bool(met), "note": note})

    goal("flash, whole image, ARM mode", "≤ 11 KB (11,264 bytes)", "%s bytes" % fmt(fp["flash"]),
         fp["flash"] <= 11 * KB)
    goal("static RAM (data + bss), stacks extra", "≤ 14.5 KB (14,848 bytes)",
         "%s bytes + %s stacks" % (fmt(fp["static_ram"]), fmt(fp["stacks"])), fp["static_ram"] <= 14848)
    worst_u2s = min(r["of_line_limit"] for r in u2s)
    goal("UDP → serial throughput", "≥ 99 %% of %.1f B/s" % limit,
         "%.2f %% (line bytes; payload %.1f–%.1f %%)" % (
             100 * worst_u2s, 100 * min(r["payload_bytes_per_second"] for r in u2s) / limit,
             100 * max(r["payload_bytes_per_second"] for r in u2s) / limit),
         worst_u2s >= 0.99 and all(r["intact"] for r in u2s),
         "each datagram also puts CR LF on the line")
    goal("serial → UDP throughput", "≥ 99 %% of %.1f B/s" % limit, "%.2f %%" % (100 * s2u["of_line_limit"]),
         s2u["of_line_limit"] >= 0.99 and s2u["intact"])
    lost_fitting = sum(b["lost"] for b in busy if b["burst"] <= fits)
    goal("no loss for bursts that fit the rings", "0 lost for bursts ≤ %d (receive ring of %d)" % (
        fits, fits + 1), "%d lost" % lost_fitting, lost_fitting == 0,
         "larger bursts lose all but %d while the line is busy" % fits)
    # Host figures count as met only when every run of the spread meets them.
    for kind in ("native", "emu"):
        r = host.get("idle_load", {}).get(kind, {})
        goal("idle simulator (%s), realtime" % kind, "< 2 % of one core",
             idle_figure(r) if "max" in r else r.get("error", "not measured"),
             "max" in r and r["max"] + r["resolution"] < 0.02)
    hs = host.get("speed", {})
    if "emu_boot" in hs:
        goal("emulator speed against the board", "≥ 10× in virtual time",
             "%s idle running, %s through start-up" % (spread_text(hs["emu_idle_running"], unit="×"),
                                                       spread_text(hs["emu_boot"], unit="×")),
             hs["emu_idle_running"]["min"] >= 10 and hs["emu_boot"]["min"] >= 10,
             "with traffic: %.1f×; busy code runs at %.1f× the chip's instruction rate" % (
                 speed["running"]["virtual_per_cpu"], speed["running"]["executed_per_cpu"]))
    to_handler = ops["udp_rx_64"]["spans"]["to_handler"]["instructions"]
    goal("64-byte datagram, EMAC RAM to the bridge's handler", "≤ 550 instructions (lwIP 1,033)",
         fmt(to_handler), to_handler <= 550)
    goal("answer a 56-byte ping with all its data", "≤ 1,000 instructions (lwIP 1,518)",
         fmt(ops["ping_56"]["instructions"]), ops["ping_56"]["instructions"] <= 1000)

    steps = []
    for name in ("udp_rx_64", "udp_rx_1024"):
        functions = ops[name]["spans"]["to_handler"]["functions"]
        frame_bytes = ops[name]["frame_bytes"]
        grouped = []
        for label, members, remedy in STEPS:
            n = sum(v for k, v in functions.items() if k in members)
            grouped.append((n, label, remedy, sorted((k for k in functions if k in members),
                                                     key=lambda k: -functions[k])))
        for n, label, remedy, members in sorted(grouped, key=lambda g: -g[0])[:3]:
            steps.append({"datagram": name, "step": label, "instructions": n, "per_frame_byte": n / frame_bytes,
                          "functions": members, "remedy": remedy})

    return {"footprint": fp, "emu": emu, "native": native, "host": host, "ceilings": ceilings,
            "goals": goals, "expensive_steps": steps, "lwip": LWIP, "lto": image_lto(args.map)}


def image_lto(map_path):
    """Whether the image was link-time optimised, from the build tree's cache; None if unknown."""
    cache = os.path.join(os.path.dirname(os.path.abspath(map_path)), "CMakeCache.txt")
    try:
        with open(cache) as f:
            for entry in f:
                if entry.startswith("ZORILAN_LTO:"):
                    return entry.split("=", 1)[1].strip().upper() in ("ON", "TRUE", "1", "YES")
    except OSError:
        pass
    return None


OP_ROWS = [
    ("boot", "boot to the main loop"),
    ("idle_pass", "one idle main-loop pass"),
    ("arp_request", "answer an ARP request"),
    ("ping_56", "answer a 56-byte ping (84-byte IPv4)"),
    ("udp_rx_64", "64-byte datagram to port 20001, to the serial ring"),
    ("udp_rx_1024", "1024-byte datagram to port 20001, to the serial ring"),
    ("serial_flush_128", "send a 128-byte serial flush as a datagram"),
    ("udp_send_parked", "flush to an unknown MAC: ARP request and parking"),
    ("arp_resolved_send", "ARP reply, then the parked datagram sent"),
]


def markdown(r):
    fp, emu, native, ops = r["footprint"], r["emu"], r["native"], r["emu"]["ops"]
    line = emu["line"]
    out = []
    w = out.append
    w("# Benchmark results\n")
    w("Written by `scripts/bench`; do not edit. Instruction counts are exact and deterministic "
      "(emulator: the ARM image, `-Os -marm`%s; native: the host build under callgrind). Times are "
      "board (virtual) time; host time appears only as ratios. How each figure is measured: "
      "[docs/benchmarks.md](../docs/benchmarks.md).\n"
      % {True: ", link-time optimised", False: ", without link-time optimisation"}.get(r.get("lto"), ""))
    w("## Goals\n")
    w("| goal | target | measured | met |")
    w("|---|---|---|---|")
    for g in r["goals"]:
        note = " (%s)" % g["note"] if g["note"] else ""
        w("| %s | %s | %s%s | %s |" % (g["goal"], g["target"], g["value"], note, "met" if g["met"] else "**not met**"))
    w("")
    w("![throughput and loss against burst size](throughput.png)\n")

    w("## Footprint (from the linker map)\n")
    w("| module | flash | static RAM |")
    w("|---|---:|---:|")
    for m in fp["module_order"]:
        e = fp["modules"][m]
        w("| %s | %s | %s |" % (m, fmt(e["flash"]), fmt(e["ram"])))
    w("| **total** | **%s** | **%s** (+ %s stacks) |" % (fmt(fp["flash"]), fmt(fp["static_ram"]), fmt(fp["stacks"])))
    w("\nThe controller's descriptors and buffers (%s bytes) live in the separate 16 KB Ethernet RAM.\n"
      % fmt(fp["ethernet_ram"]))

    w("## Instructions per operation\n")
    w("Counted from the moment the frame is in the controller's receive ring (put there at the start of a "
      "main-loop pass) until the main loop is idle again, less one idle pass per pass taken. Interrupt "
      "handlers are counted apart; so is the wait for serial output space, whose iteration count under "
      "a simulator says nothing about the firmware. Serial flushes are the `SendBuffer` call.\n")
    w("| operation | ARM (emulator) | lwIP (given) | native x86-64 (callgrind) |")
    w("|---|---:|---:|---:|")
    for key, label in OP_ROWS:
        e = ops.get(key, {})
        n = native.get(key, {})
        lwip = LWIP.get(key) if key == "ping_56" else None
        w("| %s | %s | %s | %s |" % (label, fmt(e.get("instructions")), fmt(lwip), fmt(n.get("instructions"))))
    for key in ("udp_rx_64", "udp_rx_1024"):
        s = ops[key]["spans"]
        w("| %s: EMAC RAM to the call of the bridge's handler | %s | %s | |" % (
            key, fmt(s["to_handler"]["instructions"]), fmt(LWIP.get(key))))
        w("| %s: the handler (printing into the ring) | %s | | |" % (key, fmt(s["handler"]["instructions"])))
    b = ops["boot"]
    fns = b["functions"]
    phy = fns.get("ReadFromPHY", 0) + fns.get("InitPHYLayerInstance", 0) + fns.get("WriteToPHY", 0)
    # Under link-time optimisation the polling loop is part of main; its PHY reads stay functions.
    phy_what = "poll the PHY while it auto-negotiates" if "InitPHYLayerInstance" in fns else \
        "read and write the PHY while it auto-negotiates (the polling loop around them is inlined into `main`)"
    w(("\nBoot: %s instructions over %.2f s of board time; %s of them " + phy_what + " "
       "and %s are the start-up's counted delays (`Reset_Handler`); %s are interrupt handlers. "
       "The 1024-byte datagram also spent %s instructions in the wait for ring space.\n") % (
          fmt(b["instructions"]), b["board_cycles"] / emu["cpu_hz"], fmt(phy), fmt(fns.get("Reset_Handler", 0)),
          fmt(b["irq"]), fmt(ops["udp_rx_1024"]["wait"])))
    irqs = emu.get("interrupts", {})
    if irqs:
        w("Interrupt handlers, instructions per entry: " + ", ".join(
            "%s %.0f" % (k, v["per_entry"]) for k, v in irqs.items() if isinstance(v, dict)) + ".\n")

    w("### Per function (ARM)\n")
    for key, label in (("udp_rx_64", "64-byte datagram, EMAC RAM to the handler"),
                       ("ping_56", "56-byte ping, whole operation")):
        f = ops[key]["spans"]["to_handler"]["functions"] if key == "udp_rx_64" else ops[key]["functions"]
        w("%s: " % label + ", ".join("%s %s" % (k, fmt(v)) for k, v in top(f, 12)) + ".\n")
    w("### The three most expensive steps per received datagram\n")
    w("From the controller's RAM to the call of the bridge's handler:\n")
    w("| datagram | step | instructions | per frame byte | functions | what would make it cheaper |")
    w("|---|---|---:|---:|---|---|")
    for s in r["expensive_steps"]:
        w("| %s | %s | %s | %.1f | %s | %s |" % (s["datagram"], s["step"], fmt(s["instructions"]),
                                                 s["per_frame_byte"], ", ".join(s["functions"]), s["remedy"]))
    w("\n" + HANDLER_NOTE + "\n")

    c = r["ceilings"]
    w("## Ceilings at 48 MHz\n")
    w("At the emulator's %d cycles per instruction (an ARM7TDMI from flash through the memory accelerator), "
      "one pass handles at most one frame:\n" % c["cycles_per_instruction"])
    w("| ceiling | per second |")
    w("|---|---:|")
    w("| pings answered | %s |" % fmt(c["pings_per_second"]))
    w("| 64-byte datagrams taken and printed into the ring (serial line not the limit) | %s |"
      % fmt(c["datagrams_per_second"]))
    w("| 64-byte datagrams taken, printing left out | %s |" % fmt(c["datagrams_per_second_without_printing"]))
    w("| idle main-loop passes | %s |" % fmt(c["idle_passes_per_second"]))
    w("")

    limit = line["line_limit_bytes_per_second"]
    w("## Line rate (virtual time, %d baud, limit %.1f bytes/s)\n" % (line.get("baud_rate", 9600), limit))
    w("| direction | datagram | line bytes/s | payload bytes/s | of the limit | intact |")
    w("|---|---:|---:|---:|---:|---|")
    for u in line["udp_to_serial"]:
        w("| UDP → serial | %d B × %d | %.1f | %.1f | %.2f %% | %s |" % (
            u["datagram_bytes"], u["datagrams"], u["line_bytes_per_second"], u["payload_bytes_per_second"],
            100 * u["of_line_limit"], "yes" if u["intact"] else "**no**"))
    s = line["serial_to_udp"]
    w("| serial → UDP | 128 B × %d | | %.1f | %.2f %% | %s |" % (
        s["datagrams"], s["payload_bytes_per_second"], 100 * s["of_line_limit"], "yes" if s["intact"] else "**no**"))
    w("")
    w("Bursts of 64-byte datagrams back to back at 100 Mbit/s; *busy*: 20 ms after a 1024-byte datagram, "
      "while its printing holds the main loop; *idle*: on an idle board.\n")
    w("| burst | lost (busy) | lost (idle) | line use while draining (busy) |")
    w("|---:|---:|---:|---:|")
    by = {}
    for b in line["bursts"]:
        by.setdefault(b["burst"], {})["busy" if b["serial_busy"] else "idle"] = b
    for n in sorted(by):
        bb, bi = by[n].get("busy", {}), by[n].get("idle", {})
        w("| %d | %s | %s | %.2f %% |" % (n, fmt(bb.get("lost")), fmt(bi.get("lost")),
                                          100 * bb.get("of_line_limit", 0)))
    w("")
    sp = line["speed"]
    w("## Simulators\n")
    w("| figure | value |")
    w("|---|---:|")
    w("| emulator with traffic (the line-rate runs), board time per host CPU time, one reading | %.1f× |"
      % sp["running"]["virtual_per_cpu"])
    w("| emulator with traffic, executed instructions against the chip's rate, one reading | %.2f× |"
      % sp["running"]["executed_per_cpu"])
    hs = r["host"].get("speed", {})
    for key, label in (("emu_boot", "emulator, start-up, board time per host CPU time"),
                       ("emu_idle_running", "emulator, idle board, board time per host CPU time"),
                       ("native_boot", "native, start-up, board time per host CPU time"),
                       ("native_idle_running", "native, idle board, board time per host CPU time")):
        if key in hs:
            w("| %s | %s |" % (label, spread_text(hs[key], unit="×")))
    for kind in ("native", "emu"):
        x = r["host"].get("idle_load", {}).get(kind, {})
        if "max" in x:
            w("| %s simulator idle in realtime mode | %s of a core |" % (kind, idle_figure(x)))
    w("")
    return "\n".join(out) + "\n"


def plot(r, path):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    line = r["emu"]["line"]
    limit = line["line_limit_bytes_per_second"]
    series = {True: [], False: []}
    for b in line["bursts"]:
        series[b["serial_busy"]].append(b)
    fig, (ax1, ax2) = plt.subplots(1, 2, figsize=(11, 4.2))
    for busy, style, label in ((True, "o-", "serial line busy"), (False, "s--", "idle board")):
        rows = sorted(series[busy], key=lambda b: b["burst"])
        if not rows:
            continue
        x = [b["burst"] for b in rows]
        ax1.plot(x, [100.0 * b["lost"] / b["burst"] for b in rows], style, label=label)
        ax2.plot(x, [b["line_bytes_per_second"] for b in rows], style, label=label)
    ax1.set_xlabel("datagrams in the burst (64 bytes, back to back)")
    ax1.set_ylabel("lost at the controller (%)")
    ax1.set_title("Loss against burst size")
    ax1.grid(True, alpha=0.3)
    ax1.legend()
    ax2.axhline(limit, color="grey", linewidth=1, label="line limit %.1f B/s" % limit)
    ax2.axhline(0.99 * limit, color="red", linewidth=1, linestyle=":", label="goal: 99 %")
    ax2.set_xlabel("datagrams in the burst")
    ax2.set_ylabel("serial line bytes per second")
    ax2.set_title("Serial throughput while the burst drains")
    ax2.set_ylim(0.95 * limit, 1.01 * limit)
    ax2.grid(True, alpha=0.3)
    ax2.legend(loc="lower right")
    fig.tight_layout()
    fig.savefig(path, dpi=100)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--map", required=True)
    parser.add_argument("--sources", required=True, help="the firmware/ folder")
    parser.add_argument("--emu", required=True, help="JSON from zorilan-bench-emu")
    parser.add_argument("--callgrind", help="directory of the native benchmark's callgrind dumps")
    parser.add_argument("--host", help="JSON from host_speed.py")
    parser.add_argument("--out", default=HERE, help="where results.json, results.md and throughput.png go")
    args = parser.parse_args()
    r = build(args)
    with open(os.path.join(args.out, "results.json"), "w") as f:
        json.dump(r, f, indent=1, sort_keys=False)
        f.write("\n")
    with open(os.path.join(args.out, "results.md"), "w") as f:
        f.write(markdown(r))
    plot(r, os.path.join(args.out, "throughput.png"))
    for g in r["goals"]:
        print("%-9s %s: %s (target %s)" % ("met" if g["met"] else "NOT MET", g["goal"], g["value"], g["target"]))


if __name__ == "__main__":
    main()
