"""Timing helpers shared by the benchmarks: best of several repeats, seconds per call."""

import timeit


def per_call(fn, number=None, repeat=7, globals=None):
    """fn: a callable, or a statement string evaluated in `globals` (no wrapper-call cost)."""
    timer = timeit.Timer(fn, globals=globals)
    if number is None:
        number, _ = timer.autorange()
    return min(timer.repeat(repeat=repeat, number=number)) / number


def fmt_time(seconds):
    for unit, scale in (("s", 1.0), ("ms", 1e-3), ("us", 1e-6), ("ns", 1e-9)):
        if seconds >= scale:
            return f"{seconds / scale:.3g} {unit}"
    return f"{seconds / 1e-9:.3g} ns"


def table(rows, header=("operation", "size", "zuvex", "peer", "ratio")):
    """rows: (operation, size, zuvex seconds, peer name, peer seconds). Returns Markdown."""
    lines = ["| " + " | ".join(header) + " |", "|" + "---|" * len(header)]
    for op, size, ours, peer, theirs in rows:
        ratio = ours / theirs
        lines.append(
            f"| {op} | {size} | {fmt_time(ours)} | {peer}: {fmt_time(theirs)} | {ratio:.3g}x |"
        )
    return "\n".join(lines)
