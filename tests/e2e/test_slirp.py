"""The board on the user-mode network: a UDP client on loopback talks to it
through the forwarded host port, the serial line is read and typed over TCP,
and the capture file holds the frames of the exchange."""
import socket
import subprocess
import time

from simrun import BANNER, BOARD_IP, BOARD_MAC, BOARD_PORT, Checks, Simulator, TcpSerial, free_port

GATEWAY = "192.168.0.254"


def receive_datagrams(client, want, timeout):
    """Datagrams (payload, sender) until `want` arrived or time ran out."""
    got = []
    deadline = time.monotonic() + timeout
    while len(got) < want and time.monotonic() < deadline:
        client.settimeout(max(0.01, deadline - time.monotonic()))
        try:
            got.append(client.recvfrom(2048))
        except socket.timeout:
            break
    return got


def wait_board_up(c, client, host_port, serial):
    """The controller accepts frames once the PHY has negotiated: probe
    until one datagram is printed (a few tries, bounded)."""
    for i in range(40):
        probe = b"probe%d" % i
        client.sendto(probe, ("127.0.0.1", host_port))
        if serial.wait_for(probe + b"\r\n", 0.5):
            return c.check(True, "board answers on the forwarded port")
    return c.check(False, "board answers on the forwarded port")


def test_slirp(sim_cmd):
    c = Checks("e2e slirp")
    host_port = free_port(socket.SOCK_DGRAM)
    serial_port = free_port(socket.SOCK_STREAM)
    sim = Simulator(["--net", f"slirp:{host_port}", "--serial", f"tcp:{serial_port}",
                     "--pcap", "{dir}/capture.pcap", "--stats"])
    pcap = sim.path("capture.pcap")
    client = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    client.bind(("127.0.0.1", 0))
    client_port = client.getsockname()[1]
    serial = None
    try:
        serial = TcpSerial(serial_port)
        c.check(serial.wait_for(BANNER, 10), "banner on the serial line")
        c.check(serial.data.startswith(BANNER), "serial line starts with the banner")
        if not wait_board_up(c, client, host_port, serial):
            return c.finish()

        # Datagram -> serial line, with the dot rule and CR LF.
        serial.data = b""
        client.sendto(b"AB\x01C\x7f\x80", ("127.0.0.1", host_port))
        c.check(serial.wait_for(b"AB.C\x7f.\r\n", 5), "datagram printed as 'AB.C\\x7f.' CR LF")

        # Serial line -> datagram: a short burst leaves by the timed flush.
        receive_datagrams(client, 100, 0.2)  # nothing else is expected; drop strays
        serial.write(b"hello")
        got = receive_datagrams(client, 1, 5)
        c.check(len(got) == 1 and got[0][0] == b"hello", f"typed 'hello' came back as one datagram: {got}")
        c.check(len(got) == 1 and got[0][1] == ("127.0.0.1", host_port),
                "reply comes from the forwarded host port")

        # 130 characters: 128 at once (buffer full), then 2 by the timed flush.
        burst = bytes(range(0x30, 0x30 + 65)) * 2
        serial.write(burst)
        got = receive_datagrams(client, 2, 8)
        sizes = [len(d) for d, _ in got]
        c.check(sizes == [128, 2], f"130 characters as datagrams of 128 and 2 bytes: {sizes}")
        c.check(b"".join(d for d, _ in got) == burst, "burst bytes unchanged and in order")

        # A second client takes over the line.
        other = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        other.bind(("127.0.0.1", 0))
        other.sendto(b"second", ("127.0.0.1", host_port))
        c.check(serial.wait_for(b"second\r\n", 5), "second client's datagram printed")
        serial.write(b"to-second")
        got = receive_datagrams(other, 1, 5)
        c.check(len(got) == 1 and got[0][0] == b"to-second", "serial data goes to the latest sender")
        other.close()
    finally:
        if serial:
            serial.close()
        status = sim.stop()
        client.close()
    c.check(status == 0, f"SIGTERM ends the run cleanly (status {status})")
    err = sim.stderr()
    c.check("frames in" in err and "serial bytes out" in err, "--stats printed on exit")

    # The capture: tshark reads it and finds the exchange.
    r = subprocess.run(["tshark", "-r", pcap, "-T", "fields", "-E", "separator=|",
                        "-e", "eth.src", "-e", "arp.opcode", "-e", "arp.dst.proto_ipv4",
                        "-e", "ip.src", "-e", "ip.dst", "-e", "udp.srcport", "-e", "udp.dstport"],
                       capture_output=True, text=True, timeout=60)
    c.check(r.returncode == 0 and "damaged" not in r.stderr, f"tshark reads the capture ({r.stderr.strip()})")
    rows = [line.split("|") for line in r.stdout.splitlines()]
    c.check(any(row[1] == "1" and row[2] == BOARD_IP for row in rows), "ARP request for the board captured")
    c.check(any(row[0] == BOARD_MAC and row[1] == "2" for row in rows), "board's ARP reply captured")
    c.check(any(row[3] == GATEWAY and row[4] == BOARD_IP and row[5] == str(client_port)
                and row[6] == str(BOARD_PORT) for row in rows), "client's datagram to the board captured")
    c.check(any(row[3] == BOARD_IP and row[4] == GATEWAY and row[5] == str(BOARD_PORT)
                and row[6] == str(client_port) for row in rows), "board's datagram to the client captured")
    r = subprocess.run(["tshark", "-r", pcap, "-T", "fields", "-e", "frame.time_relative"],
                       capture_output=True, text=True, timeout=60)
    times = [float(t) for t in r.stdout.split()]
    c.check(times == sorted(times) and len(times) > 0, "capture time stamps never go back")
    c.finish()

