"""Random-variable arithmetic: the product density beside SciPy's quad of the same integrand
and the C++ floor of 844 normal-density evaluations; the product's distribution function at a
central and a far point beside SciPy's quad of the operands' cdfs and beside the prescribed
rule's bound of 1477 Pdf calls; and the cost of building closed-form results (X + Y, and a
10 000-term sum built in a loop)."""

import math
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).parent))
from common import fmt_time, per_call, table  # noqa: E402
from scipy import integrate, stats  # noqa: E402

import pyzuvex  # noqa: E402

ROOT = Path(__file__).resolve().parent.parent


CENTRAL, FAR = 2.0, 1000.0  # the product's mean, and far right of its mass


def cpp_floor():
    """(seconds for 844 normal densities in C++, {z: Pdf calls of one product Cdf at z})."""
    sources = sorted(
        str(p)
        for d in ("numerical_methods", "random_variable")
        for p in (ROOT / "src" / d).glob("*.cpp")
    )
    exe = Path(tempfile.gettempdir()) / "zuvex_rv_floor"
    subprocess.run(
        [
            "g++",
            "-O3",
            "-DNDEBUG",
            "-std=c++17",
            f"-I{ROOT / 'src'}",
            "-o",
            str(exe),
            str(ROOT / "benchmarks" / "rv_floor.cpp"),
            *sources,
        ],
        check=True,
    )
    out = subprocess.run(
        [str(exe), str(CENTRAL), str(FAR)], capture_output=True, text=True, check=True
    ).stdout.split()
    assert int(out[1]) == 844
    return float(out[0]), {CENTRAL: int(out[2]), FAR: int(out[3])}


def scipy_product_cdf(mx, sx, my, sy):
    """P(XY <= z) = E[P(Y <= z/X)] by quad over X split at 0, the integrand in Python on the
    operands' frozen SciPy distributions, at quad's default tolerances."""
    fx, fy = stats.norm(mx, sx), stats.norm(my, sy)

    def cdf(z):
        def integrand(x):
            return fx.pdf(x) * (fy.cdf(z / x) if x > 0 else fy.sf(z / x))

        return (
            integrate.quad(integrand, -math.inf, 0)[0] + integrate.quad(integrand, 0, math.inf)[0]
        )

    return cdf


def rv(mean, sd):
    return pyzuvex.RandomVariable(pyzuvex.NormalDistribution(mean, sd))


def measure():
    X, Y = rv(1.0, 0.5), rv(2.0, 1.0)
    product = (X * Y).pdist
    z = 0.7
    c1, c2 = 1 / (0.5 * math.sqrt(2 * math.pi)), 1 / math.sqrt(2 * math.pi)
    exp = math.exp

    def integrand(x):
        return c1 * exp(-((x - 1.0) ** 2) / 0.5) / abs(x) * c2 * exp(-((z / x - 2.0) ** 2) / 2)

    def scipy_whole_line():
        return integrate.quad(integrand, -math.inf, math.inf)[0]

    def scipy_split_at_0():
        return (
            integrate.quad(integrand, -math.inf, 0)[0] + integrate.quad(integrand, 0, math.inf)[0]
        )

    floor, cdf_calls = cpp_floor()
    t_pdf = per_call(lambda: product.pdf(z))
    scipy_cdf = scipy_product_cdf(1.0, 0.5, 2.0, 1.0)

    rows = [
        (
            "CompoundDistribution.pdf (X*Y)",
            "422 nodes",
            t_pdf,
            "scipy quad over the line, Python integrand",
            per_call(scipy_whole_line),
        ),
        (
            "CompoundDistribution.pdf (X*Y)",
            "422 nodes",
            t_pdf,
            "scipy quad split at 0, Python integrand",
            per_call(scipy_split_at_0),
        ),
        ("CompoundDistribution.pdf (X*Y)", "422 nodes", t_pdf, "C++ 844 normal densities", floor),
    ]
    for name, point in (("central", CENTRAL), ("far", FAR)):
        t_cdf = per_call(lambda: product.cdf(point), number=3, repeat=3)
        op, size = (
            f"CompoundDistribution.cdf (X*Y), {name} z={point:g}",
            f"{cdf_calls[point]} pdf calls",
        )
        rows.append(
            (
                op,
                size,
                t_cdf,
                "scipy quad of the operands' cdfs, Python integrand",
                per_call(lambda: scipy_cdf(point), number=3, repeat=3),
            )
        )
        rows.append((op, size, t_cdf, "bound 1477 pdf calls (at our pdf cost)", 1477 * t_pdf))

    hypot, Normal = math.hypot, pyzuvex.NormalDistribution
    S, T = X + Y, rv(0.0, 1.0)
    sums = [
        ("X + Y", "2 leaves", lambda: X + Y, lambda: Normal(1.0 + 2.0, hypot(0.5, 1.0))),
        ("S + T (S = X + Y)", "4 nodes", lambda: S + T, lambda: Normal(3.0, hypot(1.118, 1.0))),
    ]
    for op, size, ours, theirs in sums:
        peer = "Python closed form + NormalDistribution"
        rows.append((op, size, per_call(ours), peer, per_call(theirs)))

    n = 10000
    start = time.perf_counter()
    s = rv(0.0, 1.0)
    for _ in range(n - 1):
        s = s + rv(0.0, 1.0)
    t_build = time.perf_counter() - start
    start = time.perf_counter()
    terms = [rv(0.0, 1.0) for _ in range(n)]
    t_terms = time.perf_counter() - start
    del s, terms
    rows.append(
        (
            "10 000-term sum, whole build",
            f"{n} terms",
            t_build,
            "creating the 10 000 terms",
            t_terms,
        )
    )
    notes = (
        f"cdf made {cdf_calls[CENTRAL]} (central) and {cdf_calls[FAR]} (far) Pdf calls "
        f"(bound 10 000; the prescribed rule's 1477); pdf/floor = {t_pdf / floor:.2f}; "
        f"floor {fmt_time(floor)}"
    )
    return rows, notes


def run():
    return measure()[0]


if __name__ == "__main__":
    rows, notes = measure()
    print(table(rows))
    print()
    print(notes)
