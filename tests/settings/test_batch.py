"""scripts/settings batch: one image per board with consecutive MAC and IP
addresses, every one a valid record; ranges that would leave the maker's
block of MAC addresses, give a group or zero address, or run outside the
subnet's hosts (or over the gateway) are refused before anything is written."""
import os
import struct

import pytest

from conftest import run_tool


def shown(path):
    status, out, err = run_tool("show", path)
    assert status == 0, out + err
    return dict(line.strip().split("=", 1) for line in out.splitlines()[1:] if "=" in line)


def test_twenty_boards(images, tmp_path):
    status, out, err = run_tool("batch", images["hex"], "--mac-from", "08:14:16:22:28:30", "--ip-from",
                                "192.168.0.60", "--count", "20", "-o", tmp_path)
    assert status == 0, err
    names = sorted(os.listdir(tmp_path))
    assert len(names) == 20 and len(out.splitlines()) == 20
    for i, name in enumerate(names):
        mac = "08:14:16:22:28:%02X" % (0x30 + i)
        assert name == "zorilan-%s.hex" % mac.replace(":", "").lower()
        settings = shown(tmp_path / name)
        assert settings["mac"] == mac and settings["ip"] == "192.168.0.%d" % (60 + i), settings
        # Everything else as built.
        assert (settings["mask"], settings["gateway"], settings["port"]) == ("255.255.255.0", "192.168.0.254",
                                                                             "20001")


def test_shared_settings_apply_to_every_board(images, tmp_path):
    status, _, err = run_tool("batch", images["bin"], "--mac-from", "02:00:00:00:00:01", "--ip-from", "10.0.1.2",
                              "--count", "3", "--set", "mask=255.255.0.0", "--set", "gateway=10.0.0.1",
                              "--set", "port=4000", "-o", tmp_path)
    assert status == 0, err
    for i, name in enumerate(sorted(os.listdir(tmp_path))):
        settings = shown(tmp_path / name)
        assert settings["ip"] == "10.0.1.%d" % (2 + i)
        assert (settings["mask"], settings["gateway"], settings["port"]) == ("255.255.0.0", "10.0.0.1", "4000")
        with open(tmp_path / name, "rb") as f:
            data = f.read()
        assert struct.unpack_from("<I", data, 0x210)[0] == 0x0A000102 + i


# (arguments after the image, what the message says)
REFUSED = [
    (["--mac-from", "08:14:16:FF:FF:F0", "--ip-from", "192.168.0.60", "--count", "20"],
     "would run past 08:14:16:FF:FF:FF into another maker's block"),
    (["--mac-from", "09:14:16:22:28:30", "--ip-from", "192.168.0.60", "--count", "2"],
     '--mac-from="09:14:16:22:28:30" is a group address'),
    (["--mac-from", "00:00:00:00:00:00", "--ip-from", "192.168.0.60", "--count", "2"],
     '--mac-from="00:00:00:00:00:00" is the zero address'),
    (["--mac-from", "08:14:16:22:28:30", "--ip-from", "192.168.0.240", "--count", "20"],
     "outside the hosts of the subnet 192.168.0.0/255.255.255.0"),
    (["--mac-from", "08:14:16:22:28:30", "--ip-from", "192.168.0.0", "--count", "2"],
     "outside the hosts of the subnet"),
    (["--mac-from", "08:14:16:22:28:30", "--ip-from", "192.168.0.250", "--count", "5"],
     "the range holds the gateway's address 192.168.0.254"),
    (["--mac-from", "08:14:16:22:28:30", "--ip-from", "10.0.0.300", "--count", "2"],
     '--ip-from="10.0.0.300" is not an IPv4 address'),
    (["--mac-from", "08:14:16:22:28:30", "--ip-from", "192.168.0.60", "--count", "0"], "1 to 1000 images"),
    (["--mac-from", "08:14:16:22:28:30", "--ip-from", "192.168.0.60", "--count", "2", "--set", "ip=192.168.0.9"],
     "--set ip: each board's own"),
    # The shared settings come first: the subnet of the new mask bounds the addresses.
    (["--mac-from", "08:14:16:22:28:30", "--ip-from", "192.168.0.62", "--count", "2", "--set",
      "mask=255.255.255.192"], "outside the hosts of the subnet 192.168.0.0/255.255.255.192"),
]


@pytest.mark.parametrize("args,words", REFUSED, ids=[w[:40] for _, w in REFUSED])
def test_refused_batches(images, tmp_path, args, words):
    out = tmp_path / "out"
    status, _, err = run_tool("batch", images["hex"], *args, "-o", out)
    assert status == 2 and words in err, err
    assert not out.exists() or not os.listdir(out), "a refused batch wrote images"
