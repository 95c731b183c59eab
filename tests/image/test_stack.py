"""Stack bounds of the image (tools/stack): every mode's worst-case depth from
the compiler's figures of the link-time compilation, within 75 % of its
stack; the figures leave the flashed bytes as they are; the bound covers
what the emulator's painted stacks show over the benchmark's operations;
and the tool refuses, naming the list entry, every change of the code its
lists no longer describe."""
import json
import os
import shlex
import subprocess
import sys

import pytest

from image import BUILD, ROOT

sys.path.insert(0, os.path.join(ROOT, "tools", "stack"))
import asmframes  # noqa: E402
import framewalk  # noqa: E402
import stackbound  # noqa: E402
from callgraph import CallGraph  # noqa: E402
from imagefacts import ImageFacts  # noqa: E402

HOST = os.environ.get("ZORILAN_HOST_BUILD", os.path.join(ROOT, "build", "host"))
BENCH = os.path.join(HOST, "bench", "zorilan-bench-emu")
STACK_FLAGS = ("-fstack-usage", "-fcallgraph-info=su")


@pytest.fixture(scope="module")
def result(img):
    return stackbound.analyse(BUILD)


def test_every_mode_is_bounded_within_three_quarters_of_its_stack(result):
    assert result["errors"] == []
    for cpu, region in result["regions"].items():
        assert region["bound"] <= stackbound.LIMIT * region["size"], \
            "the %s stack (%s, %d bytes) holds up to %d" % (cpu, region["macro"], region["size"], region["bound"])
    # The chains that set the bounds start where the modes start.
    assert [step[0] for step in result["modes"]["User"]["path"][:2]] == ["_start", "main"]
    assert result["modes"]["IRQ"]["path"][0][0] == "IRQ_Handler"


def test_the_size_report_prints_each_bound_against_its_stack(img, result):
    out = subprocess.run([sys.executable, os.path.join(ROOT, "tools", "stack", "stackbound.py"), "--report",
                          "--build", BUILD], capture_output=True, text=True, check=True).stdout
    for mode in stackbound.MODE_ORDER:
        m = result["modes"][mode]
        assert "%s %d of %d" % (mode, m["bound"], m["stack"]) in out


def link_command():
    """The image's link as the build runs it (cwd: the build tree)."""
    out = subprocess.run(["ninja", "-C", BUILD, "-t", "commands", "zorilan.elf"], capture_output=True, text=True)
    assert out.returncode == 0, "no link command from ninja in %s: %s" % (BUILD, out.stderr)
    for part in out.stdout.strip().splitlines()[-1].split(" && "):
        args = shlex.split(part)
        if args and args[0].endswith("g++") and "zorilan.elf" in args:
            return args
    raise AssertionError("no link of zorilan.elf in: %s" % out.stdout[-600:])


def relink(command, out_dir, with_figures):
    args, skip = [], False
    for a in command:
        if skip:
            skip = False
            continue
        if a in ("-o", "-dumpdir"):
            skip = True
            continue
        if a in STACK_FLAGS or (a.startswith("-Wl,-Map=")):
            continue
        args.append(a)
    elf = os.path.join(out_dir, "zorilan.elf")
    args += ["-Wl,-Map=" + os.path.join(out_dir, "zorilan.map"), "-o", elf]
    if with_figures:
        os.mkdir(os.path.join(out_dir, "stack"))
        args += list(STACK_FLAGS) + ["-dumpdir", os.path.join(out_dir, "stack") + "/"]
    subprocess.run(args, cwd=BUILD, check=True, capture_output=True)
    subprocess.run(["arm-none-eabi-objcopy", "-O", "binary", elf, elf + ".bin"], check=True)
    symbols = subprocess.run(["arm-none-eabi-nm", elf], check=True, capture_output=True, text=True).stdout
    with open(elf + ".bin", "rb") as f:
        return f.read(), symbols


def test_the_stack_figures_leave_the_flashed_bytes_as_they_are(img, tmp_path):
    command = link_command()
    assert all(flag in command for flag in STACK_FLAGS), "the image's link does not write the stack figures"
    (tmp_path / "plain").mkdir()
    (tmp_path / "figures").mkdir()
    plain = relink(command, str(tmp_path / "plain"), False)
    figures = relink(command, str(tmp_path / "figures"), True)
    assert os.listdir(tmp_path / "figures" / "stack"), "the link wrote no .su or .ci files"
    assert plain[0] == figures[0], "the flashed bytes differ with the stack figures"
    assert plain[1] == figures[1], "the symbols differ with the stack figures"


def high_water_marks(area, regions, stack_top):
    """Bytes of each region written at its deepest, from the painted area."""
    written = area["written"]
    assert area["top"] == stack_top and len(written) == area["top"] - area["base"]
    marks = {}
    for cpu, region in regions.items():
        hi = len(written) - region["top_offset"]
        lo = hi - region["size"]
        first = written.find("1", lo, hi)
        marks[cpu] = 0 if first < 0 else hi - first
    return marks


def test_the_bound_covers_the_painted_high_water_marks(img, result, tmp_path):
    assert os.path.exists(BENCH), "%s is missing; build it with scripts/build host" % BENCH
    out = tmp_path / "marks.json"
    run = subprocess.run([BENCH, "--elf", os.path.join(BUILD, "zorilan.elf"), "--stack-marks", "--out", str(out)],
                         capture_output=True, text=True, timeout=300)
    assert run.returncode == 0, run.stderr[-800:]
    marks = high_water_marks(json.loads(out.read_text())["stack_area"], result["regions"], result["stack_top"])
    for cpu, mark in marks.items():
        assert mark <= result["regions"][cpu]["bound"], "the %s stack: %d bytes written, bound %d" % (
            cpu, mark, result["regions"][cpu]["bound"])
    # The painting saw the main loop and the interrupts at work.
    assert marks["USR"] > 0 and marks["IRQ"] > 0
    print("high-water marks %s; bounds %s" % (marks, {c: r["bound"] for c, r in result["regions"].items()}))


def test_the_compilers_frames_are_those_of_the_machine_code(img):
    """Each compiled function walked in the image as an assembly routine is:
    its deepest push is the frame the compiler reports."""
    image, graph = ImageFacts(os.path.join(BUILD, "zorilan.elf")), CallGraph(os.path.join(BUILD, "stack"))
    walked = 0
    for symbol, function in sorted(graph.functions.items()):
        if function.frame is None or symbol not in image.code:
            continue
        walk = framewalk.walk(asmframes.image_steps(image, symbol))
        assert walk.errors == [], "%s: %s" % (function.name, walk.errors)
        assert walk.frame == function.frame, "%s: %d bytes in the machine code, the compiler says %d" % (
            function.name, walk.frame, function.frame)
        walked += 1
    assert walked > 0
