"""NormalDistribution.pdf and .cdf per scalar call, beside SciPy's frozen norm and a
pure-Python closed form; and through the view that a random variable's pdist returns, beside
an owned distribution of the same values."""

import math
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).parent))
from common import per_call, table  # noqa: E402
from scipy import stats  # noqa: E402

import pyzuvex  # noqa: E402


def run():
    mean, sd, x = 0.3, 1.7, 0.9
    d = pyzuvex.NormalDistribution(mean, sd)
    frozen = stats.norm(mean, sd)
    c = 1.0 / (sd * math.sqrt(2 * math.pi))
    s2 = 2 * sd * sd
    r2 = math.sqrt(2) * sd
    exp, erf = math.exp, math.erf

    def py_pdf(x):
        return c * exp(-((x - mean) ** 2) / s2)

    def py_cdf(x):
        return 0.5 * (1.0 + erf((x - mean) / r2))

    # Two variables: while a view of X's distribution is alive, X.pdist hands it out again.
    X, Y = (pyzuvex.RandomVariable(pyzuvex.NormalDistribution(mean, sd)) for _ in range(2))
    view = X.pdist
    env = dict(d=d, x=x, frozen=frozen, py_pdf=py_pdf, py_cdf=py_cdf, Y=Y, view=view)
    rows = []
    for f in ("pdf", "cdf"):
        t_ours = per_call(f"d.{f}(x)", globals=env)
        name = f"NormalDistribution.{f}"
        rows.append((name, "scalar", t_ours, "pure Python", per_call(f"py_{f}(x)", globals=env)))
        rows.append(
            (
                name,
                "scalar",
                t_ours,
                "scipy.stats.norm (frozen)",
                per_call(f"frozen.{f}(x)", globals=env),
            )
        )
    # The usual call reads pdist each time: with no view kept, that makes and drops one
    # besides the call.
    for f in ("pdf", "cdf"):
        t_owned = per_call(f"d.{f}(x)", globals=env)
        for statement, name in ((f"view.{f}(x)", "view kept"), (f"Y.pdist.{f}(x)", "pdist read")):
            rows.append(
                (
                    f"X.pdist.{f} ({name})",
                    "scalar",
                    per_call(statement, globals=env),
                    "owned NormalDistribution",
                    t_owned,
                )
            )
    return rows


if __name__ == "__main__":
    print(table(run()))
