"""docs/debugging.md's gdb session run for real: the page's commands in
gdb-multiarch against the emulator, the page's socat commands at their
place, and what gdb prints compared with what the page shows, addresses
and numbers aside. A failure means the page is stale: scripts/docs writes
it again from a run."""
import os
import sys

from conftest import ELF, ROOT, SIMULATORS

sys.path.insert(0, os.path.join(ROOT, "tools", "docs"))
import gdbpage  # noqa: E402

GDB = os.environ.get("ZORILAN_GDB", "gdb-multiarch")


def test_the_pages_session_prints_what_the_page_shows():
    emulator = SIMULATORS["zorilan-emu"][0]
    assert os.path.exists(emulator) and os.path.exists(ELF), "the emulator or the image is not built"
    with open(os.path.join(ROOT, "docs", "debugging.md")) as f:
        page = f.read()
    head, parts, tail = gdbpage.blocks(page)
    outputs = gdbpage.run(parts, emulator, ELF, GDB)
    assert outputs, "gdb printed nothing"
    diff = gdbpage.compare(page, gdbpage.join(head, gdbpage.render(parts, outputs), tail))
    assert not diff, "docs/debugging.md differs from a real session (run scripts/docs):\n" + "\n".join(diff)


def test_a_changed_transcript_is_caught():
    """The comparison sees a step the page shows wrongly, not an address."""
    with open(os.path.join(ROOT, "docs", "debugging.md")) as f:
        page = f.read()
    assert gdbpage.compare(page, page.replace("0xc0a800fe", "0xc0a80001")) == []
    assert gdbpage.compare(page, page.replace("UDPDemoInstance.LastClientIPAddress = SenderIPAddress;",
                                              "UDPDemoInstance.LastClientPortNo = 0;"))
