"""The acceptance suite's idea of the board: settings from the image's
settings record, the build's cache or the command line, and the banner they
give byte for byte."""
import os
import shutil
import struct
import subprocess
import sys
import zlib

import pytest

from settings import Settings, SettingsError

NO_OVERRIDES = {"mac": None, "ip": None, "mask": None, "gateway": None, "port": None, "baud": None, "host_ip": None}


def cache_dir(tmp_path, **values):
    lines = [f"ZORILAN_{k}:STRING={v}" for k, v in values.items()]
    (tmp_path / "CMakeCache.txt").write_text("# comment\nOTHER:BOOL=ON\n" + "\n".join(lines) + "\n")
    return str(tmp_path)


def test_banner_of_the_default_build(tmp_path):
    s = Settings(str(tmp_path), NO_OVERRIDES)
    assert s.banner() == (b"\r\nHello: serwer UDP\r\n\r\nMoj adres IP=192.168.0.55\r\nMaska podsieci=255.255.255.0"
                          b"\r\nAdres bramy domyslnej=192.168.0.254\r\nAdres MAC=08-14-16-22-28-2D"
                          b"\r\n************************\r\n")
    assert (s.host_ip, s.port, s.baud, s.prefix) == ("192.168.0.1", 20001, 9600, 24)


def test_settings_from_the_cache_as_the_firmware_prints_them(tmp_path):
    # Leading zeros are read as decimal by the build; the banner shows none.
    build = cache_dir(tmp_path, MAC_ADDRESS="02:00:0a:0b:0c:ff", IP_ADDRESS="010.0.0.7", NET_MASK="255.255.0.0",
                      GATEWAY="10.0.0.1", UDP_PORT="020002", BAUD_RATE="115200")
    s = Settings(build, NO_OVERRIDES)
    assert b"Moj adres IP=10.0.0.7\r\n" in s.banner()
    assert b"Adres MAC=02-00-0A-0B-0C-FF\r\n" in s.banner()
    assert (s.port, s.baud, s.host_ip, s.prefix) == (20002, 115200, "10.0.0.2", 16)
    assert {s.source[k] for k in ("mac", "ip", "mask", "gateway", "port", "baud")} == {"build"}
    assert (s.source["flush_size"], s.flush_size, s.flush_delay, s.flush_on) == ("default", 128, 0.48, b"")


def test_options_win_over_the_cache(tmp_path):
    build = cache_dir(tmp_path, IP_ADDRESS="10.0.0.7", NET_MASK="255.255.255.0", GATEWAY="10.0.0.1")
    s = Settings(build, dict(NO_OVERRIDES, ip="10.0.0.9", host_ip="10.0.0.100"))
    assert (s.ip, s.host_ip, s.source["ip"], s.source["gateway"]) == ("10.0.0.9", "10.0.0.100", "option", "build")


@pytest.mark.parametrize("override, words", [
    ({"host_ip": "10.1.1.1"}, "subnet"),           # off the board's subnet: the board would route via the gateway
    ({"host_ip": "192.168.0.55"}, "subnet"),       # the board's own address
    ({"host_ip": "192.168.0.254"}, "subnet"),      # the gateway's
    ({"ip": "192.168.0.256"}, "IPv4"),
    ({"mac": "08:14:16:22:28"}, "MAC"),
    ({"port": "0"}, "port"),
    ({"baud": "fast"}, "baud"),
])
def test_refused_settings(tmp_path, override, words):
    with pytest.raises(SettingsError, match=words):
        Settings(str(tmp_path), dict(NO_OVERRIDES, **override))


ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
BUILT_BIN = os.path.join(os.environ.get("ZORILAN_ARM_BUILD", os.path.join(ROOT, "build", "arm")), "zorilan.bin")


@pytest.fixture
def built_bin():
    if not os.path.exists(BUILT_BIN):
        pytest.skip("no image at %s (build the arm configuration)" % BUILT_BIN)
    return BUILT_BIN


def patched(tmp_path, image, *settings):
    out = str(tmp_path / "patched.bin")
    args = [a for s in settings for a in ("--set", s)]
    subprocess.run([sys.executable, os.path.join(ROOT, "scripts", "settings"), "set", image, *args, "-o", out],
                   check=True, capture_output=True, timeout=60)
    return out


def test_settings_from_the_image_record(tmp_path, built_bin):
    """A patched image: its record wins over the build's cache; the flush
    delay is the record's, in ticks of 4.8 ms."""
    build = cache_dir(tmp_path, IP_ADDRESS="192.168.0.55", UDP_PORT="20001", BAUD_RATE="9600")
    image = patched(tmp_path, built_bin, "ip=10.0.0.7", "mask=255.255.0.0", "gateway=10.0.0.1",
                    "mac=08:14:16:22:28:2e", "port=30000", "flush_size=16", "flush_delay_ms=100", "flush_on=0D:0A")
    s = Settings(build, NO_OVERRIDES, image)
    assert b"Moj adres IP=10.0.0.7\r\nMaska podsieci=255.255.0.0" in s.banner()
    assert s.banner().endswith(b"*" * 24 + b"\r\n")
    assert (s.mac, s.port, s.flush_size, s.flush_delay, s.flush_on) == ("08:14:16:22:28:2e", 30000, 16, 0.1008,
                                                                         b"\r\n")
    assert (s.source["ip"], s.source["baud"], s.record_refused) == ("image", "build", None)
    s = Settings(build, dict(NO_OVERRIDES, ip="10.0.0.9"), image)
    assert (s.ip, s.source["ip"]) == ("10.0.0.9", "option")


def test_refused_record_gives_the_build_values_and_the_line(tmp_path, built_bin):
    image = str(tmp_path / "corrupted.bin")
    shutil.copy(built_bin, image)
    with open(image, "r+b") as f:
        data = bytearray(f.read())
        data[0x210] ^= 1
        f.seek(0)
        f.write(data)
    build = cache_dir(tmp_path, IP_ADDRESS="192.168.0.55")
    s = Settings(build, NO_OVERRIDES, image)
    assert "check word" in s.record_refused
    assert s.ip == "192.168.0.55" and s.source["ip"] == "build"
    assert s.banner().endswith(b"*" * 24 + b"\r\n\r\nUstawienia z obrazu odrzucone, wartosci domyslne\r\n")
    # Sealed anew, a value the firmware refuses is refused all the same.
    data[0x210] ^= 1
    data[0x208] = 0x09
    struct.pack_into("<I", data, 0x22C, zlib.crc32(bytes(data[0x200:0x22C])))
    with open(image, "wb") as f:
        f.write(data)
    assert "group address" in Settings(build, NO_OVERRIDES, image).record_refused


@pytest.mark.parametrize("size, delay_ms, seconds", [
    ("128", "480", 0.480),      # 100 ticks of 4.8 ms
    ("1", "5", 0.0048),         # the shortest: one tick
    ("1494", "100", 0.1008),    # 100 ms is 21 ticks, as the build rounds it
    ("64", "60000", 60.0),
])
def test_flush_settings_from_the_build_as_the_firmware_counts_them(tmp_path, size, delay_ms, seconds):
    s = Settings(cache_dir(tmp_path, FLUSH_SIZE=size, FLUSH_DELAY_MS=delay_ms), NO_OVERRIDES)
    assert s.flush_size == int(size)
    assert s.flush_delay == pytest.approx(seconds)
    assert s.as_dict()["flush_delay_ms"] == pytest.approx(seconds * 1000, abs=0.05)


@pytest.mark.parametrize("name, value", [("FLUSH_SIZE", "0"), ("FLUSH_SIZE", "1495"), ("FLUSH_DELAY_MS", "4")])
def test_flush_settings_out_of_range_are_refused(tmp_path, name, value):
    with pytest.raises(SettingsError, match="flush"):
        Settings(cache_dir(tmp_path, **{name: value}), NO_OVERRIDES)


def test_the_bridge_checks_time_and_size_by_the_settings(tmp_path):
    """What the timing checks wait for and type follows the build's flush
    settings, not 480 ms and 128 characters."""
    import types

    from checks_bridge import flush_wait, flush_window, typed
    s = Settings(cache_dir(tmp_path, FLUSH_SIZE="4", FLUSH_DELAY_MS="2000"), NO_OVERRIDES)
    run = types.SimpleNamespace(settings=s, opts=types.SimpleNamespace(timing_slack=0))
    assert flush_window(run)[0] == pytest.approx(1.985, abs=0.01) and flush_window(run)[1] > 2.0
    assert flush_wait(run) > 2.0
    assert typed(run, b"flush-ten!") == b"flu"          # below the flush size: leaves after the delay
