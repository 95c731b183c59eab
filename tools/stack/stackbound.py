#!/usr/bin/env python3
"""Worst-case stack depth of every processor mode of the firmware image,
from the compiler's own frame figures.

The link-time compilation of the image writes each function's frame and
the call graph into build/arm/stack/ (-fstack-usage -fcallgraph-info=su,
see firmware/image/CMakeLists.txt). This tool adds what the compiler does
not see: the assembly routines' frames and transfers (assembly.toml,
checked against the .S sources) and what each procedure pointer can hold
(procpointers.toml, checked against the firmware's sources), holds the
graph against the image's machine code, and computes for each mode the
deepest chain of frames from its entry:
  User        _start and main, on the user stack;
  IRQ         the IRQ entry, then the deepest installed handler (handlers
              do not nest: they share one VIC priority and none unmasks
              interrupts, which is checked in their machine code);
  Supervisor, Abort, Undefined, FIQ: their exception handlers;
and the start-up's calls before the stacks exist, on the region at
Stack_Top they really use. Each bound is set against the stack of its mode
(LPC2300.S); a stack holding over 75 % of its size by the bound fails the
check.

It fails on an indirect call it cannot resolve, a list entry that no longer
matches the code, recursion, a dynamic frame, or a call in the machine code
the graph does not have; each message names the list entry to change.

  stackbound.py --build build/arm            bounds and deepest paths; exit 1 on a problem
  stackbound.py --build build/arm --report   the size report's line (problems printed, exit 0)
  stackbound.py --build build/arm --json     everything, for the tests
"""
import argparse
import json
import os
import sys
import tomllib

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import asmframes  # noqa: E402
import procpointers  # noqa: E402
from callgraph import CallGraph  # noqa: E402
from imagefacts import ImageFacts  # noqa: E402

ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
POINTERS = os.path.join(HERE, "procpointers.toml")
ASSEMBLY = os.path.join(HERE, "assembly.toml")
LIMIT = 0.75  # of each stack
MODE_ORDER = ("User", "IRQ", "Supervisor", "Abort", "Undefined", "FIQ")


def load(path):
    with open(path, "rb") as f:
        return tomllib.load(f)


class Bounds:
    """Deepest chain of frames from any function or routine, memoised;
    recursion and what cannot be resolved land in `errors`."""

    def __init__(self, graph, routines, targets, extra_calls, list_names):
        self.graph, self.routines, self.targets = graph, routines, targets
        self.extra_calls = extra_calls
        self.list_names = list_names
        self.errors = []
        self.memo = {}
        self.active = []
        self.sources = {}

    def node(self, name):
        """A callee's key: ("asm", routine) or ("c", symbol); None if unknown."""
        if name in self.routines:
            return ("asm", name)
        if name in self.graph.functions and self.graph.functions[name].frame is not None:
            return ("c", name)
        function = self.graph.by_short_name(name)
        return ("c", function.symbol) if function is not None and not isinstance(function, str) else None

    def label(self, key):
        return key[1] if key[0] == "asm" else self.graph.functions[key[1]].name

    def depth(self, key):
        """(bytes, [(name, bytes pushed by it on the way)]) of the deepest chain."""
        if key in self.memo:
            return self.memo[key]
        if key in self.active:
            cycle = self.active[self.active.index(key):] + [key]
            self.errors.append("recursion: %s" % " > ".join(self.label(k) for k in cycle))
            return 0, []
        self.active.append(key)
        own, options = self.options(key)
        best = (own, [(self.label(key), own)])
        for at, callee in options:
            deeper, path = self.depth(callee)
            if at + deeper > best[0]:
                best = (at + deeper, [(self.label(key), at)] + path)
        self.active.pop()
        self.memo[key] = best
        return best

    def options(self, key):
        """(own frame, [(bytes pushed at the transfer, callee key)])."""
        options = []
        if key[0] == "asm":
            routine = self.routines[key[1]]
            for name, at in routine.calls:
                options.extend((at, k) for k in self.resolve(name, routine.name))
            for via, at in routine.indirect:
                options.extend((at, ("c", f.symbol)) for f in self.field_targets(via, routine.name))
            return routine.frame, options
        function = self.graph.functions[key[1]]
        for callee in sorted(function.calls | self.extra_calls.get(key[1], set())):
            options.extend((function.frame, k) for k in self.resolve(callee, function.name))
        for path, line, column in function.indirect:
            field = procpointers.called_field(path, line, column, self.sources)
            place = "%s:%d:%d" % (os.path.relpath(path, ROOT), line, column)
            if field is None:
                self.errors.append("%s calls through something other than a named field or variable at %s: "
                                   "name what it calls through, so that the list can cover it" % (
                                       function.name, place))
            elif field not in self.targets:
                self.errors.append("%s: no entry for `%s`, called through at %s (from %s): add [%s] with the "
                                   "procedures installed in it" % (self.list_names[0], field, place,
                                                                   function.name, field))
            else:
                options.extend((function.frame, ("c", f.symbol)) for f in self.targets[field])
        return function.frame, options

    def resolve(self, name, caller):
        key = self.node(name)
        if key is None:
            self.errors.append("%s calls `%s`, which has no frame: neither compiled into the image's call graph "
                               "nor in %s" % (caller, name, self.list_names[1]))
            return []
        return [key]

    def field_targets(self, via, caller):
        if via not in self.targets:
            self.errors.append("%s: no entry [%s], which %s's indirect transfer names" % (
                self.list_names[0], via, caller))
            return []
        return self.targets[via]


def analyse(build, root=ROOT, pointers_path=POINTERS, assembly_path=ASSEMBLY, pointers=None, assembly=None):
    """Everything the tool finds, as a dict (see --json); `pointers` and
    `assembly` stand in for the lists' contents (the tests change them)."""
    names = (os.path.relpath(pointers_path, root), os.path.relpath(assembly_path, root))
    pointers = load(pointers_path) if pointers is None else pointers
    assembly = load(assembly_path) if assembly is None else assembly
    image = ImageFacts(os.path.join(build, "zorilan.elf"))
    graph = CallGraph(os.path.join(build, "stack"))
    asm_files = asmframes.read_asm(root)
    routines, errors = asmframes.check_routines(assembly.get("routine", {}), asm_files, image, names[1])
    extra = graph.check_against_image(image, set(routines)) if not graph.errors else {}
    errors += graph.errors
    targets, problems = procpointers.check(pointers, procpointers.read_sources(root), graph, image, names[0])
    errors += problems
    regions, problems = asmframes.stack_layout(assembly["stacks"], asm_files, routines, image, names[1])
    errors += problems
    errors += asmframes.check_entries(assembly["mode"], assembly["startup"], asm_files, routines, names[1])
    bounds = Bounds(graph, routines, targets, extra, names)
    result = {"modes": {}, "regions": {}, "stack_top": image.symbols.get("Stack_Top")}
    for mode in MODE_ORDER:
        config = assembly["mode"][mode]
        entries = [("asm", e["routine"]) for e in config["entries"] if e["routine"] in routines]
        best = max((bounds.depth(key) for key in entries), default=(0, []))
        result["modes"][mode] = {"cpu": config["cpu"], "bound": best[0], "path": best[1]}
        if mode == "IRQ":
            errors += nesting(bounds, image, entries)
    result["startup"] = startup_use(assembly["startup"], routines, bounds, regions, names[1], errors)
    for cpu, region in regions.items():
        users = [m["bound"] for m in result["modes"].values() if m["cpu"] == cpu]
        if cpu == assembly["startup"]["region"]:
            users.append(result["startup"]["bound"])
        result["regions"][cpu] = {"size": region.size, "top_offset": region.top_offset, "macro": region.macro,
                                  "bound": max(users, default=0)}
    for name, mode in result["modes"].items():
        mode["stack"] = regions[mode["cpu"]].size if mode["cpu"] in regions else 0
        if mode["cpu"] not in regions:
            errors.append("%s [mode.%s]: no stack is set up for the processor mode %s" % (names[1], name, mode["cpu"]))
    result["errors"] = sorted(set(errors + bounds.errors), key=(errors + bounds.errors).index)
    return result


def nesting(bounds, image, entries):
    """Handlers must not unmask interrupts: no CPSR write in what IRQ reaches."""
    errors, seen, todo = [], set(), list(entries)
    while todo:
        key = todo.pop()
        if key in seen:
            continue
        seen.add(key)
        todo.extend(callee for _at, callee in bounds.options(key)[1])
        code = image.code.get(key[1], [])
        if any(ins.mnemonic.startswith("msr") and "cpsr" in ins.operands.lower() for ins in code):
            errors.append("%s runs in IRQ mode and writes the CPSR: a handler that unmasks interrupts lets them "
                          "nest, which the IRQ bound does not cover" % bounds.label(key))
    return errors


def startup_use(config, routines, bounds, regions, list_name, errors):
    """The start-up's calls before the stacks are set up, and the region at
    Stack_Top they use, which must be the one the list names."""
    routine = routines.get(config["routine"])
    use = 0
    if routine is not None:
        for t in routine.transfers:
            if t.stack == config["stack"] and t.kind in ("call", "tail"):
                key = bounds.node(t.to)
                if key is not None:
                    use = max(use, t.depth + bounds.depth(key)[0])
    region = regions.get(config["region"])
    at_top = [r for r in regions.values() if r.top_offset == 0 and r.size > 0]
    if region is None or region.top_offset != 0 or region.size == 0:
        errors.append("%s [startup]: the start-up's calls run down from Stack_Top, which is the top of the %s "
                      "stack, not of %s" % (list_name, at_top[0].cpu if at_top else "no", config["region"]))
    elif use > region.size:
        errors.append("%s [startup]: the start-up's calls use %d bytes below Stack_Top, beyond the %s stack's %d"
                      % (list_name, use, config["region"], region.size))
    return {"bound": use, "region": config["region"]}


def report_line(result):
    if result["errors"]:
        return "stack bounds: not proved, %d problem(s):\n  %s" % (len(result["errors"]),
                                                                   "\n  ".join(result["errors"]))
    parts, over = [], []
    for mode in MODE_ORDER:
        m = result["modes"][mode]
        parts.append("%s %d of %d" % (mode, m["bound"], m["stack"]))
        region = result["regions"][m["cpu"]]
        if region["bound"] > LIMIT * region["size"]:
            over.append(mode + (" (exceeds its stack: give the mode a stack of its own)"
                                if region["bound"] > region["size"] else ""))
    line = "stack bounds: %s bytes; start-up %d before the stacks, at the top of the %s stack" % (
        ", ".join(parts), result["startup"]["bound"], result["startup"]["region"])
    return line + ("; over %d %% of the stack: %s" % (LIMIT * 100, ", ".join(over)) if over else "")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "arm"), help="the ARM build tree")
    parser.add_argument("--report", action="store_true", help="one line for the size report; never fails")
    parser.add_argument("--json", action="store_true", help="the whole result as JSON")
    args = parser.parse_args()
    result = analyse(args.build)
    if args.json:
        print(json.dumps(result, indent=1))
    elif args.report:
        print(report_line(result))
        return 0
    else:
        print(report_line(result))
        if not result["errors"]:
            for mode in MODE_ORDER:
                path = result["modes"][mode]["path"]
                print("  %-10s %s" % (mode, " > ".join("%s (%d)" % step for step in path)))
    return 1 if result["errors"] else 0


if __name__ == "__main__":
    sys.exit(main())
