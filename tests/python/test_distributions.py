import math

import numpy as np
import pytest

import pyzuvex
from pyzuvex import NormalDistribution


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


def test_nothing_else_is_exposed():
    d = NormalDistribution(0.0, 1.0)
    for name in ("mean", "stddev", "mgf", "cf", "left_operand"):
        assert not hasattr(d, name)
    with pytest.raises(AttributeError):
        d.extra = 1


def test_non_positive_stddev_is_accepted():
    d = NormalDistribution(0.0, -1.0)
    assert d.pdf(0.0) == pytest.approx(-1 / math.sqrt(2 * math.pi))
    assert math.isnan(NormalDistribution(0.0, 0.0).pdf(0.0))
    assert NormalDistribution(0.0, 0.0).cdf(1.0) == 1.0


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


# ---- compound distributions -------------------------------------------------------------

from pyzuvex import RandomVariable  # noqa: E402
from scipy import integrate, special, stats  # noqa: E402


def rv(mean, sd):
    return RandomVariable(NormalDistribution(mean, sd))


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
# pass resolves these smooth integrands to rounding. cdf tolerances are the measured accuracy
# of the fixed rule (two levels of halving): it cannot resolve the logarithmic singularity of
# the product density at 0 (about 1e-3) nor the |z|^(-2/3) one of the cube (about 7e-2).
@pytest.mark.parametrize(
    "case, points, pdf_rel, cdf_rel",
    [
        (product_case, [-3, -0.5, 0.1, 0.5, 1, 2, 4, 8], 1e-12, 2e-3),
        (quotient_case, [-0.5, 0.2, 0.4, 0.6, 0.8, 1.2, 2], 1e-12, 1e-12),
        (reciprocal_case, [0.3, 0.4, 0.5, 0.6, 0.8], 1e-13, 1e-12),
        (cube_case, [-8, -1, -0.2, 0.3, 1, 2, 5], 1e-13, 0.1),
    ],
)
def test_compound_against_scipy(case, points, pdf_rel, cdf_rel):
    result, pdf, cdf = case()
    for z in points:
        assert result.pdist.pdf(z) == pytest.approx(pdf(z), rel=pdf_rel), z
        assert result.pdist.cdf(z) == pytest.approx(cdf(z), rel=cdf_rel), z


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
    for cls in (pyzuvex.CompoundDistribution, pyzuvex.CompoundDistribution_dn,
                pyzuvex.CompoundDistribution_nd):
        with pytest.raises(TypeError, match=r": No constructor defined!$"):
            cls()


def test_compound_pdf_cdf_shapes():
    X, Y = rv(0, 1), rv(0, 1)
    for result, cls in ((X * Y, "CompoundDistribution"), (2.0 / X, "CompoundDistribution_dn"),
                        (X**3.0, "CompoundDistribution_nd")):
        d = result.pdist
        assert type(d) is getattr(pyzuvex, cls)
        assert type(d.pdf(x=1)) is float and type(d.cdf(np.float64(1.0))) is float
        with pytest.raises(TypeError):
            d.pdf("1")
        for name in ("mgf", "cf", "left_operand", "operation"):
            assert not hasattr(d, name)


EVALUATION_ERRORS = [
    (lambda X, Y: (X**Y).pdist.pdf(1.0), "Exponentiation of random variables not implemented"),
    (lambda X, Y: (X**Y).pdist.cdf(1.0), "Exponentiation of random variables not implemented"),
    (lambda X, Y: ((-2.0) ** X).pdist.pdf(1.0), "Negative base for random variable exponentiation"),
    (lambda X, Y: (2.0**X).pdist.pdf(-1.0),
     "Pdf of base with random variable exponent not defined for negative values"),
    (lambda X, Y: (2.0**X).pdist.cdf(3.0),
     "Pdf of base with random variable exponent not defined for negative values"),
    (lambda X, Y: (X**2.5).pdist.pdf(1.0), "Exponent must be an integer"),
    (lambda X, Y: (X**2).pdist.pdf(-1.0),
     "Pdf of random variable constructed with even exponent not defined for negative values"),
    (lambda X, Y: (X**2).pdist.cdf(1.0),
     "Pdf of random variable constructed with even exponent not defined for negative values"),
]


@pytest.mark.parametrize("call, message", EVALUATION_ERRORS)
def test_evaluation_errors_are_runtime_errors(call, message):
    with pytest.raises(RuntimeError) as e:
        call(rv(0, 1), rv(0, 1))
    assert str(e.value) == message


@pytest.mark.parametrize("x", [-math.inf, math.nan])
@pytest.mark.parametrize("make", [lambda X, Y: X * Y, lambda X, Y: 2.0 / X, lambda X, Y: X**3])
def test_cdf_of_non_finite_bound_is_domain_error(make, x):
    with pytest.raises(ValueError, match="The domain of integration is not sensible"):
        make(rv(0, 1), rv(0, 1)).pdist.cdf(x)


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
