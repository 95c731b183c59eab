"""The chip variants: the image built for each chip (ZORILAN_CHIP), run under
the emulator on a board with each chip. The LPC2378 image sets up the
external memory controller, whose range the LPC2368 does not assign: on an
LPC2368 its first store there takes a data abort before the banner, as a
first flash of the wrong image would."""
import os
import re
import subprocess

import pytest

from image import BUILD, ROOT

BANNER_LENGTH = 172
HOST = os.environ.get("ZORILAN_HOST_BUILD", os.path.join(ROOT, "build", "host"))
EMULATOR = os.path.join(HOST, "sim", "emu", "zorilan-emu")


def build_image(chip):
    """The image for `chip`: the main build's when it is for that chip, else
    one built next to it (kept, so a later run builds only what changed)."""
    with open(os.path.join(BUILD, "CMakeCache.txt")) as f:
        if "ZORILAN_CHIP:STRING=%s\n" % chip in f.read():
            return os.path.join(BUILD, "zorilan.elf")
    build = os.path.join(os.path.dirname(BUILD), "arm-" + chip.lower())
    subprocess.run(["cmake", "-S", ROOT, "-B", build, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=MinSizeRel",
                    "-DCMAKE_TOOLCHAIN_FILE=" + os.path.join(ROOT, "cmake", "arm-none-eabi.cmake"),
                    "-DZORILAN_CHIP=" + chip], check=True, capture_output=True)
    result = subprocess.run(["cmake", "--build", build, "-j", "6"], capture_output=True, text=True)
    assert result.returncode == 0, "the %s image does not build: %s" % (chip, result.stdout[-600:])
    assert "zorilan.elf (%s): flash" % chip in result.stdout, "the size report does not name the %s" % chip
    return os.path.join(build, "zorilan.elf")


def run(image, chip):
    """Serial characters out and the guest error lines after 2.5 s of board time."""
    result = subprocess.run([EMULATOR, image, "--chip", chip, "--net", "none", "--serial", "tcp:0",
                             "--clock", "virtual", "--run-for", "2.5", "--stats"],
                            stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=120)
    out = re.search(r"serial bytes out\s+(\d+)", result.stderr)
    errors = re.search(r"guest errors\s+(\d+)", result.stderr)
    if not out or not errors:
        raise AssertionError("%s on %s: no statistics: %s" % (os.path.basename(image), chip, result.stderr[-400:]))
    listed = [l for l in result.stderr.splitlines() if l.startswith("0x")]
    return int(out.group(1)), int(errors.group(1)), listed


@pytest.fixture(scope="module")
def images():
    assert os.path.exists(EMULATOR), "%s is missing; build it with scripts/build host" % EMULATOR
    return {chip: build_image(chip) for chip in ("LPC2368", "LPC2378")}


# (image for, board with, boots to the banner)
CASES = [("LPC2368", "LPC2368", True), ("LPC2368", "LPC2378", True),
         ("LPC2378", "LPC2378", True), ("LPC2378", "LPC2368", False)]


@pytest.mark.parametrize("image_chip,board_chip,boots", CASES, ids=["%s-on-%s" % c[:2] for c in CASES])
def test_image_on_chip(img, images, image_chip, board_chip, boots):
    out, errors, listed = run(images[image_chip], board_chip)
    what = "the %s image on an %s" % (image_chip, board_chip)
    if boots:
        assert out == BANNER_LENGTH and errors == 0, \
            "%s: %d characters out, %d guest errors %s" % (what, out, errors, listed)
    else:
        assert out == 0 and errors == 1 and listed and listed[0].startswith("0xFFE08000 EMCControl: data abort"), \
            "%s: %d characters out, guest errors %s (expected the data abort at EMCControl)" % (what, out, listed)
