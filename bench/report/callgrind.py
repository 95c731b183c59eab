"""Reads callgrind dumps of the native benchmark (one file per dump of the
firmware thread, written with --compress-strings=no --compress-pos=no).

The firmware's own instructions in a dump are the self costs of the
functions defined under firmware/, plus what they spend in the C library's
memory functions; interrupt handlers (they run inside a register access,
as on the chip they run between instructions) and the periodic IP time
service are left out, as in the emulator's counts.
"""
import glob
import os
import re

IRQ_FUNCTIONS = {"T1_IRQHandler", "IPTimerIQRHandler", "UART0IrqHandler", "SysTimeEnevtService"}
BACKGROUND = {"IPTimeService", "DiagARPTable"}
LIBC_MEMORY = re.compile(r"^(__)?mem(cpy|set|move|cmp)")


def plain(name):
    """`UDPStreamService(_UDPSocketDescriptionRec*, ...)` -> `UDPStreamService`."""
    name = re.sub(r"'\d+$", "", name)
    paren = name.find("(")
    return name[:paren] if paren >= 0 else name


class Dump:
    def __init__(self, path):
        self.path = path
        self.trigger = ""
        self.self_cost = {}      # firmware function -> instructions
        self.calls = {}          # callee -> number of calls from firmware functions
        self.libc = 0
        fl = fn = None
        fn_file = {}
        callee = None
        pending_call = False
        with open(path) as f:
            for line in f:
                line = line.rstrip("\n")
                if line.startswith("desc: Trigger: Client Request: "):
                    self.trigger = line[len("desc: Trigger: Client Request: "):]
                    continue
                if line.startswith("fl="):
                    fl = line[3:]
                    continue
                if line.startswith("fn="):
                    fn = plain(line[3:])
                    fn_file[fn] = fl
                    continue
                if line.startswith("cfn="):
                    callee = plain(line[4:])
                    continue
                if line.startswith("calls="):
                    pending_call = True
                    count = int(line.split()[0][6:])
                    if self._firmware(fn, fn_file):
                        self.calls[callee] = self.calls.get(callee, 0) + count
                    continue
                if not line or not (line[0].isdigit() or line[0] in "+-*"):
                    continue
                parts = line.split()
                if len(parts) < 2:
                    continue
                cost = int(parts[1])
                if pending_call:
                    pending_call = False
                    if self._firmware(fn, fn_file) and LIBC_MEMORY.match(callee or ""):
                        self.libc += cost
                    continue
                if self._firmware(fn, fn_file) and fn not in IRQ_FUNCTIONS and fn not in BACKGROUND:
                    self.self_cost[fn] = self.self_cost.get(fn, 0) + cost
        if self.libc:
            self.self_cost["(C library memory functions)"] = self.libc

    @staticmethod
    def _firmware(fn, fn_file):
        path = fn_file.get(fn) or ""
        return "/firmware/" in path

    def total(self):
        return sum(self.self_cost.values())

    def passes(self):
        return self.calls.get("SysTimerPool", 0)


def load(directory):
    """Trigger name -> Dump, for every client-request dump in `directory`."""
    dumps = {}
    for path in sorted(glob.glob(os.path.join(directory, "callgrind.out.*"))):
        d = Dump(path)
        if d.trigger:
            dumps[d.trigger] = d
    return dumps


def operations(dumps):
    """Per operation: firmware instructions beyond the idle passes, the
    passes, and the per-function split (idle passes subtracted)."""
    ops = {}
    boot = dumps.get("boot")
    if boot is not None:
        # The dump comes at the first poll: the first pass's timer scan is in it.
        ops["boot"] = {"instructions": boot.total() - boot.self_cost.get("SysTimerPool", 0),
                       "functions": dict(sorted(boot.self_cost.items(), key=lambda kv: -kv[1]))}
    for name, op in dumps.items():
        idle = dumps.get("idle " + name)
        if idle is None or not idle.passes():
            continue
        per_pass = idle.total() / idle.passes()
        if "idle_pass" not in ops:
            ops["idle_pass"] = {"instructions": per_pass,
                                "functions": {k: v / idle.passes() for k, v in idle.self_cost.items()}}
        n = op.passes()
        functions = {}
        for fn in set(op.self_cost) | set(idle.self_cost):
            v = op.self_cost.get(fn, 0) - n * idle.self_cost.get(fn, 0) / idle.passes()
            if abs(v) >= 0.5:
                functions[fn] = round(v)
        entry = {"instructions": round(op.total() - n * per_pass), "passes": n, "idle_pass": per_pass,
                 "functions": dict(sorted(functions.items(), key=lambda kv: -kv[1])),
                 "calls": {k: op.calls.get(k, 0) for k in ("UART0Send", "HostBusIdle", "SendBuffer")}}
        ops[name] = entry
    return ops
