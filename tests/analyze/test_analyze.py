"""The analyzers' driver (tools/analyze): how checks.conf is read and applied
to each finding, and the three tools run on a small tree with known faults,
so that a change of a tool's output or of the flags the driver gives it
shows here rather than as a stage that is clean because it found nothing."""
import json
import os
import shutil
import textwrap

import pytest

import analyze
import checksconf

CONF = textwrap.dedent("""\
    run clang-tidy bugprone-*,readability-identifier-naming *
    off clang-tidy readability-identifier-naming firmware/
      the firmware's own names
    off clang-tidy bugprone-reserved-identifier firmware/
      the records' tags
    allow clang-tidy bugprone-branch-clone sim/emu/*.cpp "case Stop::kLimit"
      a list of the cases
    run cppcheck all firmware/
    allow cppcheck knownConditionTrueFalse firmware/startup/clock.cpp "SCS&SCS_OSCSTAT"
      a register read
    """)


@pytest.mark.parametrize("text, error", [
    ("off clang-tidy bugprone-foo *\n", "line 1: off clang-tidy bugprone-foo has no reason"),
    ("allow cppcheck x firmware/ \"t\"\n\nrun cppcheck all firmware/\n", "line 1: allow cppcheck x has no reason"),
    ("skip clang-tidy x *\n  why\n", "line 1: unknown verb 'skip'"),
    ("off clang-tody x *\n  why\n", "line 1: unknown tool 'clang-tody'"),
    ("allow clang-tidy x *\n  why\n", "line 1: an allow entry needs the text"),
    ("off clang-tidy x * extra\n  why\n", "line 1: unexpected 'extra'"),
    ("  a reason\n", "line 1: a reason with no entry above it"),
    ("run clang-tidy\n", "line 1: expected VERB TOOL CHECKS PATHS"),
])
def test_a_bad_entry_is_refused_with_its_line(text, error):
    with pytest.raises(checksconf.ConfError, match="^" + error.replace("(", r"\(")):
        checksconf.parse(text)


def test_the_tree_s_own_conf_reads():
    entries = checksconf.parse(open(analyze.CONF).read())
    assert {e.tool for e in entries if e.verb == "run"} == set(checksconf.TOOLS)


@pytest.mark.parametrize("tool, path, names, message, source, reported", [
    ("clang-tidy", "tests/a.cpp", ["readability-identifier-naming"], "invalid case", "", True),
    ("clang-tidy", "firmware/net/ipservice.h", ["readability-identifier-naming"], "invalid case", "", False),
    # An alias is taken when one of its names is off.
    ("clang-tidy", "firmware/a.h", ["bugprone-reserved-identifier", "cert-dcl37-c"], "reserved", "", False),
    ("clang-tidy", "tests/a.h", ["bugprone-reserved-identifier", "cert-dcl37-c"], "reserved", "", True),
    # A header's finding of a check its own folder does not run.
    ("clang-tidy", "tests/a.h", ["performance-move-const-arg"], "move", "", False),
    # The compiler's warnings come with every set.
    ("clang-tidy", "tests/a.cpp", ["clang-diagnostic-unused-variable"], "unused", "", True),
    ("clang-tidy", "sim/emu/emulator.cpp", ["bugprone-branch-clone"], "repeated", "    case Stop::kLimit: break;", False),
    ("clang-tidy", "sim/emu/emulator.cpp", ["bugprone-branch-clone"], "repeated", "    case Stop::kIrq: break;", True),
    ("clang-tidy", "sim/emu/gdb/server.cpp", ["bugprone-branch-clone"], "case Stop::kLimit", "", True),
    ("cppcheck", "firmware/startup/clock.cpp", ["knownConditionTrueFalse"], "'!(SCS&SCS_OSCSTAT)' is always true", "",
     False),
    ("cppcheck", "firmware/startup/clock.cpp", ["knownConditionTrueFalse"], "'!(PLLSTAT&x)' is always true", "", True),
    ("cppcheck", "firmware/util/strings.cpp", ["nullPointer"], "null pointer", "", True),
    ("analyzer", "board/uart.cpp", ["core.DivideZero"], "Division by zero", "", True),
])
def test_a_finding_is_reported_unless_an_entry_takes_it(tool, path, names, message, source, reported):
    conf = checksconf.Conf(checksconf.parse(CONF))
    finding = checksconf.Finding(tool, path, 10, 3, names, message, source)
    assert (conf.verdict(finding) is None) == reported


def test_an_allow_entry_that_takes_nothing_is_stale():
    conf = checksconf.Conf(checksconf.parse(CONF))
    conf.verdict(checksconf.Finding("cppcheck", "firmware/startup/clock.cpp", 27, 10, ["knownConditionTrueFalse"],
                                    "'!(SCS&SCS_OSCSTAT)' is always true"))
    assert [e.line_no for e in conf.unused_allows()] == [6]


def test_a_finding_names_its_file_line_tool_and_check():
    f = checksconf.Finding("analyzer", "board/uart.cpp", 41, 10, ["core.DivideZero"], "Division by zero")
    f.notes.append("board/uart.cpp:40: 'mul' initialized to 0")
    assert f.format() == ("board/uart.cpp:41:10: [analyzer] core.DivideZero: Division by zero\n"
                          "    note: board/uart.cpp:40: 'mul' initialized to 0")


FAULTY = """\
int Share(int total, int parts) { return total / parts; }
int Split(int total) {
  int parts = 0;
  return Share(total, parts);
}
"""


@pytest.mark.skipif(not all(shutil.which(t) for t in ("clang-tidy-14", "clang++-14", "cppcheck")),
                    reason="the analyzers are not installed (scripts/setup installs them)")
def test_each_tool_finds_a_division_by_zero_and_a_broken_file_fails(tmp_path, monkeypatch):
    monkeypatch.setattr(analyze, "ROOT", str(tmp_path))
    (tmp_path / "firmware").mkdir()
    (tmp_path / "firmware" / "share.cpp").write_text(FAULTY)
    (tmp_path / "firmware" / "broken.cpp").write_text("int Broken( { return 0; }\n")
    build = tmp_path / "build"
    build.mkdir()
    units = [{"directory": str(build), "file": str(tmp_path / "firmware" / name),
              "command": f"/usr/bin/c++ -O2 -Wall -Werror -std=c++17 -o {name}.o -c {tmp_path}/firmware/{name}"}
             for name in ("share.cpp", "broken.cpp")]
    (build / "compile_commands.json").write_text(json.dumps(units))
    conf = checksconf.Conf(checksconf.parse(textwrap.dedent("""\
        run clang-tidy clang-analyzer-core.*,clang-diagnostic-* *
        run analyzer core.* *
        run cppcheck all firmware/
        off cppcheck missingIncludeSystem,unusedFunction,checkersReport firmware/
          not this test's
        """)))
    done = analyze.execute(analyze.collect(conf, analyze.load_units(str(build)), str(build), checksconf.TOOLS), 4)
    report, _, failures = analyze.judge(conf, done)
    seen = {(f.tool, f.path, f.line, f.names[0]) for f in report}
    assert ("clang-tidy", "firmware/share.cpp", 1, "clang-analyzer-core.DivideZero") in seen
    assert ("analyzer", "firmware/share.cpp", 1, "core.DivideZero") in seen
    assert ("cppcheck", "firmware/share.cpp", 1, "zerodiv") in seen
    assert any(f.startswith("analyzer on firmware/broken.cpp ended with status") for f in failures), failures
    assert any(f.startswith("clang-tidy could not process firmware/broken.cpp") for f in failures), failures
    analyzer = next(f for f in report if f.names == ["core.DivideZero"])
    assert any("'parts' initialized to 0" in n for n in analyzer.notes), analyzer.notes
