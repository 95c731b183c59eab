#!/usr/bin/env python3
"""Post-link step of the firmware image.

1. Writes the boot loader's checksum into the ELF file: the word at 0x14 is
   set so that the eight exception vector words add up to zero (mod 2^32).
   The ELF is patched in place, so that the emulator, the debugger and the
   .hex/.bin files all carry the same bytes.
2. Stops the build if a heap allocator was linked in, or if the word at
   0x1FC holds one of the chip's code read protection patterns: flashed, it
   would lock the chip (the third pattern for good).
3. Writes the .hex and .bin files from the patched ELF.
4. Prints the size report: flash, static RAM, stacks, Ethernet RAM, for the
   chip named with --chip.
With --report, only prints the size report of an image built before.
"""
import argparse
import struct
import subprocess
import sys

VECTOR_WORDS = 8
CHECKSUM_INDEX = 5  # the word at 0x14

# Symbols that only a heap (newlib's malloc family and its sbrk) defines.
HEAP_SYMBOLS = {"malloc", "free", "calloc", "realloc", "_malloc_r", "_free_r",
                "_calloc_r", "_realloc_r", "_sbrk", "_sbrk_r", "sbrk"}

# The word the boot loader reads as the code read protection level, and the
# values that set one: CRP1, CRP2 and CRP3 (JTAG and ISP entry off for good).
CRP_ADDRESS = 0x1FC
CRP_PATTERNS = {0x12345678: "CRP1", 0x87654321: "CRP2", 0x43218765: "CRP3"}

# Memory of each chip the image can be built for: user flash (below the boot
# loader's top 8 KB), SRAM, Ethernet RAM, in bytes.
CHIPS = {"LPC2368": (504 * 1024, 32 * 1024, 16 * 1024),
         "LPC2378": (504 * 1024, 32 * 1024, 16 * 1024)}

SHT_SYMTAB, SHT_NOBITS = 2, 8
SHF_ALLOC = 2
PT_LOAD = 1


class Elf:
    """Just enough of a 32-bit little-endian ELF file."""

    def __init__(self, data):
        if data[:4] != b"\x7fELF" or data[4] != 1 or data[5] != 1:
            raise ValueError("not a 32-bit little-endian ELF file")
        self.data = data
        (self.phoff, self.shoff, _flags, _ehsize, self.phentsize, self.phnum,
         self.shentsize, self.shnum, self.shstrndx) = struct.unpack_from("<IIIHHHHHH", data, 0x1C)
        self.segments = [struct.unpack_from("<IIIIIIII", data, self.phoff + i * self.phentsize)
                         for i in range(self.phnum)]
        raw = [struct.unpack_from("<IIIIIIIIII", data, self.shoff + i * self.shentsize)
               for i in range(self.shnum)]
        names = raw[self.shstrndx]
        self.sections = {}
        self.section_list = []
        for s in raw:
            name = self._string(names[4], s[0])
            sec = {"name": name, "type": s[1], "flags": s[2], "addr": s[3],
                   "offset": s[4], "size": s[5], "link": s[6], "entsize": s[9]}
            self.sections[name] = sec
            self.section_list.append(sec)

    def _string(self, table_offset, index):
        start = table_offset + index
        return self.data[start:self.data.index(b"\0", start)].decode()

    def file_offset(self, paddr, length):
        """File offset of `length` bytes stored at physical address `paddr`."""
        for (ptype, offset, _vaddr, seg_paddr, filesz, _memsz, _flags, _align) in self.segments:
            if ptype == PT_LOAD and seg_paddr <= paddr and paddr + length <= seg_paddr + filesz:
                return offset + paddr - seg_paddr
        raise ValueError("address 0x%x is not in a loaded segment" % paddr)

    def defined_symbols(self):
        sym = self.sections.get(".symtab")
        if sym is None:
            return set()
        strtab = self.section_list[sym["link"]]["offset"]
        found = set()
        for i in range(sym["size"] // 16):
            name, _value, _size, _info, _other, shndx = struct.unpack_from(
                "<IIIBBH", self.data, sym["offset"] + i * 16)
            if shndx != 0 and name != 0:
                found.add(self._string(strtab, name))
        return found


def vector_checksum(words):
    others = sum(w for i, w in enumerate(words) if i != CHECKSUM_INDEX)
    return (-others) & 0xFFFFFFFF


def patch_checksum(image):
    elf = Elf(bytes(image))
    offset = elf.file_offset(0, VECTOR_WORDS * 4)
    words = list(struct.unpack_from("<8I", image, offset))
    words[CHECKSUM_INDEX] = vector_checksum(words)
    struct.pack_into("<I", image, offset + CHECKSUM_INDEX * 4, words[CHECKSUM_INDEX])
    assert sum(words) & 0xFFFFFFFF == 0
    return words[CHECKSUM_INDEX]


def crp_level(elf):
    """The protection level the image would set, or None."""
    try:
        offset = elf.file_offset(CRP_ADDRESS, 4)
    except ValueError:
        return None  # the image ends before 0x1FC: the erased flash reads 0xFFFFFFFF there
    return CRP_PATTERNS.get(struct.unpack_from("<I", elf.data, offset)[0])


def size_report(elf, name, chip):
    flash = ram_data = ram_bss = stacks = ethram = 0
    for s in elf.section_list:
        if not s["flags"] & SHF_ALLOC or s["size"] == 0:
            continue
        if s["name"] == ".stack":
            stacks += s["size"]
        elif s["name"] == ".ethram":
            ethram += s["size"]
        elif s["addr"] < 0x40000000:
            flash += s["size"]
        elif s["type"] == SHT_NOBITS:
            ram_bss += s["size"]
        else:
            ram_data += s["size"]
            flash += s["size"]  # its image is stored in flash
    flash_size, sram_size, eram_size = CHIPS[chip]
    return ("%s (%s): flash %d of the chip's %d bytes, static RAM %d bytes (data %d, bss %d), "
            "stacks %d bytes, RAM total %d of the chip's %d, Ethernet RAM %d of %d bytes"
            % (name, chip, flash, flash_size, ram_data + ram_bss, ram_data, ram_bss, stacks,
               ram_data + ram_bss + stacks, sram_size, ethram, eram_size))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--objcopy", default="arm-none-eabi-objcopy")
    parser.add_argument("--report", action="store_true", help="only print the size report")
    parser.add_argument("--chip", default="LPC2368", choices=sorted(CHIPS), help="the chip the image is linked for")
    parser.add_argument("elf")
    parser.add_argument("hex", nargs="?")
    parser.add_argument("bin", nargs="?")
    args = parser.parse_args()

    with open(args.elf, "rb") as f:
        image = bytearray(f.read())
    elf = Elf(bytes(image))
    if args.report:
        print(size_report(elf, args.elf.rsplit("/", 1)[-1], args.chip))
        return
    if not args.hex or not args.bin:
        parser.error("the .hex and .bin file names are needed")
    heap = sorted(HEAP_SYMBOLS & elf.defined_symbols())
    if heap:
        sys.exit("%s: a heap allocator was linked in (%s); the firmware must not allocate"
                 % (args.elf, ", ".join(heap)))
    checksum = patch_checksum(image)
    level = crp_level(Elf(bytes(image)))
    if level:
        sys.exit("%s: the word at 0x%03X is the %s code read protection pattern; flashed, it would lock "
                 "the chip" % (args.elf, CRP_ADDRESS, level))
    with open(args.elf, "r+b") as f:
        f.write(image)

    subprocess.run([args.objcopy, "-O", "ihex", args.elf, args.hex], check=True)
    subprocess.run([args.objcopy, "-O", "binary", args.elf, args.bin], check=True)
    print("vector checksum 0x%08X written at 0x14" % checksum)


if __name__ == "__main__":
    main()
