"""KernelFunc and OptimizationKernelDerivatives for n = 100, 1000 and 3000 points, beside
scikit-learn's kernel calls on the same points for the same kernel:
ConstantKernel(s^2) * Matern(l, nu) (or * RBF(l)) + WhiteKernel(noise^2).

The two kernel operations are not offered to Python, so they are timed in-process by a small
C++ driver (kernel_timer.cpp, the CMake target kernel_timer, built here in release mode).
scikit-learn is timed through Python as it is used:
k(X) beside KernelFunc (both the covariance only) and k(X, eval_gradient=True) beside
OptimizationKernelDerivatives (scikit-learn returns the covariance too).
"""

import subprocess
import sys
from pathlib import Path

HERE = Path(__file__).parent
sys.path.insert(0, str(HERE))
import numpy as np  # noqa: E402
from common import build_driver, per_call, table  # noqa: E402
from sklearn.gaussian_process.kernels import RBF, ConstantKernel, Matern, WhiteKernel  # noqa: E402

SIGNAL, LENGTH, NOISE = 1.3, 0.8, 0.25
SIZES = (100, 1000, 3000)
KERNELS = [
    ("nu05", "Matern nu=1/2", Matern(length_scale=LENGTH, nu=0.5)),
    ("nu15", "Matern nu=3/2", Matern(length_scale=LENGTH, nu=1.5)),
    ("nu25", "Matern nu=5/2", Matern(length_scale=LENGTH, nu=2.5)),
    ("se", "SquaredExponential", RBF(length_scale=LENGTH)),
]


def driver_times(driver, name, n):
    lines = subprocess.run(
        [str(driver), name, str(n)], capture_output=True, text=True, check=True
    ).stdout.split()
    return dict(zip(lines[0::2], map(float, lines[1::2]), strict=True))


def run():
    driver = build_driver("kernel_timer")
    rows = []
    for name, label, correlation in KERNELS:
        k = ConstantKernel(SIGNAL**2) * correlation + WhiteKernel(NOISE**2)
        for n in SIZES:
            X = np.linspace(0.0, 10.0, n)[:, None]
            ours = driver_times(driver, name, n)
            repeat = 7 if n <= 1000 else 3
            rows.append(
                (
                    f"{label} KernelFunc",
                    n,
                    ours["KernelFunc"],
                    "k(X)",
                    per_call(lambda: k(X), repeat=repeat),
                )
            )
            rows.append(
                (
                    f"{label} OptimizationKernelDerivatives",
                    n,
                    ours["OptimizationKernelDerivatives"],
                    "k(X, eval_gradient=True)",
                    per_call(lambda: k(X, eval_gradient=True), repeat=repeat),
                )
            )
    return rows


if __name__ == "__main__":
    print(table(run()))
