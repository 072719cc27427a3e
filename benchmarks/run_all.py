"""Runs every benchmark and writes their rows as one table into benchmarks/README.md.

    .venv/bin/python benchmarks/run_all.py

Each bench_*.py also runs alone and then prints its extra tables (evaluation counts, where the
time of a call goes).
"""

import importlib
import os
import platform
import sys
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import numpy as np  # noqa: E402
import scipy  # noqa: E402
import sklearn  # noqa: E402
from common import table  # noqa: E402
from threadpoolctl import threadpool_info  # noqa: E402

SCRIPTS = [
    "bench_normal",
    "bench_random_variables",
    "bench_random_vectors",
    "bench_kernels",
    "bench_gaussian_process",
]

INTRO = """# Benchmarks

Each row times one zuvex operation beside a peer doing the same work, in one run; the ratio is
zuvex time / peer time, so below 1 is faster. Times are the best of several repeats per call.
Produced by `.venv/bin/python benchmarks/run_all.py`, which runs every `bench_*.py` and writes
this file; each script also runs alone (`.venv/bin/python benchmarks/bench_kernels.py`) and then
prints its extra tables: likelihood evaluations per fit, and where the time of
`get_conditional` and `get_posterior` goes. The kernel rows time the C++ operations in-process
(they are not offered to Python); all other zuvex rows are calls from Python.
"""


def cpu_model():
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor() or "unknown CPU"


def machine_line():
    blas = ", ".join(
        sorted({f"{i['internal_api']} {i['num_threads']} threads" for i in threadpool_info()})
    )
    load = ", ".join(f"{v:.1f}" for v in os.getloadavg())
    return (
        f"Machine: {cpu_model()}, {os.cpu_count()} logical CPUs, load average {load} at the start "
        f"(shared with other builds, so figures vary by about 10 %); {platform.system()} "
        f"{platform.release()}; Python {platform.python_version()}, NumPy {np.__version__}, "
        f"SciPy {scipy.__version__}, scikit-learn {sklearn.__version__}. Threads: zuvex runs "
        f"on one thread; the peers' BLAS ({blas}) runs with its default threads except where a "
        f"row says 1 thread, and the random-vector rows hold SciPy to one thread."
    )


def main():
    machine = machine_line()
    rows = []
    for name in SCRIPTS:
        start = time.perf_counter()
        rows += importlib.import_module(name).run()
        print(f"{name}: {time.perf_counter() - start:.0f} s", file=sys.stderr)
    text = f"{INTRO}\n{machine}\n\n{table(rows)}\n"
    (HERE / "README.md").write_text(text)
    print(text)


if __name__ == "__main__":
    main()
