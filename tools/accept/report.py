"""The report a user attaches when something fails: FILE.json with
everything, FILE.md a short page of it."""
import json
import os


def _paths(path):
    base, ext = os.path.splitext(path)
    if ext.lower() not in (".json", ".md"):
        base = path
    return base + ".json", base + ".md"


def write_report(path, doc):
    json_path, md_path = _paths(path)
    with open(json_path, "w") as f:
        json.dump(doc, f, indent=2, sort_keys=False)
        f.write("\n")
    with open(md_path, "w") as f:
        f.write(markdown(doc))
    return json_path, md_path


def _table(rows):
    out = ["| | |", "|---|---|"]
    out += [f"| {k} | {v} |" for k, v in rows]
    return "\n".join(out) + "\n"


def _wrap(hex_text, width=64):
    return "\n".join(hex_text[i:i + width] for i in range(0, len(hex_text), width))


def _load_section(timing):
    """The full-duplex and burst checks' figures as a table."""
    rows = []
    d = timing.get("full_duplex")
    if d:
        rows += [("full duplex", f"{d['seconds']} s: {d['received']} of {d['typed']} typed characters back, "
                                 f"{d['printed']} of {d['datagrams']} datagrams of 64 bytes printed"),
                 ("line rate each way", f"UDP → serial {d.get('udp_to_serial_chars_per_s', '?')}, serial → UDP "
                                        f"{d.get('serial_to_udp_chars_per_s', '?')} of {d['line_chars_per_s']} "
                                        "characters a second (nominal)")]
    for key, what in (("burst_64_idle", "burst of 64, idle board"), ("burst_64_busy", "burst of 64, behind 1472 bytes")):
        b = timing.get(key)
        if b:
            rows.append((what, f"{b['printed']} of {b['datagrams']} printed; sent in {b['sent_in_ms']} ms, "
                               f"printed {b.get('printed_after_s', '?')} s after the first"))
    return ["", "## The bridge under load (measured on the host)", "", _table(rows)] if rows else []


def markdown(doc):
    s, img, host = doc["settings"], doc["image"], doc["host"]
    lines = [f"# Board acceptance: {doc['summary'][0]}", "",
             f"Run {doc['started_utc']} on {host['iface']} ({host['mode']}), serial {host['serial']}.", "",
             "## Build settings and image", "",
             _table([("MAC", s["mac"]), ("IP", s["ip"]), ("mask", s["mask"]), ("gateway", s["gateway"]),
                     ("UDP port", s["port"]), ("baud", s["baud"]),
                     ("flushes", f"at {s.get('flush_size', '?')} characters, after {s.get('flush_delay_ms', '?')} ms, "
                                 f"at delimiter {s.get('flush_on', '?')}"),
                     ("settings record refused", s.get("record_refused") or "no"), ("host IP", s["host_ip"]),
                     ("settings from", ", ".join(f"{k}: {v}" for k, v in s["source"].items())),
                     ("size", img.get("size_report", "?")),
                     ("build settings", ", ".join(f"{k}={v}" for k, v in img.get("build_settings", {}).items())),
                     (".bin bytes", img.get("bin_bytes", "?")), (".bin sha256", img.get("bin_sha256", "?")),
                     ("revision", img.get("revision", "?"))]),
             "## Checks", ""]
    for c in doc["checks"]:
        mark = {"ok": "ok", "FAIL": "**FAIL**", "skip": "skip", "xfail": "xfail (expected)"}[c["status"]]
        lines.append(f"- {mark} `{c['name']}`" + (f": {c['detail']}" if c["detail"] and c["status"] != "ok" else ""))
    lines += _load_section(doc["timing"])
    lines += ["", "## Timing (measured on the host)", "", "```", json.dumps(doc["timing"], indent=1), "```", "",
              "## The board's answers", "", "```", json.dumps(doc["answers"], indent=1), "```", ""]
    frame = doc.get("first_failing_frame")
    if frame:
        lines += ["## First failing frame", "",
                  f"Check `{frame['check']}`, frame {frame['direction']}:", "", "```", _wrap(frame["hex"]), "", frame["decode"],
                  "```", ""]
    return "\n".join(lines)
