"""What the stack tool reads from the linked image through binutils: the
function symbols, the other symbols it needs (Stack_Top, the initialiser
table), the .stack section's size, words of the image and the machine code
per function (objdump's view, one instruction a line)."""
import re
import struct
import subprocess

FUNCTION_LINE = re.compile(r"^([0-9a-f]{8}) <(.+)>:$")
INSTRUCTION_LINE = re.compile(r"^\s+([0-9a-f]+):\s+(\S+)\s*(.*)$")


def tool(name, *args):
    return subprocess.run(["arm-none-eabi-" + name] + list(args), check=True,
                          capture_output=True, text=True).stdout


class Instruction:
    """One instruction: address, mnemonic and operands (comments dropped)."""

    def __init__(self, address, mnemonic, operands):
        self.address = address
        self.mnemonic = mnemonic
        self.operands = operands

    def __repr__(self):
        return "%x: %s %s" % (self.address, self.mnemonic, self.operands)


class ImageFacts:
    def __init__(self, elf):
        self.elf = elf
        self.symbols = {}    # name -> address
        self.functions = {}  # name -> (address, size)
        for line in tool("nm", "-S", elf).splitlines():
            parts = line.split()
            if len(parts) == 4:
                address, size, kind, name = int(parts[0], 16), int(parts[1], 16), parts[2], parts[3]
                if kind in "tTwW":
                    self.functions[name] = (address, size)
            elif len(parts) == 3:
                address, kind, name = int(parts[0], 16), parts[1], parts[2]
            else:
                continue
            self.symbols[name] = address
        self.sections = {}   # name -> (address, file offset, size)
        for line in tool("readelf", "-S", "-W", elf).splitlines():
            m = re.match(r"\s*\[\s*\d+\]\s+(\S+)\s+\S+\s+([0-9a-f]{8})\s+([0-9a-f]+)\s+([0-9a-f]+)", line)
            if m:
                self.sections[m.group(1)] = tuple(int(g, 16) for g in m.groups()[1:])
        self.code = disassemble(elf)

    def function_at(self, address):
        for name, (start, _size) in self.functions.items():
            if start == address:
                return name
        return None

    def words(self, start, end):
        """The 32-bit words the image stores from `start` up to `end`."""
        if end <= start:
            return []
        for address, offset, size in self.sections.values():
            if address <= start and end <= address + size:
                with open(self.elf, "rb") as f:
                    f.seek(offset + start - address)
                    data = f.read(end - start)
                return list(struct.unpack("<%dI" % ((end - start) // 4), data))
        raise ValueError("0x%x..0x%x is not inside one section" % (start, end))


def disassemble(elf):
    """Function symbol (as the symbol table has it) -> its instructions."""
    functions = {}
    current = None
    for line in tool("objdump", "-d", "--no-show-raw-insn", elf).splitlines():
        m = FUNCTION_LINE.match(line)
        if m:
            current = functions.setdefault(m.group(2), [])
            continue
        m = INSTRUCTION_LINE.match(line)
        if m and current is not None:
            operands = m.group(3).split(";")[0].split("@")[0].strip()
            current.append(Instruction(int(m.group(1), 16), m.group(2), operands))
    return functions
