import gc
import math
import os
import subprocess
import sys
import textwrap
import weakref

import numpy as np
import pytest
from scipy import integrate, stats

import pyzuvex
from pyzuvex import (
    CompoundRandomVariable,
    CompoundRandomVariable_dn,
    CompoundRandomVariable_nd,
    NormalDistribution,
    RandomVariable,
)

REPEAT = (
    "Error: Repeating random variable in compound expression detected. Arithmetic with "
    "correlated random variables not implemented. Try using constant expressions instead, "
    "e.g. X+X -> 2*X."
)


def rv(mean, sd):
    return RandomVariable(NormalDistribution(mean, sd))


@pytest.fixture
def X():
    return rv(1.0, 2.0)


@pytest.fixture
def Y():
    return rv(3.0, 4.0)


def assert_normal(result, mean, sd):
    """Mean and stddev are not exposed: compare the density and distribution function."""
    ref = NormalDistribution(mean, sd)
    for x in (mean - sd, mean, mean + 2 * sd):
        assert result.pdist.pdf(x) == pytest.approx(ref.pdf(x), rel=1e-14)
        assert result.pdist.cdf(x) == pytest.approx(ref.cdf(x), rel=1e-14)


def test_init_copies_the_distribution():
    d = NormalDistribution(1.0, 2.0)
    X = RandomVariable(NormalDistribution=d)
    assert type(X.pdist) is NormalDistribution
    assert X.pdist.pdf(1.0) == d.pdf(1.0)
    del d
    gc.collect()
    assert X.pdist.cdf(1.0) == 0.5


@pytest.mark.parametrize("args", [(), (3.0,), (None,), (NormalDistribution(0, 1), 1)])
def test_init_refuses_anything_but_one_normal_distribution(args):
    with pytest.raises(TypeError):
        RandomVariable(*args)


CLOSED_FORMS = [
    ("X + Y", lambda X, Y: X + Y, 4.0, math.sqrt(20.0)),
    ("X - Y", lambda X, Y: X - Y, -2.0, math.sqrt(20.0)),
    ("X + 1", lambda X, Y: X + 1, 2.0, 2.0),
    ("1 + X", lambda X, Y: 1 + X, 2.0, 2.0),
    ("X + True", lambda X, Y: X + True, 2.0, 2.0),
    ("X - 2.5", lambda X, Y: X - 2.5, -1.5, 2.0),
    ("2.5 - X", lambda X, Y: 2.5 - X, 1.5, 2.0),
    ("3 * X", lambda X, Y: 3 * X, 3.0, 6.0),
    ("X * -3.0", lambda X, Y: X * -3.0, -3.0, 6.0),
    ("X / 4", lambda X, Y: X / 4, 0.25, 0.5),
    ("X / -2", lambda X, Y: X / -2, -0.5, 1.0),
    ("X + 2 * Y", lambda X, Y: X + 2 * Y, 7.0, math.sqrt(68.0)),
]


@pytest.mark.parametrize("name, op, mean, sd", CLOSED_FORMS, ids=[c[0] for c in CLOSED_FORMS])
def test_closed_forms(X, Y, name, op, mean, sd):
    result = op(X, Y)
    assert type(result) is RandomVariable
    assert_normal(result, mean, sd)


COMPOUNDS = [
    ("X * Y", lambda X, Y: X * Y, CompoundRandomVariable),
    ("X / Y", lambda X, Y: X / Y, CompoundRandomVariable),
    ("X ** Y", lambda X, Y: X**Y, CompoundRandomVariable),
    ("2.0 / X", lambda X, Y: 2.0 / X, CompoundRandomVariable_dn),
    ("2.0 ** X", lambda X, Y: 2.0**X, CompoundRandomVariable_dn),
    ("X ** 2.0", lambda X, Y: X**2.0, CompoundRandomVariable_nd),
    ("X ** 2", lambda X, Y: X**2, CompoundRandomVariable_nd),
]


@pytest.mark.parametrize("name, op, cls", COMPOUNDS, ids=[c[0] for c in COMPOUNDS])
def test_compound_result_classes(X, Y, name, op, cls):
    assert type(op(X, Y)) is cls


def test_operands_in_their_order(X, Y):
    # X / Y and Y / X differ, as do 2 / X and X / 2 and 2 ** X and X ** 2.
    fx, fy = NormalDistribution(1, 2), NormalDistribution(3, 4)
    z = 0.7
    assert (X / Y).pdist.pdf(z) != pytest.approx((Y / X).pdist.pdf(z))
    assert (2.0 / X).pdist.pdf(z) == pytest.approx(fx.pdf(2 / z) * 2 / z**2, rel=1e-14)
    assert (2.0**X).pdist.pdf(z) == pytest.approx(
        fx.pdf(math.log(z) / math.log(2)) / (z * math.log(2)), rel=1e-14
    )
    assert (Y**3).pdist.pdf(z) == pytest.approx(
        fy.pdf(z ** (1 / 3)) / (3 * z ** (2 / 3)), rel=1e-14
    )


# c ** X and c / X by change of variable: for 0 < c < 1 the logarithm of c, and for c < 0 c
# itself, is negative, so the Jacobian's absolute value decides the density's sign. Positive
# c as a control. Reference densities: c ** X is log-normal; c / X through the normal density
# of X at c / z.
JACOBIANS = [
    ("0.5 ** X", 0.5, "pow", 1.0, 0.5),
    ("0.2 ** X", 0.2, "pow", -1.0, 0.8),
    ("3.0 ** X", 3.0, "pow", 0.5, 0.4),
    ("-2.0 / X", -2.0, "div", 1.0, 0.5),
    ("-0.5 / X", -0.5, "div", -2.0, 1.0),
    ("3.0 / X", 3.0, "div", 2.0, 0.5),
]


@pytest.mark.parametrize("name, c, op, mean, sd", JACOBIANS, ids=[j[0] for j in JACOBIANS])
def test_densities_of_constant_by_variable_match_scipy_and_integrate_to_one(name, c, op, mean, sd):
    X = rv(mean, sd)
    if op == "pow":
        Z = c**X
        log_c = math.log(c)
        reference = stats.lognorm(s=sd * abs(log_c), scale=math.exp(mean * log_c)).pdf
        pieces = [(0.0, math.inf)]
    else:
        Z = c / X

        def reference(z):
            return stats.norm(mean, sd).pdf(c / z) * abs(c) / z**2

        pieces = [(-math.inf, 0.0), (0.0, math.inf)]
    median = c**mean if op == "pow" else c / mean
    points = [median / 2, median, 2 * median] + ([-median] if op == "div" else [])
    for z in points:
        assert Z.pdist.pdf(z) == pytest.approx(reference(z), rel=1e-12)
    total = sum(integrate.quad(Z.pdist.pdf, a, b, limit=200)[0] for a, b in pieces)
    assert total == pytest.approx(1.0, abs=1e-6)


REFUSED = [
    ("X + X", lambda X, Y: X + X),
    ("X - X", lambda X, Y: X - X),
    ("X * X", lambda X, Y: X * X),
    ("X / X", lambda X, Y: X / X),
    ("X ** X", lambda X, Y: X**X),
    ("(X + Y) - Y", lambda X, Y: (X + Y) - Y),
    ("(2 * X) + X", lambda X, Y: (2 * X) + X),
    ("(X + 1) * X", lambda X, Y: (X + 1) * X),
    ("(X + Y) * (Y + 1)", lambda X, Y: (X + Y) * (Y + 1)),
    ("W * X, W a copy of X + Y", lambda X, Y: RandomVariable((X + Y).pdist) * X),
]


@pytest.mark.parametrize("name, op", REFUSED, ids=[c[0] for c in REFUSED])
def test_repeated_variable_is_refused(X, Y, name, op):
    with pytest.raises(RuntimeError) as e:
        op(X, Y)
    assert str(e.value) == REPEAT


def test_copy_of_a_given_distribution_is_another_variable(X):
    assert_normal(RandomVariable(X.pdist) + X, 2.0, math.sqrt(8.0))


# Every operation with the operand B and, where it takes two random variables, a valid A, on
# either side; whether it is a product, quotient or power.
OPERATIONS = [
    ("A + B", lambda A, B: A + B, False),
    ("B + A", lambda A, B: B + A, False),
    ("A - B", lambda A, B: A - B, False),
    ("B - A", lambda A, B: B - A, False),
    ("2 + B", lambda A, B: 2 + B, False),
    ("B + 2", lambda A, B: B + 2, False),
    ("2 - B", lambda A, B: 2 - B, False),
    ("B - 2", lambda A, B: B - 2, False),
    ("2 * B", lambda A, B: 2 * B, False),
    ("B * 2", lambda A, B: B * 2, False),
    ("B / 2", lambda A, B: B / 2, False),
    ("A * B", lambda A, B: A * B, True),
    ("B * A", lambda A, B: B * A, True),
    ("A / B", lambda A, B: A / B, True),
    ("B / A", lambda A, B: B / A, True),
    ("A ** B", lambda A, B: A**B, True),
    ("B ** A", lambda A, B: B**A, True),
    ("2 / B", lambda A, B: 2 / B, True),
    ("2 ** B", lambda A, B: 2**B, True),
    ("B ** 3", lambda A, B: B**3, True),
]


# Non-regression: X + Y with stddevs -1 and 1 was N(4, sqrt(2)), a valid-looking normal, and
# 2 * X of stddev -1 one of stddev 2; with I = N(1, inf), (I * Y).pdist.cdf(0.0) was 0.0 but
# (Y * I).pdist.cdf(0.0) 0.5. Every operation refuses such an operand.
@pytest.mark.parametrize("name, op, compound", OPERATIONS, ids=[c[0] for c in OPERATIONS])
def test_operand_without_distribution_is_refused(X, name, op, compound):
    for sd, shown in ((-1.0, "-1"), (math.nan, "nan"), (math.inf, "inf")):
        with pytest.raises(ValueError) as e:
            op(X, rv(3.0, sd))
        assert str(e.value) == (
            "NormalDistribution: the standard deviation must be finite and positive or 0, got "
            + shown
        )


# An operand whose mean is not finite has no density: its mass lies at infinity, or nowhere.
# Non-regression: with A = N(nan, 1), (A * B).pdist.cdf(inf) was 0.0, and so were
# (A / B).pdist.cdf(1e300) and (B / A).pdist.cdf(0.0). The closed forms keep such a mean: their
# pdf and cdf are the limits, or NaN.
@pytest.mark.parametrize("name, op, compound", OPERATIONS, ids=[c[0] for c in OPERATIONS])
@pytest.mark.parametrize("mean", [math.nan, math.inf, -math.inf])
def test_compounds_refuse_an_operand_whose_mean_is_not_finite(X, name, op, compound, mean):
    if not compound:
        op(X, rv(mean, 1.0))
        return
    with pytest.raises(ValueError) as e:
        op(X, rv(mean, 1.0))
    assert (
        str(e.value) == f"CompoundDistribution: a random operand's mean must be finite, got {mean}"
    )


# Non-regression: (nan / X).pdist.cdf(x) was 1.0 at every x while its pdf was NaN.
@pytest.mark.parametrize(
    "op", [lambda X: math.nan / X, lambda X: math.nan**X, lambda X: X**math.nan]
)
def test_compounds_refuse_a_nan_constant(X, op):
    with pytest.raises(
        ValueError, match="^CompoundDistribution: the constant must be a number, got nan$"
    ):
        op(X)


# A closed form whose result no double describes raises at the operation. Non-regression: X / 0.0
# built N(inf, inf) silently, whose cdf was 0.5 at every finite point.
@pytest.mark.parametrize(
    "op, message",
    [
        (lambda X: X / 0.0, "standard deviation must be finite and positive or 0, got inf"),
        (
            lambda X: 1e300 * (X * 1e10),
            "standard deviation must be finite and positive or 0, got inf",
        ),
        (lambda X: X * math.nan, "standard deviation must be finite and positive or 0, got nan"),
        (
            lambda X: rv(0.0, 1.5e308) + rv(0.0, 1.5e308),
            "standard deviation must be finite and positive or 0, got inf",
        ),
        (lambda X: rv(1e308, 1.0) + rv(1e308, 1.0), "mean of the result overflows"),
    ],
)
def test_closed_forms_refuse_results_beyond_the_doubles(X, op, message):
    with pytest.raises(ValueError) as e:
        op(X)
    assert str(e.value) == f"NormalDistribution: the {message}"


# Infinite constants keep their limits: X / inf is the point mass at 0, inf / X puts the mass
# of X below 0 at -inf and the rest at +inf.
def test_infinite_constants_keep_their_limits(X):
    d = (X / math.inf).pdist
    assert (d.pdf(0.0), d.cdf(-1e-300), d.cdf(0.0)) == (math.inf, 0.0, 1.0)
    below_zero = NormalDistribution(1.0, 2.0).cdf(0.0)
    assert [(math.inf / X).pdist.cdf(x) for x in (-1e300, 0.0, 5.0)] == [below_zero] * 3


# A point mass has no density: products, quotients and powers refuse it, as the mean serves
# as a constant there. Non-regression: with Q = N(2, 0), (X / Q).pdist.cdf(0.5) was 0.0.
@pytest.mark.parametrize("name, op, compound", OPERATIONS, ids=[c[0] for c in OPERATIONS])
def test_point_mass_operand_is_refused_by_compounds_only(X, name, op, compound):
    Q = rv(2.0, 0.0)
    if not compound:
        op(X, Q)
        return
    with pytest.raises(ValueError) as e:
        op(X, Q)
    assert str(e.value) == (
        "CompoundDistribution: a random operand has standard deviation 0, a point mass without "
        "density; use its mean as a constant"
    )


# Sums, differences and scalings with Q = N(2, 0) shift or scale the other operand, or stay a
# point mass.
WITH_POINT_MASS = [
    ("X + Q", lambda X, Q: X + Q, 3.0, 2.0),
    ("Q - X", lambda X, Q: Q - X, 1.0, 2.0),
    ("X - Q", lambda X, Q: X - Q, -1.0, 2.0),
    ("(X + Q) / 2", lambda X, Q: (X + Q) / 2, 1.5, 1.0),
]


@pytest.mark.parametrize("name, op, mean, sd", WITH_POINT_MASS, ids=[c[0] for c in WITH_POINT_MASS])
def test_closed_forms_with_a_point_mass(X, name, op, mean, sd):
    assert_normal(op(X, rv(2.0, 0.0)), mean, sd)


def test_scaled_point_mass_stays_one():
    Q = rv(2.0, 0.0)
    for result, at in ((Q + 1, 3.0), (3 * Q, 6.0), (Q / -4, -0.5), (1 - Q, -1.0)):
        d = result.pdist
        assert (d.pdf(at), d.cdf(at), d.cdf(np.nextafter(at, -math.inf))) == (math.inf, 1.0, 0.0)


BAD_OPERANDS = [
    ("X + 'a'", lambda X, Y: X + "a"),
    ("'a' + X", lambda X, Y: "a" + X),
    ("X + None", lambda X, Y: X + None),
    ("X * (Y * V)", lambda X, Y: X * (Y * rv(0, 1))),
    ("(X * Y) + 1", lambda X, Y: (X * Y) + 1),
    ("(X * Y) * 2.0", lambda X, Y: (X * Y) * 2.0),
    ("(2.0 / X) + Y", lambda X, Y: (2.0 / X) + Y),
    ("X + X.pdist", lambda X, Y: X + X.pdist),
    ("pow(X, Y, 2)", lambda X, Y: pow(X, Y, 2)),
    ("X.__add__(Y, Y)", lambda X, Y: X.__add__(Y, Y)),
    ("keyword operand", lambda X, Y: X.__add__(other=Y)),
    ("-X", lambda X, Y: -X),
]


@pytest.mark.parametrize("name, op", BAD_OPERANDS, ids=[c[0] for c in BAD_OPERANDS])
def test_unsupported_operands_raise_type_error(X, Y, name, op):
    with pytest.raises(TypeError):
        op(X, Y)


def test_operator_methods_never_return_not_implemented(X):
    for name in (
        "__add__",
        "__radd__",
        "__sub__",
        "__rsub__",
        "__mul__",
        "__rmul__",
        "__truediv__",
        "__rtruediv__",
        "__pow__",
        "__rpow__",
    ):
        with pytest.raises(TypeError):
            getattr(X, name)("a")


def test_compound_random_variables_have_no_constructor():
    for cls in (CompoundRandomVariable, CompoundRandomVariable_dn, CompoundRandomVariable_nd):
        with pytest.raises(TypeError, match=r": No constructor defined!$"):
            cls()


def test_power_of_two_variables_fails_only_when_evaluated(X, Y):
    Z = X**Y
    with pytest.raises(RuntimeError, match="^Exponentiation of random variables not implemented$"):
        Z.pdist.pdf(1.0)


def test_results_outlive_their_operands():
    X, Y = rv(0.0, 1.0), rv(0.5, 2.0)
    Z, S = X * Y, X + Y
    before = Z.pdist.pdf(0.5), Z.pdist.cdf(0.5)
    del X, Y
    gc.collect()
    assert (Z.pdist.pdf(0.5), Z.pdist.cdf(0.5)) == before
    assert_normal(S, 0.5, math.sqrt(5.0))
    d = Z.pdist
    del Z
    gc.collect()
    assert d.cdf(0.5) == before[1]


# Every way of making an object that refers to other random variables' distributions, each
# built from operands that nothing else holds. If the object does not keep them alive, they
# are freed at once and their memory goes to the random variables allocated next: a density
# then reads their parameters, and the repeated-variable walk meets one of them in the graph
# (or follows a dangling pointer: hence a child process).
KEEP_ALIVE = [
    "X + Y",
    "2.0 + X",
    "X + 2.0",
    "X - Y",
    "2.0 - X",
    "X - 2.0",
    "X * Y",
    "2.0 * X",
    "X * 2.0",
    "X / Y",
    "2.0 / X",
    "X / 2.0",
    "X ** Y",
    "0.5 ** X",
    "X ** 3.0",
    "RandomVariable((X + Y).pdist)",
    "(X * Y).pdist",
]
KEEP_ALIVE_CHILD = textwrap.dedent(
    """
    import gc
    from pyzuvex import NormalDistribution, RandomVariable

    def rv(mean, sd):
        return RandomVariable(NormalDistribution(mean, sd))

    def make(X, Y):
        return EXPRESSION

    def density_or_error(result):
        try:
            return getattr(result, "pdist", result).pdf(0.7)
        except RuntimeError as e:  # X ** Y has no density
            return str(e)

    X, Y = rv(1.0, 2.0), rv(3.0, 4.0)
    expected = density_or_error(make(X, Y))
    del X, Y
    result = make(rv(1.0, 2.0), rv(3.0, 4.0))
    gc.collect()
    fresh = [rv(100.0 + i, 0.5) for i in range(200)]
    assert density_or_error(result) == expected, (density_or_error(result), expected)
    if isinstance(result, RandomVariable):
        for other in fresh:
            result + other  # no repeat: none of them may sit where an operand was
    print("ok")
    """
)


@pytest.mark.parametrize("expression", KEEP_ALIVE)
def test_result_keeps_alive_what_it_refers_to(expression):
    code = KEEP_ALIVE_CHILD.replace("EXPRESSION", expression)
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60)
    assert out.returncode == 0, out.stderr[-2000:]
    assert out.stdout.strip() == "ok"


def test_copy_keeps_the_graph_of_its_source_alive():
    X, Y = rv(0.0, 1.0), rv(0.5, 2.0)
    W = RandomVariable((X + Y).pdist)
    gc.collect()
    # The copy still refers to X's and Y's distributions: the walk must find them intact.
    with pytest.raises(RuntimeError):
        W * X
    del X, Y
    gc.collect()
    assert_normal(W, 0.5, math.sqrt(5.0))


def test_everything_is_released_with_the_last_result():
    X, Y = rv(0.0, 1.0), rv(0.5, 2.0)
    watch = [weakref.ref(X), weakref.ref(Y)]
    Z = (X + Y) / rv(4.0, 1.0)
    del X, Y
    gc.collect()
    assert all(w() is not None for w in watch)
    del Z
    gc.collect()
    assert all(w() is None for w in watch)


# Run in a child process: a stack overflow would otherwise take the whole session down.
# Building the sum is quadratic (each term walks the graph for repeats) and the chain is long;
# under the sanitizers, which run this ~20x slower, shorter ones keep the run within budget
# and are still far deeper than a recursive release would survive.
SANITIZED = bool(os.environ.get("ZUVEX_SANITIZED"))
TERMS, LINKS = (2000, 200000) if SANITIZED else (10000, 1000000)
DEEP = textwrap.dedent(
    """
    import gc, math, weakref
    from pyzuvex import NormalDistribution, RandomVariable

    first = RandomVariable(NormalDistribution(0.0, 1.0))
    watch = weakref.ref(first)
    s = first
    for _ in range(TERMS - 1):
        s = s + RandomVariable(NormalDistribution(0.0, 1.0))
    ref = NormalDistribution(0.0, math.sqrt(TERMS))
    assert abs(s.pdist.pdf(3.0) - ref.pdf(3.0)) < 1e-15
    assert abs(s.pdist.cdf(3.0) - ref.cdf(3.0)) < 1e-14
    try:
        s + first
    except RuntimeError:
        pass
    else:
        raise AssertionError("repeat TERMS levels down not found")
    del first, s
    gc.collect()
    assert watch() is None

    # LINKS copies, each kept alive by the next through its pdist: released in a loop.
    w = RandomVariable(NormalDistribution(0.0, 1.0))
    watch = weakref.ref(w)
    for _ in range(LINKS):
        w = RandomVariable(w.pdist)
    del w
    gc.collect()
    assert watch() is None
    print("ok")
    """
)


def test_deep_expressions_build_evaluate_and_release():
    code = f"TERMS, LINKS = {TERMS}, {LINKS}\n" + DEEP
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=300)
    assert out.returncode == 0, out.stderr[-2000:]
    assert out.stdout.strip() == "ok"


@pytest.mark.parametrize(
    "name",
    [
        "RandomVariable",
        "CompoundRandomVariable",
        "CompoundRandomVariable_dn",
        "CompoundRandomVariable_nd",
    ],
)
def test_classes_are_registered_in_module(name):
    cls = vars(pyzuvex)[name]
    assert (cls.__module__, cls.__qualname__) == ("pyzuvex", name)
