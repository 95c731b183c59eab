"""The emulated network follows the image: an image whose settings record
says another address, gateway and port (written by scripts/settings, as a
user prepares a board) runs under zorilan-emu with the user-mode network
built around those settings; the emulator prints the forward it set up,
and a datagram through it reaches the board."""
import os
import re
import socket
import subprocess
import tempfile

from simrun import Checks, Simulator, TcpSerial, free_port

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))


def test_forward_follows_the_images_settings(emu_cmd, monkeypatch):
    c = Checks("e2e image network")
    folder = tempfile.mkdtemp(prefix="zorilan-e2e-image-")
    patched = os.path.join(folder, "board7.elf")
    r = subprocess.run([os.path.join(ROOT, "scripts", "settings"), "set", emu_cmd[1], "--set", "ip=10.1.2.7",
                        "--set", "mask=255.255.255.0", "--set", "gateway=10.1.2.1", "--set", "port=30001",
                        "-o", patched], capture_output=True, text=True, timeout=60)
    assert r.returncode == 0, r.stderr
    monkeypatch.setenv("ZORILAN_E2E_SIM", f"{emu_cmd[0]} {patched}")
    udp = free_port(socket.SOCK_DGRAM)
    port = free_port(socket.SOCK_STREAM)
    sim = Simulator(["--net", f"slirp:{udp}", "--serial", f"tcp:{port}"])
    serial = None
    try:
        serial = TcpSerial(port)
        c.check(serial.wait_for(b"Moj adres IP=10.1.2.7", 10), "the image's banner names its own address")
        err = sim.stderr()
        c.check(f"UDP 127.0.0.1:{udp} -> 10.1.2.7:30001" in err, f"the forward goes to the image's board: {err}")
        c.check(re.search(r"host side 10\.1\.2\.1\b", err) is not None, "the host side answers as its gateway")
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            s.settimeout(2)
            for i in range(40):
                s.sendto(b"to board 7", ("127.0.0.1", udp))
                if serial.wait_for(b"to board 7\r\n", 0.5):
                    break
            c.check(b"to board 7\r\n" in serial.data, "a datagram through the forward is printed")
            serial.write(b"x" * 200)  # past the flush size: one datagram back to the client
            try:
                data, _ = s.recvfrom(2048)
            except socket.timeout:
                data = b""
            c.check(data.startswith(b"x"), f"and the board's answer comes back ({len(data)} bytes)")
    finally:
        if serial:
            serial.close()
        sim.stop()
        os.unlink(patched)
        os.rmdir(folder)
    c.finish()
