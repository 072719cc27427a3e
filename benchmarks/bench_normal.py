"""NormalDistribution.pdf and .cdf per scalar call, beside SciPy's frozen norm and a
pure-Python closed form."""

import math
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).parent))
from common import per_call, table  # noqa: E402

import pyzuvex  # noqa: E402
from scipy import stats  # noqa: E402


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

    rows = []
    for name, ours, py, sp in (
        ("NormalDistribution.pdf", lambda: d.pdf(x), lambda: py_pdf(x), lambda: frozen.pdf(x)),
        ("NormalDistribution.cdf", lambda: d.cdf(x), lambda: py_cdf(x), lambda: frozen.cdf(x)),
    ):
        t_ours = per_call(ours)
        rows.append((name, "scalar", t_ours, "pure Python", per_call(py)))
        rows.append((name, "scalar", t_ours, "scipy.stats.norm (frozen)", per_call(sp)))
    return rows


if __name__ == "__main__":
    print(table(run()))
