"""The board's settings as the flashed image has them, the banner they
give, and what identifies the image (sizes, digest, revision).

Settings come from the image's settings record (what the board runs with,
patched or not), else from the ARM build's CMake cache when there is one;
the command line overrides any of them (a board flashed from elsewhere). A
record the firmware refuses leaves the board the values it was built with
and a line after its banner, which the expected banner then holds too."""
import hashlib
import ipaddress
import os
import subprocess
import sys

# The image tool's record reader (tools/settings), after this suite's own modules.
sys.path.append(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "settings"))
import images as image_files  # noqa: E402
from record import Record, RecordError  # noqa: E402
from table import Rules, SettingError, delimiter_text, ticks_from_ms  # noqa: E402

DEFAULTS = {"mac": "08:14:16:22:28:2D", "ip": "192.168.0.55", "mask": "255.255.255.0",
            "gateway": "192.168.0.254", "port": "20001", "baud": "9600", "flush_size": "128",
            "flush_delay_ms": "480", "flush_on": "none"}
CACHE_NAMES = {"mac": "ZORILAN_MAC_ADDRESS", "ip": "ZORILAN_IP_ADDRESS", "mask": "ZORILAN_NET_MASK",
               "gateway": "ZORILAN_GATEWAY", "port": "ZORILAN_UDP_PORT", "baud": "ZORILAN_BAUD_RATE",
               "flush_size": "ZORILAN_FLUSH_SIZE", "flush_delay_ms": "ZORILAN_FLUSH_DELAY_MS",
               "flush_on": "ZORILAN_FLUSH_ON"}
SETTINGS_REFUSED = b"\r\nUstawienia z obrazu odrzucone, wartosci domyslne\r\n"


class SettingsError(Exception):
    pass


def read_cache(build_dir):
    """ZORILAN_* values of build_dir/CMakeCache.txt ({} when there is none)."""
    path = os.path.join(build_dir, "CMakeCache.txt")
    values = {}
    if not os.path.exists(path):
        return values
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            name, sep, value = line.rstrip("\n").partition("=")
            name, _, kind = name.partition(":")
            if sep and name.startswith("ZORILAN_") and kind != "INTERNAL":
                values[name] = value
    return values


def _ipv4(name, text):
    # The build accepts leading zeros (010.0.0.7 is 10.0.0.7): read each
    # part as decimal, as it does.
    parts = text.split(".")
    if len(parts) != 4 or not all(p.isdigit() and int(p) <= 255 for p in parts):
        raise SettingsError(f"{name}={text!r} is not an IPv4 address")
    return ".".join(str(int(p)) for p in parts)


def _mac(text):
    parts = text.replace("-", ":").split(":")
    if len(parts) != 6 or not all(len(p) == 2 and all(c in "0123456789abcdefABCDEF" for c in p) for p in parts):
        raise SettingsError(f"MAC address {text!r} is not six hex octets")
    return ":".join(p.lower() for p in parts)


def read_image_record(path):
    """(the record's settings as text, None) when the firmware takes the
    image's record; ({}, why) when it refuses it; ({}, None) without an image."""
    if not path or not os.path.exists(path):
        return {}, None
    try:
        record = Record(image_files.read_record_bytes(path))
    except (image_files.ImageError, RecordError) as e:
        return {}, str(e)
    problems = record.problems(Rules())
    if problems:
        return {}, problems[0]
    return record.values(), None


def _number(name, text, low, high):
    if not text.isdigit() or not low <= int(text) <= high:
        raise SettingsError(f"{name}={text!r} is not a number from {low} to {high}")
    return int(text)


class Settings:
    """The board's addresses, port, flush settings and line speed; `source`
    says where each came from; `record_refused` why the firmware refuses the
    image's settings record (None: it takes it, or there is no image)."""

    def __init__(self, build_dir, overrides, image=None):
        cache = read_cache(build_dir)
        from_image, self.record_refused = read_image_record(image)
        raw, self.source = {}, {}
        for key, default in DEFAULTS.items():
            if overrides.get(key) is not None:
                raw[key], self.source[key] = str(overrides[key]), "option"
            elif key in from_image:
                raw[key], self.source[key] = from_image[key], "image"
            elif CACHE_NAMES[key] in cache:
                raw[key], self.source[key] = cache[CACHE_NAMES[key]], "build"
            else:
                raw[key], self.source[key] = default, "default"
        self.mac = _mac(raw["mac"])
        self.ip = _ipv4("board IP", raw["ip"])
        self.mask = _ipv4("netmask", raw["mask"])
        self.gateway = _ipv4("gateway", raw["gateway"])
        self.port = _number("port", raw["port"], 1, 65535)
        self.baud = _number("baud rate", raw["baud"], 12, 750000)
        self.flush_size = _number("flush size", raw["flush_size"], 1, 1494)
        self.flush_delay = self._flush_delay(raw["flush_delay_ms"])
        try:
            self.flush_on = Rules().parse("flush_on", raw["flush_on"])  # b"": none
        except SettingError as e:
            raise SettingsError(str(e)) from None
        try:
            self.network = ipaddress.IPv4Network(f"{self.ip}/{self.mask}", strict=False)
        except ValueError as e:
            raise SettingsError(f"netmask {self.mask}: {e}") from None
        self.host_ip = overrides.get("host_ip") or self._default_host_ip()
        self.host_ip = _ipv4("host IP", self.host_ip)
        if ipaddress.IPv4Address(self.host_ip) not in self.network or self.host_ip in (self.ip, self.gateway):
            raise SettingsError(f"host IP {self.host_ip} must be another address of the board's subnet "
                                f"{self.network} (not the board's {self.ip} or the gateway's {self.gateway})")

    def _flush_delay(self, text):
        """In seconds: the record's delay as it is, a build's in whole ticks of
        4.8 ms as the build rounds it."""
        if self.source["flush_delay_ms"] == "image":
            return float(text) / 1000.0
        return ticks_from_ms(_number("flush delay", text, 5, 60000)) * 0.0048

    def _default_host_ip(self):
        for host in self.network.hosts():
            if str(host) not in (self.ip, self.gateway):
                return str(host)
        raise SettingsError(f"the subnet {self.network} has no address left for this host")

    @property
    def prefix(self):
        return self.network.prefixlen

    def char_seconds(self):
        """One character on the line: start bit, 8 data bits, stop bit."""
        return 10.0 / self.baud

    def banner(self):
        """The start-up banner byte for byte."""
        mac = "-".join(self.mac.split(":")).upper()
        text = ("\r\nHello: serwer UDP\r\n"
                f"\r\nMoj adres IP={self.ip}"
                f"\r\nMaska podsieci={self.mask}"
                f"\r\nAdres bramy domyslnej={self.gateway}"
                f"\r\nAdres MAC={mac}"
                "\r\n" + "*" * 24 + "\r\n")
        return text.encode("ascii") + (SETTINGS_REFUSED if self.record_refused else b"")

    def as_dict(self):
        return {"mac": self.mac, "ip": self.ip, "mask": self.mask, "gateway": self.gateway, "port": self.port,
                "baud": self.baud, "flush_size": self.flush_size, "flush_delay_ms": round(self.flush_delay * 1000, 1),
                "flush_on": delimiter_text(self.flush_on),
                "host_ip": self.host_ip, "record_refused": self.record_refused, "source": dict(self.source)}


def image_info(build_dir, root):
    """What identifies the image in build_dir: sizes, digest, source revision."""
    info = {"build_dir": os.path.abspath(build_dir), "build_settings": read_cache(build_dir)}
    elf, binary = os.path.join(build_dir, "zorilan.elf"), os.path.join(build_dir, "zorilan.bin")
    if os.path.exists(binary):
        with open(binary, "rb") as f:
            data = f.read()
        info["bin_bytes"] = len(data)
        info["bin_sha256"] = hashlib.sha256(data).hexdigest()
    if os.path.exists(elf):
        # The build's own size report: flash, static RAM, stacks, Ethernet RAM.
        try:
            out = subprocess.run([sys.executable, os.path.join(root, "firmware", "image", "postlink.py"), "--report",
                                  elf], capture_output=True, text=True, timeout=20)
            if out.returncode == 0:
                info["size_report"] = out.stdout.strip()
        except (OSError, subprocess.TimeoutExpired):
            pass
    try:
        rev = subprocess.run(["git", "-C", root, "describe", "--always", "--dirty"], capture_output=True,
                             text=True, timeout=20)
        if rev.returncode == 0:
            info["revision"] = rev.stdout.strip()
    except (OSError, subprocess.TimeoutExpired):
        pass
    return info
