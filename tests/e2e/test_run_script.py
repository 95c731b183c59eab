"""scripts/run's own arguments, in a copy of the tree whose setup, build,
cmake and simulators are stand-ins that note how they were called: --native
anywhere, the forms of --gdb and the attach line each prints, the
debugger's options refused with --native, and the host tree configured with
the ARM tree's board settings."""
import os
import shutil
import stat
import subprocess
import tempfile

import pytest

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))

STAND_IN = """#!/bin/sh
echo "$(basename "$0") $*" >> "{log}"
"""


@pytest.fixture
def tree():
    """A tree with the real scripts/run and board settings table, stand-ins
    for the rest, and an ARM tree whose cache holds a changed address."""
    top = tempfile.mkdtemp(prefix="zorilan-run-")
    log = os.path.join(top, "calls")
    os.makedirs(os.path.join(top, "scripts"))
    os.makedirs(os.path.join(top, "cmake"))
    shutil.copy(os.path.join(ROOT, "scripts", "run"), os.path.join(top, "scripts", "run"))
    shutil.copy(os.path.join(ROOT, "cmake", "boardsettings.table"), os.path.join(top, "cmake"))
    stand_ins = ["scripts/setup", "scripts/build", "bin/cmake", "build/host/sim/emu/zorilan-emu",
                 "build/host/sim/native/zorilan-sim"]
    for path in stand_ins:
        full = os.path.join(top, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w") as f:
            f.write(STAND_IN.format(log=log))
        os.chmod(full, os.stat(full).st_mode | stat.S_IXUSR)
    os.makedirs(os.path.join(top, "build", "arm"))
    with open(os.path.join(top, "build", "arm", "CMakeCache.txt"), "w") as f:
        f.write("ZORILAN_IP_ADDRESS:STRING=10.0.0.7\nZORILAN_UDP_PORT:STRING=20001\nZORILAN_CHIP:STRING=LPC2368\n")
    with open(os.path.join(top, "build", "host", "CMakeCache.txt"), "w") as f:
        f.write("ZORILAN_IP_ADDRESS:STRING=192.168.0.55\nZORILAN_UDP_PORT:STRING=20001\nZORILAN_CHIP:STRING=LPC2368\n")
    yield top
    shutil.rmtree(top, ignore_errors=True)


def run(tree, *args):
    env = dict(os.environ, PATH=os.path.join(tree, "bin") + os.pathsep + os.environ["PATH"])
    r = subprocess.run([os.path.join(tree, "scripts", "run"), *args], capture_output=True, text=True, env=env,
                       timeout=60)
    calls_path = os.path.join(tree, "calls")
    calls = open(calls_path).read().splitlines() if os.path.exists(calls_path) else []
    if os.path.exists(calls_path):
        os.unlink(calls_path)
    return r, calls


def simulator_call(calls):
    return next((c for c in calls if c.startswith("zorilan-")), None)


@pytest.mark.parametrize("args, expected, attach", [
    (["--gdb"], "--gdb tcp:1234", "target remote :1234"),
    (["--gdb", "4444"], "--gdb 4444", "target remote :4444"),
    (["--gdb", "tcp:4445", "--gdb-wait"], "--gdb tcp:4445 --gdb-wait", "target remote :4445"),
    (["--gdb=4446"], "--gdb=4446", "target remote :4446"),
    (["--gdb", "unix:/tmp/board.sock"], "--gdb unix:/tmp/board.sock", "target remote /tmp/board.sock"),
    (["--gdb", "--gdb-wait"], "--gdb tcp:1234 --gdb-wait", "target remote :1234"),
])
def test_gdb_forms_and_the_attach_line(tree, args, expected, attach):
    r, calls = run(tree, *args)
    sim = simulator_call(calls)
    assert r.returncode == 0 and sim is not None and sim.startswith("zorilan-emu "), (r.stderr, calls)
    assert sim.endswith("zorilan.elf " + expected), sim
    assert attach + "'" in r.stderr, r.stderr


def test_native_anywhere(tree):
    r, calls = run(tree, "--net", "none", "--native", "--stats")
    assert r.returncode == 0 and simulator_call(calls) == "zorilan-sim --net none --stats", (r.stderr, calls)
    assert "build host" in calls and "build arm" not in calls, calls


@pytest.mark.parametrize("option", ["--gdb", "--gdb=1234", "--gdb-wait"])
def test_native_refuses_the_debuggers_options(tree, option):
    r, calls = run(tree, "--native", option)
    assert r.returncode == 2 and "is an option of zorilan-emu" in r.stderr, r.stderr
    assert simulator_call(calls) is None and not any(c.startswith("build") for c in calls), calls


def test_host_tree_takes_the_arm_trees_settings(tree):
    r, calls = run(tree, "--net", "none")
    configure = [c for c in calls if c.startswith("cmake ") and "build/host" in c]
    assert configure and "-DZORILAN_IP_ADDRESS=10.0.0.7" in configure[0] and \
        "-DZORILAN_CHIP=LPC2368" in configure[0], calls
    assert calls.index(configure[0]) > calls.index("build arm") and calls[-2] == "build host", calls
    assert "run: the host tree takes build/arm's board settings: ZORILAN_IP_ADDRESS=10.0.0.7" in r.stderr, r.stderr
    # The same settings already: no configure step.
    with open(os.path.join(tree, "build", "host", "CMakeCache.txt"), "w") as f:
        f.write("ZORILAN_IP_ADDRESS:STRING=10.0.0.7\nZORILAN_UDP_PORT:STRING=20001\nZORILAN_CHIP:STRING=LPC2368\n")
    r, calls = run(tree, "--native")
    assert not any(c.startswith("cmake ") for c in calls) and "takes build/arm" not in r.stderr, (calls, r.stderr)
