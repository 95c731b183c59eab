"""bench/throughput.png: loss and serial throughput against burst size."""


def plot(r, path):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    limit = r["emu"]["line"]["line_limit_bytes_per_second"]
    series = {True: [], False: []}
    for b in r["emu"]["bursts"]:
        series[b["serial_busy"]].append(b)
    fig, (ax1, ax2) = plt.subplots(1, 2, figsize=(11, 4.2))
    for busy, style, label in ((True, "-", "behind a 1472-byte datagram"), (False, "--", "idle board")):
        rows = sorted(series[busy], key=lambda b: b["burst"])
        if not rows:
            continue
        x = [b["burst"] for b in rows]
        ax1.plot(x, [100.0 * b["lost"] / b["burst"] for b in rows], style, label=label)
        ax2.plot(x, [b["line_bytes_per_second"] for b in rows], style, label=label)
    ax1.axvline(64, color="red", linewidth=1, linestyle=":", label="goal: none lost up to 64")
    ax1.set_xlabel("datagrams in the burst (64 bytes, back to back)")
    ax1.set_ylabel("datagrams lost (%)")
    ax1.set_title("Loss against burst size")
    ax1.grid(True, alpha=0.3)
    ax1.legend()
    ax2.axhline(limit, color="grey", linewidth=1, label="line limit %.1f B/s" % limit)
    ax2.axhline(0.99 * limit, color="red", linewidth=1, linestyle=":", label="goal: 99 %")
    ax2.set_xlabel("datagrams in the burst")
    ax2.set_ylabel("serial line bytes per second")
    ax2.set_title("Serial throughput while the burst drains")
    ax2.set_ylim(0.95 * limit, 1.01 * limit)
    ax2.grid(True, alpha=0.3)
    ax2.legend(loc="lower right")
    fig.tight_layout()
    fig.savefig(path, dpi=100)
