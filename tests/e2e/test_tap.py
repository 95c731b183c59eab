#!/usr/bin/env python3
"""The board on a TAP device inside a network namespace made for the test
(tapnet.py): Linux ping and arping, echo payloads checked byte for byte up
to a full frame, malformed frames ignored."""
import sys

from simrun import BANNER, BOARD_IP, BOARD_MAC, BOARD_PORT, Checks, Simulator
from tapnet import HOST_IP, TAP, run_inside, sh, wait_arping


def test_tap(sim_cmd):
    run_inside(__file__, "e2e tap")


def inner():
    from scapy.all import ARP, ICMP, IP, UDP, Ether, IPOption_NOP, Raw, conf, sendp, srp1  # noqa: E402
    from wire import checksum_ok  # noqa: E402
    conf.verb = 0
    c = Checks("e2e tap")
    sim = Simulator(["--net", f"tap:{TAP}", "--serial", "stdio", "--pcap", "{dir}/tap.pcap", "--stats"])
    try:
        c.check(sim.wait_stdout(BANNER, 10), "banner on the serial line")
        if not c.check(wait_arping(sim), "board answers arping"):
            print(sim.stderr())
            return c.finish()
        r = sh("arping", "-c", "3", "-w", "5", "-I", TAP, BOARD_IP)
        c.check(r.returncode == 0 and BOARD_MAC.upper() in r.stdout.upper(), "arping: replies from the board's MAC")

        for size in (0, 32, 56, 1472):
            r = sh("ping", "-c", "3", "-i", "0.2", "-W", "2", "-s", str(size), BOARD_IP)
            c.check(" 0% packet loss" in r.stdout, f"ping -s {size}: every request answered")
            # Linux ping compares the data of every reply with what it sent.
            c.check("truncated" not in r.stdout and "wrong data" not in r.stdout and
                    f"{size + 8} bytes from" in r.stdout, f"ping -s {size}: whole replies, data as sent")

        me = Ether(dst=BOARD_MAC) / IP(src=HOST_IP, dst=BOARD_IP)
        for seq, size in enumerate((0, 32, 56, 1472), start=1):
            payload = bytes((i * 7 + size) & 0xFF for i in range(size))
            ans = srp1(me / ICMP(id=0x4242, seq=seq) / Raw(payload), iface=TAP, timeout=2)
            if not c.check(ans is not None and ICMP in ans, f"echo {size} bytes: reply"):
                continue
            kept = size  # every data byte comes back
            ip = bytes(ans[IP])[:ans[IP].len]
            icmp = ip[20:]
            c.check(ans[IP].len == 28 + kept, f"echo {size}: reply total length {ans[IP].len} == {28 + kept}")
            c.check(ans[ICMP].type == 0 and ans[ICMP].id == 0x4242 and ans[ICMP].seq == seq,
                    f"echo {size}: type 0, identifier and sequence copied")
            c.check(icmp[8:] == payload[:kept], f"echo {size}: payload bytes")
            c.check(checksum_ok(icmp) and checksum_ok(ip[:20]), f"echo {size}: checksums")

        # Malformed frames: no reply, nothing printed, the board goes on.
        echo = ICMP(id=7, seq=7) / Raw(b"x" * 16)
        no_reply = [
            ("runt", Raw(bytes(Ether(dst=BOARD_MAC, type=0x0800)) + b"\x45\x00\x00")),
            ("bad IP checksum", Ether(dst=BOARD_MAC) / IP(src=HOST_IP, dst=BOARD_IP, chksum=0x1234) / echo),
            ("total length beyond the frame", Ether(dst=BOARD_MAC) / IP(src=HOST_IP, dst=BOARD_IP, len=200) / echo),
            ("fragment (MF)", Ether(dst=BOARD_MAC) / IP(src=HOST_IP, dst=BOARD_IP, flags="MF") / echo),
            ("fragment (offset)", Ether(dst=BOARD_MAC) / IP(src=HOST_IP, dst=BOARD_IP, frag=8) / echo),
            ("IP options", Ether(dst=BOARD_MAC) / IP(src=HOST_IP, dst=BOARD_IP, options=[IPOption_NOP()] * 4) / echo),
            ("truncated ARP", Raw(bytes(Ether(dst="ff:ff:ff:ff:ff:ff") /
                                        ARP(op=1, psrc=HOST_IP, pdst=BOARD_IP))[:14 + 20])),
        ]
        for what, frame in no_reply:
            ans = srp1(frame, iface=TAP, timeout=1)
            c.check(ans is None, f"{what}: ignored")
        udp = lambda **kw: Ether(dst=BOARD_MAC) / IP(src=HOST_IP, dst=BOARD_IP, **kw.pop("ip", {})) / \
            UDP(sport=40000, dport=BOARD_PORT, **kw)
        not_printed = [
            (b"bad-udplen", udp(len=500) / Raw(b"bad-udplen")),
            (b"bad-udpsum", udp(chksum=0x1234) / Raw(b"bad-udpsum")),
            (b"bad-iplen", udp(ip={"len": 300}) / Raw(b"bad-iplen")),
            (b"bad-ipsum", udp(ip={"chksum": 0x1234}) / Raw(b"bad-ipsum")),
            (b"bad-frag", udp(ip={"flags": "MF"}, chksum=0) / Raw(b"bad-frag")),
            (b"bad-opts", udp(ip={"options": [IPOption_NOP()] * 4}) / Raw(b"bad-opts")),
        ]
        for _, frame in not_printed:
            sendp(frame, iface=TAP)
        sendp(udp() / Raw(b"good-after"), iface=TAP)
        c.check(sim.wait_stdout(b"good-after\r\n", 5), "a good datagram after the bad ones is printed")
        out = sim.stdout()
        for tag, _ in not_printed:
            c.check(tag not in out, f"{tag.decode()}: not printed")
        ans = srp1(me / ICMP(id=1, seq=99) / Raw(b"still-alive"), iface=TAP, timeout=2)
        c.check(ans is not None and ICMP in ans and ans[ICMP].type == 0, "board still answers ping")
    finally:
        status = sim.stop()
    c.check(status == 0, f"SIGTERM ends the run cleanly (status {status})")
    r = sh("tshark", "-r", sim.path("tap.pcap"), "-Y", "icmp.type == 0", "-T", "fields", "-e", "ip.src", timeout=60)
    c.check(r.returncode == 0 and BOARD_IP in r.stdout, "echo replies in the capture")
    c.finish()


if __name__ == "__main__":
    sys.exit(inner())
