#!/usr/bin/env python3
"""Footprint of the firmware image, from the linker's map file.

Prints flash and RAM per module (app, net, frames, drivers, util, startup,
libgcc, ...) and per object file, the totals against the project's budget
and goal figures and, with --check, fails when the image is over budget:
flash at 32 KB or more (the project's budget, well inside the chip's 504 KB
of user flash that the build's size report counts against), or static RAM
plus stacks at 32 KB or more (the chip's SRAM).
"""
import argparse
import os
import re
import subprocess
import sys

FLASH_LIMIT = 32 * 1024            # the project's flash budget (the check fails the test stage)
CHIP_FLASH = 504 * 1024            # the LPC2368's user flash, below the boot loader's top 8 KB
RAM_LIMIT = 32 * 1024              # the chip's SRAM
FLASH_GOAL = 13 * 1024             # the goal figures (reported only)
STATIC_RAM_GOAL = 28 * 1024       # 28 KB, stacks not included (the bench report's goal)
STACKS_GOAL = 1288

# Output sections of the image and where their bytes go.
FLASH_SECTIONS = {".vectors", ".lowtext", ".settings", ".text", ".ARM.exidx", ".glue_7", ".glue_7t",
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


def _identifier(symbol):
    """The source name of a (mangled) symbol: _ZL6StrLenPKh -> StrLen."""
    m = re.match(r"_ZL?(\d+)", symbol)
    if m:
        start = m.end()
        return symbol[start:start + int(m.group(1))]
    return symbol.split(".")[0]


class SymbolModules:
    """Module of a symbol, for input sections of a link-time optimised image
    (all code in one ltrans object): the symbol's source file from the ELF's
    line table, or for data the firmware file that defines the name."""

    def __init__(self, elf_path, firmware_dir):
        self.firmware_dir = os.path.abspath(firmware_dir)
        self.by_symbol = {}
        self.sized = []  # (address, size, symbol) of every symbol with a size
        self.sources = None
        try:
            out = subprocess.run(["arm-none-eabi-nm", "-S", "-l", "--defined-only", elf_path],
                                 capture_output=True, text=True, check=True).stdout
        except (OSError, subprocess.CalledProcessError):
            out = ""
        for line in out.splitlines():
            parts = line.split("\t")
            fields = parts[0].split()
            if len(fields) == 4:
                self.sized.append((int(fields[0], 16), int(fields[1], 16), fields[3]))
            if len(parts) == 2 and len(fields) >= 3:
                module = self._module_of_path(parts[1].rsplit(":", 1)[0])
                if module:
                    self.by_symbol[fields[-1]] = module
        self.sized.sort()

    def split(self, address, size):
        """The bytes of a section that holds several variables or constants
        (one section per module, not per symbol): (module, name, bytes) for
        each symbol within it, and what no symbol covers as (None, None, bytes)."""
        parts = []
        covered = 0
        for start, length, symbol in self.sized:
            if start < address or start + length > address + size:
                continue
            found = self.classify(".x." + symbol)
            parts.append((found[0], found[1], length) if found else ("other", _identifier(symbol), length))
            covered += length
        if size > covered:
            parts.append((None, None, size - covered))
        return parts

    def _module_of_path(self, path):
        rel = os.path.relpath(os.path.abspath(path), self.firmware_dir)
        top = rel.split(os.sep)[0]
        if top in FIRMWARE_GROUPS:
            return "startup" if top == "image" else top
        return None

    def _defining_file(self, name):
        if self.sources is None:
            self.sources = []
            for group in FIRMWARE_GROUPS:
                folder = os.path.join(self.firmware_dir, group)
                if os.path.isdir(folder):
                    for f in sorted(os.listdir(folder)):
                        if f.endswith((".cpp", ".S")):
                            with open(os.path.join(folder, f)) as src:
                                self.sources.append(("startup" if group == "image" else group, f, src.read()))
        definition = re.compile(r"^(?:alignas\(\d+\)\s*)?[^(/\n]*\b%s\b\s*(\[|=|;|\{|\()" % re.escape(name), re.M)
        for module, f, text in self.sources:
            if definition.search(text):
                return module, re.sub(r"\.(cpp|S)$", "", f)
        return None

    def classify(self, section):
        symbol = section.split(".", 2)[2] if section.count(".") >= 2 else ""
        if symbol.startswith("startup."):          # .text.startup.main
            symbol = symbol[len("startup."):]
        if not symbol:
            return None
        module = self.by_symbol.get(symbol)
        name = _identifier(symbol)
        if module:
            return module, name
        found = self._defining_file(name)
        if found:
            return found[0], found[1]
        return None


# Input sections named for what they hold rather than for a symbol.
NAMED_SECTIONS = {".settings": ("app", "boardsettings")}  # the settings record


def classify(obj, groups, section=None, symbols=None):
    if obj is None or obj == "":
        return "padding", "*fill*"
    if section in NAMED_SECTIONS:
        return NAMED_SECTIONS[section]
    if ".ltrans" in obj and symbols is not None and section is not None:
        found = symbols.classify(section)
        if found:
            return found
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
    """Yields (output section, input section, object, size, address) for every input section."""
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
                yield output, pending_name, m.group(3).strip(), int(m.group(2), 16), int(m.group(1), 16)
                continue
        m = OUTPUT_LINE.match(line)
        if m:
            output = m.group(1)
            continue
        if line.startswith(" *fill*"):
            parts = line.split()
            if len(parts) >= 3:
                yield output, "*fill*", "", int(parts[2], 16), int(parts[1], 16)
            continue
        m = SECTION_LINE.match(line)
        if not m or m.group(1).startswith("*(") or m.group(1).startswith("*"):
            continue
        if m.group(2) is None:
            pending = m.group(1)  # address, size and object on the next line
            continue
        if m.group(4):
            yield output, m.group(1), m.group(4).strip(), int(m.group(3), 16), int(m.group(2), 16)


def footprint(map_path, firmware_dir):
    groups = source_groups(firmware_dir)
    elf = os.path.join(os.path.dirname(map_path), "zorilan.elf")
    symbols = SymbolModules(elf, firmware_dir) if os.path.exists(elf) else None
    modules = {}
    objects = {}
    totals = {"code": 0, "data": 0, "bss": 0, "stacks": 0, "ethram": 0}
    for output, section, obj, size, address in parse_map(map_path, groups):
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
        if ".ltrans" in obj and symbols is not None and section.count(".") < 2:
            # A module's variables or constants in one section: by symbol.
            parts = [(m or "other", n or os.path.basename(obj), b) for m, n, b in symbols.split(address, size)]
        else:
            parts = [classify(obj, groups, section, symbols) + (size,)]
        for module, name, part in parts:
            for table, key in ((modules, module), (objects, (module, name))):
                entry = table.setdefault(key, {"code": 0, "data": 0, "bss": 0, "stacks": 0, "ethram": 0})
                entry[kind] += part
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
    shown = [m for m in modules if any(modules[m][k] for k in ("code", "data", "bss", "stacks"))]
    order = [m for m in MODULE_ORDER if m in shown]
    order += sorted(set(shown) - set(MODULE_ORDER))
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
    print("flash       %6d bytes   (project budget %d of the chip's %d bytes of user flash; %s)"
          % (flash, FLASH_LIMIT, CHIP_FLASH, goal(flash, FLASH_GOAL)))
    print("static RAM  %6d bytes   (%s)" % (static_ram, goal(static_ram, STATIC_RAM_GOAL)))
    print("stacks      %6d bytes   (%s)" % (totals["stacks"], goal(totals["stacks"], STACKS_GOAL)))
    print("RAM total   %6d bytes   (budget %d: the chip's SRAM)" % (ram, RAM_LIMIT))
    print("Ethernet RAM %5d bytes   (EMAC descriptors and buffers)" % totals["ethram"])

    if args.check:
        failures = []
        if flash >= FLASH_LIMIT:
            failures.append("flash %d bytes, project budget %d" % (flash, FLASH_LIMIT))
        if ram >= RAM_LIMIT:
            failures.append("static RAM plus stacks %d bytes, the chip's SRAM %d" % (ram, RAM_LIMIT))
        if "libc" in modules:
            libc = sorted(name for (module, name) in objects if module == "libc")
            print("note: C library objects linked: %s" % ", ".join(libc))
        if failures:
            sys.exit("footprint check failed: " + "; ".join(failures))
        print("footprint check passed")


if __name__ == "__main__":
    main()
