"""The flash bytes of an image file (.elf, Intel .hex or .bin) around its
settings record: reading them, and writing a copy of the file with other
bytes there and nothing else changed. Every copy is checked as the post-link
step checks a built image: the eight vector words still add up to zero, and
the word at 0x1FC sets no code read protection."""
import os
import struct
import sys

from record import ADDRESS, SIZE, RecordError

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "firmware", "image"))
import postlink  # noqa: E402

FORMATS = (".elf", ".hex", ".bin")


class ImageError(ValueError):
    """A file that is not an image this tool can read or patch."""


def image_format(path):
    ext = os.path.splitext(path)[1].lower()
    if ext not in FORMATS:
        raise ImageError(f"{path}: not an .elf, .hex or .bin file")
    return ext


# ---- Intel hex ----

def _hex_records(text, path):
    """(line, kind, absolute address, data, address field) of every record;
    lines kept as they are."""
    base, out = 0, []
    for number, line in enumerate(text.splitlines(keepends=True), 1):
        stripped = line.strip()
        if not stripped:
            out.append((line, None, 0, b"", 0))
            continue
        try:
            raw = bytes.fromhex(stripped[1:]) if stripped.startswith(":") else None
        except ValueError:
            raw = None
        if raw is None or len(raw) < 5 or len(raw) != 5 + raw[0] or sum(raw) & 0xFF:
            raise ImageError(f"{path}:{number}: not an Intel hex record")
        kind, data = raw[3], raw[4:-1]
        field = raw[1] << 8 | raw[2]
        address = base + field
        if kind == 4:
            base = (data[0] << 8 | data[1]) << 16
        elif kind == 2:
            base = (data[0] << 8 | data[1]) << 4
        out.append((line, kind, address, data, field))
    return out


def _hex_bytes(records, start, length):
    found = {}
    for _line, kind, address, data, _field in records:
        if kind == 0:
            for i, b in enumerate(data):
                if start <= address + i < start + length:
                    found[address + i] = b
    return found


def _hex_line(address, data):
    """A data record (type 0) at the 16-bit `address`."""
    raw = bytes([len(data), address >> 8 & 0xFF, address & 0xFF, 0]) + data
    return ":" + (raw + bytes([-sum(raw) & 0xFF])).hex().upper()


def _patch_hex(text, path, start, new):
    out = []
    for line, kind, address, data, field in _hex_records(text, path):
        if kind == 0 and address < start + len(new) and start < address + len(data):
            data = bytearray(data)
            for i in range(len(data)):
                if start <= address + i < start + len(new):
                    data[i] = new[address + i - start]
            end = line[len(line.rstrip("\r\n")):]
            line = _hex_line(field, bytes(data)) + end
        out.append(line)
    return "".join(out)


# ---- reading and writing ----

def _read(path):
    with open(path, "rb") as f:
        return f.read()


def flash_bytes(path, start, length):
    """The `length` bytes the image stores at flash address `start`."""
    fmt, data = image_format(path), _read(path)
    if fmt == ".bin":
        if len(data) < start + length:
            raise ImageError(f"{path}: ends at 0x{len(data):X}, before 0x{start + length:X}")
        return data[start:start + length]
    if fmt == ".hex":
        found = _hex_bytes(_hex_records(data.decode("ascii", "replace"), path), start, length)
        if len(found) != length:
            raise ImageError(f"{path}: holds no bytes at 0x{start:X}..0x{start + length - 1:X}")
        return bytes(found[a] for a in range(start, start + length))
    try:
        elf = postlink.Elf(data)
        offset = elf.file_offset(start, length)
    except ValueError as e:
        raise ImageError(f"{path}: {e}") from None
    return data[offset:offset + length]


def read_record_bytes(path):
    return flash_bytes(path, ADDRESS, SIZE)


def _patched(path, new):
    """The bytes of `path` with `new` as its record."""
    fmt, data = image_format(path), _read(path)
    if fmt == ".bin":
        read_record_bytes(path)  # long enough
        return data[:ADDRESS] + new + data[ADDRESS + SIZE:]
    if fmt == ".hex":
        read_record_bytes(path)
        return _patch_hex(data.decode("ascii"), path, ADDRESS, new).encode("ascii")
    offset = postlink.Elf(data).file_offset(ADDRESS, SIZE)
    return data[:offset] + new + data[offset + SIZE:]


def check_flashable(path):
    """Refuses an image the boot loader would not start or that would lock
    the chip: the vector words' sum and the code read protection word."""
    words = struct.unpack("<8I", flash_bytes(path, 0, 4 * postlink.VECTOR_WORDS))
    if sum(words) & 0xFFFFFFFF:
        raise ImageError(f"{path}: the eight vector words add up to 0x{sum(words) & 0xFFFFFFFF:08X}, not 0")
    try:
        word = struct.unpack("<I", flash_bytes(path, postlink.CRP_ADDRESS, 4))[0]
    except ImageError:
        return  # the image ends before 0x1FC: erased flash reads 0xFFFFFFFF there
    level = postlink.CRP_PATTERNS.get(word)
    if level:
        raise ImageError(f"{path}: the word at 0x{postlink.CRP_ADDRESS:03X} is the {level} code read "
                         f"protection pattern; flashed, it would lock the chip")


def write_patched(source, target, new):
    """Writes `target`: `source` with the record `new`, checked before and
    after (the record reads back as written, the image stays flashable).
    `target` keeps the source's format; it may be the source itself."""
    if len(new) != SIZE:
        raise RecordError(f"a settings record is {SIZE} bytes")
    if image_format(target) != image_format(source):
        raise ImageError(f"{target}: a copy of {source} keeps its format ({image_format(source)})")
    check_flashable(source)
    data = _patched(source, new)
    root, ext = os.path.splitext(target)
    tmp = root + ".tmp" + ext
    with open(tmp, "wb") as f:
        f.write(data)
    try:
        if read_record_bytes(tmp) != new:
            raise ImageError(f"{target}: the record does not read back as written")
        check_flashable(tmp)
        os.replace(tmp, target)
    finally:
        if os.path.exists(tmp):
            os.remove(tmp)
