"""RandomVector.joint_pdf per call beside SciPy's frozen multivariate normal, and
get_conditional (half of the components observed) beside the same conditional computed
with scipy.linalg.cho_solve. A second table splits get_conditional into its stages.
zuvex runs on one thread, so SciPy's BLAS is held to one thread too: a like-for-like
comparison that does not swing with the load of a shared machine."""

import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).parent))
import numpy as np  # noqa: E402
from common import per_call, table  # noqa: E402
from scipy import linalg, stats  # noqa: E402
from threadpoolctl import threadpool_limits  # noqa: E402

import pyzuvex  # noqa: E402


def random_spd(rng, n):
    a = rng.standard_normal((n, n))
    return a @ a.T / n + np.eye(n)


def cho_conditional(mu, K, c, r, v):
    """mu_r + K_rc K_cc^-1 (v - mu_c), K_rr - K_rc K_cc^-1 K_cr."""
    K_rc = K[np.ix_(r, c)]
    f = linalg.cho_factor(K[np.ix_(c, c)], lower=True)
    mean = mu[r] + K_rc @ linalg.cho_solve(f, v - mu[c])
    cov = K[np.ix_(r, r)] - K_rc @ linalg.cho_solve(f, K_rc.T)
    return mean, cov


def measure():
    rng = np.random.default_rng(0)
    rows, stages = [], []
    for n in (2, 10, 100, 500):
        mu, K = rng.standard_normal(n), random_spd(rng, n)
        x = mu + 0.1 * rng.standard_normal(n)
        rv = pyzuvex.RandomVector(mu, K)
        frozen = stats.multivariate_normal(mu, K)
        assert np.isclose(rv.joint_pdf(x), frozen.pdf(x), rtol=1e-9)
        rows.append(
            (
                "joint_pdf",
                n,
                per_call(lambda: rv.joint_pdf(x)),
                "frozen scipy.stats.multivariate_normal.pdf",
                per_call(lambda: frozen.pdf(x)),
            )
        )

    for n in (100, 500):
        mu, K = rng.standard_normal(n), random_spd(rng, n)
        rv = pyzuvex.RandomVector(mu, K)
        c = np.arange(0, n, 2, dtype=np.int32)  # every other component observed
        r = np.arange(1, n, 2)
        v = mu[c] + rng.standard_normal(c.size)
        ours = pyzuvex.get_conditional(rv, c, "=", v)
        mean, cov = cho_conditional(mu, K, c, r, v)
        assert np.allclose(ours.mu, mean) and np.allclose(ours.K, cov)
        number = 3 if n == 500 else None
        t_ours = per_call(lambda: pyzuvex.get_conditional(rv, c, "=", v), number=number)
        rows.append(
            (
                "get_conditional",
                f"{n} ({c.size} observed)",
                t_ours,
                "scipy.linalg.cho_solve",
                per_call(lambda: cho_conditional(mu, K, c, r, v)),
            )
        )

        # Where the time goes: the copy of the argument (a marginal over nothing copies it
        # and builds an empty result), the result's constructor (an LU factorisation and
        # the inverse of the (n/2, n/2) covariance, and a Cholesky where the determinant
        # leaves the double range), and the rest (Cholesky, three
        # full-pivoting QR decompositions of L and the solves).
        t_copy = per_call(lambda: pyzuvex.get_marginal(rv, np.zeros(0, dtype=np.int32)))
        K_r, m_r = np.array(ours.K), np.array(ours.mu)
        t_ctor = per_call(lambda: pyzuvex.RandomVector(m_r, K_r), number=number)
        stages.append((n, t_ours, t_copy, t_ctor, t_ours - t_copy - t_ctor))
    return rows, stages


def stage_table(stages):
    lines = [
        "| get_conditional, n | total | copy of the argument | result's constructor "
        "(LU + inverse) | Cholesky + 3 QR + solves |",
        "|---|---|---|---|---|",
    ]
    for n, total, copy, ctor, rest in stages:
        lines.append(
            f"| {n} | {total * 1e3:.3g} ms | {copy * 1e3:.3g} ms ({copy / total:.0%}) | "
            f"{ctor * 1e3:.3g} ms ({ctor / total:.0%}) | "
            f"{rest * 1e3:.3g} ms ({rest / total:.0%}) |"
        )
    return "\n".join(lines)


def run():
    with threadpool_limits(limits=1):
        return measure()[0]


if __name__ == "__main__":
    with threadpool_limits(limits=1):
        rows, stages = measure()
    print(table(rows))
    print()
    print(stage_table(stages))
