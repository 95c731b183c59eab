#!/usr/bin/env python3
"""Writes the seed corpus of the fuzz harnesses.

corpus/frame/     one frame per file, as it arrives from the wire (no FCS)
corpus/sequence/  records for the sequence harness (see sequence_fuzzer.cpp)

The seeds are the valid exchanges (ARP request and reply, pings of several
sizes, datagrams to the bridge port of several sizes, broadcasts) and the
malformed forms the receive path must drop. Files whose names start with
"regress-" are inputs that once broke something; this script leaves them
alone. Usage: make_corpus.py [corpus directory]
"""
import os
import struct
import sys

BOARD_MAC = bytes([0x08, 0x14, 0x16, 0x22, 0x28, 0x2D])
BOARD_IP = bytes([192, 168, 0, 55])
BROADCAST = b"\xff" * 6
PORT = 20001

HOST_MAC = bytes([0x02, 0x00, 0x00, 0x00, 0x00, 0x0A])
HOST_IP = bytes([192, 168, 0, 10])
OTHER_MAC = bytes([0x02, 0x00, 0x00, 0x00, 0x00, 0x14])
OTHER_IP = bytes([192, 168, 0, 20])
HOST_PORT = 5555


def checksum(data, start=0):
    if len(data) % 2:
        data += b"\0"
    s = start + sum(struct.unpack("!%dH" % (len(data) // 2), data))
    while s > 0xFFFF:
        s = (s & 0xFFFF) + (s >> 16)
    return (~s) & 0xFFFF


def ether(dst, src, ethertype, payload):
    return dst + src + struct.pack("!H", ethertype) + payload


def arp(op, smac, sip, tmac, tip, hw=1, proto=0x0800, lens=0x0604):
    return struct.pack("!HHHH", hw, proto, lens, op) + smac + sip + tmac + tip


def ipv4(src, dst, proto, payload, ihl=5, total=None, flags_frag=0, csum=None, ident=0x1234, ttl=64):
    options = b"\0" * (4 * (ihl - 5)) if ihl > 5 else b""
    total = 4 * max(ihl, 5) + len(payload) if total is None else total
    head = struct.pack("!BBHHHBBH4s4s", (4 << 4) | ihl, 0, total & 0xFFFF, ident, flags_frag, ttl, proto, 0, src,
                       dst) + options
    if csum is None:
        csum = checksum(head)
    head = head[:10] + struct.pack("!H", csum) + head[12:]
    return head + payload


def udp(src_ip, dst_ip, sport, dport, data, length=None, csum=None):
    length = 8 + len(data) if length is None else length
    seg = struct.pack("!HHHH", sport, dport, length & 0xFFFF, 0) + data
    if csum is None:
        pseudo = src_ip + dst_ip + struct.pack("!BBH", 0, 17, len(seg))
        csum = checksum(pseudo + seg) or 0xFFFF
    return seg[:6] + struct.pack("!H", csum) + seg[8:]


def icmp_echo(ident, seq, data, typ=8, code=0):
    msg = struct.pack("!BBHHH", typ, code, 0, ident, seq) + data
    return msg[:2] + struct.pack("!H", checksum(msg)) + msg[4:]


def letters(n, first=ord("a")):
    return bytes(first + i % 26 for i in range(n))


def udp_frame(data, dst_ip=BOARD_IP, dst_mac=BOARD_MAC, port=PORT, **kw):
    ip_kw = {k: kw.pop(k) for k in list(kw) if k in ("ihl", "total", "flags_frag", "ident", "ttl")}
    if "ip_csum" in kw:
        ip_kw["csum"] = kw.pop("ip_csum")
    return ether(dst_mac, HOST_MAC, 0x0800, ipv4(HOST_IP, dst_ip, 17, udp(HOST_IP, dst_ip, HOST_PORT, port, data, **kw),
                                                 **ip_kw))


def ping_frame(total_length, ident=1, seq=1, **kw):
    data = letters(total_length - 28, ord("0"))
    return ether(BOARD_MAC, HOST_MAC, 0x0800, ipv4(HOST_IP, BOARD_IP, 1, icmp_echo(ident, seq, data), **kw))


ARP_REQUEST = ether(BROADCAST, HOST_MAC, 0x0806, arp(1, HOST_MAC, HOST_IP, b"\0" * 6, BOARD_IP))
ARP_REPLY = ether(BOARD_MAC, HOST_MAC, 0x0806, arp(2, HOST_MAC, HOST_IP, BOARD_MAC, BOARD_IP))


def frames():
    f = {}
    f["arp-request"] = ARP_REQUEST
    f["arp-request-padded"] = ARP_REQUEST + b"\0" * 18
    f["arp-request-other-target"] = ether(BROADCAST, HOST_MAC, 0x0806, arp(1, HOST_MAC, HOST_IP, b"\0" * 6, OTHER_IP))
    f["arp-reply"] = ARP_REPLY
    f["arp-rarp"] = ether(BROADCAST, HOST_MAC, 0x0806, arp(3, HOST_MAC, HOST_IP, b"\0" * 6, BOARD_IP))
    f["arp-bad-hwtype"] = ether(BROADCAST, HOST_MAC, 0x0806, arp(1, HOST_MAC, HOST_IP, b"\0" * 6, BOARD_IP, hw=6))
    f["arp-truncated"] = ARP_REQUEST[:38]
    for n in (28, 29, 60, 84, 1500):
        f["ping-%d" % n] = ping_frame(n)
    f["ping-too-short-24"] = ping_frame(28, total=24)
    f["ping-code-1"] = ether(BOARD_MAC, HOST_MAC, 0x0800, ipv4(HOST_IP, BOARD_IP, 1, icmp_echo(1, 1, b"x", code=1)))
    f["ping-to-broadcast"] = ether(BROADCAST, HOST_MAC, 0x0800,
                                   ipv4(HOST_IP, bytes([192, 168, 0, 255]), 1, icmp_echo(1, 1, letters(8))))
    f["ping-total-beyond-frame"] = ping_frame(60, total=400)
    for n in (1, 4, 64, 127, 128, 600, 1472, 1490):
        f["udp-%d" % n] = udp_frame(letters(n))
    f["udp-dot-rule"] = udp_frame(bytes([0x41, 0x42, 0x01, 0x43, 0x7F, 0x80, 0x00, 0xFF]))
    f["udp-broadcast-subnet"] = udp_frame(b"hello", dst_ip=bytes([192, 168, 0, 255]), dst_mac=BROADCAST)
    f["udp-broadcast-all"] = udp_frame(b"hello", dst_ip=b"\xff" * 4, dst_mac=BROADCAST)
    f["udp-broadcast-other-net"] = udp_frame(b"hello", dst_ip=bytes([10, 0, 0, 255]), dst_mac=BROADCAST)
    f["udp-other-port"] = udp_frame(b"hello", port=7)
    # Another port whose number shares the bridge port's bit in the receive
    # filter's set (the same number mod 256): UDP itself finds no socket.
    f["udp-port-sharing-bit"] = udp_frame(b"x", port=(PORT & 0xFF) | 0x100)
    f["udp-no-checksum"] = udp_frame(b"hello", csum=0)
    f["udp-bad-checksum"] = udp_frame(b"hello", csum=0x1234)
    f["udp-length-8"] = udp_frame(b"", length=8)
    f["udp-length-beyond-datagram"] = udp_frame(b"hello", length=400)
    f["udp-length-short"] = udp_frame(b"hello world", length=12)
    f["udp-padded"] = udp_frame(b"hi") + b"\0" * 12
    f["ip-bad-checksum"] = udp_frame(b"hello", ip_csum=0xBEEF)
    f["ip-total-beyond-frame"] = udp_frame(b"hello", total=1000)
    f["ip-total-below-header"] = udp_frame(b"hello", total=12)
    f["ip-more-fragments"] = udp_frame(b"hello", flags_frag=0x2000)
    f["ip-fragment-offset"] = udp_frame(b"hello", flags_frag=0x0005)
    f["ip-options"] = udp_frame(b"hello", ihl=6)
    f["ip-version-6"] = udp_frame(b"hello")[:14] + bytes([0x65]) + udp_frame(b"hello")[15:]
    f["ip-header-only"] = udp_frame(b"hello")[:34]
    f["tcp-to-board"] = ether(BOARD_MAC, HOST_MAC, 0x0800, ipv4(HOST_IP, BOARD_IP, 6, b"\0" * 20))
    f["runt-6"] = BOARD_MAC
    f["runt-13"] = ether(BOARD_MAC, HOST_MAC, 0x0800, b"")[:13]
    f["runt-14-ip"] = ether(BOARD_MAC, HOST_MAC, 0x0800, b"")
    f["runt-20-ip"] = udp_frame(b"hello")[:20]
    f["runt-14-arp"] = ether(BROADCAST, HOST_MAC, 0x0806, b"")
    f["ieee8023-length"] = ether(BOARD_MAC, HOST_MAC, 46, b"\0" * 46)
    f["ipv6-type"] = ether(BOARD_MAC, HOST_MAC, 0x86DD, b"\0" * 46)
    f["multicast"] = ether(bytes([0x01, 0x00, 0x5E, 0, 0, 1]), HOST_MAC, 0x0800,
                           ipv4(HOST_IP, bytes([224, 0, 0, 1]), 17, udp(HOST_IP, bytes([224, 0, 0, 1]), 1, PORT, b"m")))
    f["ping-bad-icmp-checksum"] = ping_frame(84)[:-1] + b"\x00"
    f["ping-27"] = ether(BOARD_MAC, HOST_MAC, 0x0800, ipv4(HOST_IP, BOARD_IP, 1, icmp_echo(1, 1, b"")[:7]))
    f["ping-from-broadcast"] = ether(BOARD_MAC, HOST_MAC, 0x0800,
                                     ipv4(b"\xff" * 4, BOARD_IP, 1, icmp_echo(1, 1, letters(8))))
    f["ping-from-loopback"] = ether(BOARD_MAC, HOST_MAC, 0x0800,
                                    ipv4(bytes([127, 0, 0, 1]), BOARD_IP, 1, icmp_echo(1, 1, letters(8))))
    f["ping-other-station"] = ether(OTHER_MAC, HOST_MAC, 0x0800, ipv4(HOST_IP, BOARD_IP, 1, icmp_echo(1, 1, b"o")))
    f["udp-unicast-in-broadcast"] = udp_frame(b"hello", dst_mac=BROADCAST)
    f["udp-source-port-0"] = ether(BOARD_MAC, HOST_MAC, 0x0800,
                                   ipv4(HOST_IP, BOARD_IP, 17, udp(HOST_IP, BOARD_IP, 0, PORT, b"p0")))
    f["arp-gratuitous"] = ether(BROADCAST, OTHER_MAC, 0x0806, arp(1, OTHER_MAC, HOST_IP, b"\0" * 6, HOST_IP))
    f["max-1532"] = udp_frame(letters(1532 - 42))
    f["oversize-1536"] = udp_frame(letters(1536 - 42))
    return f


# ---- sequence records ----

def rec_frame(frame):
    return bytes([0]) + struct.pack("!H", len(frame)) + frame


def rec_serial(text):
    assert len(text) < 256
    return bytes([2, len(text)]) + text


def rec_time(ms):
    """A time record of about `ms` milliseconds (0.05 ms steps below 6.4 ms, 10 ms steps above)."""
    if ms * 20 < 128:
        return bytes([3, int(ms * 20)])
    out = b""
    while ms > 0:
        step = min(128, max(1, int(round(ms / 10))))
        out += bytes([3, 127 + step])
        ms -= step * 10
    return out


def sequences():
    s = {}
    # A client, then serial input that goes back to it once its MAC is known.
    s["client-then-serial"] = (rec_frame(ARP_REPLY) + rec_frame(udp_frame(b"hello")) + rec_time(2) +
                               rec_serial(b"reply") + rec_time(600))
    # Serial input to a client whose MAC is unknown: ARP request, parked frame, reply.
    s["parked-then-resolved"] = (rec_frame(udp_frame(b"hi")) + rec_time(2) + rec_serial(b"abc") + rec_time(500) +
                                 rec_frame(ARP_REPLY) + rec_time(20))
    s["parked-never-resolved"] = rec_frame(udp_frame(b"hi")) + rec_time(2) + rec_serial(b"abc") + rec_time(600)
    # Serial input with nowhere to go.
    s["serial-no-client"] = rec_serial(b"nobody") + rec_time(600)
    s["serial-128-burst"] = rec_frame(ARP_REPLY) + rec_frame(udp_frame(b"x")) + rec_time(2) + rec_serial(letters(200))
    # Floods while the line is busy printing a long datagram.
    s["ping-flood"] = b"".join(rec_frame(ping_frame(84, seq=i)) for i in range(8))
    s["arp-flood"] = b"".join(rec_frame(ARP_REQUEST) for _ in range(8)) + rec_time(5)
    s["udp-burst-while-printing"] = (rec_frame(udp_frame(letters(1400))) + rec_time(5) +
                                     b"".join(rec_frame(udp_frame(letters(20 + i))) for i in range(6)) +
                                     rec_serial(letters(100)) + rec_time(1500))
    s["ping-after-printing"] = rec_frame(udp_frame(letters(300))) + rec_time(400) + rec_frame(ping_frame(60))
    # Neighbours: more than the table holds, and a second client taking over.
    table = b""
    for i in range(10):
        mac = bytes([0x02, 0, 0, 0, 1, i])
        ip = bytes([192, 168, 0, 100 + i])
        table += rec_frame(ether(BOARD_MAC, mac, 0x0806, arp(2, mac, ip, BOARD_MAC, BOARD_IP)))
        table += rec_time(1)
    s["arp-table-overflow"] = table
    # The client and the gateway known, then replies from more addresses
    # than the table has room for: the two entries stay.
    gateway_mac = bytes([0x02, 0, 0, 0, 0, 0xFE])
    gateway = ether(BOARD_MAC, gateway_mac, 0x0806, arp(2, gateway_mac, bytes([192, 168, 0, 254]), BOARD_MAC,
                                                        BOARD_IP))
    s["arp-flood-keeps-next-hops"] = rec_frame(udp_frame(b"hi")) + rec_frame(ARP_REPLY) + rec_frame(gateway) + table
    other = ether(BOARD_MAC, OTHER_MAC, 0x0800,
                  ipv4(OTHER_IP, BOARD_IP, 17, udp(OTHER_IP, BOARD_IP, 6666, PORT, b"second")))
    s["client-switch"] = (rec_frame(ARP_REPLY) + rec_frame(udp_frame(b"first")) + rec_time(2) + rec_serial(b"ab") +
                          rec_frame(other) + rec_time(600))
    # Clients the bridge cannot reach directly: off the subnet (via the
    # gateway), a broadcast source, the board's own address, no address.
    for name, src in (("client-off-subnet", bytes([10, 1, 2, 3])), ("client-broadcast", b"\xff" * 4),
                      ("client-own-address", BOARD_IP), ("client-zero", b"\0" * 4)):
        frame = ether(BOARD_MAC, HOST_MAC, 0x0800, ipv4(src, BOARD_IP, 17, udp(src, BOARD_IP, 4000, PORT, b"c")))
        s[name] = rec_frame(frame) + rec_time(2) + rec_serial(b"to the client") + rec_time(600)
    # The client's address moves to another card (gratuitous ARP), and a
    # client that never answers ARP while serial input keeps coming.
    moved = ether(BROADCAST, OTHER_MAC, 0x0806, arp(1, OTHER_MAC, HOST_IP, b"\0" * 6, HOST_IP))
    s["client-moves"] = (rec_frame(ARP_REPLY) + rec_frame(udp_frame(b"hi")) + rec_time(2) + rec_serial(b"one") +
                         rec_time(600) + rec_frame(moved) + rec_serial(b"two") + rec_time(600))
    s["parked-cap"] = (rec_frame(udp_frame(b"hi")) + rec_time(2) + b"".join(rec_serial(letters(128)) for _ in range(7))
                       + rec_frame(ping_frame(84)) + rec_frame(ARP_REQUEST) + rec_time(200))
    s["malformed-mix"] = b"".join(rec_frame(fr) for name, fr in sorted(frames().items())
                                  if name.startswith(("ip-", "runt-", "udp-length")))
    return s


def write(directory, items):
    os.makedirs(directory, exist_ok=True)
    for name in os.listdir(directory):
        if not name.startswith("regress-"):
            os.remove(os.path.join(directory, name))
    for name, data in items.items():
        with open(os.path.join(directory, name), "wb") as out:
            out.write(data)


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")
    write(os.path.join(root, "frame"), frames())
    write(os.path.join(root, "sequence"), sequences())


if __name__ == "__main__":
    main()
