"""Follows the stack pointer through one routine's ARM instructions: how deep
the routine's own pushes go, and at what depth (and in which processor mode,
on which stack) it calls or jumps elsewhere.

The walk goes through the instructions in order. A branch to a label of the
routine records the depth there; at a label the depth must be the same on
every path that reaches it, so loops and forward branches are followed
without running anything. What it follows: push/pop and stmfd/ldmfd on sp
with writeback, `sub`/`add sp, sp, #N`, `str rX, [sp, #-N]!` and
`ldr rX, [sp], #N`; `mov sp, ...` and `ldr sp, ...` start a new stack
(depth 0 on it); `msr cpsr_c, #...` changes the mode. Anything else that
writes sp, or a conditional change of sp other than a conditional return
or a conditional pop that opens a tail call on the same condition, is
refused with the line, so the figure is never a guess.

A transfer of control is one of: a call (`bl`), a branch to another routine
(a tail call), an indirect call (`mov lr, pc` then `bx`/`ldr pc`/`mov pc`),
an indirect jump (`bx rN`, `ldr pc`, `mov pc, rN`, or a pop into pc the
caller names as one, with the depth after the pop), or a return (`bx lr`,
`mov pc, lr`, `subs pc, lr, #N`, any other pop into pc), which must leave
nothing pushed."""
import re

CONDITIONS = "eq|ne|cs|hs|cc|lo|mi|pl|vs|vc|hi|ls|ge|lt|gt|le|al"
BRANCH = re.compile(r"^b(%s)?(\.w|\.n)?$" % CONDITIONS)
CALL = re.compile(r"^bl(%s)?$" % CONDITIONS)
BX = re.compile(r"^bx(%s)?$" % CONDITIONS)
MULTIPLE = re.compile(r"^(ldm|stm|push|pop)(fd|fa|ed|ea|ia|ib|da|db)?(%s)?(fd|fa|ed|ea|ia|ib|da|db)?$" % CONDITIONS)
DATA = re.compile(r"^(mov|mvn|add|sub|rsb|and|orr|eor|bic|ldr|str)(%s)?(s)?(%s)?$" % (CONDITIONS, CONDITIONS))
MODES = {0x10: "USR", 0x11: "FIQ", 0x12: "IRQ", 0x13: "SVC", 0x17: "ABT", 0x1B: "UND", 0x1F: "SYS"}


class Step:
    """One instruction. `labels` are the names it carries; `target` is set
    for a branch or call: ("local", label) or ("routine", name), and for a
    jump through a table of the routine's own addresses: ("table", labels)."""

    def __init__(self, where, mnemonic, operands, labels=(), target=None):
        self.where = where
        self.mnemonic = mnemonic.lower()
        self.operands = " ".join(operands.split())
        self.labels = list(labels)
        self.target = target

    def text(self):
        return ("%s %s" % (self.mnemonic, self.operands)).strip()


class Transfer:
    def __init__(self, kind, to, depth, mode, stack, where):
        self.kind = kind    # "call", "tail", "indirect call", "indirect jump"
        self.to = to        # routine name, or the instruction's text for an indirect one
        self.depth = depth  # bytes pushed on the current stack when control leaves
        self.mode = mode
        self.stack = stack  # "entry" (the caller's sp) or the operand of the last `mov/ldr sp`
        self.where = where


class Walk:
    def __init__(self):
        self.frame = 0
        self.transfers = []
        self.errors = []


def operand_list(operands):
    """Splits at the commas outside brackets and braces."""
    parts, depth, current = [], 0, ""
    for ch in operands:
        if ch in "[{":
            depth += 1
        elif ch in "]}":
            depth -= 1
        if ch == "," and depth == 0:
            parts.append(current.strip())
            current = ""
        else:
            current += ch
    if current.strip():
        parts.append(current.strip())
    return parts


def register_count(register_list):
    count = 0
    for item in register_list.strip("{}^ ").split(","):
        item = item.strip()
        m = re.match(r"^r(\d+)\s*-\s*r(\d+)$", item)
        count += int(m.group(2)) - int(m.group(1)) + 1 if m else (1 if item else 0)
    return count


def immediate(text):
    m = re.match(r"^#(-?(?:0x[0-9a-f]+|\d+))$", text.strip(), re.I)
    return int(m.group(1), 0) if m else None


def mode_of(operands):
    m = re.search(r"Mode_(\w+)", operands)
    if m:
        return m.group(1)
    value = immediate(operand_list(operands)[-1])
    return MODES.get(value & 0x1F, "?") if value is not None else "?"


def walk(steps, mode=None, named_jumps=()):
    """Walks the steps; a pop into pc whose text is in `named_jumps` is an
    indirect jump (a dispatch), every other one a return. Passes repeat
    until the depth known at each label settles (a loop entered at its
    bottom is reached by a branch further down); the last pass reports."""
    at_label = {}
    for _ in range(len(steps) + 1):
        before = dict(at_label)
        one_pass(steps, mode, named_jumps, at_label, final=False)
        if at_label == before:
            break
    return one_pass(steps, mode, named_jumps, at_label, final=True)


def one_pass(steps, mode, named_jumps, at_label, final):
    out = Walk()
    state = {"depth": 0, "mode": mode, "stack": "entry", "link": False}
    gap_reported = False
    for step in steps:
        for label in step.labels:
            known = at_label.get(label)
            if state["depth"] is None:
                state["depth"] = known
            elif known is not None and known != state["depth"]:
                out.errors.append("%s: %d bytes pushed on one path to `%s`, %d on another"
                                  % (step.where, known, label, state["depth"]))
            at_label[label] = state["depth"]
        if state["depth"] is None:
            if final and not gap_reported and not step.mnemonic.startswith("."):
                out.errors.append("%s: `%s` is reached by no path the walk follows" % (step.where, step.text()))
                gap_reported = True
            continue
        gap_reported = False
        try:
            one_step(step, state, at_label, out, named_jumps)
        except ValueError as e:
            out.errors.append("%s: %s" % (step.where, e))
            state["depth"] = None
        if state["depth"] is not None:
            out.frame = max(out.frame, state["depth"])
    return out


def one_step(step, state, at_label, out, named_jumps):
    m, ops = step.mnemonic, operand_list(step.operands)
    link, state["link"] = state["link"], False
    # A conditional pop without pc opens a tail call on the same condition
    # (`popne {r4, lr}` then `bne Other` or `bxne r3`): the transfer leaves
    # with the pop done, the other path goes on with it undone.
    popped, state["popped"] = state.get("popped"), None
    if popped is not None:
        match = BRANCH.match(m) or BX.match(m)
        if not match or match.group(1) != popped[0]:
            raise ValueError("the conditional pop before `%s` opens no transfer on its condition" % step.text())
    undone = popped[1] if popped else 0
    leaving = state["depth"] - undone  # the depth this instruction leaves with, should it branch

    def transfer(kind, to, depth=None):
        out.transfers.append(Transfer(kind, to, leaving if depth is None else depth, state["mode"],
                                      state["stack"], step.where))

    def ret(conditional):
        if state["depth"] - undone != 0:
            raise ValueError("`%s` returns with %d bytes still pushed" % (step.text(), state["depth"] - undone))
        if not conditional:
            state["depth"] = None

    branch, call, bx, multiple, data = BRANCH.match(m), CALL.match(m), BX.match(m), MULTIPLE.match(m), DATA.match(m)
    if step.target and step.target[0] == "table":  # a switch's jump table: every entry a branch
        for label in step.target[1]:
            if at_label.get(label) not in (None, leaving):
                raise ValueError("%d bytes pushed at the jump table, %d at its entry %s" % (
                    leaving, at_label[label], label))
            at_label[label] = leaving
        if not (data and (data.group(2) or data.group(4))):
            state["depth"] = None
    elif branch or call:
        kind, to = step.target or ("routine", step.operands)
        conditional = bool((branch or call).group(1)) and (branch or call).group(1) != "al"
        if call:
            transfer("call", to)
        elif kind == "local":
            known = at_label.get(to)
            if known is not None and known != leaving:
                raise ValueError("%d bytes pushed at the branch to `%s`, %d where it lands" % (leaving, to, known))
            at_label[to] = leaving
            if not conditional:
                state["depth"] = None
        else:
            transfer("tail", to)
            if not conditional:
                state["depth"] = None
    elif bx:
        if ops[0] == "lr":
            ret(bool(bx.group(1)))
        else:
            transfer("indirect call" if link else "indirect jump", step.text())
            if not link and not bx.group(1):
                state["depth"] = None
    elif multiple:
        stack_multiple(step, multiple, ops, state, transfer, ret, named_jumps)
    elif m.startswith("msr") and ops and ops[0].lower().startswith("cpsr"):
        state["mode"] = mode_of(step.operands)
    elif data:
        data_step(step, data, ops, state, link, transfer, ret)
    elif m.startswith("blx"):
        transfer("indirect call", step.text())
    elif ops and ops[0] in ("sp", "sp!") and not re.match(r"^(str|stm|cmp|cmn|tst|teq)", m):
        raise ValueError("`%s` changes sp in a way the walk does not follow" % step.text())


def stack_multiple(step, match, ops, state, transfer, ret, named_jumps):
    family, conditional = match.group(1), bool(match.group(3)) and match.group(3) != "al"
    if family in ("push", "pop"):
        base, registers = "sp!", ops[0]
    else:
        base, registers = ops[0], ops[1]
    if base != "sp!":
        if re.search(r"\bpc\b", registers) and family in ("ldm", "pop"):
            raise ValueError("`%s` loads pc from a frame that is not the stack" % step.text())
        return
    size = 4 * register_count(registers)
    pops = family in ("ldm", "pop")
    mode_suffix = match.group(2) or match.group(4) or ("fd" if family in ("push", "pop") else "ia")
    if (pops and mode_suffix not in ("fd", "ia")) or (not pops and mode_suffix not in ("fd", "db")):
        raise ValueError("`%s` is not a full-descending stack operation" % step.text())
    loads_pc = pops and re.search(r"\bpc\b", registers)
    if conditional and pops and not loads_pc:
        if state["depth"] < size:
            raise ValueError("`%s` pops %d bytes, only %d are pushed" % (step.text(), size, state["depth"]))
        state["popped"] = (match.group(3), size)
        return
    if conditional:
        raise ValueError("a conditional change of sp (`%s`) is not followed" % step.text())
    if not pops:
        state["depth"] += size
        return
    if loads_pc and conditional:
        if state["depth"] != size:
            raise ValueError("`%s` returns with %d bytes still pushed" % (step.text(), state["depth"] - size))
        return
    if state["depth"] < size:
        raise ValueError("`%s` pops %d bytes, only %d are pushed" % (step.text(), size, state["depth"]))
    state["depth"] -= size
    if loads_pc:
        if step.text().lower() in named_jumps:
            transfer("indirect jump", step.text(), state["depth"])
            state["depth"] = None
        else:
            ret(False)


def data_step(step, match, ops, state, link, transfer, ret):
    base, conditional = match.group(1), bool(match.group(2) or match.group(4))
    dest = ops[0] if ops else ""
    if base in ("ldr", "str") and len(ops) >= 2 and ops[1].startswith("[sp"):
        writeback = ops[1].endswith("!") or len(ops) > 2
        if writeback:
            offset = immediate(ops[1][4:].rstrip("]!").strip(", ")) if ops[1].endswith("!") else immediate(ops[2])
            if conditional or offset is None or (ops[1].endswith("!") and base != "str") or \
                    (len(ops) > 2 and base != "ldr"):
                raise ValueError("`%s` changes sp in a way the walk does not follow" % step.text())
            state["depth"] -= offset
            if dest == "pc":
                ret(conditional)
            return
    if dest == "pc":
        if base == "mov" and ops[1] == "lr" or base == "sub" and ops[1] == "lr":
            ret(conditional)
        else:
            transfer("indirect call" if link else "indirect jump", step.text())
            if not link and not conditional:
                state["depth"] = None
        return
    if dest == "lr" and base == "mov" and len(ops) == 2 and ops[1] == "pc":
        state["link"] = True
        return
    if dest != "sp":
        return
    if conditional:
        raise ValueError("a conditional change of sp (`%s`) is not followed" % step.text())
    if base in ("mov", "ldr"):
        state["depth"], state["stack"] = 0, ops[1]
    elif base in ("sub", "add") and len(ops) == 3 and ops[1] == "sp" and immediate(ops[2]) is not None:
        state["depth"] += immediate(ops[2]) if base == "sub" else -immediate(ops[2])
        if state["depth"] < 0:
            raise ValueError("`%s` releases more than was pushed" % step.text())
    else:
        raise ValueError("`%s` changes sp in a way the walk does not follow" % step.text())
