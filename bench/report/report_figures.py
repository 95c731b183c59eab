"""Formatting of the benchmark figures, shared by the goals and the tables."""


def spread_text(x, scale=1.0, form="%.1f", unit=""):
    """A figure measured in several rounds: its median with the range."""
    return ("%s%s (%s–%s over %d runs)" % (form % (scale * x["median"]), unit, form % (scale * x["min"]),
                                           form % (scale * x["max"]), x["runs"]))


def idle_figure(x):
    """An idle-load share in per cent: median, range, reading resolution."""
    return "%s, resolution ±%.1g %%" % (spread_text(x, 100, "%.2f", " %"), 100 * x["resolution"])


def fmt(v, digits=0):
    if v is None:
        return "–"
    if isinstance(v, float) and digits:
        return "{:,.{d}f}".format(v, d=digits)
    return "{:,}".format(int(round(v)))


def top(functions, n):
    rows = sorted(((k, v) for k, v in functions.items() if v > 0), key=lambda kv: -kv[1])
    return rows[:n]
