"""The emulated board for --emu: the ARM image under zorilan-emu, wired as a
real board is, inside the suite's own network namespace: the serial line on
a pseudo-terminal (the USB serial adapter), the Ethernet link on a TAP
device made there (the NIC). What a person does to a real board, the
emulator does: its reset button is the GDB server's `monitor reset` (the
suite attaches on the namespace's loopback, resets, detaches), the cable is
its cable control (SIGUSR1 pulls it out, SIGUSR2 plugs it in)."""
import ctypes
import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time

TAP = "zacc0"
PR_SET_PDEATHSIG = 1
REPLUG_GAP = 2.0            # seconds between pulling the cable out and plugging it in


class EmuError(Exception):
    pass


def _die_with_parent():
    # A suite killed hard takes the emulator with it: nothing keeps the TAP open.
    ctypes.CDLL(None).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


def _packet(payload):
    data = payload.encode()
    return b"$" + data + b"#%02x" % (sum(data) & 0xFF)


class GdbLink:
    """Just enough of the GDB remote protocol to send commands and read replies."""

    def __init__(self, port, timeout=10.0):
        deadline = time.monotonic() + timeout
        while True:
            try:
                self.sock = socket.create_connection(("127.0.0.1", port), timeout=5)
                break
            except OSError:
                if time.monotonic() > deadline:
                    raise EmuError(f"the emulator's GDB server on 127.0.0.1:{port} does not answer") from None
                time.sleep(0.1)
        self.buffer = b""

    def command(self, payload, timeout=10.0):
        """Sends one packet; returns the reply's payload."""
        self.sock.sendall(_packet(payload))
        deadline = time.monotonic() + timeout
        while True:
            m = re.search(rb"\$([^#]*)#[0-9a-fA-F]{2}", self.buffer)
            if m:
                self.buffer = self.buffer[m.end():]
                self.sock.sendall(b"+")
                reply = m.group(1).decode(errors="replace")
                if not reply.startswith(("S", "T", "O")) or reply == "OK":   # not a stop report or console text
                    return reply
                continue
            if time.monotonic() > deadline:
                raise EmuError(f"no reply from the emulator's GDB server to {payload!r}")
            self.sock.settimeout(max(0.05, deadline - time.monotonic()))
            try:
                chunk = self.sock.recv(4096)
            except socket.timeout:
                continue
            if not chunk:
                raise EmuError("the emulator's GDB server closed the connection")
            self.buffer += chunk

    def close(self):
        self.sock.close()


def reset_through_gdb(port):
    """The board's reset button: `monitor reset`, then detach, so the core
    starts from the reset vector and runs on. Returns the monitor's answer."""
    link = GdbLink(port)
    try:
        answer = bytes.fromhex(link.command("qRcmd," + b"reset".hex())).decode(errors="replace").strip()
        link.command("D")
    finally:
        link.close()
    return answer


def free_tcp_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class EmulatedBoard:
    """Starts the emulator in the suite's namespace `netns`, on its TAP
    device. `ip netns exec` runs it (no shell in between, so signals reach
    it), with the namespace's own /sys, where the emulator finds the TAP."""

    def __init__(self, netns, emulator, image, tap=TAP):
        for path, what in ((emulator, "the emulator"), (image, "the image")):
            if not os.path.exists(path):
                raise EmuError(f"{what} {path} is not built (scripts/build)")
        self.dir = tempfile.mkdtemp(prefix="zorilan-accept-emu-")
        self.gdb_port = free_tcp_port()
        self.cmd = ["ip", "netns", "exec", netns, emulator, image, "--net", f"tap:{tap}", "--serial", "pty", "--gdb", f"tcp:{self.gdb_port}",
                    "--stats"]
        self.err_path = os.path.join(self.dir, "emu.err")
        with open(os.path.join(self.dir, "emu.out"), "wb") as out, open(self.err_path, "wb") as err:
            self.proc = subprocess.Popen(self.cmd, stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                         preexec_fn=_die_with_parent)
        self.pty = self._wait_pty()

    def stderr(self):
        with open(self.err_path, errors="replace") as f:
            return f.read()

    def _wait_pty(self):
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            m = re.search(r"serial line on (/dev/\S+)", self.stderr())
            if m:
                return m.group(1)
            if self.proc.poll() is not None:
                break
            time.sleep(0.05)
        err = self.stop()
        raise EmuError("the emulator gave no pseudo-terminal: " + err.strip()[-400:])

    def reset(self):
        return reset_through_gdb(self.gdb_port)

    def replug(self):
        """Pulls the cable out and plugs it in again, as a person would."""
        self.proc.send_signal(signal.SIGUSR1)
        time.sleep(REPLUG_GAP)
        self.proc.send_signal(signal.SIGUSR2)

    def replug_in_background(self):
        """The replug in a thread; returns a callable that says whether it is done."""
        thread = threading.Thread(target=self.replug, daemon=True)
        thread.start()
        return lambda: not thread.is_alive()

    def stop(self):
        """Ends the run and removes its folder; returns its stderr (the statistics)."""
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        err = self.stderr()
        shutil.rmtree(self.dir, ignore_errors=True)
        return err
