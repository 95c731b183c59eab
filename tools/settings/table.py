"""The board settings' rules as cmake/boardsettings.table gives them: each
setting's kind, range and description, and the message of each check. The
build reads the same table (cmake/boardconfig.cmake), so a value this module
refuses the build refuses too, with the same words."""
import os
import re

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
TABLE = os.path.join(ROOT, "cmake", "boardsettings.table")

SETTING_LINE = re.compile(r"^setting +([a-z_]+) +([A-Z_0-9]+) +([a-z0-9]+) +([0-9-]+) +([0-9-]+) +([a-z]+) +(.+)$")
MESSAGE_LINE = re.compile(r"^message +([a-z0-9]+) +([a-z]+) +(.+)$")
MAC_FORM = re.compile(r"^[0-9A-Fa-f]{2}(:[0-9A-Fa-f]{2}){5}$")
DELIMITER_FORM = re.compile(r"^[0-9A-Fa-f]{2}(:[0-9A-Fa-f]{2})?$")


class SettingError(ValueError):
    """A value a setting's rules refuse; the text is the whole message."""


class Setting:
    def __init__(self, name, variable, kind, low, high, where, what):
        self.name, self.variable, self.kind, self.where, self.what = name, variable, kind, where, what
        self.min = None if low == "-" else int(low)
        self.max = None if high == "-" else int(high)


class Rules:
    """The table, read once."""

    def __init__(self, path=TABLE):
        self.settings, self.messages = {}, {}
        with open(path, encoding="utf-8") as f:
            for line in f:
                line = line.rstrip("\n")
                m = SETTING_LINE.match(line)
                if m:
                    self.settings[m.group(1)] = Setting(*m.groups())
                    continue
                m = MESSAGE_LINE.match(line)
                if m:
                    self.messages[(m.group(1), m.group(2))] = m.group(3)
                elif line and not line.startswith("#"):
                    raise ValueError(f"{path}: cannot read the line {line!r}")

    def record_settings(self):
        return [s for s in self.settings.values() if s.where == "record"]

    def refusal(self, setting, label, value, check, high=None):
        """The error for `value` of `setting` failing `check`, as the build words it."""
        text = self.messages[(setting.kind, check)]
        high = setting.max if high is None else high
        text = text.replace("{what}", setting.what).replace("{min}", str(setting.min)).replace("{max}", str(high))
        return SettingError(f'{label}="{value}" {text}')

    def parse(self, name, value, label=None, high=None):
        """The value of setting `name` given as text, checked: bytes for a
        MAC address and a delimiter (none: no bytes), an int for the rest
        (milliseconds for an ms setting).
        `label` names the setting in messages (default: its name); `high`
        narrows the range's top (a flush size within an image's buffer)."""
        setting = self.settings.get(name)
        if setting is None:
            raise SettingError(f"{name!r} is not a setting (the settings: {', '.join(self.settings)})")
        label = label or name
        high = setting.max if high is None else min(setting.max, high)
        if setting.kind == "mac":
            return self._mac(setting, label, value)
        if setting.kind in ("ipv4", "mask"):
            return self._ipv4(setting, label, value)
        if setting.kind == "delimiter":
            if value == "none":
                return b""
            if not DELIMITER_FORM.match(value):
                raise self.refusal(setting, label, value, "form")
            return bytes(int(p, 16) for p in value.split(":"))
        if setting.kind == "timeout" and re.fullmatch(r"[0-9]+", value) and int(value) == 0:
            return 0
        if not re.fullmatch(r"[0-9]+", value) or not setting.min <= int(value) <= high:
            raise self.refusal(setting, label, value, "range", high)
        return int(value)

    def subnet_problems(self, ip, mask, gateway, labels=("ip", "gateway")):
        """The address, mask and gateway together, as the build checks them:
        the board is neither its subnet's network nor its broadcast address,
        the gateway none (0) or another host of the subnet. The refusals, by
        the names in `labels`."""
        network = ip & mask
        broadcast = network | (~mask & 0xFFFFFFFF)
        found = []
        if ip in (network, broadcast):
            found.append(self.refusal(self.settings["ip"], labels[0], dotted(ip), "edge"))
        if gateway != 0 and (gateway & mask != network or gateway in (ip, network, broadcast)):
            found.append(self.refusal(self.settings["gateway"], labels[1], dotted(gateway), "gateway"))
        return found

    def _mac(self, setting, label, value):
        if not MAC_FORM.match(value):
            raise self.refusal(setting, label, value, "form")
        octets = bytes(int(p, 16) for p in value.split(":"))
        if octets[0] & 1:
            raise self.refusal(setting, label, value, "group")
        if not any(octets):
            raise self.refusal(setting, label, value, "zero")
        return octets

    def _ipv4(self, setting, label, value):
        # Leading zeros are decimal (010.0.0.7 is 10.0.0.7), as the build reads them.
        parts = value.split(".")
        if len(parts) != 4 or not all(re.fullmatch(r"[0-9]+", p) and int(p) <= 255 for p in parts):
            raise self.refusal(setting, label, value, "form")
        address = 0
        for p in parts:
            address = address << 8 | int(p)
        if setting.kind == "mask":
            host_part = ~address & 0xFFFFFFFF
            if host_part & (host_part + 1):
                raise self.refusal(setting, label, value, "contiguous")
            ones = 32 - bin(host_part).count("1")
            if not setting.min <= ones <= setting.max:
                raise self.refusal(setting, label, value, "range")
        return address


def dotted(address):
    return ".".join(str(address >> s & 0xFF) for s in (24, 16, 8, 0))


def mac_text(octets):
    return ":".join("%02X" % b for b in octets)


def delimiter_text(octets):
    return mac_text(octets) if octets else "none"


def ticks_from_ms(ms):
    """Milliseconds to ticks of 4.8 ms, rounded to the nearest, as the build does."""
    return (ms * 5 + 12) // 24


def ms_from_ticks(ticks):
    """Ticks of 4.8 ms in milliseconds: a whole number where it is one."""
    ms = ticks * 24 / 5
    return int(ms) if ms == int(ms) else round(ms, 1)
