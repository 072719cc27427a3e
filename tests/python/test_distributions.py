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
