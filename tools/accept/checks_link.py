"""The cable unplugged and plugged in again: the board must answer again
once the link has renegotiated, lose nothing under a stream of pings (a MAC
left at the wrong duplex loses frames under load) and still bridge.

The replug is done by the user (a prompt), by a command (--replug-cmd) or,
on the emulated board, by its cable control, while the suite pings the
board to see the link go down."""
import select
import subprocess
import sys
import time

from checks_bridge import make_client
from checks_net import PING_ID, wait_answering

REPLUG_LIMIT = 180.0        # the user's or the command's time to do it
RECOVERY_LIMIT = 15.0       # plugged in again: auto-negotiation and the firmware following it
STREAM = 100                # pings after the recovery


def _replug(run):
    """Runs the replug; returns (probes unanswered, probes sent, fault)."""
    proc = None
    if run.opts.replug_cmd:
        proc = subprocess.Popen(run.opts.replug_cmd, shell=True, stdin=subprocess.DEVNULL)
        done = lambda: proc.poll() is not None
    elif run.board is not None:         # the emulated board's cable control
        done = run.board.replug_in_background()
    else:
        run.say("Unplug the board's Ethernet cable, wait about 3 seconds, plug it back in, then press Enter.")
        done = lambda: bool(select.select([sys.stdin], [], [], 0)[0]) and sys.stdin.readline() is not None
    lost = sent = seq = 0
    deadline = time.monotonic() + REPLUG_LIMIT
    while not done():
        if time.monotonic() > deadline:
            if proc is not None:
                proc.kill()
                proc.wait()
            return lost, sent, f"the replug did not end within {REPLUG_LIMIT:g} s"
        seq += 1
        sent += 1
        reply, _ = run.wire.ping(PING_ID + 2, seq, b"replug", 0.2)
        if reply is None:
            lost += 1
        else:
            time.sleep(0.05)
    if proc is not None and proc.returncode != 0:
        return lost, sent, f"the replug command exited with status {proc.returncode}"
    return lost, sent, None


def check_replug(run):
    name = "link-replug"
    if not run.opts.replug_cmd and not run.prompts and run.board is None:
        return run.results.skip(name, "no prompts and no --replug-cmd")
    lost, sent, fault = _replug(run)
    figures = {"probes_while_replugging": sent, "unanswered_while_replugging": lost}
    run.results.timing["replug"] = figures
    if fault:
        return run.results.record(name, False, fault)
    if lost == 0:
        return run.results.record(name, False, f"the board answered all {sent} pings during the replug: "
                                                "the link never went down")
    recovered = wait_answering(run.wire, RECOVERY_LIMIT)
    if recovered is None:
        return run.results.record(name, False, f"no answer within {RECOVERY_LIMIT:g} s after the replug")
    figures["answering_again_after_s"] = round(recovered, 3)
    missing = 0
    for seq in range(STREAM):
        reply, _ = run.wire.ping(PING_ID + 3, seq, bytes(range(32)), 1.0)
        missing += reply is None
    figures["stream_pings"], figures["stream_lost"] = STREAM, missing
    if missing:
        return run.results.record(name, False, f"{missing} of {STREAM} pings lost after the replug")
    if not make_client(run, run.udp_a):
        return run.results.record(name, False, "a datagram after the replug was not printed")
    return run.results.record(name, True)
