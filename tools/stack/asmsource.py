"""The assembly sources as the stack tool reads them: each routine (a label
declared `.type NAME, %function`) as a list of steps for framewalk, the
`#define`s, the words of the vector address table (`Reset_Addr: .word
Reset_Handler`) and the invocations of each macro.

Macros defined in the file (`.macro` ... `.endm`) are expanded where they
are used, numeric labels (`1:` with `1b`, `1f`) are told apart by their
place. Preprocessor lines are left out and both arms of an `#if` are read:
a routine whose stack use differs between the arms would need a walk per
board setting, which none has."""
import re

from framewalk import Step

LABEL = re.compile(r"^([A-Za-z_.$][\w.$]*|\d+):\s*(.*)$")
FUNCTION_TYPE = re.compile(r"^\.type\s+([\w.$]+)\s*,\s*%function")
DEFINE = re.compile(r"^#\s*define\s+(\w+)\s+(.+)$")
WORD = re.compile(r"^\.word\s+([\w.$]+)\s*$")


def strip_comments(text):
    text = re.sub(r"/\*.*?\*/", lambda m: "\n" * m.group(0).count("\n"), text, flags=re.S)
    lines = []
    for line in text.splitlines():
        if line.lstrip().startswith("#"):
            lines.append(line.strip())  # preprocessor: kept for the defines
            continue
        lines.append(line.split("@")[0].split("//")[0].rstrip())
    return lines


class AsmFile:
    def __init__(self, path, relative):
        self.path = relative
        with open(path) as f:
            lines = strip_comments(f.read())
        self.defines = {}
        self.macro_uses = []  # (macro, [arguments], where)
        self.vectors = {}     # label -> the word stored there
        self.functions = set()
        macros = {}
        body = []  # (where, text) after macro expansion
        macro = None
        for number, line in enumerate(lines, 1):
            where = "%s:%d" % (relative, number)
            text = line.strip()
            m = DEFINE.match(text)
            if m:
                self.defines[m.group(1)] = m.group(2).strip()
            if not text or text.startswith("#"):
                continue
            if macro is not None:
                if text.startswith(".endm"):
                    macro = None
                else:
                    macros[macro][1].append(text)
                continue
            m = re.match(r"^\.macro\s+(\w+)\s*(.*)$", text)
            if m:
                macro = m.group(1)
                macros[macro] = ([p.strip() for p in m.group(2).replace(",", " ").split()], [])
                continue
            m = FUNCTION_TYPE.match(text)
            if m:
                self.functions.add(m.group(1))
            first = text.split()[0]
            if first in macros:
                arguments = [a.strip() for a in text[len(first):].split(",")]
                self.macro_uses.append((first, arguments, where))
                params, lines_of = macros[first]
                for inner in lines_of:
                    for p, a in sorted(zip(params, arguments), key=lambda pa: -len(pa[0])):
                        inner = inner.replace("\\" + p, a)
                    body.append((where, inner))
                continue
            body.append((where, text))
        self.routines = self._routines(body)

    def _routines(self, body):
        routines = {}
        current, pending, numeric = None, [], {}
        label_lines = []
        for where, text in body:
            m = LABEL.match(text)
            label, rest = (m.group(1), m.group(2)) if m else (None, text)
            if label is not None:
                if label.isdigit():
                    numeric[label] = numeric.get(label, 0) + 1
                    label = "%s#%d" % (label, numeric[label])
                elif label in self.functions:
                    current = routines.setdefault(label, [])
                elif not label.startswith(".L"):
                    current = None
                w = WORD.match(rest)
                if w:
                    self.vectors[label] = w.group(1)
                pending.append(label)
            if not rest:
                continue
            if rest.startswith(".section") or rest.startswith(".size"):
                current, pending = None, []
                continue
            if rest.startswith("."):
                if current is not None and rest.startswith(".ltorg"):
                    current.append(Step(where, ".ltorg", "", pending))
                    pending = []
                continue
            if current is None:
                pending = []
                continue
            mnemonic, _, operands = rest.partition(" ")
            target = self._target(mnemonic, operands.strip(), numeric)
            current.append(Step(where, mnemonic, operands, pending, target))
            pending = []
        return routines

    def _target(self, mnemonic, operands, numeric):
        if not re.match(r"^bl?[a-z]*$", mnemonic.lower()) or mnemonic.lower().startswith("bx") or \
                mnemonic.lower().startswith("bic"):
            return None
        m = re.match(r"^(\d+)([bf])$", operands)
        if m:
            count = numeric.get(m.group(1), 0) + (1 if m.group(2) == "f" else 0)
            return ("local", "%s#%d" % (m.group(1), count))
        if operands.startswith(".L"):
            return ("local", operands)
        return ("routine", operands)

    def value(self, name):
        """A `#define`d number (sums of other defines allowed), or None."""
        text = self.defines.get(name)
        if text is None:
            return None
        expression = re.sub(r"[A-Za-z_]\w*", lambda m: str(self.value(m.group(0))), text)
        if not re.match(r"^[\d\s()+\-*x]+$", expression):
            return None
        return int(eval(expression, {"__builtins__": {}}))  # digits and + - * ( ) only
