#!/usr/bin/env python3
"""The board among real peers on a TAP device inside a network namespace
made for the test (tapnet.py): hping3 with spoofed and random sources gets
no reply to an address no host has, a gratuitous ARP moves the board's entry
for its client, a client that never answers ARP costs one request a second
and leaves the board answering ping through a long serial burst, and nmap's
host discovery, UDP scan and OS detection leave it answering and bridging.
The serial line is on TCP inside the namespace."""
import ipaddress
import socket
import sys
import time

from simrun import BANNER, BOARD_IP, BOARD_MAC, BOARD_PORT, Checks, Simulator, TcpSerial, free_port
from tapnet import HOST_IP, TAP, run_inside, sh, wait_arping

SILENT_IP = "192.168.0.77"        # a client nobody answers ARP for
MOVED_MAC = "02:00:00:00:0a:02"   # a card the client's address moves to
SUBNET = ipaddress.ip_network("192.168.0.0/24")


def test_peers(sim_cmd):
    run_inside(__file__, "e2e peers")


def invalid_destination(address):
    a = ipaddress.ip_address(address)
    return (int(a) == 0 or a.is_loopback or a.is_multicast or int(a) >= 0xF0000000 or
            a == SUBNET.broadcast_address or address == BOARD_IP)


class Client:
    """A UDP socket in the namespace that talks to the bridge."""

    def __init__(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind((HOST_IP, 0))
        self.sock.settimeout(0.2)

    def send(self, data):
        self.sock.sendto(data, (BOARD_IP, BOARD_PORT))

    def receive(self, timeout):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            try:
                return self.sock.recvfrom(2048)[0]
            except socket.timeout:
                pass
        return None


def bridging(c, serial, client, what):
    """Datagram to serial and serial to datagram, both ways once."""
    tag = f"bridge-{what}".encode()
    serial.data = b""
    client.send(tag)
    ok = c.check(serial.wait_for(tag + b"\r\n", 5), f"{what}: a datagram is printed")
    serial.write(b"back")
    got = client.receive(3)
    return c.check(ok and got == b"back", f"{what}: serial data come back to the client ({got!r})")


def answers_ping(c, what, count=3):
    r = sh("ping", "-c", str(count), "-i", "0.2", "-W", "2", BOARD_IP)
    return c.check(" 0% packet loss" in r.stdout, f"{what}: board answers ping")


def spoofed_sources(c, sniff):
    """hping3 from addresses no host has, and from random ones."""
    for source in ("0.0.0.0", "255.255.255.255", "192.168.0.255", "224.0.0.1", "127.0.0.1", BOARD_IP):
        sh("hping3", "--icmp", "-c", "2", "-i", "u20000", "-a", source, BOARD_IP, timeout=20)
    sh("hping3", "--icmp", "--rand-source", "-c", "300", "-i", "u2000", BOARD_IP, timeout=30)
    time.sleep(0.3)
    replies = [p for p in sniff() if p.haslayer("ICMP") and p["ICMP"].type == 0 and p["IP"].src == BOARD_IP]
    bad = sorted({p["IP"].dst for p in replies if invalid_destination(p["IP"].dst)})
    c.check(not bad, f"hping3: no echo reply to an invalid address (sent to {bad[:8]})")
    # About seven in eight random sources are valid; a busy machine may drop some at the controller.
    c.check(len(replies) >= 100, f"hping3 --rand-source: valid sources answered ({len(replies)} replies)")


def silent_client(c, serial, sniff, scapy):
    """A client that never answers ARP, and 2048 characters typed to it."""
    scapy.sendp(scapy.Ether(dst=BOARD_MAC, src="02:00:00:00:0a:77") / scapy.IP(src=SILENT_IP, dst=BOARD_IP) /
                scapy.UDP(sport=4777, dport=BOARD_PORT) / scapy.Raw(b"silent"), iface=TAP)
    c.check(serial.wait_for(b"silent\r\n", 5), "silent client's datagram printed")
    start = time.monotonic()
    serial.write(bytes(ord("a") + i % 26 for i in range(2048)))  # about 2.1 s at 9600 baud
    r = sh("ping", "-c", "30", "-i", "0.1", "-W", "1", BOARD_IP, timeout=30)
    c.check(" 0% packet loss" in r.stdout, "ping answered throughout the serial burst to the silent client")
    time.sleep(max(0.0, start + 3.5 - time.monotonic()))
    asks = [p.time for p in sniff() if p.haslayer("ARP") and p["ARP"].op == 1 and p["ARP"].pdst == SILENT_IP]
    gaps = [b - a for a, b in zip(asks, asks[1:])]
    c.check(len(asks) >= 2, f"the board asks for the silent client ({len(asks)} requests)")
    # Capture times carry the simulator's scheduling jitter.
    c.check(all(g >= 0.9 for g in gaps), f"at most one ARP request a second (gaps {[round(g, 2) for g in gaps]})")


def moved_address(c, serial, client, sniff, scapy):
    """A gratuitous ARP moves the client's entry to another card, arping -U moves it back."""
    if not bridging(c, serial, client, "before the move"):
        return
    scapy.sendp(scapy.Ether(dst="ff:ff:ff:ff:ff:ff", src=MOVED_MAC) /
                scapy.ARP(op=1, hwsrc=MOVED_MAC, psrc=HOST_IP, hwdst="00:00:00:00:00:00", pdst=HOST_IP), iface=TAP)
    time.sleep(0.2)
    mark = time.time()
    serial.write(b"moved")
    time.sleep(1.0)
    sent = [(p.dst.lower(), bytes(p["UDP"].payload)[:p["UDP"].len - 8]) for p in sniff()
            if p.time >= mark and p.haslayer("UDP") and p["IP"].src == BOARD_IP]
    c.check(sent == [(MOVED_MAC, b"moved")], f"gratuitous ARP: the client's data go to the card it announced ({sent})")
    sh("arping", "-U", "-c", "1", "-I", TAP, HOST_IP)
    time.sleep(0.2)
    serial.write(b"home")
    got = client.receive(3)
    c.check(got == b"home", f"arping -U: the client's data come back to its own card ({got!r})")


def nmap_scans(c, serial, client):
    scans = [("nmap -sn", ["-sn"]), ("nmap -sU -p 20001", ["-sU", "-p", str(BOARD_PORT)]),
             ("nmap -O", ["-O", "-T4", "--max-retries", "1", "-p", "22,80,20001"])]
    for what, args in scans:
        began = time.monotonic()
        r = sh("nmap", "-n", *args, BOARD_IP, timeout=120)  # -n: no name look-ups, there is no DNS here
        c.check(r.returncode == 0 and "Host is up" in r.stdout,
                f"{what}: the board is found ({time.monotonic() - began:.1f} s)")
        answers_ping(c, f"after {what}")
        bridging(c, serial, client, f"after {what}")


def inner():
    import scapy.all as scapy  # noqa: E402
    scapy.conf.verb = 0
    c = Checks("e2e peers")
    serial_port = free_port(socket.SOCK_STREAM)
    sim = Simulator(["--net", f"tap:{TAP}", "--serial", f"tcp:{serial_port}"])
    serial = None
    captured = []  # every frame on the TAP, as the sniffer's thread sees it
    sniffer = scapy.AsyncSniffer(iface=TAP, store=False, prn=captured.append)
    try:
        serial = TcpSerial(serial_port)
        c.check(serial.wait_for(BANNER, 10), "banner on the serial line")
        if not c.check(wait_arping(sim), "board answers arping"):
            print(sim.stderr())
            return c.finish()
        sniffer.start()
        time.sleep(0.3)
        sniff = lambda: list(captured)
        client = Client()
        # The silent client comes after the move: the frames parked for it
        # (at most four, for up to 12 s) leave no room to park a new
        # client's first datagram while its address is being resolved.
        for phase in (lambda: spoofed_sources(c, sniff), lambda: moved_address(c, serial, client, sniff, scapy),
                      lambda: silent_client(c, serial, sniff, scapy), lambda: nmap_scans(c, serial, client)):
            began = time.monotonic()
            phase()
            print(f"  ({time.monotonic() - began:.1f} s)", flush=True)
    finally:
        if sniffer.running:
            sniffer.stop()
        if serial:
            serial.close()
        status = sim.stop()
    c.check(status == 0, f"SIGTERM ends the run cleanly (status {status})")
    c.finish()


if __name__ == "__main__":
    sys.exit(inner())
