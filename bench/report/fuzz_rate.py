#!/usr/bin/env python3
"""Executions a second of the receive-path fuzz harnesses, one worker each,
ASan + UBSan (the build scripts/fuzz makes), taken side by side: in each of
several rounds every harness runs once for the same span, in the same order,
each from a fresh copy of the committed corpus with the round's seed, so a
busy machine slows them alike and the spread over the rounds shows how far a
figure can be trusted. The rate is executions (libFuzzer's final count, the
corpus's own inputs included) per CPU second of the process (its resource
usage at exit). Prints one JSON object."""
import argparse
import json
import os
import re
import shutil
import subprocess
import tempfile

from host_speed import spread

MAX_LEN = {"frame": 1600, "sequence": 4096}
EXECUTED = re.compile(r"stat::number_of_executed_units: (\d+)")


def one_run(binary, corpus, harness, seconds, seed):
    """Executions and CPU seconds of one run on a fresh corpus copy."""
    with tempfile.TemporaryDirectory() as work:
        shutil.copytree(corpus, os.path.join(work, "corpus"))
        log_path = os.path.join(work, "log")
        env = dict(os.environ, ASAN_OPTIONS="abort_on_error=1:detect_leaks=1",
                   UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1")
        with open(log_path, "w") as log:
            proc = subprocess.Popen([binary, "-max_total_time=%d" % seconds, "-seed=%d" % seed, "-timeout=60",
                                     "-max_len=%d" % MAX_LEN[harness], "-rss_limit_mb=2048",
                                     "-print_final_stats=1", "-artifact_prefix=%s/" % work,
                                     os.path.join(work, "corpus")],
                                    stdin=subprocess.DEVNULL, stdout=log, stderr=log, cwd=work, env=env)
            _, status, usage = os.wait4(proc.pid, 0)
        with open(log_path) as f:
            text = f.read()
        if os.waitstatus_to_exitcode(status) != 0:
            raise SystemExit("fuzz_rate: %s failed (a finding?):\n%s" % (harness, text[-2000:]))
        m = EXECUTED.findall(text)
        if not m:
            raise SystemExit("fuzz_rate: no final count from %s" % harness)
        return int(m[-1]), usage.ru_utime + usage.ru_stime


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bin-dir", required=True, help="build/fuzz/tests/fuzz")
    parser.add_argument("--corpus", required=True, help="tests/fuzz/corpus")
    parser.add_argument("--rounds", type=int, default=5, help="rounds (at least 5)")
    parser.add_argument("--seconds", type=int, default=15, help="span of each run")
    args = parser.parse_args()
    rounds = max(args.rounds, 5)
    rates = {h: [] for h in MAX_LEN}
    for r in range(rounds):
        for harness in MAX_LEN:
            binary = os.path.abspath(os.path.join(args.bin_dir, "zorilan_fuzz_" + harness))
            executions, cpu = one_run(binary, os.path.join(args.corpus, harness), harness, args.seconds, r + 1)
            rates[harness].append(executions / max(cpu, 1e-6))
    print(json.dumps({"rounds": rounds, "seconds": args.seconds,
                      "rate": {h: spread(v) for h, v in rates.items()}}, indent=1))


if __name__ == "__main__":
    main()
