"""Ping of several sizes with every reply field and byte checked, and
malformed frames that the board must ignore while it keeps answering."""
import time

from scapy.layers.inet import ICMP, IP, IPOption_NOP, UDP
from scapy.layers.l2 import ARP, Ether
from scapy.packet import Raw

from wire import checksum_ok

PING_ID = 0x5A17


def echo_data(size):
    return bytes((i * 7 + size) & 0xFF for i in range(size))


def echo_faults(wire, reply, size, seq):
    """What is wrong with an echo reply to `size` data bytes of echo_data."""
    pkt = Ether(reply)
    ip = pkt[IP]
    raw = bytes(ip)[:ip.len]
    icmp = raw[ip.ihl * 4:]
    data = echo_data(size)
    faults = []
    if pkt.dst != wire.host_mac:
        faults.append(f"sent to MAC {pkt.dst}")
    if ip.src != wire.board_ip or ip.dst != wire.host_ip:
        faults.append(f"addresses {ip.src} -> {ip.dst}")
    if ip.len != 28 + size:
        faults.append(f"total length {ip.len}, expected {28 + size}")
    if pkt[ICMP].code != 0 or pkt[ICMP].seq != seq:
        faults.append(f"code {pkt[ICMP].code} sequence {pkt[ICMP].seq}")
    if icmp[8:] != data[:len(icmp) - 8] or len(icmp) - 8 < size:
        got = icmp[8:]
        at = next((i for i, (a, b) in enumerate(zip(got, data)) if a != b), min(len(got), size))
        faults.append(f"data differs from byte {at} ({len(got)} of {size} bytes came back)")
    if not checksum_ok(raw[:ip.ihl * 4]):
        faults.append("bad IP header checksum")
    if not checksum_ok(icmp):
        faults.append("bad ICMP checksum")
    return faults


def check_pings(run):
    wire = run.wire
    rtts = {}
    for size in run.opts.ping_sizes:
        name = f"ping-{size}"
        seq = size & 0xFFFF
        reply = None
        for _ in range(2):      # one retry for a reply lost on the way
            reply, rtt = wire.ping(PING_ID, seq, echo_data(size), 2.0)
            if reply is not None:
                break
        if reply is None:
            run.results.record(name, False, "no echo reply", wire.echo_request(PING_ID, seq, echo_data(size)), "sent")
            continue
        rtts[size] = round(rtt * 1000, 3)
        run.results.answers.setdefault("echo_reply_total_length", {})[size] = Ether(reply)[IP].len
        faults = echo_faults(wire, reply, size, seq)
        run.results.record(name, not faults, "; ".join(faults), reply)
    run.results.timing["ping_rtt_ms"] = rtts


def malformed_cases(wire, port):
    """(name, frame, tag): a frame the board must ignore; `tag` is the text it
    must not print (UDP cases) or None."""
    echo = ICMP(id=7, seq=7) / Raw(b"x" * 16)
    ip = wire.ip_to_board
    udp = lambda tag, ip_fields=None, **kw: (wire.udp_to_board(40000, port, tag, ip=ip_fields, **kw), tag)
    return [
        ("runt", Raw(bytes(Ether(dst=wire.board_mac, src=wire.host_mac, type=0x0800)) + b"\x45\x00\x00"), None),
        ("ip-checksum", ip(chksum=0x1234) / echo, None),
        ("ip-length-beyond-frame", ip(len=200) / echo, None),
        ("ip-fragment-mf", ip(flags="MF") / echo, None),
        ("ip-fragment-offset", ip(frag=8) / echo, None),
        ("ip-options", ip(options=[IPOption_NOP()] * 4) / echo, None),
        ("ip-version-6", ip(version=6) / echo, None),
        ("ethertype-unknown", Ether(dst=wire.board_mac, src=wire.host_mac, type=0x86DD) /
         IP(src=wire.host_ip, dst=wire.board_ip) / echo, None),
        # To the board's MAC: cut short, the request no longer names the
        # board, so it may not go out as a broadcast.
        ("arp-truncated", Raw(bytes(wire.arp_request(wire.board_mac))[:14 + 20]), None),
        ("udp-length",) + udp(b"bad-udplen", len=500),
        ("udp-checksum",) + udp(b"bad-udpsum", chksum=0x1234),
        ("udp-ip-length",) + udp(b"bad-iplen", {"len": 300}),
        ("udp-ip-checksum",) + udp(b"bad-ipsum", {"chksum": 0x1234}),
        ("udp-fragment",) + udp(b"bad-frag", {"flags": "MF"}, chksum=0),
        ("udp-closed-port", wire.udp_to_board(40000, port + 1 if port < 65535 else port - 1, b"closed-port"),
         b"closed-port"),
    ]


def _answers(frame):
    return Ether(frame).haslayer(IP) or (Ether(frame).haslayer(ARP) and Ether(frame)[ARP].op == 2)


def check_malformed(run):
    """Each malformed frame: no answer and nothing printed; then the board
    still answers ping and still bridges."""
    wire, serial = run.wire, run.serial
    mark = serial.mark()
    cases = malformed_cases(wire, run.settings.port)
    answered = {}
    for name, frame, _ in cases:
        wire.drain()
        wire.send(frame)
        answer, _ = wire.receive(_answers, 0.5)
        answered[name] = answer
    good = b"good-after-malformed"
    run.udp_a.send(good)
    printed = serial.wait_for(good + b"\r\n", 5.0, mark) is not None
    out = serial.since(mark)
    for name, frame, tag in cases:
        if answered[name] is not None:
            run.results.record("malformed-" + name, False, "the board answered", answered[name])
        elif tag is not None and tag in out:
            run.results.record("malformed-" + name, False, f"printed {tag!r}", frame, "sent")
        else:
            run.results.record("malformed-" + name, True)
    reply, _ = wire.ping(PING_ID, 0x7777, b"still-alive", 2.0)
    alive = reply is not None
    detail = ", ".join(w for w, bad in (("no echo reply", not alive), ("good datagram not printed", not printed)) if bad)
    run.results.record("alive-after-malformed", alive and printed, detail)


def wait_answering(wire, timeout, step=0.2):
    """Pings until the board answers: the seconds it took, or None."""
    start = time.monotonic()
    seq = 0
    while time.monotonic() - start < timeout:
        seq += 1
        reply, _ = wire.ping(PING_ID + 1, seq, b"up?", step)
        if reply is not None:
            return time.monotonic() - start
    return None
