"""bench/results.md's sections on the bridge under load, all in board time
under the emulator's cycle model: both directions at once, bursts, the
flood and the longest main-loop pass."""
from report_build import largest_lossless
from report_figures import fmt

# The burst sizes the table shows; the JSON has every size from 1 to 128.
BURST_ROWS = (1, 2, 4, 8, 16, 32, 48, 56, 60, 62, 63, 64, 65, 72, 80, 96, 112, 128)


def md_full_duplex(r, w):
    runs = r["emu"].get("full_duplex", [])
    if not runs:
        return
    w("## Full duplex (20 s of board time, cycle model)\n")
    w("Datagrams to port 20001 at the line's rate (one line's characters, CR LF included, per datagram time) and "
      "20 %% above it, while characters arrive back to back at the line's rate (%s of them: whole flushes of 128). "
      "*Beyond the line*: datagrams not printed that the line could have carried (those it prints in the 20 s, "
      "those the output ring then holds, and the one leaving the transmitter). Line use: UDP → serial, the "
      "characters that left in the 20 s over what the line takes in them; serial → UDP, the characters received "
      "over the time from the first one's start to the last datagram.\n" % fmt(runs[0]["typed"]))
    w("| datagram | rate | datagrams | printed | not printed | beyond the line | typed characters lost | "
      "line use UDP → serial | line use serial → UDP |")
    w("|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    for x in runs:
        whole = "" if x["printed_whole_in_order"] else " (**not whole**)"
        serial = fmt(x["serial_lost"]) + ("" if x["serial_intact"] else " (**changed**)")
        w("| %s B | %.1f× | %s | %s%s | %s | %s | %s | %.2f %% | %.2f %% |" % (
            fmt(x["datagram_bytes"]), x["of_line_rate"], fmt(x["datagrams"]), fmt(x["printed"]), whole,
            fmt(x["not_printed"]), fmt(x["lost_beyond_line"]), serial, 100 * x["udp_to_serial_line_use"],
            100 * x["serial_to_udp_line_use"]))
    w("")


def md_bursts(r, w):
    bursts = r["emu"].get("bursts", [])
    if not bursts:
        return
    by = {}
    for b in bursts:
        by.setdefault(b["burst"], {})["busy" if b["serial_busy"] else "idle"] = b
    busy = [b for b in bursts if b["serial_busy"]]
    idle = [b for b in bursts if not b["serial_busy"]]
    w("## Bursts (cycle model)\n")
    w("64-byte datagrams back to back at 100 Mbit/s (10.4 us each), every burst size from 1 to %d; *busy*: "
      "20 ms after a 1472-byte datagram, while its line prints; *idle*: on an idle board. Lost datagrams are "
      "those never printed; *at the controller*: frames the full receive ring refused (none was cut short or "
      "dropped by the output ring unless the last columns say so). The largest lossless burst: %d busy, "
      "%d idle.\n" % (max(by), largest_lossless(busy), largest_lossless(idle)))
    w("| burst | lost (busy) | lost (idle) | at the controller (busy) | cut short / lines dropped (busy) | "
      "line use while draining (busy) |")
    w("|---:|---:|---:|---:|---:|---:|")
    for n in BURST_ROWS:
        if n not in by:
            continue
        bb, bi = by[n].get("busy", {}), by[n].get("idle", {})
        w("| %d | %s | %s | %s | %s / %s | %.2f %% |" % (
            n, fmt(bb.get("lost")), fmt(bi.get("lost")), fmt(bb.get("dropped_at_controller")),
            fmt(bb.get("cut_short")), fmt(bb.get("lines_dropped")), 100 * bb.get("of_line_limit", 0)))
    w("")


def md_flood(r, w):
    flood = r["emu"].get("flood", [])
    passes = r["emu"].get("longest_pass", [])
    if flood:
        w("## Flood (cycle model)\n")
        w("For %.0f s minimum-size frames (60 bytes, 84 on the wire) to a UDP port nobody serves follow each other "
          "at 100 Mbit/s, while the client pings every 10 ms and sends 10 datagrams of 64 bytes a second to port "
          "20001; then one datagram right behind the flood. The model's wire carries 148,148 such frames a second "
          "(each frame and each gap rounded up to whole CPU cycles; 148,809 exactly), less the slots of the "
          "client's frames. The Ethernet RAM's wait states are the model's assumption (1); the flood runs at 0, 1 "
          "and 2.\n" % flood[0]["seconds"])
        w("| Ethernet RAM wait states | flood frames a second | pings answered | datagrams printed | first after "
          "the flood | refused by the full ring | dropped in place |")
        w("|---:|---:|---:|---:|---|---:|---:|")
        for x in flood:
            w("| %d | %s | %s of %s | %s of %s | %s | %s | %s |" % (
                x["eth_ram_waits"], fmt(x["flood_frames_per_second"]), fmt(x["pings_answered"]), fmt(x["pings"]),
                fmt(x["datagrams_printed"]), fmt(x["datagrams"]),
                "printed" if x["first_after_flood_printed"] else "**lost**", fmt(x["dropped_at_controller"]),
                fmt(x["dropped_in_place"])))
        w("")
    if passes:
        w("## Longest main-loop pass (cycle model)\n")
        w("From one poll of the receive ring to the next, every pass run (no time jumps), over %.0f s of full load: "
          "1472-byte datagrams 20 %% above the line's rate, characters arriving back to back at the line's rate, "
          "a burst of 64 back-to-back 64-byte datagrams while a long line prints; once alone and once with the "
          "flood above and its pings and datagrams. Datagrams beyond what the output ring holds are dropped "
          "whole and counted (*lines dropped*).\n" % passes[0]["seconds"])
        w("| load | longest pass | cycles | instructions (most in a pass) | passes | typed characters lost | "
          "datagrams printed | lines dropped | pings answered |")
        w("|---|---:|---:|---:|---:|---:|---:|---:|---:|")
        for x in passes:
            w("| %s | %.3f ms | %s | %s | %s | %s of %s | %s of %s | %s | %s |" % (
                "with the flood" if x["flood"] else "without the flood", x["longest_ms"], fmt(x["longest_cycles"]),
                fmt(x["most_instructions"]), fmt(x["passes"]), fmt(x["serial_lost"]), fmt(x["typed"]),
                fmt(x["printed"]), fmt(x["datagrams"]), fmt(x.get("lines_dropped")),
                "%s of %s" % (fmt(x["pings_answered"]), fmt(x["pings"])) if x["pings"] else "–"))
        w("")
