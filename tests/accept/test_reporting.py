"""The suite's output: the serial line as read (nothing lost at opening), the
check lines and summary a CI log reads, the report a user sends back."""
import io
import json
import os
import re
import select
import tty

from scapy.layers.inet import ICMP, IP
from scapy.layers.l2 import Ether

from report import write_report
from results import Results
from serialline import SerialLine


def test_serial_line_keeps_what_came_before_it_was_opened():
    master, slave = os.openpty()
    tty.setraw(slave)               # as a serial port: bytes pass unchanged
    os.write(master, b"\r\nbanner\r\n")
    line = SerialLine(os.ttyname(slave), 9600)
    try:
        assert line.wait_for(b"\r\nbanner\r\n", 2.0) == 10
        mark = line.mark()
        os.write(master, b"more")
        assert line.wait_for(b"more", 2.0, mark) == mark + 4
        assert line.arrival(mark) is not None
        written = line.write(b"typed")
        assert select.select([master], [], [], 2.0)[0] and os.read(master, 64) == b"typed"
        assert line.line_end(written, 5) >= written[0] + 5 * 10 / 9600
    finally:
        line.close()
        os.close(master)
        os.close(slave)


def test_check_lines_summary_and_first_failing_frame():
    out = io.StringIO()
    r = Results(expect_fail=["ping-56"], out=out)
    bad = bytes(Ether() / IP() / ICMP())
    r.record("banner", True)
    r.record("ping-56", False, "cut", bad)          # expected: not counted, its frame not the first failing one
    r.record("arp", False, "no reply", bad, "sent")
    r.record("udp-to-serial", False, "differs", b"\x00" * 20)
    r.skip("link-replug", "no prompts")
    lines = out.getvalue().splitlines()
    assert lines == ["ok banner", "xfail ping-56: cut", "FAIL arp: no reply", "FAIL udp-to-serial: differs",
                     "skip link-replug: no prompts"]
    summary = r.summary()
    assert summary[0] == "accept: 1 passed, 2 failed, 1 skipped"
    assert re.fullmatch(r"(\w+: )?\d+ passed, \d+ failed(, \d+ skipped)?", summary[0])
    assert "ping-56" in summary[1]
    assert r.failed()
    assert r.first_failing_frame["check"] == "arp" and r.first_failing_frame["hex"] == bad.hex()
    assert "ICMP" in r.first_failing_frame["decode"]


def test_report_files(tmp_path):
    r = Results(out=io.StringIO())
    frame = bytes(Ether() / IP() / ICMP())
    r.record("ping-0", False, "no echo reply", frame, "sent")
    doc = {"started_utc": "now", "summary": r.summary(), "checks": r.checks, "answers": {}, "timing": {"x": 1},
           "settings": {"mac": "m", "ip": "i", "mask": "k", "gateway": "g", "port": 1, "baud": 9600,
                        "host_ip": "h", "source": {"ip": "build"}},
           "image": {"bin_bytes": 10}, "host": {"iface": "eth9", "serial": "/dev/ttyUSB0", "mode": "in place"},
           "first_failing_frame": r.first_failing_frame}
    paths = write_report(str(tmp_path / "board.json"), doc)
    assert paths == (str(tmp_path / "board.json"), str(tmp_path / "board.md"))
    assert json.load(open(paths[0]))["first_failing_frame"]["hex"] == frame.hex()
    page = open(paths[1]).read()
    assert "**FAIL** `ping-0`: no echo reply" in page and frame.hex()[:64] in page and "frame sent" in page
