"""The board settings (CMake cache variables) as cmake/boardconfig.cmake turns
them into boardconfig.h: each accepted value gives its #define line, each
refused one stops configuring with an error that names the setting."""
import os
import subprocess

import pytest

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))

DEFAULT_SETTINGS = {"ZORILAN_MAC_ADDRESS": "08:14:16:22:28:2D", "ZORILAN_IP_ADDRESS": "192.168.0.55",
                    "ZORILAN_NET_MASK": "255.255.255.0", "ZORILAN_GATEWAY": "192.168.0.254",
                    "ZORILAN_UDP_PORT": "20001", "ZORILAN_BAUD_RATE": "9600",
                    "ZORILAN_CHIP": "LPC2368", "ZORILAN_FLUSH_SIZE": "128",
                    "ZORILAN_FLUSH_DELAY_MS": "480", "ZORILAN_FLUSH_ON": "none", "ZORILAN_SERIAL_INPUT_RING": "64",
                    "ZORILAN_SERIAL_OUTPUT_RING": "8192", "ZORILAN_EMAC_RX_DESCRIPTORS": "80",
                    "ZORILAN_EMAC_RX_FRAGMENT": "128", "ZORILAN_EMAC_TX_DESCRIPTORS": "3",
                    "ZORILAN_FRAME_POOL": "8",
                    "ZORILAN_PHY_ADDRESS": "1", "ZORILAN_WATCHDOG_MS": "0"}

# (setting, value, the line it gives in boardconfig.h, or None: configuring stops)
SETTING_CASES = [
    ("ZORILAN_MAC_ADDRESS", "08:14:16:22:28:2D", "#define BOARD_MAC_ADDRESS 0x8, 0x14, 0x16, 0x22, 0x28, 0x2d"),
    ("ZORILAN_MAC_ADDRESS", "02:00:00:00:00:ff", "#define BOARD_MAC_ADDRESS 0x2, 0x0, 0x0, 0x0, 0x0, 0xff"),
    ("ZORILAN_MAC_ADDRESS", "08:14:16:22:28", None),
    ("ZORILAN_MAC_ADDRESS", "08-14-16-22-28-2D", None),
    ("ZORILAN_MAC_ADDRESS", "08:14:16:22:28:2G", None),
    ("ZORILAN_MAC_ADDRESS", "09:14:16:22:28:2D", None),  # a group address
    ("ZORILAN_MAC_ADDRESS", "00:00:00:00:00:00", None),
    ("ZORILAN_NET_MASK", "255.255.0.0", "#define BOARD_NET_MASK 0xffff0000u"),
    ("ZORILAN_NET_MASK", "255.0.255.0", None),  # not contiguous
    ("ZORILAN_NET_MASK", "255.255.255.1", None),
    ("ZORILAN_IP_ADDRESS", "192.168.0.55", "#define BOARD_IP_ADDRESS 0xc0a80037u"),
    ("ZORILAN_IP_ADDRESS", "192.168.0.7", "#define BOARD_IP_ADDRESS 0xc0a80007u"),
    ("ZORILAN_IP_ADDRESS", "192.168.0.256", None),
    ("ZORILAN_IP_ADDRESS", "192.168.0", None),
    ("ZORILAN_IP_ADDRESS", "192.168..1", None),
    ("ZORILAN_NET_MASK", "255.255.255.0x", None),
    ("ZORILAN_GATEWAY", " 192.168.0.1", None),
    ("ZORILAN_UDP_PORT", "020001", "#define BOARD_UDP_PORT 20001"),
    ("ZORILAN_UDP_PORT", "65535", "#define BOARD_UDP_PORT 65535"),
    ("ZORILAN_UDP_PORT", "0", None),
    ("ZORILAN_UDP_PORT", "65536", None),
    ("ZORILAN_BAUD_RATE", "115200", "#define BOARD_BAUD_RATE 115200"),
    ("ZORILAN_BAUD_RATE", "12", "#define BOARD_BAUD_RATE 12"),
    ("ZORILAN_BAUD_RATE", "11", None),
    ("ZORILAN_BAUD_RATE", "750001", None),
    ("ZORILAN_BAUD_RATE", "fast", None),
    ("ZORILAN_CHIP", "LPC2368", "#define BOARD_CHIP_HAS_EMC 0"),
    ("ZORILAN_CHIP", "LPC2378", "#define BOARD_CHIP_HAS_EMC 1"),
    ("ZORILAN_CHIP", "lpc2378", None),
    ("ZORILAN_CHIP", "LPC2388", None),
    ("ZORILAN_FLUSH_SIZE", "128", "#define BOARD_FLUSH_SIZE 128"),
    ("ZORILAN_FLUSH_SIZE", "1", "#define BOARD_FLUSH_SIZE 1"),
    ("ZORILAN_FLUSH_SIZE", "1494", "#define BOARD_FLUSH_SIZE 1494"),
    ("ZORILAN_FLUSH_SIZE", "0", None),
    ("ZORILAN_FLUSH_SIZE", "1495", None),
    ("ZORILAN_FLUSH_SIZE", "0x80", None),
    ("ZORILAN_FLUSH_DELAY_MS", "480", "#define BOARD_FLUSH_DELAY_TICKS 100"),
    ("ZORILAN_FLUSH_DELAY_MS", "5", "#define BOARD_FLUSH_DELAY_TICKS 1"),
    ("ZORILAN_FLUSH_DELAY_MS", "100", "#define BOARD_FLUSH_DELAY_TICKS 21"),
    ("ZORILAN_FLUSH_DELAY_MS", "60000", "#define BOARD_FLUSH_DELAY_TICKS 12500"),
    ("ZORILAN_FLUSH_DELAY_MS", "4", None),
    ("ZORILAN_FLUSH_DELAY_MS", "60001", None),
    ("ZORILAN_FLUSH_DELAY_MS", "0.5", None),
    ("ZORILAN_FLUSH_ON", "none", "#define BOARD_FLUSH_ON_LENGTH 0"),
    ("ZORILAN_FLUSH_ON", "0D:0A", "#define BOARD_FLUSH_ON 0xd, 0xa"),
    ("ZORILAN_FLUSH_ON", "0d:0a", "#define BOARD_FLUSH_ON_LENGTH 2"),
    ("ZORILAN_FLUSH_ON", "0A", "#define BOARD_FLUSH_ON 0xa, 0x0"),
    ("ZORILAN_FLUSH_ON", "0A", "#define BOARD_FLUSH_ON_LENGTH 1"),
    ("ZORILAN_FLUSH_ON", "0D:0A:00", None),
    ("ZORILAN_FLUSH_ON", "0D0A", None),
    ("ZORILAN_FLUSH_ON", "CRLF", None),
    ("ZORILAN_FLUSH_ON", "", None),
    ("ZORILAN_SERIAL_INPUT_RING", "64", "#define BOARD_SERIAL_INPUT_RING 64"),
    ("ZORILAN_SERIAL_INPUT_RING", "2", "#define BOARD_SERIAL_INPUT_RING 2"),
    ("ZORILAN_SERIAL_INPUT_RING", "1", None),
    ("ZORILAN_SERIAL_INPUT_RING", "4097", None),
    ("ZORILAN_SERIAL_OUTPUT_RING", "8192", "#define BOARD_SERIAL_OUTPUT_RING 8192"),
    ("ZORILAN_SERIAL_OUTPUT_RING", "01497", "#define BOARD_SERIAL_OUTPUT_RING 1497"),
    ("ZORILAN_SERIAL_OUTPUT_RING", "16384", "#define BOARD_SERIAL_OUTPUT_RING 16384"),
    ("ZORILAN_SERIAL_OUTPUT_RING", "1496", None),  # the longest datagram's line would never fit
    ("ZORILAN_SERIAL_OUTPUT_RING", "16385", None),
    ("ZORILAN_SERIAL_OUTPUT_RING", "0", None),
    ("ZORILAN_SERIAL_OUTPUT_RING", "big", None),
    ("ZORILAN_EMAC_RX_DESCRIPTORS", "80", "#define BOARD_EMAC_RX_DESCRIPTORS 80"),
    ("ZORILAN_EMAC_RX_DESCRIPTORS", "13", "#define BOARD_EMAC_RX_DESCRIPTORS 13"),  # 12 fragments of a 1536-byte frame
    ("ZORILAN_EMAC_RX_DESCRIPTORS", "12", None),
    ("ZORILAN_EMAC_RX_DESCRIPTORS", "81", "#define BOARD_EMAC_RX_DESCRIPTORS 81"),  # 16,308 bytes of Ethernet RAM
    ("ZORILAN_EMAC_RX_DESCRIPTORS", "82", None),  # 16,452 bytes
    ("ZORILAN_EMAC_RX_DESCRIPTORS", "eighty", None),
    ("ZORILAN_EMAC_RX_FRAGMENT", "64", "#define BOARD_EMAC_RX_FRAGMENT 64"),
    ("ZORILAN_EMAC_RX_FRAGMENT", "0128", "#define BOARD_EMAC_RX_FRAGMENT 128"),
    ("ZORILAN_EMAC_RX_FRAGMENT", "60", None),
    ("ZORILAN_EMAC_RX_FRAGMENT", "130", None),
    ("ZORILAN_EMAC_RX_FRAGMENT", "256", None),  # 80 of them overfill the Ethernet RAM
    ("ZORILAN_EMAC_TX_DESCRIPTORS", "2", "#define BOARD_EMAC_TX_DESCRIPTORS 2"),
    ("ZORILAN_EMAC_TX_DESCRIPTORS", "1", None),
    ("ZORILAN_EMAC_TX_DESCRIPTORS", "4", None),  # beside 80 receive descriptors
    ("ZORILAN_FRAME_POOL", "8", "#define BOARD_FRAME_POOL 8"),
    ("ZORILAN_FRAME_POOL", "16", "#define BOARD_FRAME_POOL 16"),
    ("ZORILAN_FRAME_POOL", "3", None),
    ("ZORILAN_FRAME_POOL", "17", None),
    ("ZORILAN_PHY_ADDRESS", "1", "#define BOARD_PHY_ADDRESS 1"),
    ("ZORILAN_PHY_ADDRESS", "0", "#define BOARD_PHY_ADDRESS 0"),
    ("ZORILAN_PHY_ADDRESS", "31", "#define BOARD_PHY_ADDRESS 31"),
    ("ZORILAN_PHY_ADDRESS", "32", None),
    ("ZORILAN_PHY_ADDRESS", "0x1", None),
    ("ZORILAN_WATCHDOG_MS", "0", "#define BOARD_WATCHDOG_MS 0"),
    ("ZORILAN_WATCHDOG_MS", "10", "#define BOARD_WATCHDOG_MS 10"),
    ("ZORILAN_WATCHDOG_MS", "02000", "#define BOARD_WATCHDOG_MS 2000"),
    ("ZORILAN_WATCHDOG_MS", "60000", "#define BOARD_WATCHDOG_MS 60000"),
    ("ZORILAN_WATCHDOG_MS", "9", None),
    ("ZORILAN_WATCHDOG_MS", "1", None),
    ("ZORILAN_WATCHDOG_MS", "60001", None),
    ("ZORILAN_WATCHDOG_MS", "-5", None),
    ("ZORILAN_WATCHDOG_MS", "off", None),
]


# (address, mask, gateway, the setting named in the error, or None: accepted):
# a contiguous mask of 8 to 30 bits, the board no network or broadcast
# address, the gateway 0 or another host of the board's subnet.
SUBNET_CASES = [
    ("192.168.0.55", "255.255.255.0", "192.168.0.254", None),
    ("010.0.0.7", "255.0.0.0", "10.255.255.254", None),  # leading zeros are decimal
    ("192.168.0.54", "255.255.255.252", "192.168.0.53", None),  # /30: two hosts
    ("192.168.0.55", "255.255.255.0", "0.0.0.0", None),  # no gateway
    ("192.168.0.55", "255.255.0.0", "192.168.7.1", None),
    ("192.168.0.54", "255.255.255.254", "0.0.0.0", "ZORILAN_NET_MASK"),  # /31
    ("192.168.0.55", "255.255.255.255", "0.0.0.0", "ZORILAN_NET_MASK"),  # /32
    ("10.0.0.7", "254.0.0.0", "10.0.0.1", "ZORILAN_NET_MASK"),  # /7
    ("192.168.0.55", "255.255.0.255", "192.168.0.254", "ZORILAN_NET_MASK"),  # not contiguous
    ("192.168.0.55", "0.0.0.0", "0.0.0.0", "ZORILAN_NET_MASK"),
    ("192.168.0.55", "255.255.255.0", "192.168.1.254", "ZORILAN_GATEWAY"),  # another subnet
    ("192.168.0.55", "255.255.255.0", "192.168.0.55", "ZORILAN_GATEWAY"),  # the board itself
    ("192.168.0.55", "255.255.255.0", "192.168.0.0", "ZORILAN_GATEWAY"),  # network address
    ("192.168.0.55", "255.255.255.0", "192.168.0.255", "ZORILAN_GATEWAY"),  # broadcast address
    ("192.168.0.0", "255.255.255.0", "0.0.0.0", "ZORILAN_IP_ADDRESS"),
    ("192.168.0.255", "255.255.255.0", "192.168.0.254", "ZORILAN_IP_ADDRESS"),
]

# Ring layouts set together: (settings, the lines they give, or None: refused).
LAYOUT_CASES = [
    ({"ZORILAN_EMAC_RX_DESCRIPTORS": "4", "ZORILAN_EMAC_RX_FRAGMENT": "1536", "ZORILAN_EMAC_TX_DESCRIPTORS": "6"},
     ["#define BOARD_EMAC_RX_DESCRIPTORS 4", "#define BOARD_EMAC_RX_FRAGMENT 1536",
      "#define BOARD_EMAC_TX_DESCRIPTORS 6"]),  # the whole-frame rings of 15,496 bytes
    ({"ZORILAN_EMAC_RX_DESCRIPTORS": "3", "ZORILAN_EMAC_RX_FRAGMENT": "1536", "ZORILAN_EMAC_TX_DESCRIPTORS": "6"},
     ["#define BOARD_EMAC_RX_DESCRIPTORS 3"]),
    ({"ZORILAN_EMAC_RX_DESCRIPTORS": "1", "ZORILAN_EMAC_RX_FRAGMENT": "1536", "ZORILAN_EMAC_TX_DESCRIPTORS": "2"},
     None),  # a ring of one descriptor holds nothing
    ({"ZORILAN_EMAC_RX_DESCRIPTORS": "5", "ZORILAN_EMAC_RX_FRAGMENT": "1536", "ZORILAN_EMAC_TX_DESCRIPTORS": "6"},
     None),  # 17,040 bytes
    ({"ZORILAN_EMAC_RX_DESCRIPTORS": "92", "ZORILAN_EMAC_RX_FRAGMENT": "128", "ZORILAN_EMAC_TX_DESCRIPTORS": "2"},
     ["#define BOARD_EMAC_RX_DESCRIPTORS 92"]),  # 16,344 bytes
    ({"ZORILAN_EMAC_RX_DESCRIPTORS": "24", "ZORILAN_EMAC_RX_FRAGMENT": "64", "ZORILAN_EMAC_TX_DESCRIPTORS": "2"},
     None),  # a 1536-byte frame takes 24 fragments of 64 bytes: 25 descriptors at least
    ({"ZORILAN_EMAC_RX_DESCRIPTORS": "25", "ZORILAN_EMAC_RX_FRAGMENT": "64", "ZORILAN_EMAC_TX_DESCRIPTORS": "2"},
     ["#define BOARD_EMAC_RX_DESCRIPTORS 25"]),
]


@pytest.fixture(scope="module")
def configure_script(tmp_path_factory):
    """A CMake script that writes boardconfig.h to ${OUT} from the -D settings."""
    path = tmp_path_factory.mktemp("settings") / "settings.cmake"
    path.write_text("include(%s)\nzorilan_board_config(${OUT})\n"
                    % os.path.join(ROOT, "cmake", "boardconfig.cmake"))
    return path


def configure(configure_script, tmp_path, **changes):
    """Runs the settings script with the defaults changed; (result, header path)."""
    settings = dict(DEFAULT_SETTINGS, **changes)
    out = tmp_path / "boardconfig.h"
    args = ["cmake"] + ["-D%s=%s" % kv for kv in settings.items()] + ["-DOUT=%s" % out, "-P", str(configure_script)]
    return subprocess.run(args, capture_output=True, text=True, timeout=60), out


@pytest.mark.parametrize("name,value,line", SETTING_CASES,
                         ids=["%s=%s" % (n, v) for n, v, _ in SETTING_CASES])
def test_setting(configure_script, tmp_path, name, value, line):
    result, out = configure(configure_script, tmp_path, **{name: value})
    if line is None:
        assert result.returncode != 0, "%s=%r is accepted" % (name, value)
        assert name in result.stderr, "%s=%r: the error does not name the setting" % (name, value)
    else:
        assert result.returncode == 0, "%s=%r is refused: %s" % (name, value, result.stderr.strip())
        lines = out.read_text().splitlines()
        assert line in lines, "%s=%r gives %s" % (name, value, [l for l in lines if l.startswith("#define")])


@pytest.mark.parametrize("ip,mask,gateway,refused", SUBNET_CASES,
                         ids=["%s/%s-gw-%s" % (i, m, g) for i, m, g, _ in SUBNET_CASES])
def test_subnet(configure_script, tmp_path, ip, mask, gateway, refused):
    result, _ = configure(configure_script, tmp_path, ZORILAN_IP_ADDRESS=ip, ZORILAN_NET_MASK=mask,
                          ZORILAN_GATEWAY=gateway)
    if refused is None:
        assert result.returncode == 0, "%s/%s gateway %s is refused: %s" % (ip, mask, gateway, result.stderr.strip())
    else:
        assert result.returncode != 0, "%s/%s gateway %s is accepted" % (ip, mask, gateway)
        assert refused in result.stderr, "%s/%s gateway %s: the error does not name %s: %s" % (
            ip, mask, gateway, refused, result.stderr.strip())


@pytest.mark.parametrize("settings,lines", LAYOUT_CASES,
                         ids=["rx%s-%sB-tx%s" % (s["ZORILAN_EMAC_RX_DESCRIPTORS"], s["ZORILAN_EMAC_RX_FRAGMENT"],
                                                 s["ZORILAN_EMAC_TX_DESCRIPTORS"]) for s, _ in LAYOUT_CASES])
def test_ring_layout(configure_script, tmp_path, settings, lines):
    result, out = configure(configure_script, tmp_path, **settings)
    if lines is None:
        assert result.returncode != 0, "%s is accepted" % settings
        assert "ZORILAN_EMAC_RX_DESCRIPTORS" in result.stderr, "the error does not name the settings"
    else:
        assert result.returncode == 0, "%s is refused: %s" % (settings, result.stderr.strip())
        written = out.read_text().splitlines()
        for line in lines:
            assert line in written


# (setting, value, accepted): the boot loader's settings for `--target flash`
FLASH_CASES = [
    ("ZORILAN_FLASH_BAUD", "38400", True),
    ("ZORILAN_FLASH_BAUD", "115200", True),
    ("ZORILAN_FLASH_BAUD", "9600", True),
    ("ZORILAN_FLASH_BAUD", "38401", False),
    ("ZORILAN_FLASH_BAUD", "230400", False),
    ("ZORILAN_FLASH_BAUD", "fast", False),
    ("ZORILAN_FLASH_BAUD", "", False),
    ("ZORILAN_FLASH_CRYSTAL_KHZ", "12000", True),
    ("ZORILAN_FLASH_CRYSTAL_KHZ", "12MHz", False),
    ("ZORILAN_FLASH_CRYSTAL_KHZ", "0", False),
]


@pytest.mark.parametrize("name,value,accepted", FLASH_CASES, ids=["%s=%s" % (n, v) for n, v, _ in FLASH_CASES])
def test_flash_setting(tmp_path, name, value, accepted):
    script = tmp_path / "flash.cmake"
    script.write_text("include(%s)\nzorilan_flash_config()\n" % os.path.join(ROOT, "cmake", "boardconfig.cmake"))
    settings = {"ZORILAN_FLASH_BAUD": "38400", "ZORILAN_FLASH_CRYSTAL_KHZ": "12000", name: value}
    args = ["cmake"] + ["-D%s=%s" % kv for kv in settings.items()] + ["-P", str(script)]
    result = subprocess.run(args, capture_output=True, text=True, timeout=60)
    if accepted:
        assert result.returncode == 0, "%s=%r is refused: %s" % (name, value, result.stderr.strip())
    else:
        assert result.returncode != 0, "%s=%r is accepted" % (name, value)
        assert name in result.stderr, "%s=%r: the error does not name the setting" % (name, value)
