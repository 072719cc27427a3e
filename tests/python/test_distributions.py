import math
import re
import struct
from decimal import Decimal, localcontext

import numpy as np
import pytest
from scipy import integrate, special, stats

import pyzuvex
from pyzuvex import NormalDistribution, RandomVariable


def closed_pdf(mean, sd, x):
    return math.exp(-((x - mean) ** 2) / (2 * sd * sd)) / (sd * math.sqrt(2 * math.pi))


def closed_cdf(mean, sd, x):
    return 0.5 * math.erfc(-(x - mean) / (sd * math.sqrt(2)))


@pytest.mark.parametrize(
    "mean, sd, x",
    [(0.0, 1.0, 0.0), (0.0, 1.0, 1.0), (1.0, 2.0, 2.0), (-3.0, 0.25, -2.9), (5.0, 10.0, -20.0)],
)
def test_pdf_cdf_match_closed_form(mean, sd, x):
    d = NormalDistribution(mean, sd)
    assert d.pdf(x) == pytest.approx(closed_pdf(mean, sd, x), rel=1e-14)
    assert d.cdf(x) == pytest.approx(closed_cdf(mean, sd, x), rel=1e-14, abs=1e-16)


# Non-regression: as 0.5 (1 + erf) the lower tail cancelled, 2e-6 off at -7 sigma, 2 % at -8 and
# 0 from -8.3 on. Against SciPy's ndtr down to -37.5 sigma, where the probability leaves the
# normal doubles: both keep about 2e-16 z^2 relative there, the rounding of the argument.
@pytest.mark.parametrize("mean, sd", [(0.0, 1.0), (3.0, 0.5), (-2.0, 7.0)])
def test_cdf_keeps_its_digits_down_the_lower_tail(mean, sd):
    d = NormalDistribution(mean, sd)
    off = []
    for z in np.linspace(-37.5, -1.0, 2000):
        x = mean + z * sd
        value, expected = d.cdf(x), special.ndtr((x - mean) / sd)
        if abs(value - expected) > 1e-15 * z * z * expected:
            off.append((z, value, expected))
    assert not off, off


def test_standard_values():
    d = NormalDistribution(0.0, 1.0)
    assert d.pdf(0.0) == pytest.approx(1 / math.sqrt(2 * math.pi), rel=1e-15)
    assert d.cdf(0.0) == 0.5


@pytest.mark.parametrize(
    "make",
    [
        lambda: NormalDistribution(mean=1, stddev=2),
        lambda: NormalDistribution(True, 2),
        lambda: NormalDistribution(np.int32(1), np.float64(2.0)),
        lambda: NormalDistribution(1, stddev=2.0),
    ],
)
def test_converted_and_keyword_arguments(make):
    d, ref = make(), NormalDistribution(1.0, 2.0)
    assert d.pdf(x=2) == ref.pdf(2.0)
    assert d.cdf(x=np.float64(2.0)) == ref.cdf(2.0)


@pytest.mark.parametrize(
    "call",
    [
        lambda: NormalDistribution(0.0),
        lambda: NormalDistribution(0.0, 1.0, 2.0),
        lambda: NormalDistribution("0", 1.0),
        lambda: NormalDistribution(mean=0.0, sigma=1.0),
        lambda: NormalDistribution(0.0, 1.0).pdf("1"),
        lambda: NormalDistribution(0.0, 1.0).cdf(None),
        lambda: NormalDistribution(0.0, 1.0).pdf(),
    ],
)
def test_bad_arguments_raise_type_error(call):
    with pytest.raises(TypeError):
        call()


# Non-regression: stddev -1 gave the density -0.399, and an infinite one the distribution
# function 0.5 at every finite point. Construction keeps such a stddev; pdf and cdf refuse it at
# every point, on the scalar fast path (a float) as on pybind11's (an int, a keyword), for an
# owned distribution as for a pdist view.
@pytest.mark.parametrize(
    "sd, shown", [(-1.0, "-1"), (math.nan, "nan"), (-1e-300, "-1e-300"), (math.inf, "inf")]
)
@pytest.mark.parametrize("view", [False, True], ids=["owned", "pdist"])
def test_stddev_below_zero_infinite_or_nan_has_no_distribution(sd, shown, view):
    d = NormalDistribution(0.0, sd)
    if view:
        d = RandomVariable(d).pdist
    message = (
        f"NormalDistribution: the standard deviation must be finite and positive or 0, got {shown}"
    )
    for method in (d.pdf, d.cdf):
        for call in (lambda f: f(0.5), lambda f: f(math.nan), lambda f: f(1), lambda f: f(x=0.5)):
            with pytest.raises(ValueError) as e:
                call(method)
            assert str(e.value) == message


def rv(mean, sd):
    return RandomVariable(NormalDistribution(mean, sd))


# ---- every scale ----------------------------------------------------------------------------

ROOT_2PI = Decimal(2) * Decimal("3.14159265358979323846264338327950288419716939937510")


def standard_density(z, scale_exponent):
    """phi(z) / 2**k to 40 digits, past where doubles underflow on the way."""
    with localcontext() as ctx:
        ctx.prec = 40
        value = (-(Decimal(z) ** 2) / 2).exp() / ROOT_2PI.sqrt() / Decimal(2) ** scale_exponent
    return float(value)


# N(-3 s, s) as a user makes it: directly (s = 2**k), as the sum of N(-3 s, 3 s / 5) and
# N(0, 4 s / 5) (s = 5 * 2**k, so that the sum's standard deviation is exact), and as a scaling
# of N(-3, 1).
SCALE_MAKERS = {
    "direct": lambda s: NormalDistribution(-3 * s, s),
    "sum": lambda s: (rv(-3 * s, 3 * (s / 5)) + rv(0.0, 4 * (s / 5))).pdist,
    "scaled": lambda s: (s * rv(-3.0, 1.0)).pdist,
}


# x = mu + z s is exact, so the density is phi(z) / s and the distribution function Phi(z) at
# every scale. Non-regression: sigma^2 underflowed or overflowed (NormalDistribution(0, 1e-200)
# had density NaN at 0, and N(0, 1e160) at 1e160), so did a sum's sqrt(a^2 + b^2)
# (N(0, 1e200) + N(0, 1e200) had cdf 0.5 at 1e200), and exp(-z^2 / 2) underflowed where a small
# sigma brings the density back (z = 45).
@pytest.mark.parametrize("k", [-1070, -1000, -600, -512, 0, 512, 600, 1000, 1020])
@pytest.mark.parametrize("maker", SCALE_MAKERS)
def test_normal_at_every_scale_is_the_standard_normal_scaled(maker, k):
    five = maker != "direct"
    s = (5.0 if five else 1.0) * math.ldexp(1.0, k)
    d = SCALE_MAKERS[maker](s)
    off = []
    for z in (0.0, 1.0, -2.5, 6.0, -20.0, 37.0, 45.0):
        x = (z - 3) * s
        if not math.isfinite(x):
            continue
        pdf = standard_density(z, k) / (5 if five else 1)
        if 2.2250738585072014e-308 <= pdf < math.inf and d.pdf(x) != pytest.approx(pdf, rel=1e-15):
            off.append(("pdf", z, d.pdf(x), pdf))
        cdf = special.ndtr(z)
        if cdf >= 2.2250738585072014e-308 and d.cdf(x) != pytest.approx(
            cdf, rel=1e-15 * max(1, z * z)
        ):
            off.append(("cdf", z, d.cdf(x), cdf))
    assert not off, off


# stddev 0, from the constructor or from a scaling by 0: all probability at one point, the
# density +inf there and 0 elsewhere, the distribution function 0 below it and 1 at and above.
# Non-regression: the density was NaN everywhere and the distribution function NaN at the point.
@pytest.mark.parametrize(
    "make, at",
    [
        (lambda: NormalDistribution(1.5, 0.0), 1.5),
        (lambda: (0.0 * rv(7.0, 2.0)).pdist, 0.0),
        (lambda: (rv(7.0, 2.0) * 0.0).pdist, 0.0),
        (lambda: (0 * rv(7.0, 2.0) + 1.5).pdist, 1.5),
    ],
)
def test_zero_stddev_is_a_point_mass(make, at):
    d = make()
    below, above = np.nextafter(at, -math.inf), np.nextafter(at, math.inf)
    assert d.pdf(at) == math.inf
    assert [d.pdf(x) for x in (below, above, at - 1, math.inf)] == [0.0] * 4
    assert [d.cdf(x) for x in (-math.inf, at - 1, below)] == [0.0] * 3
    assert [d.cdf(x) for x in (at, above, math.inf)] == [1.0] * 3
    assert math.isnan(d.pdf(math.nan)) and math.isnan(d.cdf(math.nan))


def test_non_finite_arguments():
    d = NormalDistribution(0.0, 1.0)
    assert d.pdf(math.inf) == 0.0
    assert d.cdf(-math.inf) == 0.0 and d.cdf(math.inf) == 1.0
    assert math.isnan(d.pdf(math.nan)) and math.isnan(d.cdf(math.nan))


def test_class_is_registered_in_module():
    assert pyzuvex.NormalDistribution.__module__ == "pyzuvex"


@pytest.mark.parametrize("method", ["pdf", "cdf"])
@pytest.mark.parametrize("call", [lambda f: f(0.0), lambda f: f(x=0.0), lambda f: f(1)])
def test_instance_without_init_raises_instead_of_crashing(method, call):
    """Non-regression: a method on an instance made by __new__ alone read unconstructed memory."""
    bare = NormalDistribution.__new__(NormalDistribution)
    with pytest.raises(TypeError, match="holds no value: __init__ was never called"):
        call(getattr(bare, method))


def test_python_subclass_works_on_every_path():
    class Shifted(NormalDistribution):
        pass

    d = Shifted(1.0, 2.0)
    assert d.pdf(2.0) == d.pdf(x=2) == NormalDistribution(1.0, 2.0).pdf(2.0)


# The distribution a random variable holds, read through pdist, beside an owned one of the
# same values; the calls take each way into pdf and cdf: the scalar fast path (a float, a
# float subclass) and pybind11's (an int, a keyword, wrong arguments).
VIEWS = {
    "pdist": lambda: RandomVariable(NormalDistribution(1.0, 2.0)).pdist,
    "pdist of a closed-form result": lambda: (
        (
            RandomVariable(NormalDistribution(0.4, 1.2))
            + RandomVariable(NormalDistribution(0.6, 1.6))
        ).pdist
    ),
}
DENSITY_CALLS = {
    "pdf(2.5)": lambda d: d.pdf(2.5),
    "cdf(-0.5)": lambda d: d.cdf(-0.5),
    "pdf(float64)": lambda d: d.pdf(np.float64(3.0)),
    "cdf(nan)": lambda d: d.cdf(math.nan),
    "pdf(2)": lambda d: d.pdf(2),
    "cdf(x=2.5)": lambda d: d.cdf(x=2.5),
    "pdf('1')": lambda d: d.pdf("1"),
    "cdf()": lambda d: d.cdf(),
    "pdf(1.0, 2.0)": lambda d: d.pdf(1.0, 2.0),
}


def outcome(fn):
    try:
        return struct.pack("<d", fn())  # bit for bit, NaN included
    except TypeError as e:
        return type(e), str(e).split("\n")[0]


@pytest.mark.parametrize("call", DENSITY_CALLS)
@pytest.mark.parametrize("view", VIEWS)
def test_a_view_answers_as_an_owned_distribution(view, call):
    """Views take the scalar fast path too (pybind11's dispatcher before): same values, same
    errors."""
    owned = NormalDistribution(1.0, 2.0)  # the closed-form sum is N(1, 2) as well
    assert outcome(lambda: DENSITY_CALLS[call](VIEWS[view]())) == outcome(
        lambda: DENSITY_CALLS[call](owned)
    )


# ---- compound distributions -------------------------------------------------------------


def quad_line(fn):
    """Adaptive quad over the real line, split at 0 where the integrands have kinks."""
    opts = dict(epsabs=0, epsrel=1e-13, limit=500)
    return sum(integrate.quad(fn, a, b, **opts)[0] for a, b in ((-np.inf, 0), (0, np.inf)))


def product_case():
    fx, fy = stats.norm(1, 0.5), stats.norm(2, 1)
    return (
        rv(1, 0.5) * rv(2, 1),
        lambda z: quad_line(lambda x: fx.pdf(x) / abs(x) * fy.pdf(z / x)),
        lambda z: quad_line(lambda x: fx.pdf(x) * (fy.cdf(z / x) if x > 0 else fy.sf(z / x))),
    )


def quotient_case():
    fx, fy = stats.norm(3, 1), stats.norm(5, 0.5)
    return (
        rv(3, 1) / rv(5, 0.5),
        lambda z: quad_line(lambda y: fx.pdf(z * y) * abs(y) * fy.pdf(y)),
        lambda z: quad_line(lambda y: fy.pdf(y) * (fx.cdf(z * y) if y > 0 else fx.sf(z * y))),
    )


def reciprocal_case():
    f = stats.norm(4, 0.5)
    return (
        2.0 / rv(4, 0.5),
        lambda z: f.pdf(2 / z) * 2 / z**2,
        lambda z: f.cdf(0) + f.sf(2 / z) if z > 0 else f.cdf(0) - f.cdf(2 / z),
    )


def cube_case():
    f = stats.norm(0.5, 1)
    return (
        rv(0.5, 1) ** 3,
        lambda z: f.pdf(np.cbrt(z)) / (3 * abs(z) ** (2 / 3)),
        lambda z: f.cdf(np.cbrt(z)),
    )


# References: the densities by SciPy's adaptive quad of the same integrand or by the closed
# transformation; the distribution functions by one quad of the operand's conditional
# probability (P(XY <= z) = E[P(Y <= z/X)]) or in closed form. pdf tolerances: one 211-point
# pass resolves these smooth integrands to rounding; the distribution functions are refined
# wherever the adaptive integral does not resolve them.
@pytest.mark.parametrize(
    "case, points, pdf_rel, cdf_rel",
    [
        (product_case, [-3, -0.5, 0.1, 0.5, 1, 2, 4, 8], 1e-12, 1e-10),
        (quotient_case, [-0.5, 0.2, 0.4, 0.6, 0.8, 1.2, 2], 1e-12, 1e-12),
        (reciprocal_case, [0.3, 0.4, 0.5, 0.6, 0.8], 1e-13, 1e-12),
        (cube_case, [-8, -1, -0.2, 0.3, 1, 2, 5], 1e-13, 1e-10),
    ],
)
def test_compound_against_scipy(case, points, pdf_rel, cdf_rel):
    result, pdf, cdf = case()
    for z in points:
        assert result.pdist.pdf(z) == pytest.approx(pdf(z), rel=pdf_rel), z
        assert result.pdist.cdf(z) == pytest.approx(cdf(z), rel=cdf_rel), z


# The density times the Jacobian where either leaves the doubles while their product does not;
# the preimages are exact (powers of two) or the operand wide enough not to feel their rounding.
# Non-regression: (1e-300 / X).pdf(1e-300) was inf and (1e300 / X).pdf(1e300) 0.0 for
# X = N(1, 1), c ** X was inf or lost its digits at subnormal z, and X ** -1 overflowed.
phi = stats.norm.pdf
EXTREME_DENSITIES = {
    "1e-300 / X": (lambda: 1e-300 / rv(1, 1), 1e-300, phi(0) * 1e300),
    "1e300 / X": (lambda: 1e300 / rv(1, 1), 1e300, phi(0) * 1e-300),
    "2**-1000 / X": (
        lambda: math.ldexp(1, -1000) / rv(1, 1),
        math.ldexp(1, -999),
        math.ldexp(phi(-0.5), 998),
    ),
    "0.5 ** X at a subnormal point": (
        lambda: 0.5 ** rv(1070, math.ldexp(1, 50)),
        math.ldexp(1, -1070),
        math.ldexp(phi(0) / math.log(2), 1020),
    ),
    "X ** -1 next to 0": (
        lambda: rv(math.ldexp(1, 600), math.ldexp(1, 599)) ** -1,
        math.ldexp(1, -600),
        math.ldexp(phi(0), 601),
    ),
    "X ** -2 next to 0, both roots": (
        lambda: rv(math.ldexp(1, 500), math.ldexp(1, 499)) ** -2,
        math.ldexp(1, -1000),
        math.ldexp(phi(0) + phi(4), 1000),
    ),
}


@pytest.mark.parametrize("name", EXTREME_DENSITIES)
def test_density_of_a_constant_with_a_random_variable_at_every_scale(name):
    make, z, expected = EXTREME_DENSITIES[name]
    assert make().pdist.pdf(z) == pytest.approx(expected, rel=1e-13)


def narrow_mass(m, s, lo, hi):
    """P(lo < X < hi) for an interval narrow beside s: its width times the density at its centre,
    with the curvature's term (the next is of order ((hi - lo) / s)**4 smaller)."""
    w, t = (hi - lo) / s, ((lo + hi) / 2 - m) / s
    return w * phi(t) * (1 + w * w * (t * t - 1) / 24)


# Non-regression: there the preimage is a narrow interval next to 0, which was the difference of
# two probabilities near 1/2: 3.1e-8, 4.1e-5 and 4.9e-3 off in the first three rows.
@pytest.mark.parametrize(
    "c, m, s, x, lo, hi",
    [
        (1.0, 0.0, 1.0, -1e9, -1e-9, 0.0),
        (1.0, 0.0, 1.0, -1e12, -1e-12, 0.0),
        (1.0, 1.0, 50.0, -1e12, -1e-12, 0.0),
        (-3.0, 0.1, 0.5, -1e300, 0.0, 3e-300),
        (2.5, -5e-10, 1.0, -2.5e9, -1e-9, 0.0),  # across the mean
    ],
)
def test_cdf_of_a_constant_over_a_random_variable_far_out(c, m, s, x, lo, hi):
    assert (c / rv(m, s)).pdist.cdf(x) == pytest.approx(narrow_mass(m, s, lo, hi), rel=1e-13)


# ---- distribution functions over the whole line ----------------------------------------------

Phi = special.ndtr
SQRT2 = math.sqrt(2)


def quad_pieces(fn, edges):
    opts = dict(epsabs=1e-13, epsrel=1e-13, limit=500)
    edges = sorted(set(edges))
    return sum(
        integrate.quad(fn, a, b, **opts)[0] for a, b in zip(edges[:-1], edges[1:], strict=True)
    )


# Standard deviations either side of an operand's mean where the references split their
# integrals: the bulk, and out to where the density is below 1e-300 of its peak.
LADDER = (1, 3, 8, 20, 37)


def ladder(m, s):
    return [m] + [m + k * s for k in LADDER] + [m - k * s for k in LADDER]


def conditional_reference(u_mean, u_sd, event):
    """P(Z <= z) = E[P(Z <= z | U)] by quad over U ~ N(u_mean, u_sd), the operand that zuvex does
    not integrate over (Y for a product, X for a quotient), so that the two integrals are taken in
    different orders. Split at 0, at U's ladder, where the event's boundary crosses the other
    operand's ladder, and on a geometric ladder for the narrow transitions near 0."""
    geometric = [s * 10.0**k for k in range(-14, 4) for s in (-1, 1)]
    lo, hi = u_mean - 40 * u_sd, u_mean + 40 * u_sd
    edges = [lo, hi, 0.0] + ladder(u_mean, u_sd) + geometric

    def cdf(z):
        if z == math.inf:
            return 1.0
        pts = [e for e in edges + event.crossings(z) if lo <= e <= hi]
        return quad_pieces(lambda u: stats.norm.pdf(u, u_mean, u_sd) * event(u, z), pts)

    return cdf


class ProductEvent:
    """P(X * Y <= z | Y = v) for X ~ N(m, s)."""

    def __init__(self, m, s):
        self.m, self.s = m, s

    def __call__(self, v, z):
        if v == 0:
            return float(z >= 0)
        w = (z / v - self.m) / self.s
        return Phi(w) if v > 0 else Phi(-w)

    def crossings(self, z):
        return [z / q for q in ladder(self.m, self.s) if q]


class QuotientEvent:
    """P(X / Y <= z | X = u) = P(u / Y <= z) for Y ~ N(m, s)."""

    def __init__(self, m, s):
        self.m, self.s = m, s

    def __call__(self, u, z):
        return constant_over_cdf(u, self.m, self.s)(z) if u else float(z >= 0)

    def crossings(self, z):
        return [z * q for q in ladder(self.m, self.s)]


def product(mx, sx, my, sy):
    return (
        lambda: rv(mx, sx) * rv(my, sy),
        conditional_reference(my, sy, ProductEvent(mx, sx)),
        mx * my,
    )


def quotient(mx, sx, my, sy):
    return (
        lambda: rv(mx, sx) / rv(my, sy),
        conditional_reference(mx, sx, QuotientEvent(my, sy)),
        mx / my if my else 0.0,
    )


def standard_product_cdf(z):
    """1/2 + sign(z)/pi * int_0^|z| K0, as the product of standard normals has density K0/pi."""
    a = min(abs(z), 60.0)  # K0 is below 1e-27 past 60
    half = integrate.quad(special.k0, 0, a, epsabs=1e-14, epsrel=1e-13, limit=200)[0] / math.pi
    return 0.5 + math.copysign(half, z)


def odd_power_cdf(m, s, c):
    """P(X**c <= z) for odd c through X's cdf at the real c-th root r of z; for c < 0 the map
    decreases on each side of 0, so P = P(X < 0) + P(X >= r) above 0, P(r <= X < 0) below."""

    def cdf(z):
        if z == math.inf:
            return 1.0
        r = math.copysign(abs(z) ** (1 / c), z) if z else 0.0
        if c > 0:
            return Phi((r - m) / s)
        below0 = Phi(-m / s)
        if z > 0:
            return below0 + Phi((m - r) / s)
        return below0 - Phi((r - m) / s) if z < 0 else below0

    return cdf


def constant_over_cdf(c, m, s):
    """P(c / X <= z) = P(X > max(0, c/z)) + P(X < min(0, c/z)) above 0; below 0 the interval of
    X between c/z and 0."""

    def cdf(z):
        if z == math.inf:
            return 1.0
        if z == 0:
            return Phi(m / s) if c < 0 else Phi(-m / s)
        r = c / z
        if z > 0:
            return Phi((m - max(0.0, r)) / s) + Phi((min(0.0, r) - m) / s)
        return abs(Phi((r - m) / s) - Phi(-m / s))

    return cdf


GRID = [
    -1000,
    -300,
    -50,
    -10,
    -5,
    -2,
    -1,
    -0.5,
    -0.1,
    -1e-3,
    -1e-6,
    0,
    1e-6,
    1e-3,
    0.1,
    0.5,
    1,
    2,
    5,
    8,
    10,
    50,
    100,
    300,
    1000,
    math.inf,
]

# Closed forms first; then operands with means between -100 and 100 and standard deviations
# between 0.01 and 100, narrow ones far from 1 among them, where an integral of the density's
# single pass was off by whole percent; odd powers whose mass partly maps below the smallest
# double (|c| >= 39).
WHOLE_LINE = {
    "X**3 standard": (lambda: rv(0, 1) ** 3, odd_power_cdf(0, 1, 3), 0.0),
    "X*Y standard": (lambda: rv(0, 1) * rv(0, 1), standard_product_cdf, 0.0),
    "X/Y standard (Cauchy)": (
        lambda: rv(0, 1) / rv(0, 1),
        lambda z: 0.5 + math.atan(z) / math.pi,
        0.0,
    ),
    "N(3,1)/N(5,0.5)": quotient(3, 1, 5, 0.5),
    "N(1,0.5)*N(2,1)": product(1, 0.5, 2, 1),
    "N(10,0.1)*N(10,0.1)": product(10, 0.1, 10, 0.1),
    "N(-3,0.2)*N(5,2)": product(-3, 0.2, 5, 2),
    "N(0.1,10)*N(-0.1,0.3)": product(0.1, 10, -0.1, 0.3),
    "N(10,0.1)/N(0.1,0.1)": quotient(10, 0.1, 0.1, 0.1),
    "N(-0.1,0.1)/N(-10,10)": quotient(-0.1, 0.1, -10, 10),
    # Y > 0 but for 1e-23, so P(X / Y <= 1) = P(X - Y <= 0) = 1/2 at its centre.
    "N(10,0.1)/N(10,1)": quotient(10, 0.1, 10, 1),
    "N(100,0.01)*N(-100,100)": product(100, 0.01, -100, 100),
    "N(-100,0.01)*N(100,0.01)": product(-100, 0.01, 100, 0.01),
    "N(0.01,100)*N(0,0.01)": product(0.01, 100, 0, 0.01),
    "N(-100,0.01)/N(100,0.01)": quotient(-100, 0.01, 100, 0.01),
    "N(0,0.01)/N(-0.01,100)": quotient(0, 0.01, -0.01, 100),
    "N(100,100)/N(0.01,0.01)": quotient(100, 100, 0.01, 0.01),
    "N(10,0.1)**3": (lambda: rv(10, 0.1) ** 3, odd_power_cdf(10, 0.1, 3), 1000.0),
    "N(-2,0.5)**5": (lambda: rv(-2, 0.5) ** 5, odd_power_cdf(-2, 0.5, 5), -32.0),
    "N(1,1)**-1": (lambda: rv(1, 1) ** -1, odd_power_cdf(1, 1, -1), 1.0),
    "N(0.3,0.1)**-3": (lambda: rv(0.3, 0.1) ** -3, odd_power_cdf(0.3, 0.1, -3), 0.3**-3),
    "N(0,0.01)**39": (lambda: rv(0, 0.01) ** 39, odd_power_cdf(0, 0.01, 39), 0.0),
    "N(0,0.01)**-39": (lambda: rv(0, 0.01) ** -39, odd_power_cdf(0, 0.01, -39), 0.0),
    "N(-0.3,1)**61": (lambda: rv(-0.3, 1) ** 61, odd_power_cdf(-0.3, 1, 61), 0.0),
    "N(0.5,1)**99": (lambda: rv(0.5, 1) ** 99, odd_power_cdf(0.5, 1, 99), 0.0),
    "N(0.5,1)**-99": (lambda: rv(0.5, 1) ** -99, odd_power_cdf(0.5, 1, -99), 0.0),
    "N(1,0.01)**1001": (lambda: rv(1, 0.01) ** 1001, odd_power_cdf(1, 0.01, 1001), 1.0),
    "2/N(4,0.5)": (lambda: 2.0 / rv(4, 0.5), constant_over_cdf(2, 4, 0.5), 0.5),
    "-3/N(0.1,10)": (lambda: -3.0 / rv(0.1, 10), constant_over_cdf(-3, 0.1, 10), -30.0),
}


# Within 1e-9 of the reference (1e-7 is what is promised), in [0, 1] and non-decreasing to 1e-10
# (each point is its own integral) on a grid over [-1000, 1000] and +inf, with points around the
# result's centre.
@pytest.mark.parametrize("name", WHOLE_LINE)
def test_cdf_over_the_whole_line(name):
    make, reference, centre = WHOLE_LINE[name]
    grid = sorted(set(GRID + [centre * f for f in (0.9, 0.99, 1.0, 1.01, 1.1)]))
    d = make().pdist
    values = np.array([d.cdf(z) for z in grid])
    expected = np.array([reference(z) for z in grid])
    assert np.all((values >= 0) & (values <= 1)), values
    assert np.all(np.diff(values) >= -1e-10), values
    assert np.max(np.abs(values - expected)) < 1e-9, list(zip(grid, values - expected, strict=True))
    assert d.cdf(math.inf) == pytest.approx(1.0, abs=1e-9)


def constant_over(c, m, s):
    return lambda: c / rv(m, s), constant_over_cdf(c, m, s)


def odd_power(m, s, c):
    return lambda: rv(m, s) ** c, odd_power_cdf(m, s, c)


# Operands from where the adaptive integral of the density fell short, wide and narrow, with
# means either side of 0, and odd powers whose mass partly maps below the smallest double.
CONSTANT_WITH_VARIABLE = {
    "1/N(1,50)": constant_over(1, 1, 50),
    "2/N(4,50)": constant_over(2, 4, 50),
    "1/N(-2,50)": constant_over(1, -2, 50),
    "-3/N(0.1,0.5)": constant_over(-3, 0.1, 0.5),
    "0.5/N(-2,5)": constant_over(0.5, -2, 5),
    "2/N(4,0.5)": constant_over(2, 4, 0.5),
    "N(0,0.3)**-1": odd_power(0, 0.3, -1),
    "N(1,1)**-1": odd_power(1, 1, -1),
    "N(1,0.1)**-5": odd_power(1, 0.1, -5),
    "N(3,0.3)**3": odd_power(3, 0.3, 3),
    "N(1,0.1)**5": odd_power(1, 0.1, 5),
    "N(0.5,1)**99": odd_power(0.5, 1, 99),
}

# 40 points a decade over +-[1e-3, 1e3].
DECADES = [s * 10 ** (k / 40) for k in range(-120, 121) for s in (-1, 1)]


# Non-regression: the adaptive integral of the density stood where it agreed with the
# probability of the preimage to 1e-11, so the function was up to 5e-12 off where it stood
# (and fell where the choice switched). The function is that probability: as SciPy's ndtr gives
# it at the preimage, to 2e-14 relative and 2e-16 absolute (a short preimage next to 0 has the
# mass of a difference of two probabilities near 1/2, whose rounding both carry).
@pytest.mark.parametrize("name", CONSTANT_WITH_VARIABLE)
def test_cdf_of_a_constant_with_a_random_variable_is_the_probability_of_the_preimage(name):
    make, reference = CONSTANT_WITH_VARIABLE[name]
    d = make().pdist
    off = []
    for z in DECADES + [0.0, math.inf]:
        value, expected = d.cdf(z), reference(z)
        if abs(value - expected) > 2e-14 * expected + 2e-16:
            off.append((z, value, expected))
    assert not off, off


# ---- densities of two random variables -------------------------------------------------------


def ratio_pdf(mx, sx, my, sy):
    """Density of X / Y in closed form, its exponent written without cancellation:
    both terms are positive, so it holds its digits wherever it is a normal double."""

    def pdf(z):
        a = math.sqrt(z * z / sx**2 + 1 / sy**2)
        b = mx * z / sx**2 + my / sy**2
        c = mx**2 / sx**2 + my**2 / sy**2
        lead = math.exp(-((mx - z * my) ** 2) / (2 * (sx**2 + z * z * sy**2)))
        main = b * lead / a**3 / (math.sqrt(2 * math.pi) * sx * sy) * special.erf(b / a / SQRT2)
        return main + math.exp(-c / 2) / (a * a * math.pi * sx * sy)

    return pdf


def centred_product_pdf(sx, sy):
    """Density of X * Y for centred X and Y: K0(|z| / (sx sy)) / (pi sx sy)."""
    return lambda z: special.k0(abs(z) / (sx * sy)) / (math.pi * sx * sy)


def product_pdf_over_y(mx, sx, my, sy):
    """Density of X * Y integrated over Y (zuvex integrates over X): f_X(z / y) f_Y(y) / |y| by
    quad in s = log|y| on each half-line, split at Y's ladder and where z / y crosses X's."""

    def pdf(z):
        total = 0.0
        for sign in (-1, 1):
            pts = [q for q in ladder(my, sy) if q * sign > 0]
            pts += [z / q for q in ladder(mx, sx) if q and z / q * sign > 0]
            s = sorted({math.log(abs(q)) for q in pts} or {0.0})
            edges = [s[0] - 40] + s + [s[-1] + 40]

            def f(t, sign=sign):
                y = sign * math.exp(t)
                return stats.norm.pdf(z / y, mx, sx) * stats.norm.pdf(y, my, sy)

            total += quad_pieces(f, edges)
        return total

    return pdf


def product_points(mx, sx, my, sy):
    """Next to 0, then the bulk out to 8 standard deviations of the product (0 itself, where the
    density is infinite, apart)."""
    mean, sd = mx * my, math.sqrt((mx * sy) ** 2 + (my * sx) ** 2 + (sx * sy) ** 2)
    bulk = [mean + k * sd for k in (-8, -3, -1, 0, 1, 3, 8)]
    return [s * e for e in (1e-8, 1e-3) for s in (-1, 1)] + [z for z in bulk if z]


def quotient_points(mx, sx, my, sy):
    """Next to 0, the bulk around mx / my, and the heavy tails out to 1e6."""
    c = mx / my
    w = abs(c) * math.hypot(sx / mx, sy / my)
    return [s * e for e in (1e-8, 1.0, 1e3, 1e6) for s in (-1, 1)] + [
        c + k * w for k in (-8, -3, -1, 0, 1, 3, 8)
    ]


def product_row(mx, sx, my, sy, reference=None):
    return (
        lambda: rv(mx, sx) * rv(my, sy),
        reference or product_pdf_over_y(mx, sx, my, sy),
        product_points(mx, sx, my, sy),
    )


def quotient_row(mx, sx, my, sy, extra=()):
    return (
        lambda: rv(mx, sx) / rv(my, sy),
        ratio_pdf(mx, sx, my, sy),
        quotient_points(mx, sx, my, sy) + list(extra),
    )


# Where the density's single pass was off by whole factors (a narrow operand, a mean far from 1,
# the logarithmic peak of a product next to 0), closed forms, and operands with means between
# -100 and 100 and standard deviations between 0.01 and 100.
DENSITIES = {
    "N(5,0.01)*N(3,2)": product_row(5, 0.01, 3, 2),
    "N(100,1)*N(1,1)": product_row(100, 1, 1, 1),
    "N(10,0.1)*N(10,0.1)": product_row(10, 0.1, 10, 0.1),
    "N(0,2)*N(3,0.05)": product_row(0, 2, 3, 0.05),
    "N(1,0.5)*N(2,1)": product_row(1, 0.5, 2, 1),
    "N(0,1)*N(0,1)": product_row(0, 1, 0, 1, centred_product_pdf(1, 1)),
    "N(0,0.01)*N(0,100)": product_row(0, 0.01, 0, 100, centred_product_pdf(0.01, 100)),
    "N(-100,0.01)*N(100,0.01)": product_row(-100, 0.01, 100, 0.01),
    "N(0.01,100)*N(-1,0.01)": product_row(0.01, 100, -1, 0.01),
    "N(5,0.01)/N(3,2)": quotient_row(5, 0.01, 3, 2, [0.5]),
    "N(10,0.1)/N(10,0.1)": quotient_row(10, 0.1, 10, 0.1),
    "N(-1,0.3)/N(2,0.02)": quotient_row(-1, 0.3, 2, 0.02),
    "N(-100,100)/N(0.01,0.01)": quotient_row(-100, 100, 0.01, 0.01),
    "N(100,0.01)/N(-100,0.01)": quotient_row(100, 0.01, -100, 0.01),
    "N(0.01,0.01)/N(100,100)": quotient_row(0.01, 0.01, 100, 100),
}


# Within 1e-8 relative wherever the density is at least 1e-280, and at most 1e-250 where it is
# smaller; the references are good to about 1e-13.
@pytest.mark.parametrize("name", DENSITIES)
def test_density_of_two_random_variables(name):
    make, reference, points = DENSITIES[name]
    d = make().pdist
    for z in points:
        value, expected = d.pdf(z), reference(z)
        if expected >= 1e-280:
            assert value == pytest.approx(expected, rel=1e-8), (z, value, expected)
        else:
            assert 0 <= value <= max(1e-250, expected), (z, value, expected)


def test_product_density_is_infinite_at_zero():
    # Both operand densities are positive at 0, so the integral of f(x) g(0) / |x| diverges.
    d = (rv(1, 0.5) * rv(2, 1)).pdist
    assert d.pdf(0.0) == math.inf
    assert d.pdf(1e-300) > d.pdf(1e-100) > d.pdf(1e-8) > 0


# The mass of the result: quad in s = log|z| on each half-line, split where the operands'
# ladders map to, so that the narrow peaks and the pole at 0 are seen.
@pytest.mark.parametrize(
    "name", ["N(10,0.1)*N(10,0.1)", "N(5,0.01)*N(3,2)", "N(10,0.1)/N(10,0.1)", "N(5,0.01)/N(3,2)"]
)
def test_density_has_unit_mass(name):
    make, _, _ = DENSITIES[name]
    d = make().pdist
    mx, sx, my, sy = (float(v) for v in re.findall(r"[-\d.]+", name))
    quotient = "/" in name
    images = {
        (a / b if quotient else a * b)
        for a in ladder(mx, sx)
        for b in ladder(my, sy)
        if b or not quotient
    }
    total = 0.0
    for sign in (-1, 1):
        s = sorted({math.log(abs(z)) for z in images if z * sign > 0} | {0.0})
        edges = [-700] + [e for e in s if -700 < e < 700] + [700]
        total += quad_pieces(lambda t, sign=sign: d.pdf(sign * math.exp(t)) * math.exp(t), edges)
    assert total == pytest.approx(1.0, abs=1e-7)


# 0 / X has all its mass at 0: 0 below, 1 at and above it.
def test_point_mass_cdf_is_a_step():
    d, at = (0.0 / rv(1.5, 0.5)).pdist, 0.0
    for x, expected in (
        (at - 1, 0.0),
        (at - 1e-300, 0.0),
        (at, 1.0),
        (at + 1e-300, 1.0),
        (at + 1, 1.0),
        (math.inf, 1.0),
    ):
        assert d.cdf(x) == expected, x
    with pytest.raises(ValueError, match="The domain of integration is not sensible"):
        d.cdf(math.nan)


# Standard operands: one 211-point pass over smooth integrands, good to 1e-9 absolute.
def test_standard_normal_quotient_and_product():
    X, Y = rv(0, 1), rv(0, 1)
    for z in (-4.0, -1.0, 0.0, 0.5, 1.0, 7.0):
        assert (X / Y).pdist.pdf(z) == pytest.approx(1 / (math.pi * (1 + z * z)), abs=1e-9)
    assert (X * Y).pdist.pdf(1.0) == pytest.approx(special.k0(1.0) / math.pi, abs=1e-9)


# Non-regression: the even power once counted only the positive root twice, so for N(1, 1)
# X**2 integrated to 2 P(X > 0) ~ 1.68. Reference: SciPy's noncentral chi-square, 1 dof.
@pytest.mark.parametrize("mu", [1.0, -2.0, 0.0])
def test_square_is_noncentral_chi_square(mu):
    square = (rv(mu, 1) ** 2).pdist
    ref = stats.ncx2(1, mu * mu) if mu else stats.chi2(1)
    for z in (0.05, 0.5, 1.0, 3.0, 9.0):
        assert square.pdf(z) == pytest.approx(ref.pdf(z), rel=1e-13)
    assert integrate.quad(square.pdf, 0, np.inf, limit=200)[0] == pytest.approx(1.0, abs=1e-9)


def test_compound_classes_have_no_constructor():
    for cls in (
        pyzuvex.CompoundDistribution,
        pyzuvex.CompoundDistribution_dn,
        pyzuvex.CompoundDistribution_nd,
    ):
        with pytest.raises(TypeError, match=r": No constructor defined!$"):
            cls()


def test_compound_pdf_cdf_shapes():
    X, Y = rv(0, 1), rv(0, 1)
    for result, cls in (
        (X * Y, "CompoundDistribution"),
        (2.0 / X, "CompoundDistribution_dn"),
        (X**3.0, "CompoundDistribution_nd"),
    ):
        d = result.pdist
        assert type(d) is getattr(pyzuvex, cls)
        assert type(d.pdf(x=1)) is float and type(d.cdf(np.float64(1.0))) is float
        with pytest.raises(TypeError):
            d.pdf("1")


EVALUATION_ERRORS = [
    (lambda X, Y: (X**Y).pdist.pdf(1.0), "Exponentiation of random variables not implemented"),
    (lambda X, Y: (X**Y).pdist.cdf(1.0), "Exponentiation of random variables not implemented"),
    (lambda X, Y: ((-2.0) ** X).pdist.pdf(1.0), "Negative base for random variable exponentiation"),
    (
        lambda X, Y: (2.0**X).pdist.pdf(-1.0),
        "Pdf of base with random variable exponent not defined for negative values",
    ),
    (
        lambda X, Y: (2.0**X).pdist.cdf(3.0),
        "Pdf of base with random variable exponent not defined for negative values",
    ),
    (lambda X, Y: (X**2.5).pdist.pdf(1.0), "Exponent must be an integer"),
    (lambda X, Y: (X**2.5).pdist.cdf(1.0), "Exponent must be an integer"),
    (lambda X, Y: ((-2.0) ** X).pdist.cdf(4.0), "Negative base for random variable exponentiation"),
    (
        lambda X, Y: (X**2).pdist.pdf(-1.0),
        "Pdf of random variable constructed with even exponent not defined for negative values",
    ),
    (
        lambda X, Y: (X**2).pdist.cdf(1.0),
        "Pdf of random variable constructed with even exponent not defined for negative values",
    ),
    # Point masses whose densities throw at negative points keep throwing from cdf.
    (
        lambda X, Y: (1.0**X).pdist.cdf(1.0),
        "Pdf of base with random variable exponent not defined for negative values",
    ),
    (
        lambda X, Y: (X**0).pdist.cdf(1.0),
        "Pdf of random variable constructed with even exponent not defined for negative values",
    ),
]


@pytest.mark.parametrize("call, message", EVALUATION_ERRORS)
def test_evaluation_errors_are_runtime_errors(call, message):
    with pytest.raises(RuntimeError) as e:
        call(rv(0, 1), rv(0, 1))
    assert str(e.value) == message


# The bounds are refused before anything else, also where the density refuses every point.
@pytest.mark.parametrize("x", [-math.inf, math.nan])
@pytest.mark.parametrize(
    "make",
    [
        lambda X, Y: X * Y,
        lambda X, Y: 2.0 / X,
        lambda X, Y: X**3,
        lambda X, Y: X**2,
        lambda X, Y: 2.0**X,
        lambda X, Y: (-2.0) ** X,
    ],
)
def test_cdf_of_non_finite_bound_is_domain_error(make, x):
    with pytest.raises(ValueError) as e:
        make(rv(0, 1), rv(0, 1)).pdist.cdf(x)
    assert str(e.value) == (
        "Error in function boost::math::quadrature::gauss_kronrod<double>::integrate(f, double, "
        "double): The domain of integration is not sensible; please check the bounds."
    )


def test_non_finite_points():
    X, Y = rv(0, 1), rv(0, 1)
    assert (X * Y).pdist.cdf(math.inf) == pytest.approx(1.0, abs=1e-6)
    assert (X * Y).pdist.pdf(math.inf) == 0.0
    # c/X at 0 is the limit 0: X far in a tail.
    assert (2.0 / X).pdist.pdf(0.0) == 0.0
    assert (2.0 / X).pdist.cdf(math.inf) == pytest.approx(1.0, abs=1e-12)
    # X**3 at 0: the density's limit is +inf; the distribution function stays finite.
    assert (X**3).pdist.pdf(0.0) == math.inf
    assert 0.0 < (X**3).pdist.cdf(1.0) <= 1.0
    assert math.isnan((X * Y).pdist.pdf(math.nan))
