"""What the bench reports share: the noise of a set of rounds and the plain
text table they print."""


def spread(values):
    """(worst - best) / best of a set of times: the noise between rounds."""
    best = min(values)
    return (max(values) - best) / best if best > 0 else 0.0


def print_table(header, rows):
    """Columns as wide as their widest cell, a rule under the header."""
    widths = [max(len(str(r[i])) for r in rows + [header]) for i in range(len(header))]
    print("  ".join(h.ljust(w) for h, w in zip(header, widths)).rstrip())
    print("  ".join("-" * w for w in widths))
    for r in rows:
        print("  ".join(str(c).ljust(w) for c, w in zip(r, widths)).rstrip())
