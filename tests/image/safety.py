"""Image checks of what must never reach the chip: anything of the C++ runtime
library (the image links libgcc alone), and a word at 0x1FC that would set
code read protection (the post-link step refuses such an image)."""
import os
import re
import struct
import subprocess
import sys
import tempfile

from checks import MAP, ROOT, expect

# What only the C++ runtime library defines: exception and guard machinery,
# the personality routines, operator new and delete (mangled).
CXX_RUNTIME_SYMBOL = re.compile(r"^(__cxa_\w+|__gxx_personality\w*|_Zn[wa]\w+|_Zd[la]\w+|_ZSt\w+|_ZNSt\w+)$")
CXX_RUNTIME_ARCHIVE = re.compile(r"lib(stdc\+\+|supc\+\+)(_nano)?\.a\(")


def cxx_runtime_in(symbols, map_text):
    """Symbols and archive members of the C++ runtime library in an image."""
    found = sorted(s for s in symbols if CXX_RUNTIME_SYMBOL.match(s))
    found += sorted(set(m.group(0) + ")" for m in
                        re.finditer(CXX_RUNTIME_ARCHIVE.pattern + r"[^)]*", map_text)))
    return found


def check_no_cxx_runtime(img):
    # The check itself, on crafted inputs: (symbols, map text, something found)
    cases = [({"main", "memcpy"}, "LOAD /usr/lib/gcc/arm-none-eabi/13/libgcc.a\n", False),
             ({"__cxa_pure_virtual"}, "", True),
             ({"__gxx_personality_v0"}, "", True),
             ({"_Znwj"}, "", True),
             ({"_ZdlPv"}, "", True),
             (set(), " .text  0x1000  0x20 /usr/lib/arm-none-eabi/lib/libsupc++.a(pure.o)\n", True),
             (set(), " .text  0x1000  0x20 /usr/lib/arm-none-eabi/lib/libstdc++_nano.a(new_op.o)\n", True)]
    for symbols, map_text, bad in cases:
        expect(bool(cxx_runtime_in(symbols, map_text)) == bad,
               "the C++ library check %s %s / %r" % ("misses" if bad else "wrongly flags", symbols, map_text))
    with open(MAP) as f:
        found = cxx_runtime_in(set(img.symbols), f.read())
    expect(not found, "the image links the C++ library: %s" % ", ".join(found[:8]))


def check_postlink_refuses_crp(img):
    """The post-link step refuses an image whose word at 0x1FC would set a
    code read protection level, and takes one with any other word there."""
    postlink = os.path.join(ROOT, "firmware", "image", "postlink.py")
    # (word at 0x1FC, refused)
    cases = [(0x12345678, True), (0x87654321, True), (0x43218765, True),
             (0x00000000, False), (0xFFFFFFFF, False), (0x12345679, False), (0x56781234, False)]
    with tempfile.TemporaryDirectory() as tmp:
        for word, refused in cases:
            source = os.path.join(tmp, "crp.s")
            with open(source, "w") as f:
                f.write(".section .vectors, \"ax\"\n.global _start\n_start:\n.fill 127, 4, 0xE1A00000\n"
                        ".word 0x%08X\n.word 0xEAFFFFFE\n" % word)
            elf, hexf, binf = (os.path.join(tmp, "crp." + e) for e in ("elf", "hex", "bin"))
            for path in (hexf, binf):
                if os.path.exists(path):
                    os.remove(path)
            subprocess.run(["arm-none-eabi-gcc", "-mcpu=arm7tdmi", "-nostdlib", "-Wl,--section-start=.vectors=0", source, "-o", elf],
                           check=True, capture_output=True)
            result = subprocess.run([sys.executable, postlink, "--objcopy", "arm-none-eabi-objcopy", elf, hexf, binf],
                                    capture_output=True, text=True)
            if refused:
                expect(result.returncode != 0 and "0x1FC" in result.stderr,
                       "0x%08X at 0x1FC is not refused: %s" % (word, result.stderr.strip()))
                expect(not os.path.exists(hexf) and not os.path.exists(binf),
                       "0x%08X at 0x1FC: .hex or .bin written anyway" % word)
            else:
                expect(result.returncode == 0, "0x%08X at 0x1FC is refused: %s" % (word, result.stderr.strip()))
    word = struct.unpack("<I", img.flash_bytes(0x1FC, 4))[0]
    expect(word not in (0x12345678, 0x87654321, 0x43218765), "the image sets code read protection")
