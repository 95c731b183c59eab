"""The list of what is installed in each procedure pointer (procpointers.toml)
held against the firmware's sources, and the indirect calls of the call
graph resolved through it.

An entry is named for the record field it covers (`InterfaceSendFrame`),
or for the variable or parameter a call goes through, and lists the
procedures that can be in it. The sources are searched for every place that
puts a procedure there:
  - an assignment, `X->Field = Proc;`, `X.Field = Proc;` or `Name = Proc;`;
  - a call of one of the entry's setters (`setters = ["SetUDPListen:2"]`:
    the second argument of SetUDPListen ends up in the field).
Inside a setter the field is assigned its parameter; that assignment, and
a call that hands the parameter on to another setter of the same field,
install nothing of their own. NIL installs nothing. A copy of another
field that has an entry (`Judge = Rec.InterfaceJudgeFrame;`, a field taken
into a variable once for a loop) installs what that entry lists, which is
itself held against the sources. Anything else put in a field (a field
without an entry, an expression) is refused: the list could not say what
it is. An entry with `table = [start, end]` instead covers a table of
procedure addresses in the image between two symbols (the static
initialisers), read from the image itself.

Every listed procedure must be installed somewhere and exist in the image;
every installed one must be listed."""
import os
import re

NULLS = {"NIL", "0", "nullptr", "NULL"}
IDENTIFIER = re.compile(r"^&?\s*([A-Za-z_]\w*)$")
FIELD_COPY = re.compile(r"^[A-Za-z_][\w.>\s-]*(?:\.|->)\s*([A-Za-z_]\w*)$")


def strip_code(text):
    """Comments and string literals blanked, line breaks kept."""
    pattern = re.compile(r'//[^\n]*|/\*.*?\*/|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'', re.S)
    return pattern.sub(lambda m: re.sub(r"[^\n]", " ", m.group(0)), text)


def read_sources(root):
    """Relative path -> code of every .cpp and .h under firmware/."""
    sources = {}
    for folder, _dirs, files in os.walk(os.path.join(root, "firmware")):
        for name in sorted(files):
            if name.endswith((".cpp", ".h")):
                path = os.path.join(folder, name)
                with open(path) as f:
                    sources[os.path.relpath(path, root)] = strip_code(f.read())
    return sources


def arguments(text, open_paren):
    """The top-level arguments of the call whose `(` is at open_paren."""
    depth, current, out = 0, "", []
    for ch in text[open_paren:]:
        if ch in "([{":
            depth += 1
            if depth == 1:
                continue
        elif ch in ")]}":
            depth -= 1
            if depth == 0:
                out.append(current.strip())
                return [a for a in out if a]
        if ch == "," and depth == 1:
            out.append(current.strip())
            current = ""
        else:
            current += ch
    return out


def line_of(text, offset):
    return text.count("\n", 0, offset) + 1


class FieldScan:
    """What the sources put in one field: procedure -> places."""

    def __init__(self, field, entry, sources, list_name, pointers=None):
        self.installed = {}
        self.errors = []
        self.mentioned = False
        setters = []
        for setter in entry.get("setters", []):
            name, _, position = setter.partition(":")
            if not position.isdigit():
                self.errors.append("%s [%s]: setter %r must be written Name:argument" % (list_name, field, setter))
                continue
            setters.append((name, int(position)))
        forwarded = set()  # parameter names of the setters
        values = []        # (value, where)
        for path, text in sources.items():
            pattern = r"(?:(?:->|\.)\s*|(?<![\w>.]))%s\s*=(?!=)\s*([^;]*);" % re.escape(field)
            for m in re.finditer(pattern, text):
                values.append((m.group(1).strip(), "%s:%d" % (path, line_of(text, m.start()))))
            if re.search(r"\b%s\b" % re.escape(field), text):
                self.mentioned = True
            for name, position in setters:
                for m in re.finditer(r"\b%s\s*\(" % re.escape(name), text):
                    args = arguments(text, m.end() - 1)
                    where = "%s:%d" % (path, line_of(text, m.start()))
                    if len(args) < position:
                        continue
                    arg = args[position - 1]
                    words = re.findall(r"[A-Za-z_]\w*", arg)
                    if len(words) >= 2 and re.match(r"^[\w\s:*&<>]+$", arg):
                        forwarded.add(words[-1])  # a declaration: `Type Name`
                    else:
                        values.append((arg, where))
        for name, _position in setters:
            if not any(re.search(r"\b%s\s*\(" % re.escape(name), t) for t in sources.values()):
                self.errors.append("%s [%s]: setter `%s` is not in firmware/ any more" % (list_name, field, name))
        for value, where in values:
            m = IDENTIFIER.match(value)
            if value in NULLS or (m and m.group(1) in forwarded):
                continue
            copy = FIELD_COPY.match(value)
            source = (pointers or {}).get(copy.group(1)) if copy else None
            if source is not None and "table" not in source and copy.group(1) != field:
                for target in source.get("targets", []):
                    self.installed.setdefault(target, []).append("%s (a copy of [%s])" % (where, copy.group(1)))
                continue
            if not m:
                self.errors.append("%s [%s]: %s puts `%s` in it, which the list cannot name (only a procedure, "
                                   "NIL or a setter's parameter)" % (list_name, field, where, value))
                continue
            self.installed.setdefault(m.group(1), []).append(where)


def check(pointers, sources, graph, image, list_name):
    """Returns (field -> list of target functions, errors)."""
    targets, errors = {}, []
    for field, entry in sorted(pointers.items()):
        listed = entry.get("targets", [])
        if "table" in entry:
            installed = table_targets(entry["table"], image, graph, errors, "%s [%s]" % (list_name, field))
        else:
            scan = FieldScan(field, entry, sources, list_name, pointers)
            errors.extend(scan.errors)
            if not scan.mentioned:
                errors.append("%s [%s]: no field of that name in firmware/ any more: remove the entry"
                              % (list_name, field))
            installed = scan.installed
        for name in sorted(set(installed) - set(listed)):
            errors.append("%s [%s]: `%s` is installed at %s but not listed in its targets"
                          % (list_name, field, name, ", ".join(installed[name])))
        targets[field] = []
        for name in listed:
            if name not in installed:
                errors.append("%s [%s]: `%s` is listed but no longer installed in it: remove it from targets"
                              % (list_name, field, name))
            function = graph.by_short_name(name)
            if isinstance(function, str):
                errors.append("%s [%s]: %s" % (list_name, field, function))
            elif function is None:
                errors.append("%s [%s]: `%s` is listed but is no function of the image" % (list_name, field, name))
            else:
                targets[field].append(function)
    return targets, errors


def table_targets(table, image, graph, errors, entry_name):
    """The procedures of a table of addresses in the image, by name."""
    start, end = (image.symbols.get(s) for s in table)
    if start is None or end is None:
        errors.append("%s: the image has no symbol %s" % (entry_name, " or ".join(table)))
        return {}
    found = {}
    for word in image.words(start, end):
        symbol = image.function_at(word & ~1)
        function = graph.functions.get(symbol) if symbol else None
        name = function.short if function else (symbol or "0x%08x" % word)
        found.setdefault(name, []).append("the image's %s table" % table[0])
    return found


def called_field(path, line, column, cache):
    """The record field (or variable) an indirect call at path:line:column
    goes through: the name just before the column, which points past the
    callee; None when the callee is an expression, not a name."""
    if path not in cache:
        try:
            with open(path) as f:
                cache[path] = f.read().splitlines()
        except OSError:
            cache[path] = None
    lines = cache[path]
    if lines is None or line > len(lines):
        return None
    m = re.search(r"([A-Za-z_]\w*)\s*$", lines[line - 1][:column - 1])
    return m.group(1) if m else None
