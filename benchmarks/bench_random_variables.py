"""Random-variable arithmetic, at X ~ N(1, 0.5), Y ~ N(2, 1): the product's density at a central
point and next to 0, beside SciPy's quad of the same integral written as a user would (a
plain-math Python integrand, split at 0, default tolerances) and beside the C++ floor of the 844
normal densities of one single 211-point pass; the product's distribution function at a central
and a far point beside quad of the conditional integral E[P(XY <= x | X)] written the same way;
the distribution functions of a constant with a random variable (2.5 / X, also far left where
its preimage is narrow beside X's spread, X ** 3, X ** -1 at X ~ N(4, 0.5)), the normal
probability of the preimage, beside a normal's distribution function (the cost they are held to,
at most 20 times) and beside the same probability written in plain Python; and the cost of
building closed-form results (X + Y, and a 10 000-term sum built in a loop)."""

import math
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).parent))
from common import build_driver, fmt_time, per_call, table  # noqa: E402
from scipy import integrate  # noqa: E402

import pyzuvex  # noqa: E402

MX, SX, MY, SY = 1.0, 0.5, 2.0, 1.0
PDF_POINTS = (("central", 1.3), ("next to 0", 1e-3))
CDF_POINTS = (("central", 2.0), ("far", 1000.0))  # the product's mean, and far right of its mass


def cpp_floor():
    """Seconds for the 844 normal densities of one single pass of the product density in C++."""
    out = subprocess.run(
        [str(build_driver("rv_floor"))], capture_output=True, text=True, check=True
    ).stdout.split()
    assert int(out[1]) == 844
    return float(out[0])


def scipy_product_pdf(z):
    """f(z) = int f_X(x) f_Y(z / x) / |x| dx, quad split at 0."""
    exp, sqrt2pi = math.exp, math.sqrt(2 * math.pi)

    def integrand(x):
        fx = exp(-0.5 * ((x - MX) / SX) ** 2) / (SX * sqrt2pi)
        fy = exp(-0.5 * ((z / x - MY) / SY) ** 2) / (SY * sqrt2pi)
        return fx * fy / abs(x)

    return integrate.quad(integrand, -math.inf, 0)[0] + integrate.quad(integrand, 0, math.inf)[0]


def scipy_product_cdf(x):
    """P(XY <= x) = E[P(Y <= x / X)] over X, P(Y >= x / X) where X < 0; quad split at 0."""
    exp, erfc, sqrt2, sqrt2pi = math.exp, math.erfc, math.sqrt(2), math.sqrt(2 * math.pi)

    def integrand(u):
        fx = exp(-0.5 * ((u - MX) / SX) ** 2) / (SX * sqrt2pi)
        t = (x / u - MY) / (SY * sqrt2)
        return fx * 0.5 * (erfc(-t) if u > 0 else erfc(t))

    return integrate.quad(integrand, -math.inf, 0)[0] + integrate.quad(integrand, 0, math.inf)[0]


def rv(mean, sd):
    return pyzuvex.RandomVariable(pyzuvex.NormalDistribution(mean, sd))


# The operand of the constant rows, and a point in each result's bulk.
MC, SC = 4.0, 0.5
CONSTANT_ROWS = (
    ("2.5 / X", lambda X: 2.5 / X, 0.6),
    ("2.5 / X far left", lambda X: 2.5 / X, -1e9),
    ("X ** 3", lambda X: X**3, 70.0),
    ("X ** -1", lambda X: X**-1, 0.3),
)


def python_preimage_cdf(name):
    """P(Z <= z) in plain Python through math.erfc at the preimage's ends, for X ~ N(MC, SC)."""
    erfc, root, scale = math.erfc, math.copysign, math.sqrt(2) * SC

    def below(t):
        return 0.5 * erfc(-(t - MC) / scale)

    if name == "2.5 / X":  # X >= 2.5 / z or X < 0 for z > 0
        return lambda z: 1.0 - below(2.5 / z) + below(0.0)
    if name == "2.5 / X far left":  # 2.5 / z <= X < 0 for z < 0: a narrow preimage
        return lambda z: below(0.0) - below(2.5 / z)
    if name == "X ** 3":
        return lambda z: below(root(abs(z) ** (1 / 3), z))
    return lambda z: below(0.0) + 1.0 - below(1 / z)  # X < 0 or X >= 1 / z for z > 0


def constant_rows():
    """The distribution functions of a constant with a random variable, kept views, beside an
    owned normal's (on the same scalar fast path) and beside plain Python."""
    X = rv(MC, SC)
    env = dict(normal=pyzuvex.NormalDistribution(MC, SC), x=4.3)
    t_normal = per_call("normal.cdf(x)", globals=env)
    rows = []
    for name, make, z in CONSTANT_ROWS:
        env.update(d=make(X).pdist, python=python_preimage_cdf(name), z=z)
        assert abs(env["python"](z) - env["d"].cdf(z)) < 1e-14, name
        t = per_call("d.cdf(z)", globals=env)
        op = f"{type(env['d']).__name__}.cdf ({name}), z={z:g}"
        rows.append((op, "1 point", t, "NormalDistribution.cdf", t_normal))
        peer = "plain Python, math.erfc"
        rows.append((op, "1 point", t, peer, per_call("python(z)", globals=env)))
    return rows


def measure():
    X, Y = rv(MX, SX), rv(MY, SY)
    product = (X * Y).pdist
    floor = cpp_floor()
    peer = "scipy quad split at 0, plain-math integrand"
    rows = []
    for name, z in PDF_POINTS:
        op = f"CompoundDistribution.pdf (X*Y), {name} z={z:g}"
        t_pdf = per_call(lambda: product.pdf(z))
        rows.append((op, "1 point", t_pdf, peer, per_call(lambda: scipy_product_pdf(z))))
    t_central = rows[0][2]
    rows.append(
        (rows[0][0], "1 point", t_central, "C++ 844 normal densities (one single pass)", floor)
    )
    for name, x in CDF_POINTS:
        op = f"CompoundDistribution.cdf (X*Y), {name} x={x:g}"
        t_cdf = per_call(lambda: product.cdf(x))
        rows.append((op, "1 point", t_cdf, peer, per_call(lambda: scipy_product_cdf(x))))

    rows += constant_rows()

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
    notes = f"central pdf / floor = {t_central / floor:.1f}; floor {fmt_time(floor)}"
    return rows, notes


def run():
    return measure()[0]


if __name__ == "__main__":
    rows, notes = measure()
    print(table(rows))
    print()
    print(notes)
