"""Check results: one line each as it is decided, a summary line, and what
the report needs (details, figures, the board's answers, the first frame
that made a check fail)."""
import sys


class Results:
    def __init__(self, expect_fail=(), out=sys.stdout):
        self.expect_fail = set(expect_fail)
        self.out = out
        self.checks = []
        self.answers = {}       # what the board said, by topic
        self.timing = {}        # figures measured on the host, by topic
        self.first_failing_frame = None

    def record(self, name, ok, detail="", frame=None, direction="received"):
        """Records one check. `frame`: the frame that shows the failure (the
        wrong answer received, or the request sent that got none)."""
        if ok:
            status = "ok"
        elif name in self.expect_fail:
            status = "xfail"
        else:
            status = "FAIL"
        line = status + " " + name
        if status != "ok" and detail:
            line += ": " + detail
        print(line, file=self.out, flush=True)
        self.checks.append({"name": name, "status": status, "detail": detail,
                            "expected_to_fail": name in self.expect_fail})
        if status == "FAIL" and frame is not None and self.first_failing_frame is None:
            from wire import decode
            frame = bytes(frame)
            self.first_failing_frame = {"check": name, "direction": direction, "hex": frame.hex(),
                                        "decode": decode(frame)}
        return ok

    def skip(self, name, reason):
        print(f"skip {name}: {reason}", file=self.out, flush=True)
        self.checks.append({"name": name, "status": "skip", "detail": reason, "expected_to_fail": False})

    def count(self, status):
        return sum(1 for c in self.checks if c["status"] == status)

    def failed(self):
        return self.count("FAIL") > 0

    def summary(self):
        lines = [f"accept: {self.count('ok')} passed, {self.count('FAIL')} failed, {self.count('skip')} skipped"]
        xfail = [c["name"] for c in self.checks if c["status"] == "xfail"]
        if xfail:
            lines.append(f"accept: {len(xfail)} expected failure(s), not counted: {', '.join(xfail)}")
        return lines
