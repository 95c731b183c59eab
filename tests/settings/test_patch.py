"""scripts/settings show and set on the built image in its three formats,
and scripts/flash --set: a patched copy differs from its image in the
record's 48 bytes alone, reads back as set, and stays flashable (vector
checksum, no code read protection); refused values and records that fail
their check change nothing."""
import os
import shutil
import struct
import subprocess
import sys
import zlib

import pytest

from conftest import FORMATS, ROOT, run_tool

sys.path.insert(0, os.path.join(ROOT, "tests", "image"))
from image import read_intel_hex  # noqa: E402

RECORD = range(0x200, 0x230)
CRP_WORDS = (0x12345678, 0x87654321, 0x43218765)
PATCH = ["--set", "mac=08:14:16:22:28:2e", "--set", "ip=135.101.67.33", "--set", "mask=255.255.0.0",
         "--set", "gateway=135.101.0.1", "--set", "port=30000", "--set", "flush_size=64",
         "--set", "flush_delay_ms=100", "--set", "flush_on=0d:0a"]
SHOWN = ["mac=08:14:16:22:28:2E", "ip=135.101.67.33", "mask=255.255.0.0", "gateway=135.101.0.1", "port=30000",
         "flush_size=64", "flush_delay_ms=100.8 (21 ticks of 4.8 ms)", "flush_on=0D:0A"]


def flash_of(path):
    """Address -> byte of what the file puts in flash, read without the tool's code."""
    if path.endswith(".hex"):
        return read_intel_hex(path)
    if path.endswith(".elf"):
        binary = path[:-4] + ".objcopy.bin"
        subprocess.run(["arm-none-eabi-objcopy", "-O", "binary", path, binary], check=True, timeout=60)
        path = binary
    with open(path, "rb") as f:
        return dict(enumerate(f.read()))


def record_of(flash):
    return bytes(flash[a] for a in RECORD)


def assert_flashable(flash, name):
    words = struct.unpack("<8I", bytes(flash[a] for a in range(32)))
    assert sum(words) & 0xFFFFFFFF == 0, "%s: the vector words add up to 0x%08X" % (name, sum(words) & 0xFFFFFFFF)
    crp = struct.unpack("<I", bytes(flash.get(a, 0xFF) for a in range(0x1FC, 0x200)))[0]
    assert crp not in CRP_WORDS, "%s: 0x%08X at 0x1FC" % (name, crp)


def copy_of(images, fmt, tmp_path):
    path = str(tmp_path / ("zorilan." + fmt))
    shutil.copy(images[fmt], path)
    return path


@pytest.mark.parametrize("fmt", FORMATS)
def test_round_trip(images, tmp_path, fmt):
    out = str(tmp_path / ("patched." + fmt))
    status, _, err = run_tool("set", images[fmt], *PATCH, "-o", out)
    assert status == 0, err
    status, shown, err = run_tool("show", out)
    assert status == 0, shown + err
    for line in SHOWN:
        assert "  " + line + "\n" in shown, "%s not shown:\n%s" % (line, shown)

    before, after = flash_of(images[fmt]), flash_of(out)
    assert set(before) == set(after), "the copy stores other addresses"
    changed = sorted(a for a in before if before[a] != after[a])
    assert changed and all(a in RECORD for a in changed), "bytes changed outside the record: %s" % changed[:8]
    record = record_of(after)
    assert struct.unpack_from("<I", record, 44)[0] == zlib.crc32(record[:44]), "the check word is not zlib's CRC"
    assert struct.unpack_from("<I", record, 16)[0] == 0x87654321
    assert_flashable(after, out)
    if fmt == "elf":
        with open(images[fmt], "rb") as f, open(out, "rb") as g:
            a, b = f.read(), g.read()
        assert len(a) == len(b) and sum(x != y for x, y in zip(a, b)) == len(changed), "the ELF changed elsewhere"


def test_three_formats_give_the_same_record(images, tmp_path):
    records = set()
    for fmt in FORMATS:
        out = str(tmp_path / ("patched." + fmt))
        assert run_tool("set", images[fmt], *PATCH, "-o", out)[0] == 0
        records.add(record_of(flash_of(out)))
    assert len(records) == 1


def test_in_place(images, tmp_path):
    path = copy_of(images, "hex", tmp_path)
    status, _, err = run_tool("set", path, "--set", "ip=192.168.0.7", "--in-place")
    assert status == 0, err
    assert "ip=192.168.0.7\n" in run_tool("show", path)[1]
    assert os.listdir(tmp_path) == ["zorilan.hex"], "a temporary file was left behind"


# (settings, what the message says): nothing is written.
REFUSED = [
    (["ip=10.0.0.256"], 'ip="10.0.0.256" is not an IPv4 address'),
    (["mac=09:00:00:00:00:01"], 'mac="09:00:00:00:00:01" is a group address'),
    (["mac=00:00:00:00:00:00"], 'mac="00:00:00:00:00:00" is the zero address'),
    (["mask=255.0.255.0"], 'mask="255.0.255.0" is not a subnet mask (ones, then zeros)'),
    (["port=0"], 'port="0" is not a port (1..65535)'),
    (["flush_size=129"], 'flush_size="129" is not a flush size in characters (1..128)'),
    (["flush_delay_ms=60001"], 'flush_delay_ms="60001" is not a flush delay in milliseconds (5..60000)'),
    (["flush_on=CRLF"], 'flush_on="CRLF" is not a flush delimiter (none, or one or two hex octets'),
    (["baud=115200"], "baud is fixed by the build (ZORILAN_BAUD_RATE)"),
    (["watchdog=1"], "'watchdog' is not a setting"),
    (["ip=192.168.0.7", "port=x"], 'port="x" is not a port'),
]


@pytest.mark.parametrize("settings,words", REFUSED, ids=[" ".join(s) for s, _ in REFUSED])
def test_refused_values(images, tmp_path, settings, words):
    out = tmp_path / "patched.hex"
    args = [a for s in settings for a in ("--set", s)]
    status, _, err = run_tool("set", images["hex"], *args, "-o", out)
    assert status == 2 and words in err, err
    assert not os.listdir(tmp_path), "a refused patch wrote %s" % os.listdir(tmp_path)


# (what is wrong, byte offset in the record, new value, check word written anew, what show says)
CORRUPTED = [
    ("a byte changed", 16, 0x38, False, "the check word 0x"),
    ("unknown version", 4, 2, True, "format version 2; this tool knows version 1"),
    ("no record", 0, 0xFF, False, "no settings record at 0x200"),
    ("a group address sealed in", 8, 0x09, True, "is a group address"),
]


@pytest.mark.parametrize("what,offset,value,seal,words", CORRUPTED, ids=[c[0] for c in CORRUPTED])
def test_corrupted_record(images, tmp_path, what, offset, value, seal, words):
    path = copy_of(images, "bin", tmp_path)
    with open(path, "r+b") as f:
        data = bytearray(f.read())
        data[0x200 + offset] = value
        if seal:
            struct.pack_into("<I", data, 0x200 + 44, zlib.crc32(bytes(data[0x200:0x200 + 44])))
        f.seek(0)
        f.write(data)
    status, shown, _ = run_tool("show", path)
    assert status == 1 and "REFUSED: " in shown and words in shown, shown
    assert "says so after its banner" in shown
    # Patching it would hide the damage (or cannot read it): refused, nothing written.
    status, _, err = run_tool("set", path, "--set", "ip=192.168.0.7", "-o", tmp_path / "again.bin")
    assert status == 2, err
    assert not os.path.exists(tmp_path / "again.bin")


def made_up_image(tmp_path, images, crp_word=None, vector_delta=0):
    """A copy of the .bin with the word at 0x1FC or a vector word changed."""
    path = copy_of(images, "bin", tmp_path)
    with open(path, "r+b") as f:
        data = bytearray(f.read())
        if crp_word is not None:
            struct.pack_into("<I", data, 0x1FC, crp_word)
        word = struct.unpack_from("<I", data, 0)[0]
        struct.pack_into("<I", data, 0, (word + vector_delta) & 0xFFFFFFFF)
        f.seek(0)
        f.write(data)
    return path


@pytest.mark.parametrize("crp_word,vector_delta,words", [
    (0x87654321, 0, "the word at 0x1FC is the CRP2 code read protection pattern"),
    (0x43218765, 0, "CRP3"),
    (None, 4, "the eight vector words add up to 0x00000004"),
], ids=["crp2", "crp3", "vector checksum"])
def test_no_patched_copy_of_an_image_that_cannot_be_flashed(images, tmp_path, crp_word, vector_delta, words):
    path = made_up_image(tmp_path, images, crp_word, vector_delta)
    status, _, err = run_tool("set", path, "--set", "ip=192.168.0.7", "-o", tmp_path / "out.bin")
    assert status == 2 and words in err, err
    assert not os.path.exists(tmp_path / "out.bin")


def flash_dry_run(*args):
    return subprocess.run([os.path.join(ROOT, "scripts", "flash"), "-n"] + [str(a) for a in args],
                          capture_output=True, text=True, timeout=60)


@pytest.mark.parametrize("fmt", ("hex", "bin"))
def test_flash_writes_a_patched_copy(images, fmt):
    result = flash_dry_run("--set", "ip=192.168.0.7", "--set", "mac=08:14:16:22:28:2e", images[fmt], "/dev/ttyUSB9")
    assert result.returncode == 0, result.stderr
    command = result.stdout.split()
    assert command[:2] == ["lpc21isp", "-" + fmt], command
    copy = command[-4]
    try:
        assert copy != images[fmt] and copy.endswith("." + fmt), command
        shown = run_tool("show", copy)[1]
        assert "ip=192.168.0.7\n" in shown and "mac=08:14:16:22:28:2E\n" in shown, shown
        assert_flashable(flash_of(copy), copy)
        assert "ip=192.168.0.55\n" in run_tool("show", images[fmt])[1], "the image itself changed"
    finally:
        shutil.rmtree(os.path.dirname(copy))


def test_flash_refuses_a_value_the_build_refuses(images):
    result = flash_dry_run("--set", "mask=255.0.255.0", images["hex"])
    assert result.returncode == 2
    assert 'mask="255.0.255.0" is not a subnet mask (ones, then zeros)' in result.stderr, result.stderr
    assert "lpc21isp" not in result.stdout
