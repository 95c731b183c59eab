"""The flashable image as binutils read it: sections, load segments, symbols,
the .bin and .hex files and the disassembly by function."""
import os
import re
import struct
import subprocess

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
BUILD = os.environ.get("ZORILAN_ARM_BUILD", os.path.join(ROOT, "build", "arm"))
ELF = os.path.join(BUILD, "zorilan.elf")
HEX = os.path.join(BUILD, "zorilan.hex")
BIN = os.path.join(BUILD, "zorilan.bin")
MAP = os.path.join(BUILD, "zorilan.map")
BOARDCONFIG = os.path.join(BUILD, "firmware", "generated", "boardconfig.h")


def board_setting(name):
    """A number the build settings gave boardconfig.h (#define BOARD_<name>)."""
    with open(BOARDCONFIG) as f:
        for line in f:
            parts = line.split()
            if len(parts) == 3 and parts[0] == "#define" and parts[1] == "BOARD_" + name:
                return int(parts[2])
    raise KeyError(name)


def emac_area():
    """Bytes of Ethernet RAM the rings take: receive descriptors and statuses
    (8 + 8 bytes each) with their fragment buffers, transmit descriptors and
    statuses (8 + 4) with their 1536-byte buffers."""
    rx, fragment, tx = (board_setting(n) for n in ("EMAC_RX_DESCRIPTORS", "EMAC_RX_FRAGMENT", "EMAC_TX_DESCRIPTORS"))
    return rx * (16 + fragment) + tx * (12 + 1536)

FLASH = (0x00000000, 0x0007E000)      # user flash below the boot loader
SRAM = (0x40000000, 0x40008000)
ERAM = (0x7FE00000, 0x7FE04000)


def tool(name, *args):
    return subprocess.run(["arm-none-eabi-" + name] + list(args), check=True,
                          capture_output=True, text=True).stdout


class Image:
    def __init__(self):
        self.sections = {}
        for line in tool("readelf", "-S", "-W", ELF).splitlines():
            m = re.match(r"\s*\[\s*\d+\]\s+(\S+)\s+(\S+)\s+([0-9a-f]{8})\s+([0-9a-f]+)\s+([0-9a-f]+)\s+\S+\s*(\S*)", line)
            if m and m.group(1) != "NULL":
                self.sections[m.group(1)] = {"type": m.group(2), "addr": int(m.group(3), 16),
                                             "offset": int(m.group(4), 16), "size": int(m.group(5), 16),
                                             "alloc": "A" in m.group(6)}
        self.segments = []
        for line in tool("readelf", "-l", "-W", ELF).splitlines():
            m = re.match(r"\s*LOAD\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)", line)
            if m:
                offset, vaddr, paddr, filesz, memsz = (int(g, 16) for g in m.groups())
                self.segments.append({"offset": offset, "vaddr": vaddr, "paddr": paddr,
                                      "filesz": filesz, "memsz": memsz})
        header = tool("readelf", "-h", ELF)
        self.entry = int(re.search(r"Entry point address:\s+0x([0-9a-f]+)", header).group(1), 16)
        self.symbols = {}
        for line in tool("nm", ELF).splitlines():
            parts = line.split()
            if len(parts) == 3:
                self.symbols[parts[2]] = int(parts[0], 16)
        with open(ELF, "rb") as f:
            self.elf_bytes = f.read()
        with open(BIN, "rb") as f:
            self.bin = f.read()
        with open(MAP) as f:
            self.map_text = f.read()
        self.hex = read_intel_hex(HEX)
        self.disassembly = disassemble(ELF)

    def flash_bytes(self, paddr, length):
        """Bytes stored at a flash address, read from the ELF's load segments."""
        for s in self.segments:
            if s["paddr"] <= paddr and paddr + length <= s["paddr"] + s["filesz"]:
                start = s["offset"] + paddr - s["paddr"]
                return self.elf_bytes[start:start + length]
        raise AssertionError("0x%x is not stored in any load segment" % paddr)

    def load_image(self):
        """Every byte the ELF stores, by physical address (what is flashed)."""
        out = {}
        for s in self.segments:
            if s["filesz"]:
                out[s["paddr"]] = self.elf_bytes[s["offset"]:s["offset"] + s["filesz"]]
        return out


def read_intel_hex(path):
    """Address -> byte of an Intel hex file; a record with a bad checksum fails."""
    data = {}
    base = 0
    with open(path) as f:
        for line in f:
            line = line.strip()
            if not line.startswith(":"):
                continue
            raw = bytes.fromhex(line[1:])
            assert sum(raw) & 0xFF == 0, "bad record checksum in %s: %s" % (path, line)
            count, address, kind = raw[0], (raw[1] << 8) | raw[2], raw[3]
            payload = raw[4:4 + count]
            if kind == 0:
                for i, b in enumerate(payload):
                    data[base + address + i] = b
            elif kind == 4:
                base = ((payload[0] << 8) | payload[1]) << 16
            elif kind == 2:
                base = ((payload[0] << 8) | payload[1]) << 4
    return data


def disassemble(elf):
    """Function name -> list of (address, mnemonic, operands)."""
    functions = {}
    current = None
    for line in tool("objdump", "-d", "-C", "--no-show-raw-insn", elf).splitlines():
        m = re.match(r"^([0-9a-f]{8}) <(.+)>:$", line)
        if m:
            current = bare_name(m.group(2))
            functions[current] = []
            continue
        m = re.match(r"^\s+([0-9a-f]+):\s+(\S+)\s*(.*)$", line)
        if m and current is not None:
            functions[current].append((int(m.group(1), 16), m.group(2), m.group(3).split("@")[0].strip()))
    return functions


def bare_name(demangled):
    """`ns::Foo(int, char*) const` -> `ns::Foo`: drops the final parameter list."""
    name = re.sub(r"\s*const$", "", demangled)
    if not name.endswith(")"):
        return name
    depth = 0
    for i in range(len(name) - 1, -1, -1):
        depth += {")": 1, "(": -1}.get(name[i], 0)
        if depth == 0:
            return name[:i]
    return name


def words(data):
    return list(struct.unpack("<%dI" % (len(data) // 4), bytes(data)))


def inside(region, start, size):
    return region[0] <= start and start + size <= region[1]
