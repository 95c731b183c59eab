#!/usr/bin/env python3
"""Writes the firmware coverage page from llvm-cov's output.

  coverage_report.py SUMMARY.json EXPORT.json SHOW.txt REASONS.txt CORPUS_NOTE OUT.md

SUMMARY.json is `llvm-cov export -summary-only`, EXPORT.json the full export
(for the functions' extents), SHOW.txt `llvm-cov show -show-line-counts` of
firmware/, REASONS.txt the reasons for lines no input reaches, one a line as
`file:function<TAB>reason` (file relative to firmware/). The page has one row
a source file (each module is one source file; the headers' inline functions
are rows of their own), then every stretch of lines no input reaches, by
function, with its reason. A function without a recorded reason is marked so,
which is the cue to find out why or to add an input that reaches it.
"""
import json
import re
import subprocess
import sys

FIRMWARE = "/firmware/"


def rel(path):
    i = path.rfind(FIRMWARE)
    return path[i + len(FIRMWARE):] if i >= 0 else path


def pct(covered, count):
    return "-" if count == 0 else f"{100.0 * covered / count:.1f}%"


def demangle(names):
    if not names:
        return {}
    out = subprocess.run(["c++filt"], input="\n".join(names), capture_output=True, text=True, check=True)
    return dict(zip(names, out.stdout.splitlines()))


def table(summary):
    rows = []
    totals = {"lines": [0, 0], "branches": [0, 0], "functions": [0, 0], "regions": [0, 0]}
    for f in summary["data"][0]["files"]:
        s = f["summary"]
        if s["lines"]["count"] == 0:
            continue
        rows.append((rel(f["filename"]), s))
        for k in totals:
            totals[k][0] += s[k]["covered"]
            totals[k][1] += s[k]["count"]
    rows.sort(key=lambda r: (r[0].endswith(".h"), r[0]))
    out = ["| module | lines | lines covered | branches | branches covered | functions covered | regions covered |",
           "| --- | ---: | ---: | ---: | ---: | ---: | ---: |"]
    for name, s in rows:
        out.append(f"| {name} | {s['lines']['count']} | {pct(s['lines']['covered'], s['lines']['count'])} "
                   f"| {s['branches']['count']} | {pct(s['branches']['covered'], s['branches']['count'])} "
                   f"| {s['functions']['covered']}/{s['functions']['count']} "
                   f"| {pct(s['regions']['covered'], s['regions']['count'])} |")
    t = totals
    out.append(f"| **all** | {t['lines'][1]} | {pct(*t['lines'])} | {t['branches'][1]} | {pct(*t['branches'])} "
               f"| {t['functions'][0]}/{t['functions'][1]} | {pct(*t['regions'])} |")
    return out


def functions(export):
    """file -> list of (first line, last line, name) of the function bodies."""
    raw = []
    for fn in export["data"][0]["functions"]:
        region = fn["regions"][0]  # the body, in the function's own file (file id 0)
        name = fn["name"].split(":")[-1]  # static functions come as "file.cpp:name"
        raw.append((rel(fn["filenames"][0]), region[0], region[2], name))
    names = demangle(sorted({r[3] for r in raw}))
    extents = {}
    for path, first, last, name in raw:
        # "(anonymous namespace)::Name(...)" is Name, as the reasons file has it.
        short = names.get(name, name).replace("(anonymous namespace)::", "").split("(")[0]
        extents.setdefault(path, set()).add((first, last, short))
    return {k: sorted(v) for k, v in extents.items()}


def unreached(show):
    """file -> sorted line numbers whose count is zero."""
    lines = {}
    current = None
    for text in show.splitlines():
        if text.startswith("/") and text.endswith(":"):
            current = rel(text[:-1])
            continue
        m = re.match(r"^\s*(\d+)\|\s*(\d+)\|", text)
        if current and m and m.group(2) == "0":
            lines.setdefault(current, []).append(int(m.group(1)))
    return lines


def stretches(numbers):
    out = []
    for n in numbers:
        if out and n == out[-1][1] + 1:
            out[-1][1] = n
        else:
            out.append([n, n])
    return out


def gaps(show, export, reasons):
    extents = functions(export)
    out = []
    missing = 0
    for path, numbers in sorted(unreached(show).items()):
        by_function = {}
        for first, last in stretches(numbers):
            owner = next((f for f in extents.get(path, []) if f[0] <= first <= f[1]), None)
            name = owner[2] if owner else "(outside a function)"
            by_function.setdefault(name, []).append(f"{first}" if first == last else f"{first}-{last}")
        for name, spans in by_function.items():
            reason = reasons.get(f"{path}:{name}")
            if reason is None:
                missing += 1
                reason = "**no reason recorded**"
            out.append(f"| {path} | {name} | {', '.join(spans)} | {reason} |")
    head = ["| file | function | lines | why no input reaches them |", "| --- | --- | --- | --- |"]
    return head + out, missing


def main():
    summary_path, export_path, show_path, reasons_path, corpus_note, out_path = sys.argv[1:7]
    with open(summary_path) as f:
        summary = json.load(f)
    with open(export_path) as f:
        export = json.load(f)
    with open(show_path) as f:
        show = f.read()
    reasons = {}
    with open(reasons_path) as f:
        for line in f:
            line = line.rstrip("\n")
            if line and not line.startswith("#"):
                key, _, why = line.partition("\t")
                reasons[key.strip()] = why.strip()
    gap_rows, missing = gaps(show, export, reasons)
    page = [
        "# Firmware coverage under the fuzz corpus",
        "",
        "Written by `scripts/coverage` (do not edit by hand; the reasons live in",
        "`tests/fuzz/coverage_reasons.txt`). The firmware modules are built with clang's",
        "source-based coverage (build/cov) and the committed corpus of both receive-path",
        f"harnesses is replayed through them: {corpus_note}.",
        "Branches are llvm-cov's branch counts (each condition's true and false side).",
        "",
    ] + table(summary) + [
        "",
        "## Lines no input reaches",
        "",
    ] + gap_rows + [""]
    with open(out_path, "w") as f:
        f.write("\n".join(page))
    if missing:
        print(f"coverage: {missing} function(s) with unreached lines and no recorded reason", file=sys.stderr)


if __name__ == "__main__":
    main()
