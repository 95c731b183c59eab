"""What must never reach the chip: anything of the C++ runtime library (the
image links libgcc alone), and a word at 0x1FC that would set code read
protection (the post-link step refuses such an image). Both checks are
first run on made-up inputs, so that a check that finds nothing is seen."""
import os
import re
import struct
import subprocess
import sys

import pytest

from image import ROOT

# What only the C++ runtime library defines: exception and guard machinery,
# the personality routines, operator new and delete (mangled).
CXX_RUNTIME_SYMBOL = re.compile(r"^(__cxa_\w+|__gxx_personality\w*|_Zn[wa]\w+|_Zd[la]\w+|_ZSt\w+|_ZNSt\w+)$")
CXX_RUNTIME_ARCHIVE = re.compile(r"lib(stdc\+\+|supc\+\+)(_nano)?\.a\(")
CRP_WORDS = (0x12345678, 0x87654321, 0x43218765)


def cxx_runtime_in(symbols, map_text):
    """Symbols and archive members of the C++ runtime library in an image."""
    found = sorted(s for s in symbols if CXX_RUNTIME_SYMBOL.match(s))
    found += sorted(set(m.group(0) + ")" for m in
                        re.finditer(CXX_RUNTIME_ARCHIVE.pattern + r"[^)]*", map_text)))
    return found


# (symbols, map text, something found)
CXX_CASES = [({"main", "memcpy"}, "LOAD /usr/lib/gcc/arm-none-eabi/13/libgcc.a\n", False),
             ({"__cxa_pure_virtual"}, "", True),
             ({"__gxx_personality_v0"}, "", True),
             ({"_Znwj"}, "", True),
             ({"_ZdlPv"}, "", True),
             (set(), " .text  0x1000  0x20 /usr/lib/arm-none-eabi/lib/libsupc++.a(pure.o)\n", True),
             (set(), " .text  0x1000  0x20 /usr/lib/arm-none-eabi/lib/libstdc++_nano.a(new_op.o)\n", True)]


@pytest.mark.parametrize("symbols,map_text,bad", CXX_CASES)
def test_cxx_library_check_on_made_up_inputs(symbols, map_text, bad):
    assert bool(cxx_runtime_in(symbols, map_text)) == bad, \
        "the C++ library check %s %s / %r" % ("misses" if bad else "wrongly flags", symbols, map_text)


def test_no_cxx_library(img):
    found = cxx_runtime_in(set(img.symbols), img.map_text)
    assert not found, "the image links the C++ library: %s" % ", ".join(found[:8])


# (word at 0x1FC, refused)
CRP_CASES = [(w, True) for w in CRP_WORDS] + [(w, False) for w in (0x00000000, 0xFFFFFFFF, 0x12345679, 0x56781234)]


@pytest.mark.parametrize("word,refused", CRP_CASES, ids=["0x%08X" % w for w, _ in CRP_CASES])
def test_postlink_refuses_code_read_protection(tmp_path, word, refused):
    """The post-link step refuses an image whose word at 0x1FC would set a
    code read protection level, and takes one with any other word there."""
    postlink = os.path.join(ROOT, "firmware", "image", "postlink.py")
    source = tmp_path / "crp.s"
    source.write_text(".section .vectors, \"ax\"\n.global _start\n_start:\n.fill 127, 4, 0xE1A00000\n"
                      ".word 0x%08X\n.word 0xEAFFFFFE\n" % word)
    elf, hexf, binf = (str(tmp_path / ("crp." + e)) for e in ("elf", "hex", "bin"))
    subprocess.run(["arm-none-eabi-gcc", "-mcpu=arm7tdmi", "-nostdlib", "-Wl,--section-start=.vectors=0",
                    str(source), "-o", elf], check=True, capture_output=True, timeout=60)
    result = subprocess.run([sys.executable, postlink, "--objcopy", "arm-none-eabi-objcopy", elf, hexf, binf],
                            capture_output=True, text=True, timeout=60)
    if refused:
        assert result.returncode != 0 and "0x1FC" in result.stderr, \
            "0x%08X at 0x1FC is not refused: %s" % (word, result.stderr.strip())
        assert not os.path.exists(hexf) and not os.path.exists(binf), \
            "0x%08X at 0x1FC: .hex or .bin written anyway" % word
    else:
        assert result.returncode == 0, "0x%08X at 0x1FC is refused: %s" % (word, result.stderr.strip())


def test_image_sets_no_code_read_protection(img):
    word = struct.unpack("<I", img.flash_bytes(0x1FC, 4))[0]
    assert word not in CRP_WORDS, "the image sets code read protection"
