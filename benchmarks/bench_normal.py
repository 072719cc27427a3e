"""NormalDistribution.pdf and .cdf per scalar call, beside SciPy's frozen norm and a
pure-Python closed form."""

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

    env = dict(d=d, x=x, frozen=frozen, py_pdf=py_pdf, py_cdf=py_cdf)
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
    return rows


if __name__ == "__main__":
    print(table(run()))
