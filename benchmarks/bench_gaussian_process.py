"""Gaussian-process regression beside scikit-learn's GaussianProcessRegressor: the whole fit and
its time per likelihood evaluation, and the posterior at 200 unobserved inputs, for 50, 200 and
1000 observations, with the same Matern 5/2 kernel, start and bounds.

scikit-learn runs on OpenBLAS with its default thread count and, in a second row, with one BLAS
thread (zuvex's Eigen code is single-threaded). A last table splits get_posterior into its
steps, timed through the module's own RandomVector and get_conditional.
"""

import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).parent))
import numpy as np  # noqa: E402
from common import fmt_time, per_call, table  # noqa: E402
from scipy.optimize import minimize  # noqa: E402
from sklearn.gaussian_process import GaussianProcessRegressor  # noqa: E402
from sklearn.gaussian_process.kernels import ConstantKernel, Matern, WhiteKernel  # noqa: E402
from threadpoolctl import threadpool_limits  # noqa: E402

import pyzuvex  # noqa: E402

START = (1.0, 1.0, 0.3)
LOWER, UPPER = (0.05, 0.05, 0.01), (20.0, 20.0, 2.0)
UNOBSERVED = 200


def problem(n):
    """n observed inputs and UNOBSERVED others on [0, 10], fixed seed."""
    rng = np.random.default_rng(n)
    x = np.sort(rng.uniform(0.0, 10.0, n + UNOBSERVED))
    observed = np.sort(rng.permutation(n + UNOBSERVED)[:n]).astype(np.int32)
    y = np.sin(1.3 * x[observed]) + 0.3 * rng.standard_normal(n)
    unobserved = np.setdiff1d(np.arange(n + UNOBSERVED), observed)
    return x, y, observed, unobserved


def zuvex_model(x, y, observed, params=START):
    records = [pyzuvex.MaternHyperparams(*v, pyzuvex.NU_2_5) for v in (params, LOWER, UPPER)]
    return pyzuvex.GaussianProcess(x, y, observed, pyzuvex.Matern(*records, observed))


def sk_kernel(params=START, fixed=False, noise=True):
    s, l, n = params
    b = "fixed" if fixed else None
    k = ConstantKernel(s**2, b or (LOWER[0] ** 2, UPPER[0] ** 2)) * Matern(
        l, b or (LOWER[1], UPPER[1]), nu=2.5
    )
    return k + WhiteKernel(n**2, b or (LOWER[2] ** 2, UPPER[2] ** 2)) if noise else k


class CountingLbfgs:
    """scikit-learn's default optimiser (L-BFGS-B through scipy), counting objective calls."""

    def __init__(self):
        self.calls = 0

    def __call__(self, obj_func, initial_theta, bounds):
        def counted(theta):
            self.calls += 1
            return obj_func(theta)

        res = minimize(counted, initial_theta, method="L-BFGS-B", jac=True, bounds=bounds)
        return res.x, res.fun


def fit_rows(n, repeat):
    x, y, observed, _ = problem(n)

    def ours():
        gp = zuvex_model(x, y, observed)
        gp.optimize(False)
        return gp

    evaluations = ours().hp_opt_meta.iter
    t_ours = per_call(ours, number=1, repeat=repeat)
    rows, extra = [], []
    for label, threads in (("scikit-learn", None), ("scikit-learn, 1 thread", 1)):
        counter = CountingLbfgs()

        def theirs():
            counter.calls = 0
            GaussianProcessRegressor(
                sk_kernel(), alpha=0.0, optimizer=counter, n_restarts_optimizer=0
            ).fit(x[observed, None], y)

        with threadpool_limits(threads):
            t_theirs = per_call(theirs, number=1, repeat=repeat)
        rows.append(
            (
                f"fit (whole optimisation; {evaluations} evaluations, peer {counter.calls})",
                n,
                t_ours,
                label,
                t_theirs,
            )
        )
        rows.append(
            (
                "fit, per likelihood evaluation",
                n,
                t_ours / evaluations,
                label,
                t_theirs / counter.calls,
            )
        )
        extra.append((label, n, evaluations, counter.calls))
    return rows, extra


def posterior_rows(n, repeat):
    x, y, observed, unobserved = problem(n)
    params = (0.9, 1.2, 0.3)
    gp = zuvex_model(x, y, observed, params)
    rows = []
    for label, threads in (("scikit-learn", None), ("scikit-learn, 1 thread", 1)):
        with threadpool_limits(threads):
            sk = GaussianProcessRegressor(
                sk_kernel(params, fixed=True, noise=False), alpha=params[2] ** 2, optimizer=None
            ).fit(x[observed, None], y)
            t_theirs = per_call(
                lambda: sk.predict(x[unobserved, None], return_std=True), repeat=repeat
            )
        rows.append(
            (
                f"get_posterior ({UNOBSERVED} unobserved)",
                n,
                per_call(gp.get_posterior, repeat=repeat),
                label,
                t_theirs,
            )
        )
    # Where get_posterior's time goes: the prior over all n + 200 inputs (an LU factorisation in
    # its constructor, and a Cholesky where the determinant leaves the double range), then the
    # conditioning (Cholesky and three QR factorisations of the n x n block, then the same
    # constructor for the 200 x 200 result).
    K = sk_kernel(params, fixed=True, noise=False)(x[:, None])
    K[observed, observed] += params[2] ** 2
    prior = pyzuvex.RandomVector(np.zeros(len(x)), K)
    split = [
        (
            "RandomVector(0, K) over all inputs",
            per_call(lambda: pyzuvex.RandomVector(np.zeros(len(x)), K), repeat=repeat),
        ),
        (
            "get_conditional on the observed",
            per_call(lambda: pyzuvex.get_conditional(prior, observed, "=", y), repeat=repeat),
        ),
    ]
    return rows, split


def measure():
    rows, evaluations, split = [], [], []
    for n, repeat in ((50, 5), (200, 3), (1000, 1)):
        r, e = fit_rows(n, repeat)
        rows += r
        evaluations += e
        r, s = posterior_rows(n, repeat)
        rows += r
        split.append((n, s))
    return rows, evaluations, split


def run():
    return measure()[0]


def main():
    rows, evaluations, split = measure()
    print(table(rows))
    print()
    print("| peer | n | zuvex evaluations | peer evaluations |")
    print("|---|---|---|---|")
    for label, n, ours, theirs in evaluations:
        print(f"| {label} | {n} | {ours} | {theirs} |")
    print()
    print("| get_posterior step | n | time |")
    print("|---|---|---|")
    for n, steps in split:
        for name, t in steps:
            print(f"| {name} | {n} | {fmt_time(t)} |")


if __name__ == "__main__":
    main()
