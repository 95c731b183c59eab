"""The stack tool refuses what its lists no longer describe, and says which
entry to change: each case changes one thing (a list entry, the compiler's
figures, a source) the way a merge would, and expects the message that
names it. The image itself is the real one throughout."""
import copy
import glob
import os
import re
import shutil
import subprocess
import sys

import pytest

from image import BUILD, ROOT

sys.path.insert(0, os.path.join(ROOT, "tools", "stack"))
import asmframes  # noqa: E402
import framewalk  # noqa: E402
import stackbound  # noqa: E402
from imagefacts import ImageFacts  # noqa: E402


@pytest.fixture(scope="module")
def lists(img):
    return stackbound.load(stackbound.POINTERS), stackbound.load(stackbound.ASSEMBLY)


def errors_with(lists, change):
    pointers, assembly = copy.deepcopy(lists[0]), copy.deepcopy(lists[1])
    change(pointers, assembly)
    return stackbound.analyse(BUILD, pointers=pointers, assembly=assembly)["errors"]


def expect_among(errors, expected):
    """One of the errors matches the pattern `expected`."""
    assert any(re.search(expected, e) for e in errors), "expected /%s/ among:\n%s" % (expected, "\n".join(errors))


def routine(a, name):
    return a["routine"][name]


# (what changed, the change to the lists as read, a piece of the message)
LIST_CASES = [
    ("a procedure installed but not listed",
     lambda p, a: p["InterfaceSendFrame"]["targets"].remove("EMACSendFrame"),
     "[InterfaceSendFrame]: `EMACSendFrame` is installed at firmware/drivers/emacdriver.cpp:"),
    ("a listed procedure no longer installed",
     lambda p, a: p["InterfaceSendFrame"]["targets"].append("TraceIP"),
     "[InterfaceSendFrame]: `TraceIP` is listed but no longer installed in it"),
    ("a listed procedure that is gone",
     lambda p, a: p["CallService"]["targets"].append("FlushLater"),
     "[CallService]: `FlushLater` is listed but is no function of the image"),
    ("a field called through without an entry",
     lambda p, a: p.pop("ListenService"),
     "no entry for `ListenService`, called through at firmware/net/udpservice.cpp:"),
    ("an entry for a field that is gone",
     lambda p, a: p.update(RetiredService={"targets": []}),
     "[RetiredService]: no field of that name in firmware/ any more"),
    ("a copy of a field listed short of the field's procedures",
     lambda p, a: p["Judge"]["targets"].remove("JudgeIPFrame"),
     "[Judge]: `JudgeIPFrame` is installed at firmware/drivers/emacdriver.cpp:"),
    ("a setter left out: its parameter looks installed",
     lambda p, a: p["ListenService"].update(setters=[]),
     "[ListenService]: `UDPDataConsumer` is installed at firmware/net/udpservice.cpp:"),
    ("a setter that is gone",
     lambda p, a: p["ListenService"]["setters"].append("SetUDPListener:2"),
     "[ListenService]: setter `SetUDPListener` is not in firmware/ any more"),
    ("an interrupt handler not listed",
     lambda p, a: p["VICVectAddr"]["targets"].remove("UART0IrqHandler"),
     "[VICVectAddr]: `UART0IrqHandler` is installed at firmware/drivers/uart0.cpp:"),
    ("a static initialiser the image does not have",
     lambda p, a: p["init_array"]["targets"].append("main"),
     "[init_array]: `main` is listed but no longer installed"),
    ("an assembly frame as it was",
     lambda p, a: routine(a, "IRQ_Handler").update(frame=4),
     "[routine.IRQ_Handler]: frame = 4 in the list, the source pushes 8 bytes at most"),
    ("an assembly call not listed",
     lambda p, a: routine(a, "_start").update(calls=routine(a, "_start")["calls"][:1]),
     "transfers to `main` with 0 bytes pushed (mode as entered, stack r1), which calls does not list"),
    ("an assembly call that is gone",
     lambda p, a: routine(a, "Reset_Handler")["calls"].append({"to": "SysInit", "depth": 0}),
     "[routine.Reset_Handler]: calls lists `SysInit` at depth 0"),
    ("an indirect call not named",
     lambda p, a: routine(a, "_start").update(indirect=[]),
     "makes an indirect transfer `bx r3` with 0 bytes pushed, which indirect does not name"),
    ("an indirect transfer at an instruction that is gone",
     lambda p, a: routine(a, "IRQ_Handler")["indirect"][0].update(at="ldmfd sp!, {r1, pc}"),
     "indirect names `ldmfd sp!, {r1, pc}` at depth 0, which the source no longer has"),
    ("an indirect transfer through no entry",
     lambda p, a: routine(a, "IRQ_Handler")["indirect"][0].update(via="VICVector"),
     "no entry [VICVector], which IRQ_Handler's indirect transfer names"),
    ("an assembly routine without an entry",
     lambda p, a: a["routine"].pop("memset"),
     "routine `memset` (firmware/startup/memory.S) has no entry"),
    ("an entry for an assembly routine that is gone",
     lambda p, a: a["routine"].update(OldHandler={"file": "firmware/startup/LPC2300.S", "frame": 0}),
     "[routine.OldHandler]: no routine `OldHandler` in firmware/startup/LPC2300.S any more"),
    ("a mode entered through another vector",
     lambda p, a: a["mode"]["IRQ"]["entries"][0].update(vector="FIQ_Addr"),
     "[mode.IRQ]: FIQ_Addr holds FIQ_Handler, not IRQ_Handler"),
    ("the start-up on another stack than it uses",
     lambda p, a: a["startup"].update(region="SVC"),
     "the start-up's calls run down from Stack_Top, which is the top of the IRQ stack, not of SVC"),
]


@pytest.mark.parametrize("change,expected", [c[1:] for c in LIST_CASES], ids=[c[0] for c in LIST_CASES])
def test_a_list_entry_the_code_contradicts_is_named(lists, change, expected):
    errors = errors_with(lists, change)
    assert any(expected in e for e in errors), "expected %r among:\n%s" % (expected, "\n".join(errors))


@pytest.fixture
def figures(img, tmp_path):
    """A build tree with the real image and a copy of its stack figures."""
    os.symlink(os.path.join(BUILD, "zorilan.elf"), tmp_path / "zorilan.elf")
    shutil.copytree(os.path.join(BUILD, "stack"), tmp_path / "stack")
    return tmp_path


def edit_figures(tree, suffix, change):
    for path in glob.glob(str(tree / "stack" / ("*" + suffix))):
        with open(path) as f:
            text = f.read()
        with open(path, "w") as f:
            f.write(change(text))


def first_callee(text):
    """Title of the first function main calls directly."""
    return re.search(r'^edge: \{ sourcename: "main" targetname: "((?!__indirect_call)[^"]*)"', text, re.M).group(1)


def add_recursion(text):
    edge = 'edge: { sourcename: "%s" targetname: "main" label: "x.cpp:1:1" }\n' % first_callee(text)
    return text.replace("\n}", "\n" + edge + "}")


def drop_edge(text):
    target = first_callee(text)
    return "".join(l for l in text.splitlines(True)
                   if not (l.startswith('edge: { sourcename: "main"') and '"%s"' % target in l))


# (what changed, the file changed, the change, a pattern of the message; None: no figures at all)
FIGURE_CASES = [
    ("recursion", ".ci", add_recursion, r"^recursion: main > .* > main$"),
    ("a dynamic frame", ".ci", lambda t: re.sub(r'(label: "main\\n[^"]*bytes \()static', r"\1dynamic", t),
     r"^main \(.*\): the compiler gives it a dynamic frame, which has no bound$"),
    ("a call the graph leaves out", ".ci", drop_edge,
     r"^main calls \S+ in the machine code \(at 0x[0-9a-f]+\), an edge the compiler's call graph does not have$"),
    ("an indirect call not through a name", ".ci",
     lambda t: re.sub(r'(targetname: "__indirect_call" label: "[^"]*:\d+:)\d+', r"\g<1>1", t, count=1),
     r"calls through something other than a named field or variable at firmware/"),
    ("the two figures apart", ".su", lambda t: re.sub(r"(:main\t)(\d+)", r"\g<1>999", t),
     r": main at .* has 999 bytes, the call graph \d+$"),
    ("no figures at all", ".ci", None, r"holds no \.ci and \.su files"),
]


@pytest.mark.parametrize("suffix,change,expected", [c[1:] for c in FIGURE_CASES], ids=[c[0] for c in FIGURE_CASES])
def test_figures_the_bound_cannot_rest_on_are_refused(figures, suffix, change, expected):
    if change is None:
        for path in glob.glob(str(figures / "stack" / "*")):
            os.remove(path)
    else:
        edit_figures(figures, suffix, change)
    expect_among(stackbound.analyse(str(figures))["errors"], expected)


@pytest.fixture
def tree(img, tmp_path):
    """A copy of firmware/ to change: the tool reads its sources there."""
    shutil.copytree(os.path.join(ROOT, "firmware"), tmp_path / "firmware")
    return tmp_path


def edit(tree, path, old, new):
    """Replaces old by new in the copy, or appends new when old is None."""
    with open(tree / path) as f:
        text = f.read()
    assert old is None or old in text, "%s no longer has %r" % (path, old)
    with open(tree / path, "w") as f:
        f.write(text + new if old is None else text.replace(old, new, 1))


SOURCE_CASES = [
    ("the IRQ entry pushes more", "firmware/startup/LPC2300.S", "        stmfd   sp!, {r0}\n",
     "        stmfd   sp!, {r0}\n        stmfd   sp!, {r1}\n        ldmfd   sp!, {r1}\n",
     r"\[routine.IRQ_Handler\]: frame = \d+ in the list, the source pushes \d+ bytes at most"),
    ("the user stack's top forgets a stack", "firmware/startup/LPC2300.S", " - FIQ_Stack_Size\n", "\n",
     r"__user_initial_stackheap gives the user stack's top as Stack_Top less .*, the stacks above it are "),
    ("a stack the image does not have", "firmware/startup/LPC2300.S", "#define FIQ_Stack_Size ",
     "#define FIQ_Stack_Size 16 + ", r"\[stacks\]: the stacks add up to \d+ bytes; Stack_Size is"),
    ("a new procedure installed", "firmware/drivers/emacdriver.cpp", None,
     "\nvoid UseLoopback(void) { EMACInstanceRec.InterfaceSendFrame = LoopSend; }\n",
     r"\[InterfaceSendFrame\]: `LoopSend` is installed at firmware/drivers/emacdriver.cpp:\d+ but not listed"),
    ("an installation the list cannot name", "firmware/drivers/emacdriver.cpp", None,
     "\nvoid UseTable(ULONG Mode) { EMACInstanceRec.InterfaceSendFrame = Senders[Mode]; }\n",
     r"puts `Senders\[Mode\]` in it, which the list cannot name"),
    ("a copy of a field the list has no entry for", "firmware/drivers/emacdriver.cpp",
     "JudgeFrameServiceProcT Judge = EMACInstanceRec.InterfaceJudgeFrame;",
     "JudgeFrameServiceProcT Judge = EMACInstanceRec.InterfaceOtherJudge;",
     r"\[Judge\]: firmware/drivers/emacdriver.cpp:\d+ puts `EMACInstanceRec.InterfaceOtherJudge` in it, "
     r"which the list cannot name"),
    ("a procedure installed in the field a copy is taken of", "firmware/drivers/emacdriver.cpp", None,
     "\nvoid JudgeAll(void) { EMACInstanceRec.InterfaceJudgeFrame = KeepEveryFrame; }\n",
     r"\[InterfaceJudgeFrame\]: `KeepEveryFrame` is installed at firmware/drivers/emacdriver.cpp:\d+ but not listed"),
]


@pytest.mark.parametrize("path,old,new,expected", [c[1:] for c in SOURCE_CASES], ids=[c[0] for c in SOURCE_CASES])
def test_a_source_the_lists_no_longer_describe_is_refused(tree, path, old, new, expected):
    edit(tree, path, old, new)
    expect_among(stackbound.analyse(BUILD, root=str(tree))["errors"], expected)


def test_a_handler_that_gains_a_frame_exceeds_its_empty_stack(tree, lists):
    """The data abort handler saving registers: with the list updated the
    bound is proved, and the report and the 75 % rule show the abort mode
    needs a stack of its own."""
    edit(tree, "firmware/startup/LPC2300.S", "DAbt_Handler:   b       DAbt_Handler\n",
         "DAbt_Handler:   stmfd   sp!, {r0-r3, lr}\n.LDAbtStop:     b       .LDAbtStop\n")
    pointers, assembly = copy.deepcopy(lists[0]), copy.deepcopy(lists[1])
    routine(assembly, "DAbt_Handler")["frame"] = 20
    result = stackbound.analyse(BUILD, root=str(tree), pointers=pointers, assembly=assembly)
    assert result["errors"] == []
    assert result["modes"]["Abort"]["bound"] == 20
    assert result["regions"]["ABT"]["bound"] > stackbound.LIMIT * result["regions"]["ABT"]["size"]
    assert "Abort (exceeds its stack: give the mode a stack of its own)" in stackbound.report_line(result)


# Machine code the image may come to have: a switch compiled to a jump
# table, a conditional return, libgcc's division (walked as file = "image").
LIBRARY_PROGRAM = r"""
int Kept;
int Pick(int Case, int Value) {
  switch (Case) {
    case 0: return Value + 1;
    case 1: return Value * 3;
    case 2: Kept = Value; return 7;
    case 3: return Value - 9;
    case 4: return Value << 2;
    case 5: return Kept + Value;
    case 6: return 11;
    default: return 0;
  }
}
unsigned Divide(unsigned A, unsigned B) { return A / B + A % B + Pick(A, B) + Pick(B, A); }
"""


def test_the_frame_walk_follows_compiled_and_library_code(tmp_path):
    """Each function's walked frame is the compiler's; libgcc's divide-and-
    remainder pushes three words around its call of the division."""
    source = tmp_path / "program.c"
    source.write_text(LIBRARY_PROGRAM)
    elf = tmp_path / "program.elf"
    subprocess.run(["arm-none-eabi-gcc", "-mcpu=arm7tdmi", "-marm", "-Os", "-fstack-usage", "-nostdlib",
                    "-nostartfiles", "-Wl,-e,Divide", "-o", str(elf), str(source), "-lgcc"],
                   cwd=tmp_path, check=True, capture_output=True)
    image = ImageFacts(str(elf))
    assert any(i.mnemonic.startswith("ldr") and i.operands.startswith("pc, [pc") for i in image.code["Pick"])
    compiled = {}
    with open(glob.glob(str(tmp_path / "*.su"))[0]) as f:
        for line in f:
            place, frame, _kind = line.split("\t")
            compiled[place.rsplit(":", 1)[1]] = int(frame)
    assert set(compiled) == {"Pick", "Divide"}
    walks = {name: framewalk.walk(asmframes.image_steps(image, name)) for name in image.code}
    assert all(w.errors == [] for w in walks.values()), {n: w.errors for n, w in walks.items() if w.errors}
    for name, frame in compiled.items():
        assert walks[name].frame == frame, "%s: walked %d, compiled %d" % (name, walks[name].frame, frame)
    divmod_calls = {(t.kind, t.to, t.depth) for t in walks["__aeabi_uidivmod"].transfers}
    assert walks["__aeabi_uidivmod"].frame == 12 and ("call", "__udivsi3", 12) in divmod_calls
