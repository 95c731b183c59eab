"""The settings record of an image: its layout (format version 1, as
firmware/app/boardsettings.h declares it), its check word (zlib's CRC-32 of
the bytes before it) and its values as the settings' rules see them."""
import struct
import zlib

from table import Rules, SettingError, delimiter_text, dotted, mac_text, ms_from_ticks, ticks_from_ms

ADDRESS = 0x200  # the linker script's .settings
SIZE = 48
MAGIC = 0x53524F5A  # "ZORS" in flash order
VERSION = 1
# magic, version, size, MAC, port, IP, mask, gateway, flush size, flush delay
# (ticks), buffer size, delimiter length, delimiter, PHY address, reserved,
# watchdog (ms), check word
LAYOUT = struct.Struct("<IHH6sHIIIHHHB2sBHII")
assert LAYOUT.size == SIZE
FIELDS = ("magic", "version", "size", "mac", "port", "ip", "mask", "gateway", "flush_size", "flush_delay",
          "buffer_size", "flush_on_length", "flush_on", "phy_address", "reserved", "watchdog_ms", "check_word")


class RecordError(ValueError):
    """An image without a record this tool can use; the text says why."""


def check_word(data):
    return zlib.crc32(bytes(data[:SIZE - 4])) & 0xFFFFFFFF


class Record:
    """One record's fields by name (see FIELDS)."""

    def __init__(self, data):
        if len(data) != SIZE:
            raise RecordError(f"a settings record is {SIZE} bytes, not {len(data)}")
        self.fields = dict(zip(FIELDS, LAYOUT.unpack(bytes(data))))

    def __getattr__(self, name):
        try:
            return self.__dict__["fields"][name]
        except KeyError:
            raise AttributeError(name) from None

    def pack(self):
        """The record's bytes, with the check word of its fields."""
        f = dict(self.fields, size=SIZE)
        data = LAYOUT.pack(*(f[n] for n in FIELDS))
        return data[:SIZE - 4] + struct.pack("<I", check_word(data))

    def format_problem(self):
        """Why the firmware would not read this record at all, or None."""
        if self.magic != MAGIC:
            return f"no settings record at 0x{ADDRESS:03X} (magic 0x{self.magic:08X}, expected 0x{MAGIC:08X})"
        if self.version != VERSION:
            return f"a settings record of format version {self.version}; this tool knows version {VERSION}"
        if self.size != SIZE:
            return f"a version {VERSION} record of {self.size} bytes; the format has {SIZE}"
        return None

    def check_word_problem(self):
        """Why the record's check word is wrong, or None."""
        want = check_word(self.pack())
        if self.check_word == want:
            return None
        return (f"the check word 0x{self.check_word:08X} does not match the record's bytes (0x{want:08X}): "
                f"the image was changed outside the settings tools")

    def problems(self, rules, check_word_too=True, subnet_too=True):
        """Everything that makes the firmware or the rules refuse the record
        (an empty list: the board takes its settings from it); the address,
        mask and gateway together only with `subnet_too`."""
        problem = self.format_problem()
        if problem:
            return [problem]
        found = []
        problem = self.check_word_problem() if check_word_too else None
        if problem:
            found.append(problem)
        for name, text in self.values().items():
            try:
                if name == "flush_on" and self.flush_on_length > 2:
                    found.append(f"a flush delimiter of {self.flush_on_length} bytes (at most 2)")
                elif name == "flush_delay_ms":
                    self._check_delay(rules, text)
                else:
                    rules.parse(name, text, high=self.buffer_size if name == "flush_size" else None)
            except SettingError as e:
                found.append(str(e))
        if subnet_too:
            found += [str(e) for e in rules.subnet_problems(self.ip, self.mask, self.gateway)]
        return found

    def _check_delay(self, rules, text):
        """The delay's ticks against the range the milliseconds may give
        (a number of ticks shows as milliseconds that need not be whole)."""
        setting = rules.settings["flush_delay_ms"]
        if not ticks_from_ms(setting.min) <= self.flush_delay <= ticks_from_ms(setting.max):
            raise rules.refusal(setting, "flush_delay_ms", text, "range")

    def values(self):
        """The record's settings as text, in the form the rules read."""
        return {"mac": mac_text(self.mac), "ip": dotted(self.ip), "mask": dotted(self.mask),
                "gateway": dotted(self.gateway), "port": str(self.port), "flush_size": str(self.flush_size),
                "flush_delay_ms": str(ms_from_ticks(self.flush_delay)), "flush_on": self._flush_on_text(),
                "phy_address": str(self.phy_address), "watchdog_ms": str(self.watchdog_ms)}

    def _flush_on_text(self):
        """The delimiter as the rules read it (a length beyond the two bytes
        the record has room for is refused on its own)."""
        if self.flush_on_length > 2:
            return f"({self.flush_on_length} bytes)"
        return delimiter_text(self.flush_on[:self.flush_on_length])

    def set(self, rules, name, text):
        """Sets one setting from its text, checked by the rules."""
        setting = rules.settings.get(name)
        if setting is None:
            names = ", ".join(s.name for s in rules.record_settings())
            raise SettingError(f"{name!r} is not a setting of the record ({names})")
        if setting.where != "record":
            raise SettingError(f"{name} is fixed by the build ({setting.variable}); the record does not hold it")
        value = rules.parse(name, text, high=self.buffer_size if name == "flush_size" else None)
        if name == "flush_delay_ms":
            self.fields["flush_delay"] = ticks_from_ms(value)
        elif name == "flush_on":
            self.fields["flush_on_length"], self.fields["flush_on"] = len(value), value.ljust(2, b"\0")
        else:
            self.fields[name] = value

    def describe(self):
        """The record as `show` prints it: one setting a line."""
        v = self.values()
        lines = [f"{name}={v[name]}" for name in ("mac", "ip", "mask", "gateway", "port", "flush_size")]
        lines.append(f"flush_delay_ms={v['flush_delay_ms']} ({self.flush_delay} ticks of 4.8 ms)")
        lines.append(f"flush_on={v['flush_on']}")
        lines.append(f"buffer_size={self.buffer_size} (the image's serial buffer; the flush size's limit)")
        lines.append(f"phy_address={self.phy_address} (the PHY's management address)")
        lines.append(f"watchdog_ms={self.watchdog_ms} ({'none' if self.watchdog_ms == 0 else 'the watchdog time-out'})")
        return lines
