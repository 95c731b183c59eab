"""The hand list of the assembly routines (assembly.toml) held against their
sources: each routine's frame (the deepest its own pushes go) and every
call, branch to another routine and indirect transfer, with the depth,
processor mode and stack at it, must be what framewalk finds in the source;
every routine of the .S files must have an entry and every entry a routine.
An entry with `file = "image"` is a routine linked in from a library
(libgcc): it is walked in the image's machine code instead, when the image
has it.

Also checked here: the stack area (the mode stacks carved down from
Stack_Top by the MODE_STACK uses, the user stack below them, their sum the
image's .stack section, the user stack's top as __user_initial_stackheap
gives it) and the exception vectors each mode is entered through."""
import glob
import os
import re

from asmsource import AsmFile
from framewalk import Step, walk


class Routine:
    def __init__(self, name, frame, calls, indirect, transfers):
        self.name = name
        self.frame = frame
        self.calls = calls          # [(routine or function name, depth)]
        self.indirect = indirect    # [(procedure-pointer entry, depth)]
        self.transfers = transfers  # framewalk's, for the mode and stack of each


def read_asm(root):
    files = {}
    for path in sorted(glob.glob(os.path.join(root, "firmware", "**", "*.S"), recursive=True)):
        relative = os.path.relpath(path, root)
        files[relative] = AsmFile(path, relative)
    return files


def image_steps(image, name):
    """A routine's machine code as framewalk steps. A switch's jump
    (`ldr pc, [pc, rN, lsl #2]`) reaches the addresses in the words after
    the instruction that follows it."""
    steps = []
    code = image.code[name]
    start = code[0].address if code else 0
    for index, ins in enumerate(code):
        target = None
        m = re.match(r"^([0-9a-f]+) <([^+>]+)(\+0x[0-9a-f]+)?>$", ins.operands)
        if m:
            local = m.group(2) == name
            target = ("local", "%x" % int(m.group(1), 16)) if local else ("routine", m.group(2))
        elif ins.mnemonic.startswith("ldr") and re.match(r"^pc, \[pc, r\d+, lsl #2\]$", ins.operands):
            words = [w for w in code[index + 1:] if w.address >= ins.address + 8]
            table = []
            for w in words:
                if w.mnemonic != ".word":
                    break
                table.append("%x" % int(w.operands, 16))
            target = ("table", table)
        steps.append(Step("%s+0x%x" % (name, ins.address - start), ins.mnemonic,
                          ins.operands, ["%x" % ins.address], target))
    return steps


def check_routines(entries, asm_files, image, list_name):
    """Returns (name -> Routine, errors)."""
    sources = {}
    for path, asm in asm_files.items():
        for name, steps in asm.routines.items():
            sources[name] = (path, steps)
    routines, errors = {}, []
    for name, (path, _steps) in sorted(sources.items()):
        if name not in entries:
            errors.append("%s: routine `%s` (%s) has no entry: add [routine.%s] with its frame and calls"
                          % (list_name, name, path, name))
    for name, entry in sorted(entries.items()):
        where = "%s [routine.%s]" % (list_name, name)
        if entry.get("file") == "image":
            if name not in image.code:
                continue  # not linked in: nothing calls it
            steps = image_steps(image, name)
        elif name not in sources or sources[name][0] != entry.get("file"):
            errors.append("%s: no routine `%s` in %s any more: remove the entry or correct its file"
                          % (where, name, entry.get("file")))
            continue
        else:
            steps = [Step(s.where, s.mnemonic, s.operands, s.labels,
                          ("local", name) if s.target == ("routine", name) else s.target)
                     for s in sources[name][1]]
            steps[0].labels.append(name)
        routine, problems = check_one(name, entry, steps, where)
        errors.extend(problems)
        routines[name] = routine
    return routines, errors


def normal(text):
    return " ".join(text.lower().split())


def check_one(name, entry, steps, where):
    mode = entry.get("mode")
    indirect = entry.get("indirect", [])
    walked = walk(steps, mode, {normal(i["at"]) for i in indirect})
    errors = ["%s: %s" % (where, e) for e in walked.errors]
    if walked.frame != entry.get("frame"):
        errors.append("%s: frame = %s in the list, the source pushes %d bytes at most"
                      % (where, entry.get("frame"), walked.frame))
    listed = [(c["to"], c["depth"], c.get("mode", mode), c.get("stack", "entry")) for c in entry.get("calls", [])]
    found = {(t.to, t.depth, t.mode, t.stack): t.where for t in walked.transfers if t.kind in ("call", "tail")}
    for key in sorted(set(found) - set(listed), key=str):
        errors.append("%s: %s transfers to `%s` with %d bytes pushed (mode %s, stack %s), which calls does not "
                      "list: add { to = \"%s\", depth = %d%s }" % (
                          where, found[key], key[0], key[1], key[2] or "as entered", key[3], key[0], key[1],
                          extras(key, mode)))
    for key in sorted(set(listed) - set(found), key=str):
        errors.append("%s: calls lists `%s` at depth %d (mode %s, stack %s), which the source no longer does"
                      % (where, key[0], key[1], key[2] or "as entered", key[3]))
    listed_ind = {(normal(i["at"]), i["depth"]): i["via"] for i in indirect}
    found_ind = {(normal(t.to), t.depth): t.where for t in walked.transfers if t.kind.startswith("indirect")}
    for key in sorted(set(found_ind) - set(listed_ind)):
        errors.append("%s: %s makes an indirect transfer `%s` with %d bytes pushed, which indirect does not name: "
                      "add { via = \"<procpointers.toml entry>\", at = \"%s\", depth = %d }"
                      % (where, found_ind[key], key[0], key[1], key[0], key[1]))
    for key in sorted(set(listed_ind) - set(found_ind)):
        errors.append("%s: indirect names `%s` at depth %d, which the source no longer has" % (where, key[0], key[1]))
    routine = Routine(name, walked.frame, [(k[0], k[1]) for k in listed],
                      [(via, key[1]) for key, via in listed_ind.items()], walked.transfers)
    return routine, errors


def extras(key, mode):
    out = ""
    if key[2] != mode:
        out += ', mode = "%s"' % key[2]
    if key[3] != "entry":
        out += ', stack = "%s"' % key[3]
    return out


class Region:
    def __init__(self, cpu, macro, size, top_offset):
        self.cpu = cpu
        self.macro = macro
        self.size = size
        self.top_offset = top_offset  # bytes between Stack_Top and the region's top


def stack_layout(config, asm_files, routines, image, list_name):
    """Returns (cpu mode -> Region, errors)."""
    where = "%s [stacks]" % list_name
    asm = asm_files.get(config.get("file"))
    if asm is None:
        return {}, ["%s: no file %s" % (where, config.get("file"))]
    regions, errors, offset = {}, [], 0
    for macro, args, place in asm.macro_uses:
        if macro != config["carve"]:
            continue
        cpu, size = args[0].replace("Mode_", ""), asm.value(args[1])
        if size is None:
            errors.append("%s: %s: cannot read %s as a number" % (where, place, args[1]))
            continue
        regions[cpu] = Region(cpu, args[1], size, offset)
        offset += size
    user = asm.value(config["user"])
    if user is None:
        return regions, errors + ["%s: %s is not defined in %s" % (where, config["user"], asm.path)]
    regions["USR"] = Region("USR", config["user"], user, offset)
    total = offset + user
    section = image.sections.get(".stack", (0, 0, 0))[2]
    top, bottom = image.symbols.get("Stack_Top"), image.symbols.get("Stack_Mem")
    if asm.value(config["total"]) != total or section != total or top is None or bottom is None or \
            top - bottom != total:
        errors.append("%s: the stacks add up to %d bytes; %s is %s, the image's .stack section %d, Stack_Top less "
                      "Stack_Mem %s" % (where, total, config["total"], asm.value(config["total"]), section,
                                        None if top is None or bottom is None else top - bottom))
    errors.extend(check_user_top(config, asm_files, routines, regions, where))
    return regions, errors


def check_user_top(config, asm_files, routines, regions, where):
    name, register = config["user_top"]["routine"], config["user_top"]["register"]
    for asm in asm_files.values():
        for step in asm.routines.get(name, []):
            m = re.match(r"^%s, =Stack_Top((?:\s*-\s*\w+)*)$" % register, step.operands)
            if step.mnemonic == "ldr" and m:
                less = set(re.findall(r"\w+", m.group(1)))
                carved = {r.macro for cpu, r in regions.items() if cpu != "USR"}
                if less != carved:
                    return ["%s: %s gives the user stack's top as Stack_Top less %s, the stacks above it are %s" % (
                        where, name, ", ".join(sorted(less)) or "nothing", ", ".join(sorted(carved)))]
                return []
    return ["%s: %s sets %s from no `ldr %s, =Stack_Top - ...`" % (where, name, register, register)]


def check_entries(modes, startup, asm_files, routines, list_name):
    """Each mode's entries reached as the list says: through their vector
    or from the routine named; every vector belongs to a mode or the
    start-up."""
    errors, vectors = [], {}
    for asm in asm_files.values():
        vectors.update(asm.vectors)
    covered = {startup["vector"]}
    if vectors.get(startup["vector"]) != startup["routine"]:
        errors.append("%s [startup]: %s holds %s, not %s" % (list_name, startup["vector"],
                                                             vectors.get(startup["vector"]), startup["routine"]))
    for mode, config in sorted(modes.items()):
        for entry in config["entries"]:
            if "vector" in entry:
                covered.add(entry["vector"])
                held = vectors.get(entry["vector"])
                if held != entry["routine"]:
                    errors.append("%s [mode.%s]: %s holds %s, not %s" % (list_name, mode, entry["vector"], held,
                                                                         entry["routine"]))
            else:
                source = routines.get(entry["from"])
                if source is None or not any(t.to == entry["routine"] and t.mode == config["cpu"]
                                             for t in source.transfers):
                    errors.append("%s [mode.%s]: %s does not enter %s in mode %s" % (
                        list_name, mode, entry["from"], entry["routine"], config["cpu"]))
    for label in sorted(set(vectors) - covered):
        if label.endswith("_Addr"):
            errors.append("%s: the vector %s (%s) is in no mode's entries" % (list_name, label, vectors[label]))
    return errors
