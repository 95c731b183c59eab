"""The benchmark figures joined into one record: footprint, the emulator's
and the native build's instruction counts, ceilings at 48 MHz, the goals
with their figures, and the most expensive steps of a received datagram."""
import importlib.util
import json
import os

import callgrind
from report_figures import fmt, idle_figure, spread_text

BENCH = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

KB = 1024
LWIP = {"udp_rx_64": 1033, "ping_56": 1518}  # lwIP, NO_SYS, same compiler, -Os -marm, same emulator core

# The main-loop work that is not the flush itself (native serial operations).
PASS_FUNCTIONS = {"FirmwareMain", "SysTimerPool", "IPLayerPool", "PoolEthInterface", "UART0DataPresent",
                  "UART0GetData", "AttachTimer", "DetachTimer", "RetrySendQueue"}

# The steps of the receive path, as groups of the functions they run in,
# with what would make each cheaper without changing what the firmware does.
STEPS = [
    ("Internet checksums (UDP over the pseudo header, IPv4 header)",
     {"CalculateChecksumWithPseudoHeader", "CalculateChecksum", "CalculateUDPChecksum", "CalculateDataChecksum",
      "CalculateSegmentChecksum", "CalculateIPHeaderChecksum"},
     "Eight words per load multiple in one add-with-carry chain (11 instructions per 32 bytes) after at "
     "most one halfword, then four, two and one word, a halfword and a byte; the pseudo-header's addresses "
     "summed in place; the IPv4 header's check in line in the receive filter; the rest is fixed per call."),
    ("receive filter and header parsing",
     {"JudgeIPFrame", "KeepIPv4Header", "GetEthHeader", "GetByteArrayField", "GetIPHeader", "ReadUCHARField",
      "ReadUSHORTSwapField", "ReadULONGSwapField", "GetUSHORTSwapField", "GetULONGSwapField", "SetIPHeaderOrgin",
      "PutUSHORTSwapField", "CopyForward"},
     "The filter judges the frame in place and parses the kept frame's IPv4 header once; its findings (the "
     "header, the protocol's service) go with the frame to the dispatch."),
    ("copy out of the controller's RAM",
     {"PoolEthInterface", "TakeReceivedFrames", "CopyFromEthernetRAM", "CopyWordRun", "FindLastFragment"},
     "Eight words per load and store multiple (4 instructions per 32 bytes), an eighth of an instruction a "
     "byte, a frame in one run (two where it wraps); the rest is fixed per frame (status reads, index update)."),
    ("queueing, dispatch and checks",
     {"IPLayerPool", "ProcessIPPacked", "ProcessUDPPacked", "AddFrameToQueue", "DispatchFrame", "ExcludeFromQueue",
      "FrameMemoryAllocate", "LocateUDPListen", "ProcessEthFrame"},
     "A fixed cost per frame: the poll's frame goes from the filter's findings straight to its protocol's "
     "service; the indirect calls through the records are part of the design."),
]

def load_footprint(map_path, firmware_dir):
    found = importlib.util.spec_from_file_location("footprint", os.path.join(BENCH, "footprint", "footprint.py"))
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


def ceilings(emu):
    """What one pass per frame allows at 48 MHz: operations per second, at
    the flat 2 cycles per instruction and at the cycle model's cycles."""
    ops = emu["ops"]
    cpi = emu["cycles_per_instruction"]
    out = {"cycles_per_instruction": cpi}
    for suffix, field, per_second in (("", "instructions", emu["cpu_hz"] / cpi), ("_cycles", "cycles", emu["cpu_hz"])):
        if field not in ops["idle_pass"]:
            continue
        idle_pass = ops["idle_pass"][field]
        u = ops["udp_rx_64"]
        out.update({
            "pings_per_second" + suffix: per_second / (ops["ping_56"][field] + idle_pass),
            "datagrams_per_second" + suffix: per_second / (u[field] + idle_pass),
            "datagrams_per_second_without_printing" + suffix:
                per_second / (u[field] - u["spans"]["handler"][field] + idle_pass),
            "idle_passes_per_second" + suffix: per_second / idle_pass,
        })
    return out


def line_goals(goal, line):
    """Throughput each way, one direction at a time."""
    limit = line["line_limit_bytes_per_second"]
    u2s = line["udp_to_serial"]
    s2u = line["serial_to_udp"]
    worst_u2s = min(r["of_line_limit"] for r in u2s)
    goal("UDP → serial throughput", "≥ 99 %% of %.1f B/s" % limit,
         "%.2f %% (line bytes; payload %.1f–%.1f %%)" % (
             100 * worst_u2s, 100 * min(r["payload_bytes_per_second"] for r in u2s) / limit,
             100 * max(r["payload_bytes_per_second"] for r in u2s) / limit),
         worst_u2s >= 0.99 and all(r["intact"] for r in u2s),
         "each datagram also puts CR LF on the line")
    goal("serial → UDP throughput", "≥ 99 %% of %.1f B/s" % limit, "%.2f %%" % (100 * s2u["of_line_limit"]),
         s2u["of_line_limit"] >= 0.99 and s2u["intact"])


def duplex_goals(goal, runs):
    """Both directions at once: nothing typed lost, nothing lost the line could
    carry, the line used to the full each way."""
    if not runs:
        return
    what = "full duplex, 20 s, datagrams of %s bytes" % ", ".join(
        "{:,}".format(s) for s in sorted({r["datagram_bytes"] for r in runs}))
    lost = sum(r["serial_lost"] for r in runs)
    goal("serial characters lost, " + what + " at and 20 % above the line's rate", "0",
         "%s of %s" % (fmt(lost), fmt(sum(r["typed"] for r in runs))),
         lost == 0 and all(r["serial_intact"] for r in runs))
    at_rate = [r for r in runs if r["of_line_rate"] == 1.0]
    beyond = sum(r["lost_beyond_line"] for r in at_rate)
    goal("datagrams lost beyond what the line carries, " + what + " at the line's rate", "0",
         "%s of %s (above it: %s of %s not printed)" % (
             fmt(beyond), fmt(sum(r["datagrams"] for r in at_rate)),
             fmt(sum(r["not_printed"] for r in runs if r["of_line_rate"] != 1.0)),
             fmt(sum(r["datagrams"] for r in runs if r["of_line_rate"] != 1.0))),
         beyond == 0 and all(r["printed_whole_in_order"] for r in runs))
    worst = min(min(r["udp_to_serial_line_use"], r["serial_to_udp_line_use"]) for r in runs)
    goal("line use each way, " + what + " at and 20 % above the line's rate", "≥ 99 %",
         "%.2f %% at the least (UDP → serial %.2f–%.2f %%, serial → UDP %.2f–%.2f %%)" % (
             100 * worst, 100 * min(r["udp_to_serial_line_use"] for r in runs),
             100 * max(r["udp_to_serial_line_use"] for r in runs),
             100 * min(r["serial_to_udp_line_use"] for r in runs),
             100 * max(r["serial_to_udp_line_use"] for r in runs)), worst >= 0.99)


def largest_lossless(bursts):
    """The largest burst size up to which no burst lost a datagram."""
    n = 0
    for b in sorted(bursts, key=lambda b: b["burst"]):
        if b["lost"] or not b["intact"]:
            break
        n = b["burst"]
    return n


def burst_goals(goal, bursts):
    if not bursts:
        return
    kinds = {"busy": [b for b in bursts if b["serial_busy"]], "idle": [b for b in bursts if not b["serial_busy"]]}
    lost = {k: sum(b["lost"] for b in v if b["burst"] <= 64) for k, v in kinds.items()}
    goal("bursts of 1 to 64 back-to-back 64-byte datagrams at 100 Mbit/s, idle and while a 1472-byte datagram "
         "prints", "0 lost",
         "%s lost busy, %s idle; the largest lossless burst %d busy, %d idle (of %d)" % (
             fmt(lost["busy"]), fmt(lost["idle"]), largest_lossless(kinds["busy"]), largest_lossless(kinds["idle"]),
             max(b["burst"] for b in bursts)),
         lost["busy"] == 0 and lost["idle"] == 0 and all(b["intact"] for b in bursts))


def flood_goals(goal, flood, passes):
    """During the flood: pings, the client's datagrams, the first one after;
    the longest pass under full load."""
    if flood:
        def at(field, form):
            return ", ".join("%s at %d" % (form(r), r["eth_ram_waits"]) for r in flood)
        what = "during a wire-rate flood of minimum-size frames to another UDP port"
        goal("pings every 10 ms answered " + what, "≥ 95 %",
             at("pings", lambda r: "%.1f %%" % (100.0 * r["pings_answered"] / r["pings"])) +
             " Ethernet RAM wait states",
             all(r["pings_answered"] >= 0.95 * r["pings"] for r in flood))
        goal("a client's 10 datagrams a second printed " + what, "all, and the first after the flood",
             at("datagrams", lambda r: "%d of %d%s" % (r["datagrams_printed"], r["datagrams"],
                                                       "" if r["first_after_flood_printed"] else ", not the first after")) +
             " wait states",
             all(r["datagrams_printed"] == r["datagrams"] and r["first_after_flood_printed"] and
                 r["printed_whole_in_order"] for r in flood))
    if passes:
        longest = max(p["longest_ms"] for p in passes)
        goal("longest main-loop pass under full load (1472-byte datagrams 20 % above the line's rate, serial input "
             "at it, a 64-datagram burst; with and without the flood)", "≤ 1 ms",
             ", ".join("%.3f ms %s" % (p["longest_ms"], "with the flood" if p["flood"] else "without")
                       for p in passes), longest <= 1.0)


def host_goals(goal, host, speed):
    """The simulators' idle load and speed; met only when every run meets them."""
    for kind in ("native", "emu"):
        r = host.get("idle_load", {}).get(kind, {})
        goal("idle simulator (%s), realtime" % kind, "< 2 % of one core",
             idle_figure(r) if "max" in r else r.get("error", "not measured"),
             "max" in r and r["max"] + r["resolution"] < 0.02)
    hs = host.get("speed", {})
    for prefix, timing in (("emu", "the cycle model"), ("emu_flat", "flat timing")):
        if prefix + "_boot" not in hs:
            continue
        note = "with traffic: %.1f×; busy code runs at %.1f× the chip's 48 MHz" % (
            speed["running"]["virtual_per_cpu"], speed["running"]["executed_per_cpu"]) if prefix == "emu" else ""
        goal("emulator speed against the board, %s" % timing, "≥ 10× in virtual time",
             "%s idle running, %s through start-up" % (spread_text(hs[prefix + "_idle_running"], unit="×"),
                                                       spread_text(hs[prefix + "_boot"], unit="×")),
             hs[prefix + "_idle_running"]["min"] >= 10 and hs[prefix + "_boot"]["min"] >= 10, note)


def fuzz_goals(goal, fuzz):
    """The fuzz harnesses' rates, one worker each; met only when every round meets them."""
    for harness, target in (("frame", 5000), ("sequence", 200)):
        r = fuzz.get("rate", {}).get(harness)
        goal("%s fuzz harness, one worker, ASan + UBSan" % harness, "≥ %s executions a second" % fmt(target),
             "%s (%s–%s over %d runs)" % (fmt(r["median"]), fmt(r["min"]), fmt(r["max"]), r["runs"])
             if r else "not measured", bool(r) and r["min"] >= target)


def all_goals(fp, emu, host, fuzz):
    """Every goal with its target, figure and whether it is met."""
    goals = []

    def goal(what, target, value, met, note=""):
        goals.append({"goal": what, "target": target, "value": value, "met": bool(met), "note": note})

    ops, line = emu["ops"], emu["line"]
    goal("flash, whole image, ARM mode", "≤ 13 KB (13,312 bytes), one budget for the round's changes",
         "%s bytes" % fmt(fp["flash"]), fp["flash"] <= 13 * KB)
    goal("static RAM (data + bss), stacks extra", "≤ 28 KB (28,672 bytes)",
         "%s bytes + %s stacks" % (fmt(fp["static_ram"]), fmt(fp["stacks"])), fp["static_ram"] <= 28 * KB)
    line_goals(goal, line)
    duplex_goals(goal, emu.get("full_duplex", []))
    burst_goals(goal, emu.get("bursts", []))
    flood_goals(goal, emu.get("flood", []), emu.get("longest_pass", []))
    drop = ops["udp_drop_min_x32"]
    goal("a dropped frame (minimum-size, to another UDP port, judged in place, in a batch of 32)",
         "≤ about 250 cycles", "%s cycles (%s instructions; alone %s cycles)" % (
             fmt(drop["per_frame_cycles"]), fmt(drop["per_frame"]), fmt(ops["udp_drop_min"]["cycles"])),
         drop["per_frame_cycles"] <= 250)
    per_byte = printing_per_byte(ops)
    goal("printing a datagram into the output ring", "≤ 6 instructions a byte",
         "%.2f instructions (%.2f cycles) a byte" % per_byte, per_byte[0] <= 6)
    host_goals(goal, host, line["speed"])
    fuzz_goals(goal, fuzz)
    span = ops["udp_rx_64"]["spans"]["to_handler"]
    to_handler = span["instructions"]
    goal("64-byte datagram, EMAC RAM to the bridge's handler", "≤ 400 instructions (lwIP 1,033)",
         "%s (%s cycles)" % (fmt(to_handler), fmt(span.get("cycles"))), to_handler <= 400)
    # The cost over a datagram's bytes as a line through the 64- and the
    # 1024-byte datagram: its value at 0 bytes is the fixed part.
    per_byte = (ops["udp_rx_1024"]["spans"]["to_handler"]["instructions"] - to_handler) / (1024 - 64)
    fixed = to_handler - 64 * per_byte
    goal("a datagram's fixed part, EMAC RAM to the handler", "≤ 350 instructions",
         "%s + %.2f a byte" % (fmt(round(fixed)), per_byte), fixed <= 350)
    ping = ops["ping_56"]
    goal("answer a 56-byte ping with all its data", "≤ 800 instructions (lwIP 1,518)",
         "%s (%s cycles)" % (fmt(ping["instructions"]), fmt(ping.get("cycles"))), ping["instructions"] <= 800)
    if "ping_1472" in ops:
        goal("answer a 1472-byte ping with all its data", "≤ 2,250 instructions (lwIP 7,780)",
             fmt(ops["ping_1472"]["instructions"]), ops["ping_1472"]["instructions"] <= 2250)
    goal("send the 128 characters of a full serial buffer", "≤ 750 instructions",
         fmt(ops["serial_flush_128"]["instructions"]), ops["serial_flush_128"]["instructions"] <= 750)
    return goals


def printing_per_byte(ops):
    """The bridge's handler per printed byte: the 1024-byte datagram's over
    the 64-byte one's, in instructions and cycles."""
    small, big = ops["udp_rx_64"]["spans"]["handler"], ops["udp_rx_1024"]["spans"]["handler"]
    return tuple((big[f] - small[f]) / (1024 - 64) for f in ("instructions", "cycles"))


def expensive_steps(ops):
    """The three most expensive steps of each received datagram, by STEPS."""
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
    return steps


def build(args):
    with open(args.emu) as f:
        emu = json.load(f)
    host = {}
    if args.host and os.path.exists(args.host):
        with open(args.host) as f:
            host = json.load(f)
    fuzz = {}
    if args.fuzz and os.path.exists(args.fuzz):
        with open(args.fuzz) as f:
            fuzz = json.load(f)
    fp = load_footprint(args.map, args.sources)
    return {"footprint": fp, "emu": emu, "native": native_ops(args.callgrind), "host": host,
            "fuzz": fuzz, "ceilings": ceilings(emu), "goals": all_goals(fp, emu, host, fuzz), "expensive_steps": expensive_steps(emu["ops"]),
            "lwip": LWIP, "lto": image_lto(args.map)}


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
