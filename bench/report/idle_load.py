"""Host CPU that an idle simulator takes: each simulator runs in realtime
mode with no network and the serial line on a closed stdin; after the
start-up has settled, its CPU time over a stretch of wall time gives the
share of one core. host_speed.py runs it in its rounds, side by side with
the speed runs.

The CPU time is read from the process's own CPU clock (nanoseconds), so a
reading's resolution is the clock's, not the 10 ms of /proc's tick counts;
where that clock cannot be read the tick counts are used instead. Either
way the share comes with its resolution (the reading's resolution over the
span), and the span grows until that resolution is at most a tenth of the
distance between the figure and the goal, so a figure is never called
below the goal on a reading too coarse to tell."""
import os
import subprocess
import time

GOAL = 0.02          # share of one core an idle simulator may take
MAX_SPAN = 120.0     # seconds: the longest stretch measured


def process_cpu_clock(pid):
    """The clock id of a process's CPU time (what clock_getcpuclockid gives)."""
    return ((~pid) << 3) | 2


def cpu_reader(pid):
    """A function returning the process's CPU seconds, and its resolution."""
    try:
        clock = process_cpu_clock(pid)
        time.clock_gettime(clock)
        return (lambda: time.clock_gettime(clock)), max(time.clock_getres(clock), 1e-9)
    except OSError:
        ticks = os.sysconf("SC_CLK_TCK")

        def from_ticks():
            with open("/proc/%d/stat" % pid) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            return (int(fields[11]) + int(fields[12])) / ticks  # utime, stime
        return from_ticks, 1.0 / ticks


def measure(command, settle, span):
    proc = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    try:
        time.sleep(settle)
        if proc.poll() is not None:
            return {"error": "exited early with status %d" % proc.returncode}
        read, cpu_resolution = cpu_reader(proc.pid)
        c0, t0 = read(), time.monotonic()
        while True:
            time.sleep(max(0.0, t0 + span - time.monotonic()))
            c1, t1 = read(), time.monotonic()
            wall = t1 - t0
            share = (c1 - c0) / wall
            # Two readings, each within one resolution step.
            resolution = 2 * cpu_resolution / wall
            if resolution <= abs(GOAL - share) / 10 or wall >= MAX_SPAN:
                break
            span = min(MAX_SPAN, wall * 2)
        return {"cpu_seconds": c1 - c0, "wall_seconds": wall, "share_of_core": share,
                "resolution": resolution, "cpu_clock_resolution": cpu_resolution}
    finally:
        proc.terminate()
        try:
            proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()

