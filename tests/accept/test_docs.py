"""docs/hardware.md's table of options names every option scripts/accept
takes, so that an option added to the suite without its row fails here."""
import os
import re

from main import parser

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))


def test_every_option_has_its_row():
    with open(os.path.join(ROOT, "docs", "hardware.md")) as f:
        rows = [line for line in f if line.startswith("| `--")]
    documented = {o for line in rows for o in re.findall(r"`(--[a-z-]+)", line.split("|")[1])}
    options = {o for action in parser()._actions for o in action.option_strings if o.startswith("--")} - {"--help"}
    assert len(options) > 20
    assert not options - documented, f"docs/hardware.md has no row for {sorted(options - documented)}"
    assert not documented - options, f"docs/hardware.md names options the suite lacks: {sorted(documented - options)}"
