"""Every script in scripts/ and every stage in scripts/test.d answers -h and
--help with its usage and status 0, and does nothing else: run from a copy
of the tree, with the programs that do work (apt-get, cmake, ninja, ctest,
dot, lpc21isp, ...) replaced by stand-ins that note any call, no stand-in
is called and no file of the copy is written, made or removed."""
import os
import shutil
import stat
import subprocess

import pytest

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
WORKERS = ["apt-get", "dpkg-query", "sudo", "cmake", "ninja", "ctest", "dot", "lpc21isp", "valgrind", "clang",
           "clang++", "gdb-multiarch", "socat", "ip", "openocd", "picocom"]


def scripts():
    found = []
    for folder in ("scripts", os.path.join("scripts", "test.d")):
        for name in sorted(os.listdir(os.path.join(ROOT, folder))):
            path = os.path.join(ROOT, folder, name)
            if os.path.isfile(path) and os.access(path, os.X_OK):
                found.append(os.path.join(folder, name))
    return found


def snapshot(tree):
    """Every file and folder under `tree` with its size and times."""
    seen = {}
    for base, dirs, files in os.walk(tree):
        for name in dirs + files:
            path = os.path.join(base, name)
            st = os.lstat(path)
            seen[os.path.relpath(path, tree)] = (st.st_size, st.st_mtime_ns, st.st_ctime_ns)
    return seen


@pytest.fixture(scope="module")
def copy(tmp_path_factory):
    """The scripts, the tools and the build's tables they read, as committed,
    and a folder of stand-ins."""
    base = tmp_path_factory.mktemp("help")
    tree = base / "tree"
    for folder in ("scripts", "tools", "cmake", os.path.join("firmware", "image")):
        shutil.copytree(os.path.join(ROOT, folder), tree / folder, ignore=shutil.ignore_patterns("__pycache__"))
    stand_ins = base / "bin"
    stand_ins.mkdir()
    calls = base / "calls"
    for name in WORKERS:
        path = stand_ins / name
        path.write_text(f"#!/bin/sh\necho \"{name} $*\" >>{calls}\nexit 1\n")
        path.chmod(path.stat().st_mode | stat.S_IXUSR)
    return tree, stand_ins, calls


@pytest.mark.parametrize("script", scripts())
@pytest.mark.parametrize("flag", ["--help", "-h"])
def test_help_prints_usage_and_does_nothing_else(copy, script, flag):
    tree, stand_ins, calls = copy
    before = snapshot(tree)
    env = dict(os.environ, PATH=f"{stand_ins}:{os.environ['PATH']}")
    done = subprocess.run([str(tree / script), flag], cwd=tree, env=env, stdin=subprocess.DEVNULL,
                          capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, f"{script} {flag}: status {done.returncode}\n{done.stdout}{done.stderr}"
    first = done.stdout.lstrip().splitlines()[0] if done.stdout.strip() else ""
    assert first.lower().startswith("usage: " + script), f"{script} {flag} starts with {first!r}"
    assert not calls.exists(), f"{script} {flag} ran: {calls.read_text()}"
    assert snapshot(tree) == before, f"{script} {flag} changed files in the tree"
