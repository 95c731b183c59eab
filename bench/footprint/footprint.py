#!/usr/bin/env python3
"""Footprint of the firmware image, from the linker's map file.

Prints flash and RAM per module (app, net, frames, drivers, util, startup,
libgcc, ...) and per object file, the totals against the goal figures and,
with --check, fails when the image leaves too little room on the chip:
flash at 32 KB or more, or static RAM plus stacks at 32 KB or more.
"""
import argparse
import os
import re
import sys

FLASH_LIMIT = 32 * 1024            # the check (fails the test stage)
RAM_LIMIT = 32 * 1024
FLASH_GOAL = 10 * 1024             # the goal figures (reported only)
STATIC_RAM_GOAL = 14848            # 14.5 KB, stacks not included
STACKS_GOAL = 1288

# Output sections of the image and where their bytes go.
FLASH_SECTIONS = {".vectors", ".text", ".ARM.exidx", ".glue_7", ".glue_7t",
                  ".vfp11_veneer", ".v4_bx", ".iplt", ".rel.dyn"}
DATA_SECTIONS = {".data", ".igot.plt"}   # in RAM, their image in flash
BSS_SECTIONS = {".bss"}
STACK_SECTIONS = {".stack"}
ETHRAM_SECTIONS = {".ethram"}

FIRMWARE_GROUPS = ("app", "net", "frames", "drivers", "util", "startup", "image")
MODULE_ORDER = ("app", "net", "frames", "drivers", "util", "startup", "libgcc", "libc", "other", "padding")

SECTION_LINE = re.compile(r"^ (\S+)(?:\s+(0x[0-9a-f]+)\s+(0x[0-9a-f]+)(?:\s+(.*))?)?$")
CONTINUATION = re.compile(r"^\s+(0x[0-9a-f]+)\s+(0x[0-9a-f]+)\s+(.*)$")
OUTPUT_LINE = re.compile(r"^(\.\S+|/DISCARD/)(?:\s+(0x[0-9a-f]+)\s+(0x[0-9a-f]+))?")


def source_groups(firmware_dir):
    """Maps a source file name (ipservice.cpp) to its firmware folder."""
    groups = {}
    for group in FIRMWARE_GROUPS:
        folder = os.path.join(firmware_dir, group)
        if os.path.isdir(folder):
            for name in os.listdir(folder):
                groups[name] = "startup" if group == "image" else group
    return groups


def classify(obj, groups):
    if obj is None or obj == "":
        return "padding", "*fill*"
    member = re.search(r"([^/()]+)\.a\(([^)]+)\)$", obj)
    if member:
        library, name = member.groups()
        if library == "libgcc":
            return "libgcc", "libgcc:" + name
        if library.startswith("libzorilan"):
            source = re.sub(r"\.(obj|o)$", "", name)
            return groups.get(source, "other"), source
        return "libc", library + ":" + name
    name = os.path.basename(obj)
    source = re.sub(r"\.(obj|o)$", "", name)
    if source in groups:
        return groups[source], source
    return "other", name


def parse_map(path, groups):
    """Yields (output section, module, object, size) for every input section."""
    with open(path) as f:
        lines = f.read().splitlines()
    try:
        start = lines.index("Linker script and memory map")
    except ValueError:
        sys.exit("%s: not a GNU ld map file" % path)
    output = None
    pending = None
    for line in lines[start + 1:]:
        if line.startswith("OUTPUT("):
            break
        if pending is not None:
            m = CONTINUATION.match(line)
            pending_name = pending
            pending = None
            if m:
                yield output, pending_name, m.group(3).strip(), int(m.group(2), 16)
                continue
        m = OUTPUT_LINE.match(line)
        if m:
            output = m.group(1)
            continue
        if line.startswith(" *fill*"):
            parts = line.split()
            if len(parts) >= 3:
                yield output, "*fill*", "", int(parts[2], 16)
            continue
        m = SECTION_LINE.match(line)
        if not m or m.group(1).startswith("*(") or m.group(1).startswith("*"):
            continue
        if m.group(2) is None:
            pending = m.group(1)  # address, size and object on the next line
            continue
        if m.group(4):
            yield output, m.group(1), m.group(4).strip(), int(m.group(3), 16)


def footprint(map_path, firmware_dir):
    groups = source_groups(firmware_dir)
    modules = {}
    objects = {}
    totals = {"code": 0, "data": 0, "bss": 0, "stacks": 0, "ethram": 0}
    for output, _name, obj, size in parse_map(map_path, groups):
        if size == 0:
            continue
        if output in FLASH_SECTIONS:
            kind = "code"
        elif output in DATA_SECTIONS:
            kind = "data"
        elif output in BSS_SECTIONS:
            kind = "bss"
        elif output in STACK_SECTIONS:
            kind = "stacks"
        elif output in ETHRAM_SECTIONS:
            kind = "ethram"
        else:
            continue
        module, name = classify(obj, groups)
        for table, key in ((modules, module), (objects, (module, name))):
            entry = table.setdefault(key, {"code": 0, "data": 0, "bss": 0, "stacks": 0, "ethram": 0})
            entry[kind] += size
        totals[kind] += size
    return modules, objects, totals


def flash_of(e):
    return e["code"] + e["data"]


def ram_of(e):
    return e["data"] + e["bss"]


def print_table(title, rows, header=True):
    if header:
        print("%-24s %8s %8s %8s %8s %8s %8s" % (title, "code", "data", "bss", "flash", "RAM", "stacks"))
    for name, e in rows:
        print("%-24s %8d %8d %8d %8d %8d %8d"
              % (name, e["code"], e["data"], e["bss"], flash_of(e), ram_of(e), e["stacks"]))


def goal(value, limit):
    if value <= limit:
        return "goal %d: met, %d to spare" % (limit, limit - value)
    return "goal %d: over by %d" % (limit, value - limit)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--map", required=True, help="zorilan.map")
    parser.add_argument("--sources", required=True, help="the firmware/ source folder")
    parser.add_argument("--check", action="store_true", help="fail when the image does not fit with room to spare")
    parser.add_argument("--no-objects", action="store_true", help="leave out the per-object table")
    args = parser.parse_args()

    modules, objects, totals = footprint(args.map, args.sources)
    order = [m for m in MODULE_ORDER if m in modules] + sorted(set(modules) - set(MODULE_ORDER))
    print_table("module", [(m, modules[m]) for m in order])
    print_table("", [("total", totals)], header=False)
    if not args.no_objects:
        print()
        rows = sorted(objects.items(), key=lambda kv: (-flash_of(kv[1]), kv[0]))
        print_table("object", [("%s/%s" % key, e) for key, e in rows])
    print()

    flash = flash_of(totals)
    static_ram = ram_of(totals)
    ram = static_ram + totals["stacks"]
    print("flash       %6d bytes   (limit %d; %s)" % (flash, FLASH_LIMIT, goal(flash, FLASH_GOAL)))
    print("static RAM  %6d bytes   (%s)" % (static_ram, goal(static_ram, STATIC_RAM_GOAL)))
    print("stacks      %6d bytes   (%s)" % (totals["stacks"], goal(totals["stacks"], STACKS_GOAL)))
    print("RAM total   %6d bytes   (limit %d)" % (ram, RAM_LIMIT))
    print("Ethernet RAM %5d bytes   (EMAC descriptors and buffers)" % totals["ethram"])

    if args.check:
        failures = []
        if flash >= FLASH_LIMIT:
            failures.append("flash %d bytes, limit %d" % (flash, FLASH_LIMIT))
        if ram >= RAM_LIMIT:
            failures.append("static RAM plus stacks %d bytes, limit %d" % (ram, RAM_LIMIT))
        if "libc" in modules:
            libc = sorted(name for (module, name) in objects if module == "libc")
            print("note: C library objects linked: %s" % ", ".join(libc))
        if failures:
            sys.exit("footprint check failed: " + "; ".join(failures))
        print("footprint check passed")


if __name__ == "__main__":
    main()
