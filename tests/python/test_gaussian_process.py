"""GaussianProcess and HpOptimizationMeta: the likelihood, the posterior and the optimum against
scikit-learn's GaussianProcessRegressor, the progress text, the properties and the keep-alive
guarantees."""

import gc
import itertools
import math
import os
import re
import warnings
import weakref

import numpy as np
import pytest
from sklearn.gaussian_process import GaussianProcessRegressor
from sklearn.gaussian_process.kernels import RBF, ConstantKernel, Matern, WhiteKernel

import pyzuvex

SANITIZED = bool(os.environ.get("ZUVEX_SANITIZED"))
SIGNAL, LENGTH, NOISE = 1.3, 0.8, 0.2
LOWER, UPPER = (0.05, 0.05, 0.01), (20.0, 20.0, 2.0)

# (id, smoothness or None for the squared exponential, scikit-learn's correlation kernel)
KERNELS = [
    ("matern05", pyzuvex.NU_0_5, lambda l, b: Matern(l, b, nu=0.5)),
    ("matern15", pyzuvex.NU_1_5, lambda l, b: Matern(l, b, nu=1.5)),
    ("matern25", pyzuvex.NU_2_5, lambda l, b: Matern(l, b, nu=2.5)),
    ("squared_exponential", None, lambda l, b: RBF(l, b)),
]
KERNEL_IDS = [k[0] for k in KERNELS]


def bounded_kernel(nu, observed, start, lower, upper, cls=None):
    """A squared-exponential kernel (nu None) or a Matern one, from the start and its bounds."""
    if nu is None:
        records = [pyzuvex.SEHyperparams(*v) for v in (start, lower, upper)]
        return (cls or pyzuvex.SquaredExponential)(*records, observed)
    records = [pyzuvex.MaternHyperparams(*v, nu) for v in (start, lower, upper)]
    return (cls or pyzuvex.Matern)(*records, observed)


def make_kernel(nu, observed, s=SIGNAL, l=LENGTH, n=NOISE, cls=None):
    return bounded_kernel(nu, observed, (s, l, n), LOWER, UPPER, cls)


def sk_kernel(correlation, s=SIGNAL, l=LENGTH, n=NOISE, noise=True):
    """The same covariance in scikit-learn, with the same bounds (on the squared values)."""
    k = ConstantKernel(s**2, (LOWER[0] ** 2, UPPER[0] ** 2)) * correlation(l, (LOWER[1], UPPER[1]))
    return k + WhiteKernel(n**2, (LOWER[2] ** 2, UPPER[2] ** 2)) if noise else k


@pytest.fixture(scope="module")
def data():
    """60 inputs on [0, 6], 48 of them observed in shuffled order, from a smooth signal plus
    noise of 0.3: dense and noisy enough that every kernel's optimum lies inside the bounds."""
    rng = np.random.default_rng(20240611)
    x = np.sort(rng.uniform(0.0, 6.0, 60))
    observed = rng.permutation(60)[:48].astype(np.int32)
    y = np.sin(1.4 * x[observed]) + 0.5 * np.cos(0.5 * x[observed]) + 0.3 * rng.standard_normal(48)
    unobserved = np.setdiff1d(np.arange(60), observed)
    return x, y, observed, unobserved


def make_model(data, nu, **kw):
    x, y, observed, _ = data
    kernel = make_kernel(nu, observed, **kw)
    return pyzuvex.GaussianProcess(x, y, observed, kernel), kernel


# -- the likelihood, the posterior and the optimum beside scikit-learn -----------------------------


@pytest.mark.parametrize("name,nu,correlation", KERNELS, ids=KERNEL_IDS)
def test_log_marginal_likelihood_equals_sklearn(data, name, nu, correlation):
    x, y, observed, _ = data
    gp, _ = make_model(data, nu)
    sk = GaussianProcessRegressor(
        sk_kernel(correlation), alpha=0.0, optimizer=None, normalize_y=False
    )
    sk.fit(x[observed, None], y)
    expected = sk.log_marginal_likelihood(sk.kernel_.theta)
    # Both factorise the same well-conditioned 48 x 48 matrix; rounding stays near 1e-13.
    assert gp.log_marginal_likelihood() == pytest.approx(expected, rel=1e-9)


@pytest.mark.parametrize("name,nu,correlation", KERNELS, ids=KERNEL_IDS)
def test_posterior_equals_sklearn_predict(data, name, nu, correlation):
    x, y, observed, unobserved = data
    gp, _ = make_model(data, nu)
    # Noise as alpha: a WhiteKernel would add it at the unobserved inputs too.
    sk = GaussianProcessRegressor(
        sk_kernel(correlation, noise=False), alpha=NOISE**2, optimizer=None
    )
    sk.fit(x[observed, None], y)
    mean, std = sk.predict(x[unobserved, None], return_std=True)
    means, sds = gp.get_posterior()
    # Different but stable algorithms (QR solves of the Cholesky factor here, cho_solve there);
    # absolute 1e-8 leaves room for the cancellation in K_rr - K_rc K_cc⁻¹ K_cr.
    np.testing.assert_allclose(means, mean, rtol=0, atol=1e-8)
    np.testing.assert_allclose(sds, std, rtol=0, atol=1e-8)


@pytest.mark.parametrize("name,nu,correlation", KERNELS, ids=KERNEL_IDS)
def test_optimum_reaches_sklearn_optimum(data, name, nu, correlation):
    x, y, observed, _ = data
    gp, kernel = make_model(data, nu, s=1.0, l=1.0, n=0.3)
    gp.optimize(progress_output=False)
    sk = GaussianProcessRegressor(
        sk_kernel(correlation, s=1.0, l=1.0, n=0.3), alpha=0.0, n_restarts_optimizer=0
    )
    sk.fit(x[observed, None], y)
    best = sk.log_marginal_likelihood_value_
    fitted = kernel.get_hyperparameters()
    # The optimum lies inside the bounds for this data.
    for lo, v, hi in zip(
        LOWER, (fitted.signal_stdv, fitted.lengthscale, fitted.noise_stdv), UPPER, strict=True
    ):
        assert lo * 1.01 < v < hi / 1.01
    # NLopt stops at a relative change of 1e-6 of the objective.
    assert gp.log_marginal_likelihood() >= best - 1e-5 * abs(best)


# -- fits of data without noise --------------------------------------------------------------------

# Smooth functions sampled without noise at sorted uniform inputs on [0, 5]: (points, seed, f).
# Near the optimum the covariance is badly conditioned (about 1e12), and the fit is hard.
NOISE_FREE = {
    "sin-50": (50, 1, np.sin),
    "sin-30": (30, 0, np.sin),
    "xcos-20": (20, 0, lambda x: x * np.cos(x)),
    "damped-30": (30, 2, lambda x: np.exp(-0.3 * x) * np.sin(3.0 * x)),
    "cubic-20": (20, 0, lambda x: 0.1 * x**3 - x),
}
NOISE_FREE_KERNELS = [k for k in KERNELS if k[0] != "matern05"]
NOISE_FREE_KERNEL_IDS = [k[0] for k in NOISE_FREE_KERNELS]
FREE_START, FREE_UPPER = (1.0, 0.5, 0.1), (100.0, 100.0, 10.0)


def noise_free_problem(data_id):
    n, seed, f = NOISE_FREE[data_id]
    x = np.sort(np.random.default_rng(seed).uniform(0.0, 5.0, n))
    return x, f(x), np.arange(n, dtype=np.int32)


def noise_free_model(nu, data_id, noise_lower):
    x, y, observed = noise_free_problem(data_id)
    kernel = bounded_kernel(nu, observed, FREE_START, (0.01, 0.01, noise_lower), FREE_UPPER)
    return pyzuvex.GaussianProcess(x, y, observed, kernel), kernel


def sklearn_fit(correlation, x, y, start, lower, upper, alpha):
    """scikit-learn's optimum from the same start with the same bounds (on the squared values),
    and where it lies."""
    (s, l, n), lo, hi = start, lower, upper
    kernel = ConstantKernel(s**2, (lo[0] ** 2, hi[0] ** 2)) * correlation(l, (lo[1], hi[1]))
    kernel += WhiteKernel(n**2, (lo[2] ** 2, hi[2] ** 2))
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # its line search ends abnormally here too
        sk = GaussianProcessRegressor(kernel, alpha=alpha).fit(x[:, None], y)
    p = sk.kernel_.get_params()
    found = (
        math.sqrt(p["k1__k1__constant_value"]),
        p["k1__k2__length_scale"],
        math.sqrt(p["k2__noise_level"]),
    )
    # Its exponentials can round a bound's logarithm back just outside the bound.
    found = tuple(min(max(v, a), b) for v, a, b in zip(found, lo, hi, strict=True))
    return sk.log_marginal_likelihood_value_, found


def sklearn_noise_free_optimum(correlation, data_id, noise_lower):
    """scikit-learn's optimum with alpha 1e-10 (a bound of 0 as one of 1e-150, which its log
    scale can hold)."""
    x, y, _ = noise_free_problem(data_id)
    lower = (0.01, 0.01, max(noise_lower, 1e-150))
    return sklearn_fit(correlation, x, y, FREE_START, lower, FREE_UPPER, 1e-10)[0]


def fitted(kernel):
    h = kernel.get_hyperparameters()
    return h.signal_stdv, h.lengthscale, h.noise_stdv


# Non-regression test: NLopt ended these fits with "nlopt failure" after they had converged
# (its line search cannot climb through the rounding of the likelihood there), and the result
# was lost; others stopped short on a small change of the value.
@pytest.mark.parametrize("data_id", NOISE_FREE)
@pytest.mark.parametrize("name,nu,correlation", NOISE_FREE_KERNELS, ids=NOISE_FREE_KERNEL_IDS)
def test_noise_free_fit_with_a_small_noise_bound_reaches_the_optimum(
    name, nu, correlation, data_id
):
    gp, kernel = noise_free_model(nu, data_id, 1e-5)
    gp.optimize(progress_output=False)
    best = sklearn_noise_free_optimum(correlation, data_id, 1e-5)
    assert gp.log_marginal_likelihood() >= best - 1e-3 * abs(best)
    assert fitted(kernel) != FREE_START


def rises_along_a_free_parameter(nu, x, y, params, lower, upper, step=1e-3):
    """The largest relative gain of the likelihood from a step of `step` in the logarithm of one
    parameter that is not 0, in either direction its bounds allow."""

    def lml(p):
        observed = np.arange(len(x), dtype=np.int32)
        kernel = bounded_kernel(nu, observed, p, (0.0,) * 3, (math.inf,) * 3)
        return pyzuvex.GaussianProcess(x, y, observed, kernel).log_marginal_likelihood()

    base = lml(params)
    gains = [0.0]
    for i, factor in itertools.product(range(3), (math.exp(-step), math.exp(step))):
        moved = list(params)
        moved[i] *= factor
        if params[i] != 0.0 and lower[i] <= moved[i] <= upper[i]:
            gains.append((lml(tuple(moved)) - base) / abs(base))
    return max(gains)


def assert_ends_at_a_maximum(nu, correlation, x, y, start, lower, upper, gp, kernel):
    """A fit ends at a local maximum (no step of 1e-3 in one parameter's logarithm gains more than
    1e-5 of the value) or at or above this library's likelihood at scikit-learn's optimum from
    the same start. Near a singular covariance the two programs' likelihoods differ by rounding,
    so each fit is judged by this library's own."""
    params = fitted(kernel)
    assert all(a <= v <= b for a, v, b in zip(lower, params, upper, strict=True))
    value = gp.log_marginal_likelihood()
    sk_lower = tuple(max(v, 1e-150) for v in lower)  # scikit-learn searches log noise too
    try:
        _, sk_params = sklearn_fit(correlation, x, y, start, sk_lower, upper, 0.0)
    except np.linalg.LinAlgError:  # its last factorisation fails without alpha
        _, sk_params = sklearn_fit(correlation, x, y, start, sk_lower, upper, 1e-10)
    observed = np.arange(len(x), dtype=np.int32)
    sk_kernel = bounded_kernel(nu, observed, sk_params, (0.0,) * 3, (math.inf,) * 3)
    reference = pyzuvex.GaussianProcess(x, y, observed, sk_kernel).log_marginal_likelihood()
    assert (
        value >= reference - 1e-3 * abs(reference)
        or rises_along_a_free_parameter(nu, x, y, params, lower, upper) <= 1e-5
    ), (value, reference, params, sk_params)


# Noise bounds of 0 and 1e-8. The noise enters the covariance as its square, and the likelihood
# of data without noise rises as it falls, into covariances so badly conditioned that rounding
# swamps the likelihood. Searched as it is, a noise bounded by 0 crept towards 0 in steps whose
# gains fell below the tolerance, and the fit returned short of the optimum; the squared
# exponential's fits raised "the fit could not climb" after climbing far. Every fit ends at a
# maximum, where the likelihood is still meaningful, and none raises.
@pytest.mark.parametrize("noise_lower", [0.0, 1e-8], ids=["zero", "tiny"])
@pytest.mark.parametrize("data_id", NOISE_FREE)
@pytest.mark.parametrize("name,nu,correlation", NOISE_FREE_KERNELS, ids=NOISE_FREE_KERNEL_IDS)
def test_noise_free_fit_with_a_noise_bound_below_its_resolution_ends_at_a_maximum(
    name, nu, correlation, data_id, noise_lower
):
    gp, kernel = noise_free_model(nu, data_id, noise_lower)
    gp.optimize(progress_output=False)
    x, y, _ = noise_free_problem(data_id)
    lower = (0.01, 0.01, noise_lower)
    assert_ends_at_a_maximum(nu, correlation, x, y, FREE_START, lower, FREE_UPPER, gp, kernel)


# Non-regression test, the fits that stopped short or raised, from scikit-learn's start with its
# upper bounds: (id, points, function, kernel, noise bound, value it must reach).
# - 20 inputs of 5 Beta(0.6, 1.4), |x - 2| - 1, squared exponential, bound 0: returned at 76.95
#   as a success (104.03 with a bound of 1e-5);
# - 500 uniform inputs, the same function, Matern 5/2, bound 0: returned at 2636.32, where
#   scikit-learn's optimum has 3360.40;
# - 120 uniform inputs, sin 1.3x + 0.3x, Matern 5/2, bound 1e-8: raised after reaching 1059.15,
#   keeping 129.68; scikit-learn ends at 1035.11;
# - 120 uniform inputs, sin 6x, squared exponential, bound 1e-8: raised where scikit-learn
#   reaches 375.31 at a noise of 6.3e-4.
def bunched(n):
    return 5.0 * np.random.default_rng(n).beta(0.6, 1.4, n)


def uniform(n):
    return np.random.default_rng(n).uniform(0.0, 5.0, n)


def kink(x):
    return np.abs(x - 2.0) - 1.0


FITS_THAT_STOPPED_SHORT = [
    ("kink-beta-20", bunched, 20, kink, None, 0.0, 104.03),
    ("kink-uniform-500", uniform, 500, kink, pyzuvex.NU_2_5, 0.0, 3360.40),
    (
        "sinlin-uniform-120",
        uniform,
        120,
        lambda x: np.sin(1.3 * x) + 0.3 * x,
        pyzuvex.NU_2_5,
        1e-8,
        1035.11,
    ),
    ("sin6-uniform-120", uniform, 120, lambda x: np.sin(6.0 * x), None, 1e-8, 375.31),
]


@pytest.mark.parametrize(
    "layout,n,function,nu,noise_lower,reached",
    [case[1:] for case in FITS_THAT_STOPPED_SHORT],
    ids=[case[0] for case in FITS_THAT_STOPPED_SHORT],
)
def test_noise_free_fit_below_the_resolution_reaches_what_it_missed(
    layout, n, function, nu, noise_lower, reached
):
    if SANITIZED and n > 200:
        pytest.skip("slow unoptimised")
    x = np.sort(layout(n))
    observed = np.arange(n, dtype=np.int32)
    kernel = bounded_kernel(nu, observed, SKLEARN_START, (0.01, 0.01, noise_lower), SKLEARN_UPPER)
    gp = pyzuvex.GaussianProcess(x, function(x), observed, kernel)
    gp.optimize(progress_output=False)
    assert gp.log_marginal_likelihood() >= reached * (1.0 - 1e-3)


# Two observations at one input without noise of their own: the likelihood rises without bound
# as their override noise falls, until rounding swamps it. The fit raised "the fit could not
# climb"; it ends at that edge, far below a bound of 1e-5 and above that fit's likelihood.
def test_fit_through_override_noise_ends_at_the_edge_of_a_singular_covariance():
    def fit(override_lower):
        x = np.array([0.0, 0.0, 1.0, 2.0, 3.0, 4.0])
        observed = np.arange(6, dtype=np.int32)
        records = [
            pyzuvex.MaternExtendedHyperparams(s, l, n, pyzuvex.NU_2_5, o)
            for s, l, n, o in [
                (1.0, 1.0, 0.3, [0.1, 0.1]),
                (0.01, 0.01, 0.1, [override_lower] * 2),
                (100.0, 100.0, 10.0, [1.0, 1.0]),
            ]
        ]
        kernel = pyzuvex.MaternExtended(*records, observed, np.array([0, 1], dtype=np.int32))
        gp = pyzuvex.GaussianProcess(
            x, np.array([0.5, 0.5, 0.8, -0.2, -0.9, 0.1]), observed, kernel
        )
        gp.optimize(progress_output=False)
        return gp.log_marginal_likelihood(), kernel.get_hyperparameters().override_noise_stdv

    bounded, noise = fit(1e-5)
    assert noise == [1e-5, 1e-5]
    for override_lower in (0.0, 1e-9):
        value, noise = fit(override_lower)
        assert all(override_lower <= v < 1e-6 for v in noise)
        assert value > bounded


# A noise bounded below by a negative value is searched as it is, and L-BFGS stalls on it: the
# fit returned short of the maximum as a success. It raises, keeps the start, and says what to
# change.
def test_fit_that_stalls_on_a_parameter_without_a_logarithm_says_so(capfd):
    x = np.sort(5.0 * np.random.default_rng(0).beta(0.6, 1.4, 20))
    observed = np.arange(20, dtype=np.int32)
    start = (1.0, 1.0, 0.1)
    kernel = bounded_kernel(None, observed, start, (0.01, 0.01, -1.0), (100.0, 100.0, 10.0))
    gp = pyzuvex.GaussianProcess(x, np.sin(x), observed, kernel)
    with pytest.raises(RuntimeError) as info:
        gp.optimize(progress_output=True)
    match = re.fullmatch(
        r"GaussianProcess::OptimizeHyperparameters\(\): nlopt failure: the fit could not climb "
        r"from a log marginal likelihood of (\S+) at \(([^)]*)\) after (\d+) evaluations, so the "
        r"kernel keeps its start values; L-BFGS stalls on a parameter it cannot search by its "
        r"logarithm: bound noise_stdv below by 0 or more, and above by a finite value",
        str(info.value),
    )
    assert match, str(info.value)
    value, where, evaluations = match.groups()
    assert float(value) <= float(g(gp.hp_opt_meta.running_max))
    assert int(evaluations) == gp.hp_opt_meta.iter
    assert fitted(kernel) == start
    assert "Optimization terminated" not in capfd.readouterr().out


# Fits of data without noise at more points, from scikit-learn's default start, with its
# bounds: smooth and kinked functions, inputs even and bunched towards one end. L-BFGS over the
# parameters themselves stopped short of the optimum here or raised "nlopt failure" (a noise of
# 1e-4 beside a signal of 1: its first step and its model of the curvature fit neither). At 400
# points the Matern 5/2 fit of sin climbs until its covariance is singular, and ends there.
# Near a condition number of 1e16 the two programs' likelihoods differ by rounding, so each fit
# is judged by this library's own likelihood: at a local maximum, or at or above the value at
# scikit-learn's optimum.
LARGE_NOISE_FREE_FUNCTIONS = {
    "sin": np.sin,
    "kink": lambda x: np.abs(x - 2.0) - 1.0,
    "xcos": lambda x: x * np.cos(x),
}
LARGE_NOISE_FREE_LAYOUTS = {
    "even-150": lambda: np.sort(np.random.default_rng(5).uniform(0.0, 5.0, 150)),
    "bunched-250": lambda: np.sort(5.0 * np.random.default_rng(7).beta(0.6, 1.4, 250)),
    "even-400": lambda: np.sort(np.random.default_rng(0).uniform(0.0, 5.0, 400)),
}
SKLEARN_START = (1.0, 1.0, 0.1)
SKLEARN_LOWER, SKLEARN_UPPER = (0.01, 0.01, 1e-5), (100.0, 100.0, 10.0)


def sklearn_start_model(nu, x, y, params=SKLEARN_START):
    observed = np.arange(len(x), dtype=np.int32)
    kernel = bounded_kernel(nu, observed, params, SKLEARN_LOWER, SKLEARN_UPPER)
    return pyzuvex.GaussianProcess(x, y, observed, kernel), kernel


def sklearn_same_start_fit(correlation, x, y):
    return sklearn_fit(correlation, x, y, SKLEARN_START, SKLEARN_LOWER, SKLEARN_UPPER, 0.0)


@pytest.mark.skipif(SANITIZED, reason="slow unoptimised")
@pytest.mark.parametrize("layout", LARGE_NOISE_FREE_LAYOUTS)
@pytest.mark.parametrize("function", LARGE_NOISE_FREE_FUNCTIONS)
@pytest.mark.parametrize("name,nu,correlation", NOISE_FREE_KERNELS, ids=NOISE_FREE_KERNEL_IDS)
def test_noise_free_fit_at_many_points_ends_at_a_maximum(name, nu, correlation, function, layout):
    x = LARGE_NOISE_FREE_LAYOUTS[layout]()
    y = LARGE_NOISE_FREE_FUNCTIONS[function](x)
    gp, kernel = sklearn_start_model(nu, x, y)
    gp.optimize(progress_output=False)
    params = fitted(kernel)
    assert all(a <= v <= b for a, v, b in zip(SKLEARN_LOWER, params, SKLEARN_UPPER, strict=True))
    _, sklearn_params = sklearn_same_start_fit(correlation, x, y)
    reference = sklearn_start_model(nu, x, y, sklearn_params)[0].log_marginal_likelihood()
    value = gp.log_marginal_likelihood()
    # NLopt ends at a relative change of 1e-6: a step of 1e-3 then gains no more than that.
    assert (
        value >= reference - 1e-3 * abs(reference)
        or rises_along_a_free_parameter(nu, x, y, params, SKLEARN_LOWER, SKLEARN_UPPER) <= 1e-6
    )


# Non-regression test: at 200 points bunched towards 0, from scikit-learn's start, the fit of the
# first returned at 833.24 with the signal's slope still -24, and the second raised "nlopt
# failure" with advice to raise the noise's lower bound to 1e-5 of the signal, where it was.
@pytest.mark.parametrize("seed,sklearn_optimum", [(152, 844.115), (151, 989.672)])
def test_noise_free_fit_of_a_kink_reaches_sklearn_optimum(seed, sklearn_optimum):
    rng = np.random.default_rng(seed)
    x = np.sort(5.0 * rng.beta(0.6, 1.4, 200))
    y = np.abs(x - 2.0) - 1.0
    gp, _ = sklearn_start_model(None, x, y)
    gp.optimize(progress_output=False)
    best, _ = sklearn_same_start_fit(lambda l, b: RBF(l, b), x, y)
    assert best == pytest.approx(sklearn_optimum, abs=1e-3)
    assert gp.log_marginal_likelihood() >= best - 1e-3 * abs(best)


def test_fit_that_nlopt_ends_as_failed_after_converging_applies_its_best_and_reports(capfd):
    gp, kernel = noise_free_model(pyzuvex.NU_2_5, "sin-50", 1e-5)
    gp.optimize(progress_output=True)
    params = fitted(kernel)
    assert params != FREE_START
    lines = capfd.readouterr().out.split("\n")
    assert lines[-4:] == [
        f"Optimization terminated @ iteration {gp.hp_opt_meta.iter}",
        "Optimized Hyperparameters: " + "".join(g(v) + " " for v in params),
        f"Optimized log maginal likelihood: {g(gp.log_marginal_likelihood())}",
        "",
    ]
    # The vector applied is the best evaluated: its likelihood is the running maximum, up to the
    # rounding between the two forms of the likelihood at this conditioning.
    assert gp.log_marginal_likelihood() == pytest.approx(gp.hp_opt_meta.running_max, rel=1e-5)


@pytest.mark.parametrize("value", [math.nan, math.inf, -math.inf], ids=["nan", "inf", "-inf"])
@pytest.mark.parametrize(
    "operation,field,only_the_model",
    [
        ("optimize", "hp_opt_meta.y_", False),
        ("get_posterior", "y", False),
        ("log_marginal_likelihood", "y", False),
        ("optimize", "y", True),
    ],
    ids=["optimize", "posterior", "likelihood", "report"],
)
def test_outputs_that_are_not_finite_are_refused(operation, field, only_the_model, value, capfd):
    """optimize raised "nlopt failure" after one evaluation, get_posterior gave NaN means and
    log_marginal_likelihood NaN. The report of a fit reads the model's outputs, which it refuses
    before fitting on the record's."""
    observed = np.arange(6, dtype=np.int32)
    y = np.sin(np.arange(6.0))
    kernel = make_kernel(pyzuvex.NU_2_5, observed)
    gp = pyzuvex.GaussianProcess(
        np.linspace(0.0, 3.0, 8), y if only_the_model else y.copy(), observed, kernel
    )
    y[4] = value
    gp.y = y
    if not only_the_model:
        gp.hp_opt_meta.y_ = y
    gp.hp_opt_meta.optim_progress_intervall = 1
    before = fitted(kernel)
    with pytest.raises(ValueError) as info:
        getattr(gp, operation)()
    assert str(info.value).endswith(
        f": the outputs {field} must be finite, but entry 4 is {g(value)}"
    )
    assert fitted(kernel) == before
    assert (gp.hp_opt_meta.iter, capfd.readouterr().out) == (0, "")


# A bound or start that is not a number: NLopt's check of the start passes it (every comparison
# with NaN is false), and the fit ran on it, or raised "no evaluation gave a finite log
# marginal likelihood" after evaluating.
@pytest.mark.parametrize("which", ["start value", "lower bound", "upper bound"])
@pytest.mark.parametrize("index,name", [(0, "signal_stdv"), (1, "lengthscale"), (2, "noise_stdv")])
def test_bound_or_start_that_is_not_a_number_is_refused_before_the_fit(which, index, name, capfd):
    records = [list(v) for v in ((1.0, 1.0, 0.1), LOWER, UPPER)]
    records[["start value", "lower bound", "upper bound"].index(which)][index] = math.nan
    observed = np.arange(6, dtype=np.int32)
    kernel = bounded_kernel(pyzuvex.NU_2_5, observed, *records)
    gp = pyzuvex.GaussianProcess(np.linspace(0.0, 3.0, 6), np.sin(np.arange(6.0)), observed, kernel)
    before = fitted(kernel)
    with pytest.raises(ValueError) as info:
        gp.optimize(progress_output=True)
    assert str(info.value) == (
        f"GaussianProcess::OptimizeHyperparameters(): the {which} of {name} is nan"
    )
    np.testing.assert_array_equal(fitted(kernel), before)  # NaN where it was
    assert (gp.hp_opt_meta.iter, capfd.readouterr().out) == (0, "")


# -- progress text ---------------------------------------------------------------------------------


def g(v):
    """The stream's default format: printf's %g."""
    return "%g" % v


def test_progress_lines_at_every_evaluation_and_final_report(data, capfd):
    gp, kernel = make_model(data, pyzuvex.NU_2_5, s=1.0, l=1.0, n=0.3)
    start = gp.log_marginal_likelihood()
    gp.hp_opt_meta.optim_progress_intervall = 1
    gp.optimize()
    lines = capfd.readouterr().out.split("\n")
    evaluations = gp.hp_opt_meta.iter
    assert lines[0] == f"Iteration 0: {g(start)}"
    assert lines[1] == "\tx: 1 1 0.3 "
    maxima = []
    for i in range(evaluations):
        head, value = lines[2 * i].split(": ")
        assert head == f"Iteration {i}"
        assert lines[2 * i + 1].startswith("\tx: ") and lines[2 * i + 1].endswith(" ")
        maxima.append(float(value))
    assert maxima == sorted(maxima)  # the running maximum never falls
    params = kernel.get_hyperparameters()
    assert lines[2 * evaluations :] == [
        f"Optimization terminated @ iteration {evaluations}",
        "Optimized Hyperparameters: "
        + "".join(g(v) + " " for v in (params.signal_stdv, params.lengthscale, params.noise_stdv)),
        f"Optimized log maginal likelihood: {g(gp.log_marginal_likelihood())}",
        "",
    ]


def test_progress_at_default_interval_and_cumulative_count(data, capfd):
    gp, _ = make_model(data, pyzuvex.NU_1_5, s=1.0, l=1.0, n=0.3)
    gp.optimize(False)
    first_max = gp.hp_opt_meta.running_max
    gp.hp_opt_meta.iter = (
        99  # the next run counts on from here: its second evaluation is number 100
    )
    gp.optimize(True)
    out = capfd.readouterr().out.split("\n")
    assert out[0].startswith("Iteration 100: ") and out[1].startswith("\tx: ")
    assert float(out[0].split(": ")[1]) >= float(g(first_max))  # the maximum of both runs
    counters = [int(line.split(":")[0].split()[1]) for line in out if line.startswith("Iteration ")]
    assert all(c % 100 == 0 for c in counters)
    assert out[-4] == f"Optimization terminated @ iteration {gp.hp_opt_meta.iter}"


@pytest.mark.parametrize(
    "call",
    [
        lambda gp: gp.optimize(False),
        lambda gp: gp.optimize(progress_output=None),
        lambda gp: gp.optimize(0),
    ],
    ids=["false", "none", "zero"],
)
def test_no_text_at_all_without_progress_output(data, capfd, call):
    gp, _ = make_model(data, pyzuvex.NU_1_5)
    gp.hp_opt_meta.optim_progress_intervall = 1
    call(gp)
    assert capfd.readouterr().out == ""
    assert gp.hp_opt_meta.progress_output is False


def test_start_outside_bounds_raises_and_leaves_kernel(data, capfd):
    gp, kernel = make_model(data, pyzuvex.NU_1_5, s=50.0)
    with pytest.raises(ValueError, match=r"^bounds "):
        gp.optimize()
    assert kernel.get_hyperparameters().signal_stdv == 50.0
    assert capfd.readouterr().out == ""


def test_optimize_uses_record_data_and_report_uses_model_data(data, capfd):
    x, y, observed, _ = data
    a, ka = make_model(data, pyzuvex.NU_2_5)
    b, kb = make_model(data, pyzuvex.NU_2_5)
    b.x = 2.0 * x  # changes only the model's copy, and the distances with it
    a.optimize(False)
    b.optimize(True)
    assert ka.get_hyperparameters().lengthscale == kb.get_hyperparameters().lengthscale
    # The same kernel on the record's data is a's likelihood: far from b's own.
    on_record = a.log_marginal_likelihood()
    own = b.log_marginal_likelihood()
    assert g(own) != g(on_record)
    report = capfd.readouterr().out.split("\n")
    assert report[-2] == f"Optimized log maginal likelihood: {g(own)}"


# -- the record, the properties and their conversions ----------------------------------------------


def test_new_record_defaults():
    meta = pyzuvex.HpOptimizationMeta()
    assert (meta.iter, meta.running_max, meta.optim_progress_intervall, meta.progress_output) == (
        0,
        -math.inf,
        100,
        True,
    )
    for v in (meta.x_, meta.y_):
        assert v.dtype == np.float64 and v.shape == (0,)
    assert meta.kernel_ is None


def test_constructor_fills_both_copies():
    x, y = np.array([1.0, 2.0, 3.0]), np.array([0.5, -0.5])
    k = make_kernel(pyzuvex.NU_1_5, [2, 0])
    gp = pyzuvex.GaussianProcess(kernel=k, conditional_indices=[2, 0], y=list(y), x=list(x))
    assert gp.kernel is k and gp.hp_opt_meta.kernel_ is k
    np.testing.assert_array_equal(gp.hp_opt_meta.x_, [3.0, 1.0])
    np.testing.assert_array_equal(gp.hp_opt_meta.y_, y)
    assert gp.conditional_indices.dtype == np.int32
    assert (gp.hp_opt_meta.iter, gp.hp_opt_meta.optim_progress_intervall) == (0, 100)
    gp.x = [7.0, 8.0, 9.0]
    k2 = make_kernel(pyzuvex.NU_0_5, [2, 0])
    gp.kernel = k2
    np.testing.assert_array_equal(gp.hp_opt_meta.x_, [3.0, 1.0])
    assert gp.kernel is k2 and gp.hp_opt_meta.kernel_ is k


@pytest.mark.parametrize(
    "value,stored", [(2147483647, 2147483647), (-2147483648, -2147483648), (True, 1)]
)
def test_integer_fields_store_32_bit_values(value, stored):
    meta = pyzuvex.HpOptimizationMeta()
    meta.iter = value
    meta.optim_progress_intervall = value
    assert meta.iter == stored and meta.optim_progress_intervall == stored


@pytest.mark.parametrize(
    "field,value",
    [
        ("iter", 2147483648),
        ("iter", 1.0),
        ("optim_progress_intervall", -(2**31) - 1),
        ("progress_output", "yes"),
        ("progress_output", [1]),
        ("running_max", "1"),
        ("x_", "abc"),
    ],
)
def test_values_that_do_not_convert_raise_type_error(field, value):
    meta = pyzuvex.HpOptimizationMeta()
    with pytest.raises(TypeError):
        setattr(meta, field, value)
    assert meta.iter == 0 and meta.progress_output is True


def test_truth_values_and_floats():
    meta = pyzuvex.HpOptimizationMeta()
    meta.running_max = 3
    assert type(meta.running_max) is float and meta.running_max == 3.0
    for value, stored in ((None, False), (2.5, True), (0, False), (np.bool_(True), True)):
        meta.progress_output = value
        assert meta.progress_output is stored


def test_algo_has_no_python_type(data):
    meta = pyzuvex.HpOptimizationMeta()
    with pytest.raises(
        TypeError, match=r"^Unable to convert function return value to a Python type!"
    ):
        meta.algo  # noqa: B018 (reading it is what raises)
    for value in (11, None, "LD_LBFGS"):
        with pytest.raises(TypeError):
            meta.algo = value


def test_vector_views_are_read_only_and_follow_same_length_assignments(data):
    gp, _ = make_model(data, pyzuvex.NU_1_5)
    y = gp.y
    original = y.copy()
    gp.y = 2 * original
    np.testing.assert_array_equal(y, 2 * original)
    with pytest.raises(ValueError):
        gp.x[0] = 1.0
    with pytest.raises(ValueError):
        gp.hp_opt_meta.x_[0] = 1.0


def test_none_kernel_and_none_record(data):
    x, y, observed, _ = data
    with pytest.raises(TypeError):
        pyzuvex.GaussianProcess(x, y, observed, None)
    gp, _ = make_model(data, pyzuvex.NU_1_5)
    with pytest.raises(TypeError):
        gp.hp_opt_meta = None
    with pytest.raises(TypeError):
        gp.kernel = "kernel"
    gp.kernel = None
    assert gp.kernel is None


def test_optimize_argument_of_wrong_type(data):
    gp, _ = make_model(data, pyzuvex.NU_1_5)
    with pytest.raises(TypeError):
        gp.optimize("yes")


def test_get_posterior_returns_tuple_of_two_float_lists(data):
    gp, _ = make_model(data, pyzuvex.NU_1_5)
    result = gp.get_posterior()
    assert type(result) is tuple and len(result) == 2
    assert all(
        type(v) is list and len(v) == 12 and all(type(e) is float for e in v) for v in result
    )


# -- keep-alive ------------------------------------------------------------------------------------


class TaggedMatern(pyzuvex.Matern):
    """A Python subclass carries an attribute, so the very object can be recognised later."""


def tagged_kernel(tag):
    k = make_kernel(pyzuvex.NU_1_5, [0, 1], cls=TaggedMatern)
    k.tag = tag
    return k


def small_model(kernel=None):
    return pyzuvex.GaussianProcess(
        [0.0, 1.0, 2.0], [0.3, -0.2], [0, 1], kernel or tagged_kernel("ctor")
    )


def test_model_keeps_constructor_and_assigned_kernels():
    gp = small_model()
    gc.collect()
    assert gp.kernel.tag == "ctor" and gp.hp_opt_meta.kernel_.tag == "ctor"
    assert math.isfinite(gp.log_marginal_likelihood())
    gp.optimize(False)
    assert len(gp.get_posterior()[0]) == 1
    gp.kernel = tagged_kernel("assigned")
    gc.collect()
    assert gp.kernel.tag == "assigned" and gp.hp_opt_meta.kernel_.tag == "ctor"


def test_kernel_assigned_through_a_record_read_from_the_model_lives_with_the_model():
    gp = small_model()
    record = gp.hp_opt_meta
    record.kernel_ = tagged_kernel("through record")
    del record
    gc.collect()
    assert gp.hp_opt_meta.kernel_.tag == "through record"
    gp.optimize(False)


def test_record_read_from_model_refers_to_it_and_keeps_it_alive():
    gp = small_model()
    record = gp.hp_opt_meta
    record.iter = 5
    assert gp.hp_opt_meta.iter == 5
    del gp
    gc.collect()
    np.testing.assert_array_equal(record.x_, [0.0, 1.0])
    assert record.kernel_.tag == "ctor"


def test_assigned_record_is_copied_with_its_kernel():
    gp = small_model()
    fresh = pyzuvex.HpOptimizationMeta()
    gp.hp_opt_meta = fresh
    fresh.iter = 9
    assert gp.hp_opt_meta.iter == 0 and gp.hp_opt_meta.kernel_ is None

    standalone = pyzuvex.HpOptimizationMeta()
    standalone.kernel_ = tagged_kernel("standalone")
    gc.collect()
    assert standalone.kernel_.tag == "standalone"  # a record that owns its value keeps its kernel
    standalone.x_, standalone.y_ = [0.0, 1.0], [0.3, -0.2]
    gp.hp_opt_meta = standalone
    del standalone
    gc.collect()
    assert gp.hp_opt_meta.kernel_.tag == "standalone"
    gp.optimize(False)


def model_of(kernel):
    return small_model(kernel)


def record_with(kernel):
    record = pyzuvex.HpOptimizationMeta()
    record.kernel_ = kernel
    return record


def reassign(*steps):
    """Runs each step (owner, field, value) in order."""
    for owner, field, value in steps:
        setattr(owner, field, value)


# Assignments of kernel fields, given k(name), which makes a kernel known by that name; each
# returns the objects the test keeps, and the kernels they must hold afterwards, which are
# exactly those their fields refer to. Everything else has been dropped.
RELEASES = {
    "kernel replaced, record kernel_ replaced": lambda k: (
        gp := model_of(k("a")),
        reassign((gp, "kernel", k("b")), (gp.hp_opt_meta, "kernel_", k("c"))),
        {"b", "c"},
    ),
    "kernel replaced twice": lambda k: (
        gp := model_of(k("a")),
        reassign((gp, "kernel", k("b")), (gp, "kernel", k("c"))),
        {"a", "c"},  # a stays the record's kernel_
    ),
    "kernel and record kernel_ replaced by one kernel, then kernel again": lambda k: (
        gp := model_of(k("a")),
        b := k("b"),
        reassign((gp, "kernel", b), (gp.hp_opt_meta, "kernel_", b), (gp, "kernel", k("c"))),
        {"b", "c"},  # b stays the record's kernel_
    ),
    "both emptied": lambda k: (
        gp := model_of(k("a")),
        reassign((gp, "kernel", None), (gp.hp_opt_meta, "kernel_", None)),
        set(),
    ),
    "record without kernel assigned, kernel emptied": lambda k: (
        gp := model_of(k("a")),
        reassign((gp, "hp_opt_meta", pyzuvex.HpOptimizationMeta()), (gp, "kernel", None)),
        set(),
    ),
    "record with another kernel assigned, kernel replaced": lambda k: (
        gp := model_of(k("a")),
        reassign((gp, "hp_opt_meta", record_with(k("b"))), (gp, "kernel", k("c"))),
        {"b", "c"},
    ),
    "record kernel_ replaced through records read from the model": lambda k: (
        gp := model_of(k("a")),
        reassign((gp.hp_opt_meta, "kernel_", k("b")), (gp.hp_opt_meta, "kernel_", k("c"))),
        {"a", "c"},  # a stays the model's kernel
    ),
    "standalone record: kernel_ replaced": lambda k: (
        meta := record_with(k("a")),
        reassign((meta, "kernel_", k("b"))),
        {"b"},
    ),
    "standalone record: kernel_ emptied": lambda k: (
        meta := record_with(k("a")),
        reassign((meta, "kernel_", None)),
        set(),
    ),
}


@pytest.mark.parametrize("case", RELEASES)
def test_model_and_record_keep_alive_exactly_the_kernels_they_refer_to(case):
    """Non-regression: every assignment added a keep-alive reference that lived as long as the
    model or record, so a replaced or emptied kernel stayed alive until then."""
    refs = {}

    def k(name):
        kernel = tagged_kernel(name)
        refs[name] = weakref.ref(kernel)
        return kernel

    steps = RELEASES[case](k)
    keeper, held = steps[0], steps[-1]
    del steps
    gc.collect()
    assert {name for name, ref in refs.items() if ref() is not None} == held
    for name in held:  # each is still what its field reads
        assert refs[name]().tag == name
    del keeper
    gc.collect()
    assert all(ref() is None for ref in refs.values())


# -- safe where the model's invariants are broken --------------------------------------------------


@pytest.mark.parametrize(
    "breakage,operation,error",
    [
        (lambda gp: setattr(gp, "kernel", None), "log_marginal_likelihood", ValueError),
        (lambda gp: setattr(gp, "kernel", None), "get_posterior", ValueError),
        (lambda gp: setattr(gp, "kernel", None), "optimize", ValueError),
        (lambda gp: setattr(gp.hp_opt_meta, "kernel_", None), "optimize", ValueError),
        (
            lambda gp: setattr(gp, "hp_opt_meta", pyzuvex.HpOptimizationMeta()),
            "optimize",
            ValueError,
        ),
        (lambda gp: setattr(gp, "y", [1.0]), "log_marginal_likelihood", ValueError),
        (lambda gp: setattr(gp, "y", [1.0, 2.0, 3.0]), "get_posterior", ValueError),
        (
            lambda gp: setattr(gp, "conditional_indices", [0, 3]),
            "log_marginal_likelihood",
            IndexError,
        ),
        (lambda gp: setattr(gp, "conditional_indices", [0, 3]), "get_posterior", IndexError),
        (lambda gp: setattr(gp, "conditional_indices", [1, 1]), "get_posterior", ValueError),
        (lambda gp: setattr(gp.hp_opt_meta, "y_", [1.0]), "optimize", ValueError),
        (lambda gp: setattr(gp.hp_opt_meta, "optim_progress_intervall", 0), "optimize", ValueError),
        (
            lambda gp: setattr(gp.hp_opt_meta, "optim_progress_intervall", -5),
            "optimize",
            ValueError,
        ),
        # The model's own observations are checked before the fit, with or without the report.
        (lambda gp: setattr(gp, "conditional_indices", [0, 3]), "optimize", IndexError),
        (lambda gp: setattr(gp, "conditional_indices", [0, 3]), "optimize(False)", IndexError),
        (lambda gp: setattr(gp, "conditional_indices", [-1, 1]), "optimize(False)", IndexError),
        (lambda gp: setattr(gp, "y", [1.0]), "optimize", ValueError),
        (lambda gp: setattr(gp, "y", [1.0]), "optimize(False)", ValueError),
    ],
    ids=[
        "lml-no-kernel",
        "posterior-no-kernel",
        "optimize-no-kernel",
        "optimize-no-record-kernel",
        "optimize-fresh-record",
        "lml-short-y",
        "posterior-long-y",
        "lml-index-outside",
        "posterior-index-outside",
        "posterior-repeated-index",
        "optimize-record-lengths",
        "optimize-zero-interval",
        "optimize-negative-interval",
        "optimize-index-outside",
        "optimize-quiet-index-outside",
        "optimize-quiet-negative-index",
        "optimize-short-y",
        "optimize-quiet-short-y",
    ],
)
def test_broken_model_raises_before_anything_changes(breakage, operation, error, capfd):
    gp = small_model()
    breakage(gp)
    gp.hp_opt_meta.progress_output = False
    before = gp.kernel.get_hyperparameters().lengthscale if gp.kernel is not None else None
    with pytest.raises(error):
        if operation == "optimize(False)":
            gp.optimize(False)
        else:
            getattr(gp, operation)()
    assert gp.hp_opt_meta.iter == 0 and gp.hp_opt_meta.progress_output is False
    if gp.kernel is not None:
        assert gp.kernel.get_hyperparameters().lengthscale == before
    assert capfd.readouterr().out == ""


POSTERIOR_NOT_POSITIVE_DEFINITE = (
    "GaussianProcess::GetPosteriorGP(): the covariance of the observed points is not positive "
    "definite: without noise, inputs that repeat or lie close together for the length scale make "
    "it singular, and a length scale of 0 or an input that is not finite makes it NaN; noise on "
    "the observed points is the usual remedy"
)
NO_FINITE_LIKELIHOOD = (
    "GaussianProcess::OptimizeHyperparameters(): no evaluation gave a finite log marginal "
    "likelihood that rounding leaves meaningful, so the kernel keeps its start values; usually "
    "the covariance of the observed points is singular or nearly so there, from inputs that "
    "repeat or lie close together without noise, a length scale of 0 or an input that is not "
    "finite"
)

DENSE = np.linspace(0.0, 1.0, 51)
ALL_BUT_THE_MIDDLE = np.array([i for i in range(51) if i != 25], dtype=np.int32)

# (id, smoothness or None for the squared exponential, (signal, length scale, noise), inputs,
# observed): models whose observed points have a covariance that is not positive definite.
NOT_POSITIVE_DEFINITE = [
    ("squared-exponential-no-noise", None, (1.0, 0.3, 0.0), DENSE, ALL_BUT_THE_MIDDLE),
    ("squared-exponential-noise-1e-8", None, (1.0, 0.3, 1e-8), DENSE, ALL_BUT_THE_MIDDLE),
    ("repeated-input-no-noise", pyzuvex.NU_1_5, (1.0, 1.0, 0.0), [0.5, 0.5, 2.0], [0, 1]),
    ("zero-length-scale", pyzuvex.NU_1_5, (1.0, 0.0, 0.1), [0.0, 1.0, 2.0], [0, 1]),
    ("nan-input", pyzuvex.NU_2_5, (1.0, 1.0, 0.1), [0.0, math.nan, 2.0], [0, 1]),
    ("infinite-input", pyzuvex.NU_0_5, (1.0, 1.0, 0.1), [0.0, math.inf, 2.0], [0, 1]),
]


def not_positive_definite_model(nu, values, inputs, observed):
    """The model with lower bounds of 0, so that its start vector lies within the bounds, and
    outputs sin(3x), 0 where x is not finite."""
    if nu is None:
        records = [pyzuvex.SEHyperparams(*v) for v in (values, (0.0, 0.0, 0.0), UPPER)]
        kernel = pyzuvex.SquaredExponential(*records, observed)
    else:
        records = [pyzuvex.MaternHyperparams(*v, nu) for v in (values, (0.0, 0.0, 0.0), UPPER)]
        kernel = pyzuvex.Matern(*records, observed)
    x = np.asarray(inputs, dtype=float)
    y = np.sin(3 * np.nan_to_num(x[observed], posinf=0.0))
    return pyzuvex.GaussianProcess(x, y, observed, kernel), kernel


def correlation_of(nu):
    return dict((k[1], k[2]) for k in KERNELS)[nu]


def sklearn_cannot_condition(nu, values, x_observed, y):
    """scikit-learn on the same observed points: its fit refuses them (and names the noise, its
    alpha, as the remedy), or its posterior mean is not finite."""
    s, l, n = values
    sk = GaussianProcessRegressor(
        sk_kernel(correlation_of(nu), s=s, l=l, noise=False), alpha=n**2, optimizer=None
    )
    with np.errstate(all="ignore"):  # a length scale of 0 divides by it
        try:
            sk.fit(x_observed[:, None], y)
        except ValueError:
            return True
        return not np.isfinite(sk.predict(x_observed[:1, None])).all()


# Non-regression test: the posterior used the incomplete Cholesky factor of the observed points
# (the squared exponential on 50 points gave the mean 2301.76 where 0.99750 is true, and sd NaN).
@pytest.mark.parametrize(
    "nu,values,inputs,observed",
    [k[1:] for k in NOT_POSITIVE_DEFINITE],
    ids=[k[0] for k in NOT_POSITIVE_DEFINITE],
)
def test_posterior_where_the_observed_covariance_is_not_positive_definite_raises(
    nu, values, inputs, observed
):
    gp, kernel = not_positive_definite_model(nu, values, inputs, observed)
    assert sklearn_cannot_condition(nu, values, np.asarray(inputs, dtype=float)[observed], gp.y)
    with pytest.raises(ValueError) as info:
        gp.get_posterior()
    assert str(info.value) == POSTERIOR_NOT_POSITIVE_DEFINITE
    assert kernel_values(kernel)[:3] == values


# Non-regression test: from such a start the fit made one evaluation (-inf, with a zero
# gradient), returned as if it had converged and printed a report of the start values.
@pytest.mark.parametrize(
    "nu,values,inputs,observed",
    [k[1:] for k in NOT_POSITIVE_DEFINITE],
    ids=[k[0] for k in NOT_POSITIVE_DEFINITE],
)
def test_fit_where_no_likelihood_is_finite_raises_after_its_progress_text(
    nu, values, inputs, observed, capfd
):
    gp, kernel = not_positive_definite_model(nu, values, inputs, observed)
    assert gp.log_marginal_likelihood() == -math.inf
    with pytest.raises(ValueError) as info:
        gp.optimize()
    assert str(info.value) == NO_FINITE_LIKELIHOOD
    assert kernel_values(kernel)[:3] == values
    assert (gp.hp_opt_meta.iter, gp.hp_opt_meta.running_max) == (1, -math.inf)
    # The progress lines of the one evaluation, and no report. (NLopt moves a start value within
    # about 1e-8 of a bound onto it, so the trial vector is not always the start vector.)
    lines = capfd.readouterr().out.split("\n")
    assert lines[0] == "Iteration 0: -inf" and lines[1].startswith("\tx: ") and lines[2:] == [""]


def repeated_inputs_without_noise(nu, s, l):
    """Three observed inputs and three unobserved ones at the same places: the posterior
    variance there is 0, and rounding leaves some of it below 0."""
    x = np.array([0.0, 1.0, 2.0, 0.0, 1.0, 2.0])
    observed = np.array([0, 1, 2], dtype=np.int32)
    kernel = make_kernel(nu, observed, s=s, l=l, n=0.0)
    return pyzuvex.GaussianProcess(x, np.sin(x[observed]), observed, kernel), x, observed


# Non-regression test: there the standard deviation was the square root of a variance
# negative by rounding, NaN ([0, nan, nan] for the Matern 5/2 kernel of signal and length 1).
@pytest.mark.parametrize(
    "nu,s,l",
    [
        (pyzuvex.NU_0_5, 1.3, 0.8),
        (pyzuvex.NU_1_5, 1.3, 0.8),
        (pyzuvex.NU_2_5, 1.0, 1.0),
        (None, 1.0, 1.0),
    ],
    ids=["matern05", "matern15", "matern25", "squared_exponential"],
)
def test_posterior_sd_at_observed_inputs_without_noise_is_zero_not_nan(nu, s, l):
    gp, x, observed = repeated_inputs_without_noise(nu, s, l)
    means, sds = gp.get_posterior()
    sk = GaussianProcessRegressor(
        sk_kernel(correlation_of(nu), s=s, l=l, noise=False), alpha=0.0, optimizer=None
    ).fit(x[observed, None], np.sin(x[observed]))
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # it warns where it sets a negative variance to 0
        mean, std = sk.predict(x[3:, None], return_std=True)
    np.testing.assert_allclose(means, mean, rtol=0, atol=1e-12)
    # Variances of a few ulps, positive or set to 0: their square roots are below 1e-7.
    np.testing.assert_allclose(sds, std, rtol=0, atol=1e-7)
    assert 0.0 in sds


# Recorded before a variance below 0 was set to 0 and a failed factorisation refused: where the
# observed points without noise factorise, every mean and standard deviation stays to the bit.
def test_noise_free_posterior_that_factorises_is_unchanged():
    x = np.array([0.0, 0.4, 0.9, 1.5, 2.2, 0.2, 1.1, 3.0])
    observed = np.arange(5, dtype=np.int32)
    records = [
        pyzuvex.MaternHyperparams(*v, pyzuvex.NU_2_5) for v in ((1.2, 1.5, 0.0), LOWER, UPPER)
    ]
    kernel = pyzuvex.Matern(*records, observed)
    means, sds = pyzuvex.GaussianProcess(x, np.sin(x[observed]), observed, kernel).get_posterior()
    assert [v.hex() for v in means + sds] == [
        "0x1.898d304ffa084p-3",
        "0x1.c8524c84635eep-1",
        "0x1.c84c413f82c65p-2",
        "0x1.d94d30e6b8cadp-6",
        "0x1.5f325adc66591p-5",
        "0x1.27e57be947016p-1",
    ]


# -- failures of the kernel and of the optimiser ---------------------------------------------------


def unsupported_smoothness():
    """A Matern kernel whose smoothness is none of the three members."""
    return make_kernel(pyzuvex.MaternSmoothness(7), [0, 1])


def extended_kernel():
    """Observed points 0 and 1; the one at position 1 has a noise of its own."""
    rec = pyzuvex.MaternExtendedHyperparams
    records = [
        rec(*v, pyzuvex.NU_1_5, [o])
        for v, o in (((SIGNAL, LENGTH, NOISE), 0.4), (LOWER, 0.01), (UPPER, 2.0))
    ]
    return pyzuvex.MaternExtended(*records, [0, 1], [1])


def overrides_dropped():
    """Every record loses its override, while the kernel's tables still name one."""
    kernel = extended_kernel()
    for setter, values in (
        (kernel.set_hyperparameters, (SIGNAL, LENGTH, NOISE)),
        (kernel.set_hp_lower_bounds, LOWER),
        (kernel.set_hp_upper_bounds, UPPER),
    ):
        setter(pyzuvex.MaternExtendedHyperparams(*values, pyzuvex.NU_1_5, []))
    return kernel


def lower_bounds_shortened():
    kernel = extended_kernel()
    kernel.set_hp_lower_bounds(pyzuvex.MaternExtendedHyperparams(*LOWER, pyzuvex.NU_1_5, []))
    return kernel


APPLY_PARAMS_REFUSAL = (
    "MaternExtended::ApplyParams(): parameter vector must have size 3 + number of override noise "
    "data points"
)


def kernel_values(kernel):
    h = kernel.get_hyperparameters()
    return h.signal_stdv, h.lengthscale, h.noise_stdv, getattr(h, "override_noise_stdv", None)


@pytest.mark.parametrize(
    "build,operation,error,message",
    [
        (
            unsupported_smoothness,
            "log_marginal_likelihood",
            ValueError,
            "Smoothness parameter value not supported",
        ),
        (
            unsupported_smoothness,
            "get_posterior",
            ValueError,
            "Smoothness parameter value not supported",
        ),
        # An exception inside the objective reaches the caller as NLopt's, without its own message.
        (unsupported_smoothness, "optimize", ValueError, "nlopt invalid argument"),
        (overrides_dropped, "log_marginal_likelihood", IndexError, None),
        (overrides_dropped, "get_posterior", IndexError, None),
        # The start vector does not fit ApplyParams, which refuses it before the fit.
        (overrides_dropped, "optimize", ValueError, APPLY_PARAMS_REFUSAL),
        (lower_bounds_shortened, "optimize", ValueError, "dimension mismatch"),
    ],
    ids=[
        "lml-smoothness",
        "posterior-smoothness",
        "optimize-smoothness",
        "lml-overrides",
        "posterior-overrides",
        "optimize-overrides",
        "optimize-bound-length",
    ],
)
def test_failures_of_kernel_and_optimiser_pass_through_and_change_nothing(
    build, operation, error, message, capfd
):
    kernel = build()
    gp = small_model(kernel)
    gp.hp_opt_meta.optim_progress_intervall = 1  # any evaluation would write progress text
    gp.hp_opt_meta.progress_output = False
    before = kernel_values(kernel)
    with pytest.raises(error) as info:
        getattr(gp, operation)()
    if message is not None:
        assert str(info.value) == message
    assert kernel_values(kernel) == before
    meta = gp.hp_opt_meta
    assert (meta.iter, meta.running_max) == (0, -math.inf)
    # optimize() stores its argument before the optimiser fails; the others leave the record alone.
    assert meta.progress_output is (operation == "optimize")
    assert capfd.readouterr().out == ""  # no progress lines and no final report


# Non-regression test: with a repeated override position the fitted vector, as long as
# GetOptimizationParams gives it, is one longer than ApplyParams takes per repeat; the whole fit
# ran and was lost at its end.
@pytest.mark.parametrize("progress_output", [True, False], ids=["progress", "quiet"])
@pytest.mark.parametrize(
    "overrides,positions",
    [([0.4, 0.4], [1, 1]), ([0.4, 0.3, 0.2], [0, 0, 1]), ([0.4, 0.3, 0.2], [1, 0, 1])],
    ids=["one-position-twice", "first-position-twice", "repeat-apart"],
)
def test_vector_refused_by_apply_params_is_refused_before_the_fit(
    overrides, positions, progress_output, capfd
):
    rec = pyzuvex.MaternExtendedHyperparams
    records = [
        rec(*v, pyzuvex.NU_1_5, [o] * len(overrides)) for v, o in ((LOWER, 0.01), (UPPER, 2.0))
    ]
    start = rec(SIGNAL, LENGTH, NOISE, pyzuvex.NU_1_5, overrides)
    kernel = pyzuvex.MaternExtended(start, *records, [0, 1], positions)
    gp = small_model(kernel)
    before = kernel_values(kernel)
    with pytest.raises(ValueError) as info:
        gp.optimize(progress_output)
    assert str(info.value) == APPLY_PARAMS_REFUSAL
    assert kernel_values(kernel) == before
    assert (gp.hp_opt_meta.iter, gp.hp_opt_meta.running_max) == (0, -math.inf)
    assert capfd.readouterr().out == ""


# -- views of replaced storage ---------------------------------------------------------------------


def churn_allocator(n):
    """Allocations of the replaced buffer's size: freed storage would be reused and overwritten."""
    return [np.full(n, -7.0) for _ in range(64)]


# The array alone keeps the buffer it views: after the model is gone, and also after the
# field has moved to a buffer of another length.
@pytest.mark.parametrize("replaced", [False, True], ids=["kept", "replaced"])
@pytest.mark.parametrize("field", ["x", "y", "conditional_indices"])
def test_array_of_model_vector_keeps_its_values(field, replaced):
    n = 400  # 3.2 kB, beyond the small-size caches, so a freed buffer is written to at once
    k = make_kernel(pyzuvex.NU_1_5, np.arange(n, dtype=np.int32))
    gp = pyzuvex.GaussianProcess(
        np.arange(n, dtype=float), np.arange(n, dtype=float) / n, np.arange(n, dtype=np.int32), k
    )
    view = getattr(gp, field)
    expected = view.copy()
    if replaced:
        setattr(gp, field, np.arange(n + 1))
    churn_allocator(n)
    del gp
    gc.collect()
    churn_allocator(n)
    np.testing.assert_array_equal(view, expected)


def test_array_of_replaced_record_vector_keeps_old_values():
    n = 400
    gp = small_model()
    gp.hp_opt_meta.x_ = np.linspace(0.0, 1.0, n)
    view = gp.hp_opt_meta.x_  # read through one record object, replaced through others
    expected = view.copy()
    gp.hp_opt_meta.x_ = np.zeros(n + 1)
    churn_allocator(n)
    other = pyzuvex.HpOptimizationMeta()
    other.x_ = np.zeros(3)
    gp.hp_opt_meta.x_ = np.zeros(n)
    view2 = gp.hp_opt_meta.x_
    gp.hp_opt_meta = other  # copying a record of another length replaces the storage as well
    del gp
    gc.collect()
    churn_allocator(n)
    np.testing.assert_array_equal(view, expected)
    np.testing.assert_array_equal(view2, np.zeros(n))
