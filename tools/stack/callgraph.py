"""The compiler's call graph of the image: what the link-time compilation
wrote with -fcallgraph-info=su (a .ci file per partition, each function with
its frame in bytes and its calls, an indirect call as an edge to
`__indirect_call` with the source position of the call) and with
-fstack-usage (a .su file per partition, the same frames again, read to
check the two agree).

Then the image's machine code is held against it: every `bl` or branch
from a compiled function to another function must be an edge of the graph
(or go to an assembly routine, whose frames come from the hand list), and
every register-indirect branch must be one of the graph's indirect calls
(there may be fewer in the code, where the optimiser merged calls). A
function the compiler reports with a dynamic frame has no bound."""
import glob
import os
import re

NODE = re.compile(r'^node: \{ title: "([^"]*)" label: "([^"]*)"')
EDGE = re.compile(r'^edge: \{ sourcename: "([^"]*)" targetname: "([^"]*)"(?: label: "([^"]*)")?')
FRAME = re.compile(r"^(\d+) bytes \(([\w,]+)\)$")
SU_LINE = re.compile(r"^(.+):(\d+):(\d+):(\S+)\t(\d+)\t(\S+)$")
INDIRECT = "__indirect_call"
# Suffixes of the copies the optimiser makes of a function for some of its
# callers; the function whose address is taken keeps its own name (or gets
# .lto_priv.N when link-time optimisation splits the image in partitions).
CLONE = re.compile(r"\.(constprop|isra|part|cold|localalias)\b")


def symbol_of(title):
    """`/tmp/cc1.ltrans0.o:_ZL3Foov` -> `_ZL3Foov`; `main` -> `main`."""
    return title.rsplit(".o:", 1)[-1]


def short_name(label_name):
    """`WaitForMII.constprop` -> `WaitForMII`."""
    return label_name.split(".")[0]


class Function:
    def __init__(self, symbol, name, where, frame):
        self.symbol = symbol
        self.name = name          # as the compiler labels it, clones with their suffix
        self.short = short_name(name)
        self.where = where        # file:line:col of its definition
        self.frame = frame
        self.calls = set()        # symbols called directly
        self.indirect = []        # source positions (file, line, column) of indirect calls


class CallGraph:
    def __init__(self, stack_dir):
        self.functions = {}
        self.errors = []
        self.external = set()     # symbols the graph calls but defines no frame for
        ci_files = sorted(glob.glob(os.path.join(stack_dir, "*.ci")))
        su_files = sorted(glob.glob(os.path.join(stack_dir, "*.su")))
        if not ci_files or not su_files:
            self.errors.append("%s holds no .ci and .su files: the image must be linked with link-time "
                               "optimisation and -fstack-usage -fcallgraph-info=su -dumpdir %s/ at the link"
                               % (stack_dir, stack_dir))
            return
        for path in ci_files:
            self._read_ci(path)
        self._check_su(su_files)

    def _read_ci(self, path):
        with open(path) as f:
            for line in f:
                m = NODE.match(line)
                if m:
                    self._node(symbol_of(m.group(1)), m.group(2).split("\\n"), path)
                    continue
                m = EDGE.match(line)
                if m:
                    source, target = symbol_of(m.group(1)), m.group(2)
                    function = self.functions.setdefault(source, Function(source, source, "?", None))
                    if target == INDIRECT:
                        place = re.match(r"^(.*):(\d+):(\d+)$", m.group(3) or "")
                        if place is None:
                            self.errors.append("%s: an indirect call of %s without its source position"
                                               % (path, source))
                            continue
                        function.indirect.append((place.group(1), int(place.group(2)), int(place.group(3))))
                    else:
                        function.calls.add(symbol_of(target))

    def _node(self, symbol, label, path):
        if symbol == INDIRECT:
            return
        if len(label) < 3:
            self.external.add(symbol)
            return
        m = FRAME.match(label[2])
        if not m:
            self.errors.append("%s: cannot read the frame of %s: %r" % (path, label[0], label[2]))
            return
        frame, kind = int(m.group(1)), m.group(2)
        if kind not in ("static", "dynamic,bounded"):
            self.errors.append("%s (%s): the compiler gives it a %s frame, which has no bound"
                               % (label[0], label[1], kind))
        function = self.functions.setdefault(symbol, Function(symbol, label[0], label[1], frame))
        function.name, function.short, function.where, function.frame = label[0], short_name(label[0]), label[1], frame

    def _check_su(self, su_files):
        by_place = {(f.where, f.name): f.frame for f in self.functions.values()}
        for path in su_files:
            with open(path) as f:
                for line in f:
                    m = SU_LINE.match(line.rstrip("\n"))
                    if not m:
                        self.errors.append("%s: cannot read %r" % (path, line.rstrip()))
                        continue
                    place = ("%s:%s:%s" % m.group(1, 2, 3), m.group(4))
                    if by_place.get(place) != int(m.group(5)):
                        self.errors.append("%s: %s at %s has %s bytes, the call graph %s" % (
                            path, place[1], place[0], m.group(5), by_place.get(place)))
        for symbol in set(self.external):
            if symbol in self.functions and self.functions[symbol].frame is not None:
                self.external.discard(symbol)

    def by_short_name(self, name):
        """The function a list names (`EMACSendFrame`): the one that is no
        compiler clone; None when there is none, an error text when several."""
        found = [f for f in self.functions.values() if f.short == name and not CLONE.search(f.symbol)]
        if len(found) > 1:
            return "`%s` names several functions (%s)" % (name, ", ".join(sorted(f.where for f in found)))
        return found[0] if found else None

    def check_against_image(self, image, routines):
        """Holds the machine code of each compiled function against the
        graph; `routines` are the assembly routines of the hand list.
        Returns the calls the image makes that the graph leaves out (to
        assembly routines: the compiler emits those on its own)."""
        extra = {}
        for symbol, function in self.functions.items():
            if function.frame is None or symbol not in image.code:
                continue
            code = image.code[symbol]
            indirect = 0
            for ins in code:
                m = re.match(r"^bl?(?:%s)?$" % "|".join(CONDS), ins.mnemonic)
                target = re.match(r"^[0-9a-f]+ <([^+>]+)(\+0x[0-9a-f]+)?>$", ins.operands)
                if m and target and target.group(1) != symbol:
                    callee = target.group(1)
                    if target.group(2):
                        self.errors.append("%s branches into the middle of %s (%s)" % (function.name, callee, ins))
                    elif callee in routines:
                        extra.setdefault(symbol, set()).add(callee)
                    elif callee not in self.functions:
                        self.errors.append("%s calls %s in the machine code (at 0x%x), which has no frame: for a "
                                           "library routine add [routine.%s] with file = \"image\" to "
                                           "assembly.toml" % (function.name, callee, ins.address, callee))
                    elif callee not in function.calls:
                        self.errors.append("%s calls %s in the machine code (at 0x%x), an edge the compiler's "
                                           "call graph does not have" % (function.name, self.functions[callee].name,
                                                                         ins.address))
                elif re.match(r"^bx", ins.mnemonic) and ins.operands != "lr" or ins.mnemonic.startswith("blx"):
                    indirect += 1
            # The optimiser may merge calls of several sources into one
            # instruction (ProcessIPPacked's three protocol services): more
            # in the code than in the graph is what cannot be.
            if indirect > len(function.indirect):
                self.errors.append("%s makes %d indirect calls in the machine code, the call graph lists %d"
                                   % (function.name, indirect, len(function.indirect)))
        return extra


CONDS = ["eq", "ne", "cs", "hs", "cc", "lo", "mi", "pl", "vs", "vc", "hi", "ls", "ge", "lt", "gt", "le", "al"]
