"""The board's settings in a built image (.elf, .hex or .bin), without a
build: `show` prints the settings record, `set` writes a copy with settings
changed, `batch` writes one copy per board with consecutive MAC and IP
addresses. Every value is checked as the build checks its settings
(cmake/boardsettings.table); see docs/flashing.md."""
import argparse
import os
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from images import ImageError, read_record_bytes, write_patched  # noqa: E402
from record import Record, RecordError  # noqa: E402
from table import Rules, SettingError, dotted, mac_text  # noqa: E402

MAC_SPAN = 1 << 24  # the low three octets; the first three name the maker


def assignment(text):
    name, sep, value = text.partition("=")
    if not sep or not name:
        raise argparse.ArgumentTypeError(f"{text!r} is not NAME=VALUE")
    return name.strip(), value.strip()


def parse_args(argv):
    p = argparse.ArgumentParser(prog="scripts/settings", description=__doc__)
    sub = p.add_subparsers(dest="command", required=True)
    show = sub.add_parser("show", help="print the settings record of each image")
    show.add_argument("images", nargs="+", metavar="IMAGE")
    for name, text in (("set", "write a copy of IMAGE with settings changed"),
                       ("batch", "write COUNT copies with consecutive MAC and IP addresses")):
        cmd = sub.add_parser(name, help=text)
        cmd.add_argument("image", metavar="IMAGE")
        cmd.add_argument("--set", dest="assignments", action="append", default=[], type=assignment,
                         metavar="NAME=VALUE", help="a setting (repeatable): " + ", ".join(
                             s.name for s in Rules().record_settings()))
    patch = sub.choices["set"]
    out = patch.add_mutually_exclusive_group(required=True)
    out.add_argument("-o", "--output", metavar="FILE", help="the copy to write (same format as IMAGE)")
    out.add_argument("--in-place", action="store_true", help="change IMAGE itself")
    batch = sub.choices["batch"]
    batch.add_argument("--mac-from", required=True, metavar="MAC", help="the first board's MAC address")
    batch.add_argument("--ip-from", required=True, metavar="IP", help="the first board's IP address")
    batch.add_argument("--count", required=True, type=int, metavar="N", help="how many images (1..1000)")
    batch.add_argument("-o", "--output-dir", default=".", metavar="DIR", help="where to write them (default .)")
    return p.parse_args(argv)


def load(path):
    """The image's record, refused when the firmware would not read it or
    its check word is wrong (patching would make bytes of unknown origin
    look right)."""
    record = Record(read_record_bytes(path))
    problem = record.format_problem() or record.check_word_problem()
    if problem:
        raise RecordError(f"{path}: {problem}; patch the image as it was built")
    return record


def apply(rules, record, assignments, path, subnet_too=True):
    """The settings given, then the whole record checked as the firmware and the build would
    (the address, mask and gateway together only with `subnet_too`)."""
    for name, value in assignments:
        record.set(rules, name, value)
    problems = record.problems(rules, check_word_too=False, subnet_too=subnet_too)
    if problems:
        raise SettingError(f"{path}: " + "; ".join(problems))


def command_show(rules, images):
    status = 0
    for path in images:
        record = Record(read_record_bytes(path))
        print(f"{path}:")
        problems = record.problems(rules)
        if not record.format_problem():
            for line in record.describe():
                print("  " + line)
        for problem in problems:
            print(f"  REFUSED: {problem}")
        if problems:
            print("  the board runs with the values its image was built with, and says so after its banner")
            status = 1
    return status


def command_set(rules, opts):
    record = load(opts.image)
    apply(rules, record, opts.assignments, opts.image)
    target = opts.image if opts.in_place else opts.output
    write_patched(opts.image, target, record.pack())
    print(f"{target}: " + ", ".join(f"{k}={v}" for k, v in record.values().items()))
    return 0


def batch_plan(rules, record, opts):
    """(MAC, IP) of each board, or a SettingError naming the first problem."""
    if not 1 <= opts.count <= 1000:
        raise SettingError(f"--count {opts.count}: 1 to 1000 images")
    mac = rules.parse("mac", opts.mac_from, label="--mac-from")
    ip = rules.parse("ip", opts.ip_from, label="--ip-from")
    low = int.from_bytes(mac[3:], "big")
    if low + opts.count > MAC_SPAN:
        last = mac[:3] + (MAC_SPAN - 1).to_bytes(3, "big")
        raise SettingError(f"--mac-from {opts.mac_from} --count {opts.count}: the addresses would run past "
                           f"{mac_text(last)} into another maker's block ({mac_text(mac[:3])} is kept)")
    mask, gateway = record.mask, record.gateway
    network, broadcast = ip & mask, (ip & mask) | (~mask & 0xFFFFFFFF)
    last_ip = ip + opts.count - 1
    if ip == network or last_ip >= broadcast:
        raise SettingError(f"--ip-from {opts.ip_from} --count {opts.count}: the addresses run to "
                           f"{dotted(min(last_ip, 0xFFFFFFFF))}, outside the hosts of the subnet "
                           f"{dotted(network)}/{dotted(mask)} ({dotted(network + 1)}..{dotted(broadcast - 1)})")
    if ip <= gateway <= last_ip:
        raise SettingError(f"--ip-from {opts.ip_from} --count {opts.count}: the range holds the gateway's "
                           f"address {dotted(gateway)}")
    return [(mac[:3] + (low + i).to_bytes(3, "big"), ip + i) for i in range(opts.count)]


def command_batch(rules, opts):
    record = load(opts.image)
    own = [name for name, _ in opts.assignments if name in ("mac", "ip")]
    if own:
        raise SettingError(f"--set {own[0]}: each board's own; --mac-from and --ip-from give them")
    # The settings every board shares first: the mask and the gateway bound the
    # addresses; with its own address each board's record is checked whole.
    apply(rules, record, opts.assignments, opts.image, subnet_too=False)
    plan = batch_plan(rules, record, opts)
    stem, ext = os.path.splitext(os.path.basename(opts.image))
    os.makedirs(opts.output_dir, exist_ok=True)
    for mac, ip in plan:
        board = Record(record.pack())
        apply(rules, board, [("mac", mac_text(mac)), ("ip", dotted(ip))], opts.image)
        target = os.path.join(opts.output_dir, f"{stem}-{mac.hex()}{ext}")
        write_patched(opts.image, target, board.pack())
        print(f"{target}: mac={mac_text(mac)} ip={dotted(ip)}")
    return 0


def main(argv=None):
    opts = parse_args(sys.argv[1:] if argv is None else argv)
    rules = Rules()
    try:
        if opts.command == "show":
            return command_show(rules, opts.images)
        if opts.command == "set":
            return command_set(rules, opts)
        return command_batch(rules, opts)
    except (SettingError, RecordError, ImageError, OSError) as e:
        print(f"settings: {e}", file=sys.stderr)
        return 2


if __name__ == "__main__":
    sys.exit(main())
