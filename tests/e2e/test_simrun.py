"""The end-to-end helpers leave nothing behind: a simulator's folder goes
when the test process ends, after a clean stop and after a kill alike."""
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))

SCRIPT = """
import sys
sys.path.insert(0, {here!r})
from simrun import Simulator
sim = Simulator([])
print(sim.dir, flush=True)
sim.{end}
open(sim.path("made-by-the-test"), "w").close()
"""


def test_simulator_folders_are_removed_at_exit(tmp_path):
    for end in ("stop()", "wait_exit(0.1)"):
        env = dict(os.environ, ZORILAN_E2E_SIM="sleep 30", TMPDIR=str(tmp_path))
        done = subprocess.run([sys.executable, "-c", SCRIPT.format(here=HERE, end=end)], env=env,
                              capture_output=True, text=True, timeout=60)
        assert done.returncode == 0, done.stderr
        folder = done.stdout.strip()
        assert folder.startswith(str(tmp_path)), folder
        assert not os.path.exists(folder), f"{folder} is left behind after {end}"
    assert os.listdir(tmp_path) == []
