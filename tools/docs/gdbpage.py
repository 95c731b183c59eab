"""docs/debugging.md's session with gdb, run for real: scripts/docs writes
the page's transcripts from the run, and the debugger tests run the page's
commands and compare what gdb prints with what the page shows, addresses
and numbers aside.

The session is the part of the page between `<!-- gdb session -->` and
`<!-- end of the gdb session -->`. Its fenced blocks are, in order:
  - the attach: `$ gdb-multiarch build/arm/zorilan.elf -ex 'target remote :1234'`
    and what gdb prints on attaching;
  - transcripts: `(gdb) COMMAND` lines, each followed by what gdb prints;
    a transcript may start with output, the rest of a `continue` that
    waited for the datagram of the block before it;
  - datagrams sent from a second terminal: `$ echo "TEXT" | socat - UDP:...`.
Other blocks and the prose stay as they are.

The run: the emulator as `scripts/run --gdb --gdb-wait` starts it (user-mode
network on a free port, GDB server on a free port), gdb-multiarch in batch
mode with the page's commands. The board first runs to its main loop (the
network up), as it has long before a person types the first datagram; the
page's socat commands then run at their place with the real port, while the
core is held, and their datagrams wait in the link until the core goes on.
"""
import argparse
import difflib
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time

BEGIN, END = "<!-- gdb session -->", "<!-- end of the gdb session -->"
ATTACH = re.compile(r"^\$ gdb-multiarch (\S+) -ex 'target remote :(\d+)'$")
SEND = re.compile(r"^\$ (echo .*\| socat - UDP:127\.0\.0\.1:)20001(\S*)$")
PROMPT = "(gdb) "
MARK = "@@zorilan-docs {}@@"
# Runs the board to its main loop without a numbered breakpoint: the network is up.
BOARD_UP = "advance SerialPool"


class PageError(Exception):
    pass


def blocks(text):
    """The page as [prose or block] with blocks as lists of lines; returns
    (before, session parts, after)."""
    if BEGIN not in text or END not in text:
        raise PageError(f"the page has no {BEGIN} ... {END}")
    head, rest = text.split(BEGIN, 1)
    body, tail = rest.split(END, 1)
    parts, prose, block = [], [], None
    for line in body.split("\n"):
        if line.startswith("```"):
            if block is None:
                parts.append(tuple(prose))
                prose, block = [], [line]
            else:
                block.append(line)
                parts.append(block)
                block = None
            continue
        (prose if block is None else block).append(line)
    parts.append(tuple(prose))
    return head + BEGIN, parts, END + tail


def kind(block):
    inner = block[1:-1]
    if inner and ATTACH.match(inner[0]):
        return "attach"
    if inner and all(SEND.match(l) for l in inner if l.strip()):
        return "send"
    if inner and any(l.startswith(PROMPT) for l in inner) or (inner and block[0] == "```gdb"):
        return "gdb"
    return "other"


def command_of(line):
    """The command a transcript line gives gdb (a trailing `# note` is the page's)."""
    return re.sub(r"\s{2,}#.*$", "", line[len(PROMPT):]).rstrip()


def _is_continue(command):
    return command.split()[0] in ("continue", "c")


def steps(parts):
    """The session as gdb script lines and the places their output goes."""
    script, first_send = [], True
    for part in parts:
        if not isinstance(part, list):
            continue
        k, inner = kind(part), part[1:-1]
        if k == "attach":
            script.append(("target", None))
        elif k == "send":
            for line in inner:
                if line.strip():
                    # Before the `continue` that waits for it, with the board up.
                    at = max(j for j, (kind_, text) in enumerate(script) if kind_ == "cmd" and _is_continue(text))
                    extra = [("hidden", BOARD_UP)] if first_send else []
                    script[at:at] = extra + [("send", line)]
                    first_send = False
        elif k == "gdb":
            for line in inner:
                if line.startswith(PROMPT):
                    script.append(("cmd", command_of(line)))
    return script


def free_port(kind_):
    with socket.socket(socket.AF_INET, kind_) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def gdb_script(script, gdb_port, udp_port):
    """The session's steps as a gdb script, a mark before each command whose output is kept."""
    lines = ["set pagination off", "set width 80", "set confirm off"]
    n = 0
    for what, text in script:
        if what == "target":
            lines += [f"echo {MARK.format(n)}\\n", f"target remote 127.0.0.1:{gdb_port}"]
            n += 1
        elif what == "cmd":
            lines += [f"echo {MARK.format(n)}\\n", text]
            n += 1
        elif what == "hidden":
            lines += [f"echo {MARK.format('hidden')}\\n", text]
        else:
            m = SEND.match(text)
            lines += [f"echo {MARK.format('hidden')}\\n", f"shell {m.group(1)}{udp_port}{m.group(2)}"]
    lines.append(f"echo {MARK.format('end')}\\n")
    return lines


def transcripts(out):
    """What gdb printed, split at the marks: {command's number: its lines}."""
    if MARK.format("end") not in out:
        raise PageError("the session did not end:\n" + out[-3000:])
    outputs, current = {}, None
    for line in out.split("\n"):
        m = re.fullmatch(r"@@zorilan-docs (\w+)@@", line)
        if m:
            current = int(m.group(1)) if m.group(1).isdigit() else None
            if current is not None:
                outputs[current] = []
        elif current is not None:
            # Source paths as the page gives them: from the tree's top.
            outputs[current].append(re.sub(r"(?:/[^\s:]+)?/(?=(?:firmware|board|sim)/)", "", line))
    for n in outputs:
        while outputs[n] and not outputs[n][-1].strip():
            outputs[n].pop()
        while outputs[n] and not outputs[n][0].strip():
            outputs[n].pop(0)
    return outputs


def run(parts, emulator, elf, gdb="gdb-multiarch", timeout=120):
    """Runs the session; returns {index of the command in the session: its output}."""
    gdb_port, udp_port = free_port(socket.SOCK_STREAM), free_port(socket.SOCK_DGRAM)
    lines = gdb_script(steps(parts), gdb_port, udp_port)
    work = tempfile.mkdtemp(prefix="zorilan-docs-")
    try:
        with open(os.path.join(work, "session.gdb"), "w") as f:
            f.write("\n".join(lines) + "\n")
        with open(os.path.join(work, "emu.out"), "wb") as out, open(os.path.join(work, "emu.err"), "wb") as err:
            emu = subprocess.Popen([emulator, elf, "--net", f"slirp:{udp_port}", "--gdb", f"tcp:{gdb_port}",
                                    "--gdb-wait"], stdin=subprocess.DEVNULL, stdout=out, stderr=err)
        try:
            _wait_listening(gdb_port, emu)
            done = subprocess.run([gdb, "-q", "-nx", "-batch", elf, "-x", os.path.join(work, "session.gdb")],
                                  cwd=os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(elf)))),
                                  stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                  timeout=timeout)
        finally:
            emu.terminate()
            try:
                emu.wait(timeout=10)
            except subprocess.TimeoutExpired:
                emu.kill()
                emu.wait()
        return transcripts(done.stdout.decode(errors="replace"))
    finally:
        shutil.rmtree(work, ignore_errors=True)


def _wait_listening(port, proc, timeout=20):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if proc.poll() is not None:
            raise PageError("the emulator ended before its GDB server listened")
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return
        except OSError:
            time.sleep(0.05)
    raise PageError("the emulator's GDB server does not listen")


def render(parts, outputs):
    """The session's parts with every transcript as the run printed it."""
    new, n, carry = [], 0, []
    for i, part in enumerate(parts):
        if not isinstance(part, list):
            new.append(part)
            continue
        k, inner = kind(part), part[1:-1]
        if k == "attach":
            body = [inner[0]] + outputs.get(n, [])
            n += 1
        elif k == "gdb":
            body = carry
            carry = []
            for line in inner:
                if line.startswith(PROMPT):
                    out = outputs.get(n, [])
                    n += 1
                    if _is_continue(command_of(line)) and _sends_next(parts, i):
                        # What came once the datagram arrived goes in the next transcript.
                        carry, out = out, []
                    body += [line] + out
        else:
            body = inner
        new.append([part[0]] + body + [part[-1]])
    return new


def _sends_next(parts, i):
    later = [p for p in parts[i + 1:] if isinstance(p, list)]
    return bool(later) and kind(later[0]) == "send"


def join(head, parts, tail):
    """The page again: prose parts are tuples of lines, blocks lists of them."""
    return head + "\n".join(line for part in parts for line in part) + tail


def masked(text):
    """A transcript without what differs from run to run or build to build:
    addresses and numbers."""
    text = re.sub(r"0x[0-9a-fA-F]+", "0x_", text)
    return re.sub(r"\b\d+\b", "N", text)


def compare(page_text, new_text):
    """The masked differences between the page and a run (empty: none)."""
    a, b = masked(page_text).splitlines(), masked(new_text).splitlines()
    return list(difflib.unified_diff(a, b, "docs/debugging.md", "a real session", lineterm="", n=1))


def main():
    root = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--page", default=os.path.join(root, "docs", "debugging.md"))
    p.add_argument("--emulator", default=os.path.join(root, "build", "host", "sim", "emu", "zorilan-emu"))
    p.add_argument("--elf", default=os.path.join(root, "build", "arm", "zorilan.elf"))
    p.add_argument("--check", action="store_true", help="compare instead of writing; exit 1 when they differ")
    args = p.parse_args()
    with open(args.page) as f:
        text = f.read()
    head, parts, tail = blocks(text)
    new = join(head, render(parts, run(parts, args.emulator, args.elf)), tail)
    if args.check:
        diff = compare(text, new)
        print("\n".join(diff) if diff else "docs: the page's gdb session is as a real one prints it")
        return 1 if diff else 0
    if new != text:
        with open(args.page, "w") as f:
            f.write(new)
    print(f"docs: wrote the gdb session of {os.path.relpath(args.page, root)} from a real run")
    return 0


if __name__ == "__main__":
    sys.exit(main())
