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
    """Throughput both ways and loss for the bursts that fit the rings."""
    limit = line["line_limit_bytes_per_second"]
    u2s = line["udp_to_serial"]
    s2u = line["serial_to_udp"]
    busy = [b for b in line["bursts"] if b["serial_busy"]]
    fits = busy[0]["receive_descriptors"] - 1 if busy else 0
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


def host_goals(goal, host, speed):
    """The simulators' idle load and speed; met only when every run meets them."""
    for kind in ("native", "emu"):
        r = host.get("idle_load", {}).get(kind, {})
        goal("idle simulator (%s), realtime" % kind, "< 2 % of one core",
             idle_figure(r) if "max" in r else r.get("error", "not measured"),
             "max" in r and r["max"] + r["resolution"] < 0.02)
    hs = host.get("speed", {})
    for prefix, timing in (("emu", "flat timing"), ("emu_cycles", "cycle timing")):
        if prefix + "_boot" not in hs:
            continue
        note = "with traffic: %.1f×; busy code runs at %.1f× the chip's instruction rate" % (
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
    goal("flash, whole image, ARM mode", "≤ 13 KB (13,312 bytes)", "%s bytes" % fmt(fp["flash"]),
         fp["flash"] <= 13 * KB)
    goal("static RAM (data + bss), stacks extra", "≤ 14.5 KB (14,848 bytes)",
         "%s bytes + %s stacks" % (fmt(fp["static_ram"]), fmt(fp["stacks"])), fp["static_ram"] <= 14848)
    line_goals(goal, line)
    host_goals(goal, host, line["speed"])
    fuzz_goals(goal, fuzz)
    to_handler = ops["udp_rx_64"]["spans"]["to_handler"]["instructions"]
    goal("64-byte datagram, EMAC RAM to the bridge's handler", "≤ 400 instructions (lwIP 1,033)",
         fmt(to_handler), to_handler <= 400)
    # The cost over a datagram's bytes as a line through the 64- and the
    # 1024-byte datagram: its value at 0 bytes is the fixed part.
    per_byte = (ops["udp_rx_1024"]["spans"]["to_handler"]["instructions"] - to_handler) / (1024 - 64)
    fixed = to_handler - 64 * per_byte
    goal("a datagram's fixed part, EMAC RAM to the handler", "≤ 350 instructions",
         "%s + %.2f a byte" % (fmt(round(fixed)), per_byte), fixed <= 350)
    goal("answer a 56-byte ping with all its data", "≤ 800 instructions (lwIP 1,518)",
         fmt(ops["ping_56"]["instructions"]), ops["ping_56"]["instructions"] <= 800)
    if "ping_1472" in ops:
        goal("answer a 1472-byte ping with all its data", "≤ 2,250 instructions (lwIP 7,780)",
             fmt(ops["ping_1472"]["instructions"]), ops["ping_1472"]["instructions"] <= 2250)
    goal("send the 128 characters of a full serial buffer", "≤ 750 instructions",
         fmt(ops["serial_flush_128"]["instructions"]), ops["serial_flush_128"]["instructions"] <= 750)
    return goals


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
