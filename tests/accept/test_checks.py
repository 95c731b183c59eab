"""--list names every check; --only picks some, in running order, with the
link check that every network check waits on; names the suite does not
know and a soak without its length are refused before anything opens."""
import os
import subprocess

import pytest

import checks

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
ACCEPT = os.path.join(ROOT, "scripts", "accept")


def accept(*args):
    return subprocess.run(["/usr/bin/python3", ACCEPT, *args], capture_output=True, text=True, timeout=60)


def test_list_names_every_check_without_a_board():
    done = accept("--list")
    assert done.returncode == 0, done.stderr
    names = [line.split()[0] for line in done.stdout.splitlines()]
    assert names == checks.NAMES
    assert {"banner", "arp", "ping", "flush-480ms", "flush-128", "malformed", "link-replug", "soak"} <= set(names)


@pytest.mark.parametrize("only, soak, picked", [
    ([], None, [n for n in checks.NAMES if n != "soak"]),
    ([], 1.0, checks.NAMES),
    (["banner"], None, ["banner"]),                          # no network: no link check
    (["ping"], None, ["arp", "ping"]),                       # the link first
    (["flush-128", "banner", "ping"], None, ["banner", "arp", "ping", "flush-128"]),
    (["soak"], 0.5, ["arp", "soak"]),
])
def test_only_picks_in_running_order(only, soak, picked):
    assert checks.chosen(only, soak) == picked


@pytest.mark.parametrize("args, words", [
    (["--only", "pings"], "no check named pings"),
    (["--only", "soak"], "--only soak needs --soak MINUTES"),
    ([], "--serial and --iface are needed"),
    (["--emu", "--iface", "eth9"], "--emu makes its own serial line and link"),
])
def test_choices_refused_before_anything_opens(args, words):
    base = [] if "--emu" in args or not args or args[0] != "--only" else ["--serial", "/dev/null", "--iface", "x"]
    done = accept(*base, *args)
    assert done.returncode == 2
    assert words in done.stderr, done.stderr
