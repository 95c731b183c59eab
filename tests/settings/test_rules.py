"""One table of rules (cmake/boardsettings.table), three readers: the build
(cmake/boardconfig.cmake), the image tool (tools/settings) and the
simulators' --set. Each value of the table below gets the same verdict from
all three, and a refused one the same message."""
import os
import re
import subprocess

import pytest

from conftest import HOST_BUILD, ROOT, build_defaults, run_tool
from table import Rules, SettingError

RULES = Rules()
# The build's own defaults: every setting the table names is configured,
# the one under test with the value of the case.
BUILD_DEFAULTS = build_defaults()

# (setting, value, the check that refuses it, or None: accepted). An
# address moves alone with the gateway none (0.0.0.0): the address, mask and
# gateway together are the subnet cases below.
CASES = [
    ("mac", "08:14:16:22:28:2D", None),
    ("mac", "02:00:0a:0b:0c:ff", None),
    ("mac", "09:00:00:00:00:01", "group"),
    ("mac", "FF:FF:FF:FF:FF:FF", "group"),
    ("mac", "00:00:00:00:00:00", "zero"),
    ("mac", "08-14-16-22-28-2D", "form"),
    ("mac", "08:14:16:22:28", "form"),
    ("mac", "08:14:16:22:28:2G", "form"),
    ("mac", "8:14:16:22:28:2D", "form"),
    ("ip", "10.0.0.7", None),
    ("ip", "010.0.0.7", None),
    ("ip", "135.101.67.33", None),  # 0x87654321: a code read protection pattern, harmless in the record
    ("ip", "192.168.0.256", "form"),
    ("ip", "192.168.0", "form"),
    ("ip", "192.168..1", "form"),
    ("gateway", " 192.168.0.1", "form"),
    ("mask", "255.255.0.0", None),
    ("mask", "255.0.0.0", None),
    ("mask", "0.0.0.0", "range"),
    ("mask", "254.0.0.0", "range"),
    ("mask", "255.255.255.254", "range"),
    ("mask", "255.255.255.255", "range"),
    ("mask", "255.0.255.0", "contiguous"),
    ("mask", "255.255.255.1", "contiguous"),
    ("mask", "255.255.255.0x", "form"),
    ("port", "1", None),
    ("port", "020001", None),
    ("port", "0", "range"),
    ("port", "65536", "range"),
    ("port", "-1", "range"),
    ("flush_size", "1", None),
    ("flush_size", "1494", None),
    ("flush_size", "0", "range"),
    ("flush_size", "1495", "range"),
    ("flush_delay_ms", "5", None),
    ("flush_delay_ms", "60000", None),
    ("flush_delay_ms", "4", "range"),
    ("flush_delay_ms", "0.5", "range"),
    ("flush_on", "none", None),
    ("flush_on", "0D:0A", None),
    ("flush_on", "0a", None),
    ("flush_on", "00", None),
    ("flush_on", "0D:0A:00", "form"),
    ("flush_on", "0D0A", "form"),
    ("flush_on", "CR", "form"),
    ("flush_on", "NONE", "form"),
    ("phy_address", "0", None),
    ("phy_address", "31", None),
    ("phy_address", "32", "range"),
    ("phy_address", "0x1", "range"),
    ("watchdog_ms", "0", None),
    ("watchdog_ms", "10", None),
    ("watchdog_ms", "60000", None),
    ("watchdog_ms", "9", "range"),
    ("watchdog_ms", "60001", "range"),
    ("watchdog_ms", "off", "range"),
    ("baud", "115200", None),
    ("baud", "11", "range"),
    # The rings and the pool are the build's alone: the tool reads their
    # ranges from the table and never writes them; the ring layout's own
    # checks (the Ethernet RAM, the largest frame, whole words) are the
    # build's (tests/cmake).
    ("input_ring", "2", None),
    ("input_ring", "4096", None),
    ("input_ring", "1", "range"),
    ("output_ring", "1497", None),
    ("output_ring", "1496", "range"),
    ("output_ring", "16385", "range"),
    ("rx_descriptors", "13", None),
    ("rx_descriptors", "1", "range"),
    ("rx_descriptors", "1025", "range"),
    ("rx_fragment", "64", None),
    ("rx_fragment", "60", "range"),
    ("rx_fragment", "1540", "range"),
    ("tx_descriptors", "2", None),
    ("tx_descriptors", "1", "range"),
    ("tx_descriptors", "17", "range"),
    ("frame_pool", "4", None),
    ("frame_pool", "16", None),
    ("frame_pool", "3", "range"),
    ("frame_pool", "17", "range"),
]
IDS = ["%s=%s" % (n, v) for n, v, _ in CASES]


def spaced(text):
    """The text with its white space runs made one space (CMake wraps its messages)."""
    return re.sub(r"\s+", " ", text).strip()


@pytest.fixture(scope="module")
def rules():
    return RULES


def test_every_setting_has_a_case_and_a_default():
    """A row added to the table is configured by these cases and by the build."""
    missing = [s.name for s in RULES.settings.values() if s.name not in {n for n, _, _ in CASES}]
    assert not missing, "settings of the table without a case here: %s" % missing
    missing = [s.variable for s in RULES.settings.values() if s.variable not in BUILD_DEFAULTS]
    assert not missing, "settings of the table without a default in firmware/CMakeLists.txt: %s" % missing


@pytest.fixture(scope="module")
def configure_script(tmp_path_factory):
    path = tmp_path_factory.mktemp("rules") / "settings.cmake"
    path.write_text("include(%s)\nzorilan_board_config(${OUT})\n" % os.path.join(ROOT, "cmake", "boardconfig.cmake"))
    return path


def configure(configure_script, tmp_path, settings):
    """The build's settings script on the cache variables `settings`."""
    return subprocess.run(["cmake"] + ["-D%s=%s" % kv for kv in settings.items()]
                          + ["-DOUT=%s" % (tmp_path / "boardconfig.h"), "-P", str(configure_script)],
                          capture_output=True, text=True, timeout=60)


def tool_verdict(rules, name, value, label=None):
    """None when the tool takes the value, else its message."""
    try:
        rules.parse(name, value, label=label)
        return None
    except SettingError as e:
        return str(e)


@pytest.mark.parametrize("name,value,check", CASES, ids=IDS)
def test_build_and_tool_agree(rules, configure_script, tmp_path, name, value, check):
    variable = rules.settings[name].variable
    message = tool_verdict(rules, name, value, label=variable)
    assert (message is None) == (check is None), "the tool: %s=%r %s" % (name, value, message or "accepted")
    if check is not None:
        kind = rules.settings[name].kind
        expected = rules.messages[(kind, check)].replace("{what}", rules.settings[name].what)
        assert message.startswith('%s="%s" %s' % (variable, value, expected.split("{")[0].rstrip()))
    defaults = dict(BUILD_DEFAULTS, ZORILAN_GATEWAY="0.0.0.0") if name == "ip" else BUILD_DEFAULTS
    result = configure(configure_script, tmp_path, dict(defaults, **{variable: value}))
    if check is None:
        assert result.returncode == 0, "the build refuses %s=%r: %s" % (variable, value, result.stderr)
    else:
        assert result.returncode != 0, "the build takes %s=%r" % (variable, value)
        assert spaced(message) in spaced(result.stderr), "the build says %r, the tool %r" % (result.stderr, message)


def simulator():
    path = os.path.join(HOST_BUILD, "sim", "native", "zorilan-sim")
    if not os.path.exists(path):
        pytest.skip("no zorilan-sim in %s (build the host configuration)" % HOST_BUILD)
    return path


def run_simulator(*sets):
    """zorilan-sim with the options `sets` for a moment of virtual time, no network."""
    return subprocess.run([simulator(), *sets, "--net", "none", "--clock", "virtual", "--run-for", "0.001"],
                          stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60)


def in_record(name):
    return RULES.settings[name].where == "record"


@pytest.mark.parametrize("name,value,check", [c for c in CASES if in_record(c[0]) and c[0] != "flush_size"],
                         ids=[i for i, c in zip(IDS, CASES) if in_record(c[0]) and c[0] != "flush_size"])
def test_simulator_agrees(rules, name, value, check):
    """zorilan-sim --set refuses what the tool refuses, with its message; the
    flush size is bounded by the record's buffer, below; the build's own
    settings are refused by name, further below."""
    gateway = ["--set", "gateway=0.0.0.0"] if name == "ip" else []
    result = run_simulator(*gateway, "--set", "%s=%s" % (name, value))
    message = tool_verdict(rules, name, value)
    if check is None:
        assert result.returncode == 0, result.stderr
    else:
        assert result.returncode == 2 and message in result.stderr, (message, result.stderr)


@pytest.mark.parametrize("value,accepted", [("128", True), ("129", False), ("1", True)])
def test_flush_size_within_the_image_buffer(images, tmp_path, value, accepted):
    """The record holds the buffer the image was built with (128): the flush
    size's bound for the tool and the simulators alike."""
    status, _out, err = run_tool("set", images["bin"], "--set", "flush_size=" + value, "-o", tmp_path / "x.bin")
    result = run_simulator("--set", "flush_size=" + value)
    if accepted:
        assert status == 0, err
        assert result.returncode == 0, result.stderr
    else:
        message = 'flush_size="%s" is not a flush size in characters (1..128)' % value
        assert status == 2 and message in err, err
        assert result.returncode == 2 and message in result.stderr, result.stderr


# The address, mask and gateway together: (ip, mask, gateway, the setting and
# check that refuse them, or None: accepted).
SUBNET_CASES = [
    ("192.168.0.55", "255.255.255.0", "192.168.0.254", None),
    ("192.168.0.55", "255.255.255.0", "0.0.0.0", None),
    ("192.168.0.54", "255.255.255.252", "192.168.0.53", None),
    ("192.168.0.55", "255.255.255.0", "192.168.1.254", ("gateway", "gateway")),
    ("192.168.0.55", "255.255.255.0", "192.168.0.55", ("gateway", "gateway")),
    ("192.168.0.55", "255.255.255.0", "192.168.0.255", ("gateway", "gateway")),
    ("192.168.0.0", "255.255.255.0", "0.0.0.0", ("ip", "edge")),
    ("192.168.0.55", "255.255.255.252", "0.0.0.0", ("ip", "edge")),  # the broadcast address of .52/30
]


@pytest.mark.parametrize("ip,mask,gateway,refused", SUBNET_CASES,
                         ids=["%s/%s-gw-%s" % c[:3] for c in SUBNET_CASES])
def test_subnet_rules_agree(rules, configure_script, images, tmp_path, ip, mask, gateway, refused):
    """The build, the tool's set and zorilan-sim --set take the same triples
    and refuse the others with the same words."""
    values = {"ip": ip, "mask": mask, "gateway": gateway}
    result = configure(configure_script, tmp_path, dict(BUILD_DEFAULTS, ZORILAN_IP_ADDRESS=ip, ZORILAN_NET_MASK=mask,
                                                        ZORILAN_GATEWAY=gateway))
    sets = [a for name in ("ip", "mask", "gateway") for a in ("--set", "%s=%s" % (name, values[name]))]
    status, _out, err = run_tool("set", images["bin"], *sets, "-o", tmp_path / "x.bin")
    sim = run_simulator(*sets)
    if refused is None:
        assert result.returncode == 0, result.stderr
        assert status == 0, err
        assert sim.returncode == 0, sim.stderr
        return
    name, check = refused
    setting = rules.settings[name]
    text = rules.messages[(setting.kind, check)]
    assert result.returncode != 0 and spaced('%s="%s" %s' % (setting.variable, values[name], text)) in spaced(
        result.stderr), result.stderr
    assert status == 2 and '%s="%s" %s' % (name, values[name], text) in err, err
    assert sim.returncode == 2 and '%s="%s" %s' % (name, values[name], text) in sim.stderr, sim.stderr


def refusals(images, tmp_path, assignment):
    """(the tool's, the simulator's) exit status and message for --set `assignment`."""
    status, _out, err = run_tool("set", images["bin"], "--set", assignment, "-o", tmp_path / "x.bin")
    result = run_simulator("--set", assignment)
    return (status, err), (result.returncode, result.stderr)


@pytest.mark.parametrize("name", [s.name for s in RULES.settings.values() if s.where == "build"])
def test_build_settings_are_refused_by_name(images, tmp_path, name):
    """A setting the record does not hold is refused by the tool and by
    --set alike, naming its cache variable, whatever the value."""
    words = "%s is fixed by the build (%s); the record does not hold it" % (name, RULES.settings[name].variable)
    value = BUILD_DEFAULTS[RULES.settings[name].variable]
    for status, err in refusals(images, tmp_path, "%s=%s" % (name, value)):
        assert status == 2 and words in err, err


def test_an_unknown_setting_is_refused_with_the_settings_of_the_record(images, tmp_path):
    words = "'watchdog' is not a setting of the record (%s)" % ", ".join(s.name for s in RULES.record_settings())
    for status, err in refusals(images, tmp_path, "watchdog=1"):
        assert status == 2 and words in err, err
