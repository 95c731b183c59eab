"""docs/flashing.md's settings tables name every setting the build declares
(each ZORILAN_* cache variable and option of the CMake files) with its
default, and each ranged setting of cmake/boardsettings.table with its
range, so that a setting added to the build without its row fails here."""
import glob
import os
import re

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
PAGE = os.path.join(ROOT, "docs", "flashing.md")


def declared():
    """{name: default} of every ZORILAN_* cache variable and option."""
    files = glob.glob(os.path.join(ROOT, "**", "CMakeLists.txt"), recursive=True)
    files += glob.glob(os.path.join(ROOT, "cmake", "*.cmake"))
    found = {}
    for path in files:
        if os.path.relpath(path, ROOT).split(os.sep)[0] == "build":
            continue
        with open(path) as f:
            text = f.read()
        for name, default in re.findall(r'set\((ZORILAN_[A-Z0-9_]+)\s+"([^"]*)"\s+CACHE', text):
            found[name] = default.replace("${PROJECT_SOURCE_DIR}/", "")
        for name, default in re.findall(r'option\((ZORILAN_[A-Z0-9_]+)\s+"[^"]*"\s+(ON|OFF)\)', text):
            found[name] = default
    return found


def ranges():
    """{variable: (min, max)} of the table's number and ms settings."""
    with open(os.path.join(ROOT, "cmake", "boardsettings.table")) as f:
        rows = re.findall(r"^setting\s+\S+\s+(ZORILAN_\S+)\s+(number|ms)\s+(\d+)\s+(\d+)", f.read(), re.M)
    return {name: (low, high) for name, _, low, high in rows}


def documented():
    """{name: (default, the row's text)} from the page's tables: a row's
    first cell names one or more variables, its second their defaults."""
    rows = {}
    with open(PAGE) as f:
        for line in f:
            cells = [c.strip() for c in line.strip().strip("|").split("|")]
            if len(cells) < 3 or "ZORILAN_" not in cells[0]:
                continue
            names = re.findall(r"`(ZORILAN_[A-Z0-9_]+)`", cells[0])
            defaults = re.findall(r"`([^`]*)`", cells[1])
            assert len(names) == len(defaults), f"row {line.strip()!r}: names and defaults do not pair up"
            for name, default in zip(names, defaults):
                rows[name] = (default, line)
    return rows


def test_every_declared_setting_has_its_row_with_its_default():
    settings, rows = declared(), documented()
    assert len(settings) > 20, settings         # the parse found the build's settings
    missing = sorted(set(settings) - set(rows))
    assert not missing, f"docs/flashing.md has no row for {', '.join(missing)}"
    wrong = {n: (rows[n][0], d) for n, d in settings.items() if rows[n][0] != d}
    assert not wrong, f"defaults in docs/flashing.md differ from the build's (page, build): {wrong}"
    stale = sorted(set(rows) - set(settings))
    assert not stale, f"docs/flashing.md names settings the build does not declare: {stale}"


def test_every_ranged_setting_gives_its_range():
    rows = documented()
    for name, (low, high) in ranges().items():
        assert f"{low} to {high}" in rows[name][1], f"the row of {name} does not give its range {low} to {high}"
