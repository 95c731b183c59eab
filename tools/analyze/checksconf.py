"""The analyzers' one list of what runs where, what is off and what is
allowed, each with its reason (tools/analyze/checks.conf), and the rules
that apply it to a finding.

An entry is one line, `VERB TOOL CHECKS PATHS [TEXT]`, followed by its
reason on lines indented by two spaces:

  run    the checks a tool runs on PATHS (the chosen set)
  set    a setting for a tool on PATHS: KEY=VALUE for clang-tidy's check
         options, a command-line argument for cppcheck and the analyzer
  off    checks a tool does not run on PATHS, nor report for files there;
         `*` as CHECKS leaves the files out of that tool altogether
  allow  the findings of CHECKS in PATHS whose message contains TEXT

CHECKS are comma-separated patterns (`bugprone-*`); PATHS comma-separated,
relative to the root: `*` is every file, `dir/` everything under dir, any
other a glob (`sim/native/*.cpp`, where `*` stays within a folder and `**`
does not). Every entry but `run` and `set` needs a
reason; a line that does not parse stops the run with its line number.
"""
import fnmatch
import re

TOOLS = ("clang-tidy", "cppcheck", "analyzer")
VERBS = ("run", "set", "off", "allow")


class ConfError(Exception):
    pass


class Entry:
    def __init__(self, line_no, verb, tool, checks, paths, text):
        self.line_no = line_no
        self.verb = verb
        self.tool = tool
        self.checks = checks  # list of patterns (or one setting for `set`)
        self.paths = paths  # list of path patterns
        self.text = text  # `allow`: the text the message must contain
        self.reason = []
        self.used = 0  # `allow`: findings it has taken

    def covers_path(self, path):
        return any(path_matches(p, path) for p in self.paths)

    def covers_check(self, names):
        """Whether one of a finding's names (clang-tidy gives aliases) matches."""
        return any(fnmatch.fnmatchcase(n, c) for c in self.checks for n in names)

    def where(self):
        return f"checks.conf:{self.line_no}"


def path_matches(pattern, path):
    if pattern == "*":
        return True
    if pattern.endswith("/"):
        return path.startswith(pattern)
    return re.fullmatch(glob_regex(pattern), path) is not None


def glob_regex(pattern):
    """A path glob as a regular expression: `*` and `?` stay within a folder, `**` does not."""
    out, i = [], 0
    while i < len(pattern):
        if pattern.startswith("**", i):
            out.append(".*")
            i += 2
            continue
        c = pattern[i]
        out.append("[^/]*" if c == "*" else "[^/]" if c == "?" else re.escape(c))
        i += 1
    return "".join(out)


def parse(text):
    """The entries of a checks.conf text; raises ConfError naming the line."""
    entries = []
    for no, raw in enumerate(text.splitlines(), 1):
        line = raw.rstrip()
        if not line or line.lstrip().startswith("#"):
            continue
        if line.startswith("  "):
            if not entries:
                raise ConfError(f"line {no}: a reason with no entry above it")
            entries[-1].reason.append(line.strip())
            continue
        words = line.split(None, 4)
        if len(words) < 4:
            raise ConfError(f"line {no}: expected VERB TOOL CHECKS PATHS, got {line!r}")
        verb, tool, checks, paths = words[:4]
        rest = words[4].strip() if len(words) > 4 else ""
        if verb not in VERBS:
            raise ConfError(f"line {no}: unknown verb {verb!r} (one of {', '.join(VERBS)})")
        if tool not in TOOLS:
            raise ConfError(f"line {no}: unknown tool {tool!r} (one of {', '.join(TOOLS)})")
        if verb == "allow":
            if len(rest) >= 2 and rest[0] == rest[-1] == '"':
                rest = rest[1:-1]
            if not rest:
                raise ConfError(f"line {no}: an allow entry needs the text of the message it allows")
        elif rest:
            raise ConfError(f"line {no}: unexpected {rest!r} after the paths")
        check_list = [checks] if verb == "set" else checks.split(",")
        entries.append(Entry(no, verb, tool, check_list, paths.split(","), rest))
    for e in entries:
        if e.verb in ("off", "allow") and not e.reason:
            raise ConfError(f"line {e.line_no}: {e.verb} {e.tool} {','.join(e.checks)} has no reason")
    return entries


class Conf:
    def __init__(self, entries):
        self.entries = entries

    def _of(self, verb, tool, path):
        return [e for e in self.entries if e.verb == verb and e.tool == tool and e.covers_path(path)]

    def run_patterns(self, tool, path):
        return [c for e in self._of("run", tool, path) for c in e.checks]

    def off_patterns(self, tool, path):
        return [c for e in self._of("off", tool, path) for c in e.checks]

    def settings(self, tool, path):
        return [e.checks[0] for e in self._of("set", tool, path)]

    def runs_on(self, tool, path):
        """Whether the tool looks at the file at all."""
        return bool(self.run_patterns(tool, path)) and "*" not in self.off_patterns(tool, path)

    def verdict(self, finding):
        """None for a finding to report; else the entry that takes it."""
        names = finding.names
        # clang-tidy runs each file's own set, and reports the headers it
        # includes: a header's finding counts where its own set has the check.
        # The compiler's warnings (clang-diagnostic-*) come with every set.
        if finding.tool == "clang-tidy" and not all(n.startswith("clang-diagnostic-") for n in names):
            runs = self._of("run", finding.tool, finding.path)
            if not any(e.covers_check(names) for e in runs):
                return "not run here"
        for e in self._of("off", finding.tool, finding.path):
            if e.covers_check(names):
                return e
        for e in self._of("allow", finding.tool, finding.path):
            if e.covers_check(names) and (e.text in finding.message or e.text in finding.source):
                e.used += 1
                return e
        return None

    def unused_allows(self):
        return [e for e in self.entries if e.verb == "allow" and e.used == 0]


class Finding:
    def __init__(self, tool, path, line, col, names, message, source=""):
        self.tool = tool
        self.path = path  # relative to the root
        self.line = line
        self.col = col
        self.names = names  # the check's name, with its aliases
        self.message = message
        self.source = source  # the text of the line it is on
        self.notes = []

    def key(self):
        return (self.path, self.line, self.col, self.tool, tuple(self.names), self.message)

    def format(self):
        head = f"{self.path}:{self.line}:{self.col}: [{self.tool}] {','.join(self.names)}: {self.message}"
        return "\n".join([head] + [f"    note: {n}" for n in self.notes])
