#!/usr/bin/env python3
"""Runs the static analyzers over the tree and reports what they find:
clang-tidy on every source of the host build (the firmware modules, the
board, the simulators, the tests, the benchmarks), cppcheck on the firmware,
and the clang static analyzer (clang --analyze) on the host build's sources
less the tests'. What each tool runs where, and every check that is off or
finding that is allowed, with its reason, is in checks.conf beside this
file; nothing is suppressed in the sources.

  analyze.py [--build DIR] [--jobs N] [--tool TOOL ...] [FILE ...]

The host build's compile_commands.json gives every translation unit's
flags. The work is one task per tool and file, run JOBS at a time (default
$ZORILAN_ANALYZE_JOBS, else the number of cores), the longest first by the
times of the last run (kept in the build folder). Every finding left is
printed as `path:line:col: [tool] check: message` with the analyzer's notes
under it; the run fails on any, on a tool that could not run, and (on a
whole run) on an allow entry that took nothing, which is stale.
"""
import argparse
import concurrent.futures
import json
import os
import re
import shlex
import shutil
import subprocess
import sys
import time

import checksconf

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
CONF = os.path.join(HERE, "checks.conf")
# clang-tidy's and the analyzer's diagnostics: path:line:col: level: message [names]
DIAG = re.compile(r"^(/[^:]+):(\d+):(\d+): (warning|error|note): (.*?)(?: \[([\w.,+-]+)\])?$")
# cppcheck's, as --template lays them out below
CPPCHECK = re.compile(r"^(.+?):(\d+):(\d+): (\w+): (\w+): (.*)$")
CPPCHECK_TEMPLATE = "{file}:{line}:{column}: {severity}: {id}: {message}"
SOURCES = (".c", ".cc", ".cpp")


def tool_binary(*names):
    for n in names:
        path = shutil.which(n)
        if path:
            return path
    sys.exit(f"analyze: none of {', '.join(names)} is installed (scripts/setup installs them)")


def relative(path):
    path = os.path.normpath(path)
    return os.path.relpath(path, ROOT) if path.startswith(ROOT + os.sep) else None


def load_units(build):
    """{relative path: argument list} of the host build's own sources, one entry a file."""
    db_path = os.path.join(build, "compile_commands.json")
    if not os.path.exists(db_path):
        sys.exit(f"analyze: {db_path} is missing: build the host first (scripts/build host)")
    units = {}
    for e in json.load(open(db_path)):
        path = relative(os.path.join(e["directory"], e["file"]))
        if path is None or path.startswith("build/") or path in units:
            continue
        args = e.get("arguments") or shlex.split(e["command"])
        units[path] = (e["directory"], args)
    return units


class Task:
    def __init__(self, tool, path, argv, cwd=None):
        self.tool, self.path, self.argv, self.cwd = tool, path, argv, cwd or ROOT
        self.key = f"{tool}:{path}"
        self.seconds = 0.0
        self.result = None

    def run(self):
        began = time.monotonic()
        self.result = subprocess.run(self.argv, cwd=self.cwd, capture_output=True, text=True, errors="replace")
        self.seconds = time.monotonic() - began
        return self


def tidy_tasks(conf, units, dirs, build):
    binary = tool_binary("clang-tidy-14", "clang-tidy")
    header_filter = "^" + re.escape(ROOT) + "/(" + "|".join(sorted(dirs)) + ")/"
    tasks = []
    for path in sorted(units):
        if not conf.runs_on("clang-tidy", path):
            continue
        checks = ["-*"] + conf.run_patterns("clang-tidy", path)
        checks += ["-" + p for p in conf.off_patterns("clang-tidy", path)]
        options = [dict(zip(("key", "value"), s.split("=", 1))) for s in conf.settings("clang-tidy", path)]
        config = json.dumps({"Checks": ",".join(checks), "CheckOptions": options})
        argv = [binary, "-p", build, "--quiet", "--config=" + config, "--header-filter=" + header_filter,
                "--extra-arg=-Wno-error",
                os.path.join(ROOT, path)]
        tasks.append(Task("clang-tidy", path, argv))
    return tasks


def analyzer_tasks(conf, units):
    cxx, cc = tool_binary("clang++-14", "clang++"), tool_binary("clang-14", "clang")
    tasks = []
    for path in sorted(units):
        if not conf.runs_on("analyzer", path):
            continue
        directory, args = units[path]
        argv = [cc if path.endswith(".c") else cxx]
        skip = False
        for a in args[1:]:
            if skip:
                skip = False
            elif a == "-o":
                skip = True
            elif a != "-c" and not a.startswith("-Werror"):
                argv.append(a)
        argv += ["--analyze", "--analyzer-output", "text", "-fno-caret-diagnostics", "-o", os.devnull]
        for c in conf.run_patterns("analyzer", path):
            argv += ["-Xanalyzer", "-analyzer-checker=" + c.removesuffix(".*")]
        for c in conf.off_patterns("analyzer", path):
            argv += ["-Xanalyzer", "-analyzer-disable-checker=" + c.removesuffix(".*")]
        argv += conf.settings("analyzer", path)
        tasks.append(Task("analyzer", path, argv, directory))
    return tasks


def cppcheck_tasks(conf, units):
    files = []
    for top, dirnames, names in os.walk(ROOT):
        dirnames[:] = sorted(d for d in dirnames if not d.startswith(".") and d != "build")
        for n in sorted(names):
            path = relative(os.path.join(top, n))
            if n.endswith(SOURCES) and conf.runs_on("cppcheck", path):
                files.append(path)
    if not files:
        return []
    # The include folders of those files in the host build (the generated
    # board settings among them); the sources cppcheck sees both ways of
    # every #if, the chip's and the host's.
    includes = []
    for path in files:
        _, args = units.get(path, (None, []))
        for i, a in enumerate(args):
            inc = args[i + 1] if a == "-I" and i + 1 < len(args) else a[2:] if a.startswith("-I") and a != "-I" else ""
            if inc and inc not in includes:
                includes.append(inc)
    enable = sorted({c for p in files for c in conf.run_patterns("cppcheck", p)})
    argv = [tool_binary("cppcheck"), "-q", "--enable=" + ",".join(enable), "--template=" + CPPCHECK_TEMPLATE]
    argv += sorted({s for p in files for s in conf.settings("cppcheck", p)})
    argv += ["-I" + i for i in includes] + files
    return [Task("cppcheck", ",".join(sorted({p.split("/")[0] + "/" for p in files})), argv)]


def parse_clang(task):
    """The findings in clang-tidy's or the analyzer's output; notes go with the finding above."""
    findings, current = [], None
    for line in task.result.stdout.splitlines() + task.result.stderr.splitlines():
        m = DIAG.match(line)
        if not m:
            continue
        path, line_no, col, level, message, names = m.groups()
        rel = relative(path)
        if level == "note":
            if current is not None and task.tool == "analyzer":
                current.notes.append(f"{rel or path}:{line_no}: {message}")
            continue
        if rel is None or rel.startswith("build/"):
            current = None  # a system or generated header: not this tree's code
            continue
        names = names.split(",") if names else ["clang-diagnostic-error" if level == "error" else "clang-diagnostic"]
        names = [n for n in names if n != "-warnings-as-errors"]
        current = checksconf.Finding(task.tool, rel, int(line_no), int(col), names, message)
        findings.append(current)
    return findings


def parse_cppcheck(task):
    findings = []
    for line in task.result.stderr.splitlines() + task.result.stdout.splitlines():
        m = CPPCHECK.match(line)
        if m:
            path, line_no, col, _, check, message = m.groups()
            # A message about the run as a whole (nofile) goes with the folders it ran on.
            rel = task.path.split(",")[0] if path == "nofile" else relative(os.path.join(ROOT, path)) or path
            findings.append(checksconf.Finding("cppcheck", rel, int(line_no), int(col), [check], message))
    return findings


def failure(task):
    """Why a tool did not run through on its file, or None."""
    r = task.result
    if r.returncode < 0 or (task.tool != "clang-tidy" and r.returncode != 0):
        tail = "\n".join((r.stderr or r.stdout).strip().splitlines()[-15:])
        return f"{task.tool} on {task.path} ended with status {r.returncode}:\n{tail}"
    if task.tool == "clang-tidy" and "Error while processing" in r.stderr + r.stdout:
        return f"clang-tidy could not process {task.path} (its errors are listed as findings)"
    return None


def collect(conf, units, build, tools, whole=True):
    """The tasks of the tools named, over the units given."""
    tasks = []
    if "clang-tidy" in tools:
        dirs = {p.split("/")[0] for p in units} | {"firmware"}
        tasks += tidy_tasks(conf, units, dirs, build)
    if "analyzer" in tools:
        tasks += analyzer_tasks(conf, units)
    if "cppcheck" in tools and whole:
        tasks += cppcheck_tasks(conf, units)
    return tasks


def execute(tasks, jobs, times_path=None):
    """Runs the tasks, the longest first by the last run's times, and keeps their times."""
    try:
        last = json.load(open(times_path)) if times_path else {}
    except (OSError, ValueError):
        last = {}
    # A task the last run did not have is guessed from its kind: the
    # analyzer's are the longest, then clang-tidy's on the tests (with
    # GoogleTest's headers).
    guess = {"analyzer": 20.0, "cppcheck": 10.0}
    tasks = sorted(tasks, key=lambda t: -last.get(t.key, guess.get(t.tool, 8.0 if t.path.startswith("tests/") else 4.0)))
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, jobs)) as pool:
        done = list(pool.map(Task.run, tasks))
    if times_path:
        try:
            last.update({t.key: round(t.seconds, 2) for t in done})
            json.dump(last, open(times_path, "w"), indent=0, sort_keys=True)
        except OSError:
            pass
    return done


def judge(conf, done):
    """(findings to report, findings the conf took, tool failures) of the tasks run."""
    failures = [f for f in map(failure, done) if f]
    found, seen, lines = [], set(), {}
    for t in done:
        for f in parse_cppcheck(t) if t.tool == "cppcheck" else parse_clang(t):
            if f.key() in seen:
                continue
            seen.add(f.key())
            if f.path not in lines:
                try:
                    lines[f.path] = open(os.path.join(ROOT, f.path), errors="replace").read().splitlines()
                except OSError:
                    lines[f.path] = []
            f.source = lines[f.path][f.line - 1] if 0 < f.line <= len(lines[f.path]) else ""
            found.append(f)
    report = sorted((f for f in found if conf.verdict(f) is None), key=lambda f: (f.path, f.line, f.col))
    return report, len(found) - len(report), failures


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--build", default=os.path.join(ROOT, "build", "host"), help="the host build folder")
    ap.add_argument("--jobs", type=int, default=int(os.environ.get("ZORILAN_ANALYZE_JOBS") or os.cpu_count()))
    ap.add_argument("--tool", action="append", choices=checksconf.TOOLS, help="only this tool (repeatable)")
    ap.add_argument("files", nargs="*", help="only these sources (relative to the root)")
    opts = ap.parse_args()
    build = os.path.abspath(opts.build)
    tools = opts.tool or list(checksconf.TOOLS)
    try:
        conf = checksconf.Conf(checksconf.parse(open(CONF).read()))
    except checksconf.ConfError as e:
        sys.exit(f"analyze: {CONF}: {e}")
    units = load_units(build)
    wanted = set(opts.files)
    if wanted:
        units = {p: v for p, v in units.items() if p in wanted}
    whole = not wanted and set(tools) == set(checksconf.TOOLS)

    began = time.monotonic()
    done = execute(collect(conf, units, build, tools, not wanted), opts.jobs, os.path.join(build, "analyze-times.json"))
    wall = time.monotonic() - began
    report, taken, failures = judge(conf, done)
    stale = conf.unused_allows() if whole else []

    for f in report:
        print(f.format())
    for msg in failures:
        print(f"analyze: {msg}")
    for e in stale:
        print(f"analyze: {e.where()}: allow {e.tool} {','.join(e.checks)} {','.join(e.paths)} \"{e.text}\" "
              "took no finding: remove it")
    for tool in tools:
        mine = [t for t in done if t.tool == tool]
        if mine:
            print(f"analyze: {tool}: {len(mine)} task(s), {sum(t.seconds for t in mine):.0f} s of tool time, "
                  f"{sum(1 for f in report if f.tool == tool)} finding(s)")
    print(f"analyze: {len(done)} tasks on {opts.jobs} jobs in {wall:.0f} s; {taken} finding(s) taken by "
          "tools/analyze/checks.conf")
    if report or failures or stale:
        print(f"analyze: FAILED: {len(report)} finding(s), {len(failures)} tool failure(s), {len(stale)} stale "
              "allow entr(y/ies); fix the code, or add an entry with its reason to tools/analyze/checks.conf")
        return 1
    print("analyze: clean")
    return 0


if __name__ == "__main__":
    sys.exit(main())
