"""The image under test: build/arm (or $ZORILAN_ARM_BUILD), built first when
its files are missing."""
import os
import subprocess
import sys

import pytest

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import image  # noqa: E402


@pytest.fixture(scope="session")
def img():
    missing = [p for p in (image.ELF, image.HEX, image.BIN, image.MAP) if not os.path.exists(p)]
    if missing:
        if os.path.exists(os.path.join(image.BUILD, "CMakeCache.txt")):
            command = ["cmake", "--build", image.BUILD]
        else:
            command = [os.path.join(image.ROOT, "scripts", "build"), "arm"]
        result = subprocess.run(command, capture_output=True, text=True, timeout=900)
        assert result.returncode == 0, "building the image failed: %s" % result.stdout[-800:]
    return image.Image()
