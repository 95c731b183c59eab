"""What the acceptance suite sends and how it judges the board's answers:
the guard that keeps every raw frame for the board, the echo reply check,
the dot rule."""
import types

import pytest
from scapy.layers.inet import ICMP, IP, UDP
from scapy.layers.l2 import ARP, Ether
from scapy.packet import Raw

from checks_bridge import printed_form
from checks_net import echo_data, echo_faults
from wire import for_board

BOARD_MAC, HOST_MAC = "08:14:16:22:28:2d", "02:00:00:00:00:01"
BOARD_IP, HOST_IP = "192.168.0.55", "192.168.0.1"
WIRE = types.SimpleNamespace(board_mac=BOARD_MAC, host_mac=HOST_MAC, board_ip=BOARD_IP, host_ip=HOST_IP)


@pytest.mark.parametrize("frame, allowed", [
    (Ether(dst=BOARD_MAC) / IP(dst=BOARD_IP) / ICMP(), True),
    (Ether(dst=BOARD_MAC, type=0x0800) / Raw(b"\x45"), True),                    # runts too, to the board's MAC
    (Ether(dst="ff:ff:ff:ff:ff:ff") / ARP(op=1, pdst=BOARD_IP), True),
    (Ether(dst="ff:ff:ff:ff:ff:ff") / ARP(op=1, pdst="192.168.0.56"), False),  # asks for another host
    (Ether(dst="ff:ff:ff:ff:ff:ff") / ARP(op=2, pdst=BOARD_IP), False),        # a broadcast reply
    (Ether(dst="ff:ff:ff:ff:ff:ff") / IP(dst=BOARD_IP) / UDP(), False),         # IP broadcast on the LAN
    (Ether(dst="01:00:5e:00:00:01") / IP(dst=BOARD_IP) / ICMP(), False),       # multicast
    (Ether(dst="08:14:16:22:28:2e") / IP(dst=BOARD_IP) / ICMP(), False),       # the next station
])
def test_only_frames_for_the_board_leave(frame, allowed):
    assert for_board(bytes(frame), bytes.fromhex(BOARD_MAC.replace(":", "")), bytes([192, 168, 0, 55])) == allowed


def reply(size, seq=5, data=None, **changes):
    data = echo_data(size) if data is None else data
    ip = IP(src=changes.pop("src", BOARD_IP), dst=HOST_IP, **changes.pop("ip", {}))
    return bytes(Ether(src=BOARD_MAC, dst=changes.pop("dst", HOST_MAC)) / ip /
                 ICMP(type=0, id=0x5A17, seq=seq, **changes) / Raw(data))


CUT = echo_data(56)[:32]
BENT = echo_data(56)[:20] + b"\0" + echo_data(56)[21:]


@pytest.mark.parametrize("size, frame, fault", [
    (56, reply(56), None),
    (0, reply(0), None),
    (1472, reply(1472), None),
    (56, reply(56, data=CUT), "total length 60, expected 84"),         # cut to 32 data bytes
    (56, reply(56, data=CUT), "32 of 56 bytes came back"),
    (56, reply(56, data=BENT), "differs from byte 20"),
    (56, reply(56, chksum=0x1234), "bad ICMP checksum"),
    (56, reply(56, ip={"chksum": 0x1234}), "bad IP header checksum"),
    (56, reply(56, src="192.168.0.56"), "addresses"),
    (56, reply(56, dst="ff:ff:ff:ff:ff:ff"), "sent to MAC"),
    (56, reply(56, seq=6), "sequence 6"),
])
def test_echo_reply_faults(size, frame, fault):
    faults = echo_faults(WIRE, frame, size, 5)
    if fault is None:
        assert faults == []
    else:
        assert any(fault in f for f in faults), faults


@pytest.mark.parametrize("byte, shown", [(0x00, b"."), (0x1F, b"."), (0x20, b" "), (0x41, b"A"), (0x7E, b"~"),
                                         (0x7F, b"\x7f"), (0x80, b"."), (0xFF, b".")])
def test_dot_rule(byte, shown):
    assert printed_form(bytes([byte])) == shown + b"\r\n"
