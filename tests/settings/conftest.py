"""The settings tools under test (tools/settings) and the images they patch:
build/arm (or $ZORILAN_ARM_BUILD), built first when its files are missing;
the simulators of build/host (or $ZORILAN_BUILD) where a case runs one."""
import os
import re
import subprocess
import sys

import pytest

sys.dont_write_bytecode = True
ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tools", "settings"))
ARM_BUILD = os.environ.get("ZORILAN_ARM_BUILD", os.path.join(ROOT, "build", "arm"))
HOST_BUILD = os.environ.get("ZORILAN_BUILD", os.path.join(ROOT, "build", "host"))
FORMATS = ("elf", "hex", "bin")


@pytest.fixture(scope="session")
def images():
    """The built image in each format: {"elf": path, ...}."""
    paths = {f: os.path.join(ARM_BUILD, "zorilan." + f) for f in FORMATS}
    if not all(os.path.exists(p) for p in paths.values()):
        if os.path.exists(os.path.join(ARM_BUILD, "CMakeCache.txt")):
            command = ["cmake", "--build", ARM_BUILD]
        else:
            command = [os.path.join(ROOT, "scripts", "build"), "arm"]
        result = subprocess.run(command, capture_output=True, text=True, timeout=900)
        assert result.returncode == 0, "building the image failed: %s" % result.stdout[-800:]
    return paths


def run_tool(*args, timeout=60):
    """scripts/settings with `args`: (exit status, stdout, stderr)."""
    result = subprocess.run([sys.executable, os.path.join(ROOT, "scripts", "settings")] + [str(a) for a in args],
                            capture_output=True, text=True, timeout=timeout)
    return result.returncode, result.stdout, result.stderr


def build_defaults():
    """{ZORILAN_*: default} as the build's cache variables set them
    (firmware/CMakeLists.txt): the values a configure without -D options takes."""
    with open(os.path.join(ROOT, "firmware", "CMakeLists.txt"), encoding="utf-8") as f:
        return dict(re.findall(r'^set\((ZORILAN_[A-Z_0-9]+) "([^"]*)" CACHE ', f.read(), re.M))
