"""Raw Ethernet frames to and from the board on the host's interface, and
the UDP sockets a user's program would use.

Every raw frame goes through `send`, which refuses anything not meant for
the board: unicast to its MAC address, or a broadcast ARP request that asks
for its IP address. Frames are built and decoded with scapy."""
import select
import socket
import time

from scapy.config import conf
from scapy.layers.inet import ICMP, IP, UDP
from scapy.layers.l2 import ARP, Ether
from scapy.packet import Raw

conf.verb = 0
ETH_P_ALL = 0x0003
PACKET_OUTGOING = 4
BROADCAST = "ff:ff:ff:ff:ff:ff"


class WireError(Exception):
    pass


def for_board(frame, board_mac, board_ip):
    """Whether `frame` may be sent: unicast to the board's MAC address (bytes),
    or a broadcast ARP request whose target is its IP address (bytes)."""
    dst, ethertype = frame[0:6], frame[12:14]
    if dst == board_mac:
        return True
    return dst == b"\xff" * 6 and ethertype == b"\x08\x06" and frame[20:22] == b"\x00\x01" \
        and frame[38:42] == board_ip


def decode(frame):
    """A frame's fields, one per line, as scapy reads them."""
    return Ether(frame).show(dump=True)


class Wire:
    def __init__(self, iface, settings):
        self.iface = iface
        self.board_mac = settings.mac
        self.board_ip = settings.ip
        self.host_ip = settings.host_ip
        self._board_mac_bytes = bytes.fromhex(self.board_mac.replace(":", ""))
        self._board_ip_bytes = socket.inet_aton(self.board_ip)
        try:
            self.sock = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(ETH_P_ALL))
            self.sock.bind((iface, 0))
        except OSError as e:
            raise WireError(f"no raw socket on {iface}: {e.strerror} (run as root, or give the user CAP_NET_RAW)") \
                from None
        self.host_mac = ":".join("%02x" % b for b in self.sock.getsockname()[4][:6])

    def close(self):
        self.sock.close()

    def send(self, frame):
        frame = bytes(frame)
        if not for_board(frame, self._board_mac_bytes, self._board_ip_bytes):
            raise WireError("refusing to send a frame that is not for the board: " + frame[:42].hex())
        self.sock.send(frame)
        return time.monotonic()

    def drain(self):
        while select.select([self.sock], [], [], 0)[0]:
            self.sock.recv(65535)

    def receive(self, match, timeout):
        """The first frame from the board for which match(frame) holds, and
        the host time it came; (None, None) after `timeout` seconds."""
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.sock], [], [], left)[0]:
                return None, None
            frame, addr = self.sock.recvfrom(65535)
            now = time.monotonic()
            if addr[2] == PACKET_OUTGOING or frame[6:12] != self._board_mac_bytes:
                continue
            if match(frame):
                return frame, now

    def exchange(self, frame, match, timeout):
        """Sends `frame`, waits for the answer match() picks: (answer, seconds)."""
        self.drain()
        sent = self.send(frame)
        answer, when = self.receive(match, timeout)
        return answer, (when - sent if answer is not None else None)

    # ---- frames ---------------------------------------------------------------------------

    def to_board(self):
        return Ether(dst=self.board_mac, src=self.host_mac)

    def ip_to_board(self, **fields):
        return self.to_board() / IP(src=self.host_ip, dst=self.board_ip, **fields)

    def arp_request(self, dst=BROADCAST):
        return Ether(dst=dst, src=self.host_mac) / ARP(op=1, hwsrc=self.host_mac, psrc=self.host_ip,
                                                             hwdst="00:00:00:00:00:00", pdst=self.board_ip)

    def echo_request(self, ident, seq, data):
        return self.ip_to_board() / ICMP(type=8, id=ident, seq=seq) / Raw(data)

    def udp_to_board(self, sport, dport, data, ip=None, **udp):
        return self.ip_to_board(**(ip or {})) / UDP(sport=sport, dport=dport, **udp) / Raw(data)

    # ---- answers --------------------------------------------------------------------------

    @staticmethod
    def is_arp_reply(frame):
        return frame[12:14] == b"\x08\x06" and frame[20:22] == b"\x00\x02"

    @staticmethod
    def is_ipv4(frame):
        return frame[12:14] == b"\x08\x00"

    @staticmethod
    def echo_reply_matcher(ident, seq):
        def match(frame):
            pkt = Ether(frame)
            return ICMP in pkt and pkt[ICMP].type == 0 and pkt[ICMP].id == ident and pkt[ICMP].seq == seq
        return match

    def ping(self, ident, seq, data, timeout):
        """One echo request: (reply frame or None, round trip in seconds)."""
        return self.exchange(self.echo_request(ident, seq, data), self.echo_reply_matcher(ident, seq), timeout)


def checksum_ok(data):
    if len(data) % 2:
        data += b"\0"
    s = sum(int.from_bytes(data[i:i + 2], "big") for i in range(0, len(data), 2))
    while s >> 16:
        s = (s & 0xFFFF) + (s >> 16)
    return s == 0xFFFF


class UdpClient:
    """A UDP socket on the host's address, as a user's program has it."""

    def __init__(self, settings, iface):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        try:
            self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_BINDTODEVICE, iface.encode())
        except OSError:
            pass    # without the capability the route alone keeps it on the interface
        self.sock.bind((settings.host_ip, 0))
        self.port = self.sock.getsockname()[1]
        self.board = (settings.ip, settings.port)

    def send(self, data):
        self.sock.sendto(data, self.board)
        return time.monotonic()

    def receive(self, timeout):
        """(payload, sender, host time) or None after `timeout` seconds."""
        if not select.select([self.sock], [], [], max(0.0, timeout))[0]:
            return None
        data, sender = self.sock.recvfrom(65535)
        return data, sender, time.monotonic()

    def drain(self):
        while self.receive(0) is not None:
            pass

    def close(self):
        self.sock.close()
