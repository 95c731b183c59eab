"""bench/results.md from the joined benchmark record, one function per section."""
from report_build import LWIP, printing_per_byte
from report_figures import fmt, idle_figure, spread_text, top
import report_load
import ring_sizes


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
    ("udp_drop_min", "minimum-size datagram to another port, dropped in place"),
]


def md_goals(r, w):
    """The heading and the goals with their figures."""
    w("# Benchmark results\n")
    w("Written by `scripts/bench`; do not edit. Instruction counts are exact and deterministic "
      "(emulator: the ARM image, `-Os -marm`%s; native: the host build under callgrind). Times are "
      "board (virtual) time under the emulator's cycle model, its default; host time appears only as ratios. How each figure is measured: "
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


def md_footprint(r, w):
    """Flash and static RAM per module."""
    fp = r["footprint"]
    w("## Footprint (from the linker map)\n")
    w("| module | flash | static RAM |")
    w("|---|---:|---:|")
    for m in fp["module_order"]:
        e = fp["modules"][m]
        w("| %s | %s | %s |" % (m, fmt(e["flash"]), fmt(e["ram"])))
    w("| **total** | **%s** | **%s** (+ %s stacks) |" % (fmt(fp["flash"]), fmt(fp["static_ram"]), fmt(fp["stacks"])))
    w("\nThe controller's descriptors and buffers (%s bytes) live in the separate 16 KB Ethernet RAM.\n"
      % fmt(fp["ethernet_ram"]))


def md_operations(r, w):
    """Instructions per operation, the handler spans, boot and the interrupt handlers."""
    emu, native, ops = r["emu"], r["native"], r["emu"]["ops"]
    w("## Instructions per operation\n")
    w("Counted from the moment the frame is in the controller's receive ring (put there at the start of a "
      "main-loop pass) until the main loop is idle again, less one idle pass per pass taken. Interrupt "
      "handlers are counted apart. Serial flushes are the `SendBuffer` call.\n")
    w("The cycles are the cycle model's (`--timing cycles`: the ARM7TDMI's cycles per instruction class, "
      "flash through the memory accelerator with MAMTIM = 4, the buses' wait states), from a run of the same "
      "operations under it.\n")
    w("| operation | ARM (emulator) | cycles | lwIP (given) | native x86-64 (callgrind) |")
    w("|---|---:|---:|---:|---:|")
    for key, label in OP_ROWS:
        e = ops.get(key, {})
        n = native.get(key, {})
        lwip = LWIP.get(key) if key == "ping_56" else None
        w("| %s | %s | %s | %s | %s |" % (label, fmt(e.get("instructions")), fmt(e.get("cycles")), fmt(lwip),
                                          fmt(n.get("instructions"))))
    x32 = ops.get("udp_drop_min_x32")
    if x32:
        w("| the same, per frame of %d in the ring at once (released in one batch) | %s | %s | | |" % (
            x32["frames"], fmt(x32["per_frame"]), fmt(x32["per_frame_cycles"])))
    for key in ("udp_rx_64", "udp_rx_1024"):
        s = ops[key]["spans"]
        w("| %s: EMAC RAM to the call of the bridge's handler | %s | %s | %s | |" % (
            key, fmt(s["to_handler"]["instructions"]), fmt(s["to_handler"].get("cycles")), fmt(LWIP.get(key))))
        w("| %s: the handler (printing into the ring) | %s | %s | | |" % (
            key, fmt(s["handler"]["instructions"]), fmt(s["handler"].get("cycles"))))
    b = ops["boot"]
    fns = b["functions"]
    phy = fns.get("ReadFromPHY", 0) + fns.get("InitPHYLayerInstance", 0) + fns.get("WriteToPHY", 0)
    # Under link-time optimisation the polling loop is part of main; its PHY reads stay functions.
    phy_what = "poll the PHY while it auto-negotiates" if "InitPHYLayerInstance" in fns else \
        "read and write the PHY while it auto-negotiates (the polling loop around them is inlined into `main`)"
    w(("\nBoot: %s instructions over %.2f s of board time; %s of them " + phy_what + " "
       "and %s are the start-up's counted delays (`Reset_Handler`); %s are interrupt handlers.\n") % (
          fmt(b["instructions"]), b["board_cycles"] / emu["cpu_hz"], fmt(phy), fmt(fns.get("Reset_Handler", 0)),
          fmt(b["irq"])))
    irqs = emu.get("interrupts", {})
    if irqs:
        w("Interrupt handlers, instructions (cycles) per entry: " + ", ".join(
            "%s %.0f (%.0f)" % (k, v["per_entry"], v.get("per_entry_cycles", 0))
            for k, v in irqs.items() if isinstance(v, dict)) + ".\n")
    waits = emu.get("ethernet_ram_waits", {})
    if "0" in waits and "2" in waits:
        def at(key, field="cycles"):
            op, _, span = key.partition(".")
            base = ops[op]["spans"][span] if span else ops[op]
            return "%s / %s / %s" % (fmt(waits["0"].get(key + "." + field)), fmt(base.get(field)),
                                     fmt(waits["2"].get(key + "." + field)))
        w("The Ethernet RAM's wait states are an assumption; cycles with 0 / 1 (the figures above) / 2 of "
          "them: udp_rx_64 EMAC RAM to the handler %s, udp_rx_1024 EMAC RAM to the handler %s, the 56-byte "
          "ping %s, a dropped minimum-size frame of a batch of 32 %s.\n"
          % (at("udp_rx_64.to_handler"), at("udp_rx_1024.to_handler"), at("ping_56"),
             at("udp_drop_min_x32", "per_frame_cycles")))
    if "instructions_under_cycles" in b:
        w("Under cycle timing the boot takes %s cycles and %s instructions: the PHY is polled for the same "
          "board time, in fewer passes.\n" % (fmt(b["cycles"]), fmt(b["instructions_under_cycles"])))


def md_steps(r, w):
    """Per function splits and the most expensive steps of a received datagram."""
    ops = r["emu"]["ops"]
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
    per_byte = printing_per_byte(ops)
    w("\nThe printing (the bridge's handler) is counted apart: `UART0SendLine` takes a datagram's line into the "
      "output ring whole under one mask of the UART at the VIC, %.2f instructions (%.2f cycles) a byte "
      "(the 1024-byte datagram's handler over the 64-byte one's).\n" % per_byte)


def md_ceilings(r, w):
    """Operations per second at 48 MHz."""
    c = r["ceilings"]
    w("## Ceilings at 48 MHz\n")
    w("One pass handles at most one frame; at the flat timing's %d cycles per instruction and at the cycle "
      "model's cycles of the operation and an idle pass:\n" % c["cycles_per_instruction"])
    w("| ceiling | per second | under the cycle model |")
    w("|---|---:|---:|")
    for key, label in (("pings_per_second", "pings answered"),
                       ("datagrams_per_second",
                        "64-byte datagrams taken and printed into the ring (serial line not the limit)"),
                       ("datagrams_per_second_without_printing", "64-byte datagrams taken, printing left out"),
                       ("idle_passes_per_second", "idle main-loop passes")):
        w("| %s | %s | %s |" % (label, fmt(c[key]), fmt(c.get(key + "_cycles"))))
    w("")


def md_line(r, w):
    """Line rate each way, one direction at a time."""
    line = r["emu"]["line"]
    limit = line["line_limit_bytes_per_second"]
    w("## Line rate, one direction at a time (virtual time, %d baud, limit %.1f bytes/s)\n" % (
        line.get("baud_rate", 9600), limit))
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


def md_simulators(r, w):
    """The simulators' speed and idle load."""
    line = r["emu"]["line"]
    sp = line["speed"]
    w("## Simulators\n")
    w("| figure | value |")
    w("|---|---:|")
    w("| emulator with traffic (the line-rate runs), board time per host CPU time, one reading | %.1f× |"
      % sp["running"]["virtual_per_cpu"])
    w("| emulator with traffic, executed CPU cycles against the chip's 48 MHz, one reading | %.2f× |"
      % sp["running"]["executed_per_cpu"])
    hs = r["host"].get("speed", {})
    for key, label in (("emu_boot", "emulator (cycle model), start-up, board time per host CPU time"),
                       ("emu_idle_running", "emulator (cycle model), idle board, board time per host CPU time"),
                       ("emu_flat_boot", "emulator under flat timing, start-up, board time per host CPU time"),
                       ("emu_flat_idle_running",
                        "emulator under flat timing, idle board, board time per host CPU time"),
                       ("native_boot", "native, start-up, board time per host CPU time"),
                       ("native_idle_running", "native, idle board, board time per host CPU time")):
        if key in hs:
            w("| %s | %s |" % (label, spread_text(hs[key], unit="×")))
    for kind in ("native", "emu"):
        x = r["host"].get("idle_load", {}).get(kind, {})
        if "max" in x:
            w("| %s simulator idle in realtime mode | %s of a core |" % (kind, idle_figure(x)))
    w("")


def markdown(r):
    out = []
    w = out.append
    for section in (md_goals, md_footprint, md_operations, md_steps, md_ceilings, md_line,
                    report_load.md_full_duplex, report_load.md_bursts, ring_sizes.markdown, report_load.md_flood,
                    md_simulators):
        section(r, w)
    return "\n".join(out) + "\n"
