"""The image's layout: the .bin and .hex files hold the ELF's flash bytes,
each section sits in its memory region, the stacks on top of the used SRAM,
the load segments store only flash, nothing of a heap is linked, and the
footprint stays within its limits."""
import os
import subprocess
import sys

import pytest

from image import ELF, ERAM, FLASH, MAP, ROOT, SRAM, board_setting, emac_area, inside, tool

sys.path.insert(0, os.path.join(ROOT, "tools", "settings"))
import record as settings_record  # noqa: E402
from table import Rules  # noqa: E402

EMAC_AREA = emac_area()
STACK_SIZE = 1288
# (section, region it runs in, stored in the file)
PLACEMENT = [(".vectors", FLASH, True), (".lowtext", FLASH, True), (".settings", FLASH, True),
             (".text", FLASH, True), (".ARM.exidx", FLASH, True),
             (".data", SRAM, True), (".bss", SRAM, False), (".stack", SRAM, False),
             (".ethram", ERAM, False)]


def test_bin_and_hex_hold_the_elf_flash_bytes(img):
    flash_end = max(s["paddr"] + s["filesz"] for s in img.segments if s["filesz"])
    assert len(img.bin) == flash_end, ".bin holds %d bytes, the image %d" % (len(img.bin), flash_end)
    assert max(img.hex) + 1 == flash_end, ".hex ends at 0x%x, the image at 0x%x" % (max(img.hex) + 1, flash_end)
    for start, data in img.load_image().items():
        assert img.bin[start:start + len(data)] == data, ".bin differs from the ELF at 0x%x" % start
        in_hex = [img.hex.get(start + i) for i in range(len(data))]
        assert in_hex == list(data), ".hex differs from the ELF at 0x%x" % start


def test_sections_are_there(img):
    for name in (".vectors", ".text", ".data", ".bss", ".stack", ".ethram"):
        assert name in img.sections, "section %s is missing" % name
    vectors = img.sections[".vectors"]
    assert vectors["addr"] == 0 and vectors["size"] == 64, ".vectors is not 64 bytes at 0"


@pytest.mark.parametrize("name,region,stored", PLACEMENT, ids=[p[0] for p in PLACEMENT])
def test_section_sits_in_its_region(img, name, region, stored):
    sec = img.sections.get(name)
    if sec is None or sec["size"] == 0:
        return
    assert inside(region, sec["addr"], sec["size"]), \
        "%s (0x%08x, %d bytes) is outside its region" % (name, sec["addr"], sec["size"])
    assert (sec["type"] != "NOBITS") == stored, "%s should%s be stored in the file" % (name, "" if stored else " not")


def test_every_section_in_flash_sram_or_ethernet_ram(img):
    s = img.sections
    for name, sec in s.items():
        if sec["alloc"] and sec["size"]:
            assert any(inside(r, sec["addr"], sec["size"]) for r in (FLASH, SRAM, ERAM)), \
                "%s at 0x%08x is outside flash, SRAM and Ethernet RAM" % (name, sec["addr"])
    eram = [n for n, sec in s.items() if sec["alloc"] and sec["size"] and inside(ERAM, sec["addr"], sec["size"])]
    assert eram == [".ethram"], "the Ethernet RAM holds %s, expected only .ethram" % eram
    assert s[".ethram"]["addr"] == ERAM[0] and s[".ethram"]["size"] == EMAC_AREA, \
        ".ethram is %d bytes at 0x%08x, expected %d at 0x%08x" % (s[".ethram"]["size"], s[".ethram"]["addr"],
                                                                 EMAC_AREA, ERAM[0])


def test_stacks_on_top_of_the_used_sram(img):
    s, sym = img.sections, img.symbols
    sram_end = max(sec["addr"] + sec["size"] for sec in s.values()
                   if sec["alloc"] and sec["size"] and inside(SRAM, sec["addr"], sec["size"]))
    assert sym["Stack_Top"] == sram_end == s[".stack"]["addr"] + s[".stack"]["size"], \
        "Stack_Top 0x%08x is not the top of the used SRAM 0x%08x" % (sym["Stack_Top"], sram_end)
    assert sym["Stack_Top"] - sym["Stack_Mem"] == STACK_SIZE, \
        "the stack area is %d bytes" % (sym["Stack_Top"] - sym["Stack_Mem"])
    assert sym["Heap_Mem"] == sym["Stack_Mem"], "Heap_Mem is not Stack_Mem (an empty heap)"
    assert sym["Stack_Top"] % 8 == 0, "Stack_Top is not 8-byte aligned"
    assert s[".bss"]["addr"] + s[".bss"]["size"] <= sym["Stack_Mem"], ".bss runs into the stacks"


def test_load_segments_store_flash_only(img):
    data = img.sections[".data"]
    flash_seg = [g for g in img.segments if g["vaddr"] == 0]
    assert flash_seg and flash_seg[0]["paddr"] == 0 and flash_seg[0]["filesz"] >= img.sections[".text"]["size"], \
        "no load segment holds the vectors and code at address 0"
    for g in img.segments:
        if g["filesz"]:
            assert inside(FLASH, g["paddr"], g["filesz"]), \
                "segment 0x%08x stores bytes outside the flash (paddr 0x%08x)" % (g["vaddr"], g["paddr"])
    if data["size"]:
        seg = [g for g in img.segments if g["vaddr"] == data["addr"]]
        assert seg and seg[0]["filesz"] == data["size"], "no load segment for .data"
        load = seg[0]["paddr"]
        assert load == img.symbols["__data_load"], "the .data image is not where the start-up copies it from"
        assert img.flash_bytes(load, data["size"]) == img.elf_bytes[data["offset"]:data["offset"] + data["size"]], \
            "the .data image in flash differs from .data"


def test_no_heap_or_exit_handlers(img):
    heap = sorted(set(img.symbols) & {"malloc", "free", "calloc", "realloc", "_malloc_r", "_free_r",
                                       "_sbrk", "_sbrk_r", "sbrk", "__cxa_atexit", "atexit"})
    assert not heap, "the image links %s" % ", ".join(heap)


def test_footprint(img):
    result = subprocess.run([sys.executable, os.path.join(ROOT, "bench", "footprint", "footprint.py"),
                             "--map", MAP, "--sources", os.path.join(ROOT, "firmware"), "--check", "--no-objects"],
                            capture_output=True, text=True, timeout=120)
    print(result.stdout, end="")
    assert result.returncode == 0, result.stderr.strip() or "footprint check failed"
    # The footprint's 32 KB is the project's budget; the size report counts
    # against what the chip has. Each says which it is.
    assert "(project budget 32768 of the chip's 516096 bytes of user flash;" in result.stdout, result.stdout
    report = subprocess.run([sys.executable, os.path.join(ROOT, "firmware", "image", "postlink.py"), "--report", ELF],
                            capture_output=True, text=True, timeout=60)
    assert report.returncode == 0 and "of the chip's 516096 bytes" in report.stdout, report.stdout + report.stderr


def test_frame_pool_holds_the_frames_the_build_settings_give():
    """ZORILAN_FRAME_POOL sizes the pool: a busy flag and a pointer per frame,
    then the frames of 8 + 1536 bytes."""
    frames = board_setting("FRAME_POOL")
    sizes = {parts[3]: int(parts[1], 16) for parts in (line.split(None, 3) for line in
                                                         tool("nm", "-S", "-C", ELF).splitlines()) if len(parts) == 4}
    assert sizes.get("FramePool") == (frames + 3) // 4 * 4 + 4 * frames + 1544 * frames, sizes.get("FramePool")


def test_settings_record_at_its_fixed_address(img):
    """The record where the image tools look for it, past the code read
    protection word, with code below it up to 0x200 and above it from 0x230;
    the build wrote a record the tools take (zlib's check word)."""
    sec = img.sections[".settings"]
    assert (sec["addr"], sec["size"]) == (settings_record.ADDRESS, settings_record.SIZE), sec
    assert img.symbols["BoardSettingsRecord"] == 0x200
    with open(os.path.join(ROOT, "firmware", "app", "boardsettings.h")) as f:
        assert "BoardSettingsAddress = 0x00000200;" in f.read()
    low, text = img.sections[".lowtext"], img.sections[".text"]
    assert low["addr"] == 0x40 and low["addr"] + low["size"] == 0x200, low
    assert text["addr"] == 0x230, text
    rec = settings_record.Record(img.flash_bytes(0x200, 48))
    assert rec.problems(Rules()) == []
    assert (rec.values()["ip"], rec.values()["port"], rec.buffer_size) == ("192.168.0.55", "20001", 128)
