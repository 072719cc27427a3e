"""Random-variable arithmetic: the product density and distribution function beside SciPy's
quad of the same integrand, the C++ floor of 844 normal-density evaluations, and the cost of
building closed-form results (X + Y, and a 10 000-term sum built in a loop)."""

import math
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).parent))
from common import fmt_time, per_call, table  # noqa: E402

import pyzuvex  # noqa: E402
from scipy import integrate  # noqa: E402

ROOT = Path(__file__).resolve().parent.parent


def cpp_floor():
    """(seconds for 844 normal densities in C++, density evaluations of one product Cdf)."""
    sources = sorted(str(p) for d in ("numerical_methods", "random_variable")
                     for p in (ROOT / "src" / d).glob("*.cpp"))
    exe = Path(tempfile.gettempdir()) / "zuvex_rv_floor"
    subprocess.run(["g++", "-O3", "-DNDEBUG", "-std=c++17", f"-I{ROOT / 'src'}", "-o", str(exe),
                    str(ROOT / "benchmarks" / "rv_floor.cpp"), *sources], check=True)
    seconds, calls, evaluations = subprocess.run([str(exe)], capture_output=True, text=True,
                                                 check=True).stdout.split()
    assert int(evaluations) == 844
    return float(seconds), int(calls)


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
        return integrate.quad(integrand, -math.inf, 0)[0] + integrate.quad(integrand, 0, math.inf)[0]

    floor, cdf_calls = cpp_floor()
    t_pdf = per_call(lambda: product.pdf(z))
    t_cdf = per_call(lambda: product.cdf(z), number=3, repeat=3)

    rows = [
        ("CompoundDistribution.pdf (X*Y)", "422 nodes", t_pdf,
         "scipy quad over the line, Python integrand", per_call(scipy_whole_line)),
        ("CompoundDistribution.pdf (X*Y)", "422 nodes", t_pdf,
         "scipy quad split at 0, Python integrand", per_call(scipy_split_at_0)),
        ("CompoundDistribution.pdf (X*Y)", "422 nodes", t_pdf, "C++ 844 normal densities", floor),
        ("CompoundDistribution.cdf (X*Y)", f"{cdf_calls} pdf calls", t_cdf,
         "bound 1477 pdf calls (at our pdf cost)", 1477 * t_pdf),
    ]

    hypot, Normal = math.hypot, pyzuvex.NormalDistribution
    rows.append(("X + Y", "2 leaves", per_call(lambda: X + Y), "Python closed form + NormalDistribution",
                 per_call(lambda: Normal(1.0 + 2.0, hypot(0.5, 1.0)))))
    S, T = X + Y, rv(0.0, 1.0)
    rows.append(("S + T (S = X + Y)", "4 nodes", per_call(lambda: S + T),
                 "Python closed form + NormalDistribution",
                 per_call(lambda: Normal(3.0 + 0.0, hypot(1.118, 1.0)))))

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
    rows.append(("10 000-term sum, whole build", f"{n} terms", t_build, "creating the 10 000 terms",
                 t_terms))
    notes = (f"cdf made {cdf_calls} density calls = {cdf_calls * 422} operand-density evaluations "
             f"(bound 1477 x 422 = {1477 * 422}); pdf/floor = {t_pdf / floor:.2f}; "
             f"floor {fmt_time(floor)}")
    return rows, notes


def run():
    return measure()[0]


if __name__ == "__main__":
    rows, notes = measure()
    print(table(rows))
    print()
    print(notes)
