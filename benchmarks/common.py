"""Timing helpers shared by the benchmarks: best of several repeats, seconds per call; and the
C++ drivers, built through the project's CMake."""

import shutil
import subprocess
import sys
import timeit
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent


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


def build_driver(target):
    """Builds a C++ driver of benchmarks/ (a CMake target, off by default) in release mode, with
    the sources and flags the project lists, and returns the path of the executable."""
    here = Path(sys.executable).parent
    cmake = shutil.which("cmake", path=str(here)) or shutil.which("cmake")
    build = ROOT / "build" / "bench"
    configure = [cmake, "-S", str(ROOT), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release"]
    configure += ["-DZUVEX_BUILD_PYTHON=OFF", "-DZUVEX_BUILD_BENCHMARKS=ON"]
    ninja = shutil.which("ninja", path=str(here)) or shutil.which("ninja")
    if ninja and not (build / "CMakeCache.txt").exists():
        configure += ["-G", "Ninja", f"-DCMAKE_MAKE_PROGRAM={ninja}"]
    subprocess.run(configure, check=True, capture_output=True)
    subprocess.run(
        [cmake, "--build", str(build), "--target", target], check=True, capture_output=True
    )
    return build / target
