import gc
import math
import os
import sys
import weakref

import numpy as np
import pytest
from scipy import linalg, stats

from pyzuvex import RandomVector, get_conditional, get_marginal

OPERATOR_ERROR = (
    "Error: Requested conditional operator not implemented for multivariate normal distribution."
)


def random_spd(rng, n):
    """Symmetric positive definite with eigenvalues in about [0.5, 5]: condition number ~10."""
    q, _ = np.linalg.qr(rng.standard_normal((n, n)))
    return (q * rng.uniform(0.5, 5.0, n)) @ q.T


def tri3():
    return np.array([[2.0, 1.0, 0.0], [1.0, 2.0, 1.0], [0.0, 1.0, 2.0]])


# --- joint density -----------------------------------------------------------------------


@pytest.mark.parametrize(
    "mu, K, x, expected",
    [
        pytest.param([], np.zeros((0, 0)), [], 1.0, id="empty"),
        pytest.param([1.0], [[4.0]], [3.0], math.exp(-0.5) / math.sqrt(8 * math.pi), id="n1"),
        pytest.param([0.0, 0.0], np.eye(2), [0.0, 0.0], 1 / (2 * math.pi), id="n2"),
        pytest.param([0.0, 0.0], [[0.0, 1.0], [1.0, 0.0]], [0.0, 0.0], math.nan, id="interchange"),
        pytest.param([0.0, 0.0], [[1.0, 1.0], [1.0, 1.0]], [0.0, 0.0], math.inf, id="singular"),
    ],
)
def test_joint_pdf_closed_forms(mu, K, x, expected):
    p = RandomVector(mu, K).joint_pdf(x)
    if math.isnan(expected):
        assert math.isnan(p)
    elif math.isinf(expected):
        assert not math.isfinite(p)
    else:
        assert p == pytest.approx(expected, rel=1e-15)


@pytest.mark.parametrize("n", [1, 2, 3, 4, 7, 10, 20, 35, 50])
def test_joint_pdf_matches_scipy(n):
    rng = np.random.default_rng(n)
    mu = rng.standard_normal(n)
    K = random_spd(rng, n)
    rv = RandomVector(mu, K)
    ref = stats.multivariate_normal(mu, K)
    # LU and eigendecomposition of a matrix with condition ~10: the log density differs
    # by ~n * eps * cond, far below 1e-10.
    for x in mu + rng.standard_normal((5, n)):
        assert rv.joint_pdf(x) == pytest.approx(ref.pdf(x), rel=1e-10)


def block_case(block, blocks, scale, step):
    """K = scale * blockdiag(block, ...): [[1, 2], [2, 5]] makes the LU interchange the rows of
    every block and gives each block a negative pivot."""
    K = scale * np.kron(np.eye(blocks), block)
    i = np.arange(K.shape[0])
    mu = 0.25 * (i % 7) - 0.75
    return mu, K, mu + step * ((i % 5) - 2)


ONE = np.array([[1.0]])
TWO = np.array([[1.0, 2.0], [2.0, 5.0]])


@pytest.mark.parametrize(
    "block, blocks, scale, step",
    [
        pytest.param(ONE, 200, 1e-4, 0.01, id="underflow-diagonal"),  # det 1e-800, density ~1e233
        pytest.param(TWO, 101, 1e-2, 0.05, id="underflow-blocks"),  # det 1e-404
        pytest.param(ONE, 160, 100.0, 0.0, id="overflow-diagonal"),  # det 1e320, density ~1e-224
        pytest.param(TWO, 101, 1e2, 3.0, id="overflow-blocks"),  # det 1e404
    ],
)
def test_joint_pdf_where_the_determinant_leaves_the_double_range(block, blocks, scale, step):
    mu, K, x = block_case(block, blocks, scale, step)
    p = RandomVector(mu, K).joint_pdf(x)
    assert p > 0.0 and math.isfinite(p)
    # Log densities of some hundreds, through LU pivots here and eigenvalues there.
    assert math.log(p) == pytest.approx(stats.multivariate_normal(mu, K).logpdf(x), rel=1e-12)


# Recorded before the determinant's range was taken into account: the density wherever the
# determinant is a normal double must stay the same to the bit.
@pytest.mark.parametrize(
    "mu, K, x, recorded",
    [
        pytest.param([1.0, 2.0, 3.0], tri3(), [2.0, 2.0, 2.0], "0x1.3b7b141f986dcp-6", id="n3"),
        pytest.param(
            np.zeros(150),
            0.01 * np.eye(150),
            np.full(150, 0.01),
            "0x1.4527a5dc72d54p+298",
            id="det-1e-300",
        ),
        pytest.param(
            np.zeros(120),
            300.0 * np.eye(120),
            np.full(120, 3.0),
            "0x1.7fd020172677dp-656",
            id="det-3e297",
        ),
        # The exponential is subnormal (2e-309) and has lost only some bits: the formula agrees
        # with SciPy to 1e-13, and is kept.
        pytest.param([0.0], [[1e-20]], [3.77e-9], "0x1.91927b0a1285ap-994", id="exp-subnormal"),
    ],
)
def test_joint_pdf_with_a_normal_determinant_is_unchanged(mu, K, x, recorded):
    assert RandomVector(mu, K).joint_pdf(x).hex() == recorded


def scipy_logpdf(mu, K, x):
    """SciPy's log density. For independent components its univariate ones, summed:
    multivariate_normal cuts off eigenvalues below about 1e-16 of the largest, which would drop
    variances of 1e-161 beside 1e161."""
    K = np.asarray(K, dtype=float)
    if np.array_equal(K, np.diag(np.diag(K))):
        return stats.norm(mu, np.sqrt(np.diag(K))).logpdf(x).sum()
    return stats.multivariate_normal(mu, K).logpdf(x)


# Under the sanitizers an unoptimised factorisation of 800 to 1000 dimensions takes some 20 s; the
# same code runs in the small rows.
LARGE = pytest.mark.skipif(bool(os.environ.get("ZUVEX_SANITIZED")), reason="slow unoptimised")


def pairs(block, count, scale):
    return scale * np.kron(np.eye(count), np.asarray(block, dtype=float))


# Non-regression test: where a factor of the density formula, (2 pi)^(-k/2), 1/sqrt(det K) or
# exp(-(x - mu)^T K^-1 (x - mu) / 2), leaves the double range, or a partial product of the
# pivots does, although the density is a normal double, the formula gave 0 or a value 0.7 % off.
@pytest.mark.parametrize(
    "mu, K, x",
    [
        # (2 pi)^(-k/2) underflows: 1e-339, 1e-359, 1e-399.
        pytest.param(
            np.zeros(850), 0.5 * np.eye(850), np.zeros(850), id="n850-at-the-mean", marks=LARGE
        ),
        pytest.param(np.zeros(900), 0.6 * np.eye(900), np.full(900, 0.1), id="n900", marks=LARGE),
        pytest.param(
            np.zeros(1000), 0.5 * np.eye(1000), np.full(1000, -0.2), id="n1000", marks=LARGE
        ),
        # The same with rows interchanged in each pair, det 1e-241.
        pytest.param(
            np.zeros(800),
            pairs([[1.0, 2.0], [2.0, 5.0]], 400, 0.5),
            np.full(800, 0.1),
            id="n800-pairs",
            marks=LARGE,
        ),
        # The exponential underflows where 1/sqrt(det K) is huge: 38.8 standard deviations out.
        pytest.param([0.0], [[1e-300]], [38.8e-150], id="variance-1e-300"),
        pytest.param(
            [0.0, 0.0],
            1e-150 * np.array([[1.0, 0.5], [0.5, 1.0]]),
            [4e-74, 1e-74],
            id="correlated-1e-150",
        ),
        # det K = 1, but the product of the first two pivots is subnormal.
        pytest.param(
            np.zeros(4),
            np.diag(10.0 ** np.array([-161.5, -161.8, 161.5, 161.8])),
            np.zeros(4),
            id="pivots-1e-161-and-1e161",
        ),
    ],
)
def test_joint_pdf_agrees_with_scipy_where_a_factor_leaves_the_double_range(mu, K, x):
    logpdf = scipy_logpdf(mu, K, x)
    expected = math.exp(logpdf)
    assert expected > sys.float_info.min  # a normal double
    # What the logarithm of a far density allows: its rounding is relative to |log p|.
    tolerance = max(1e-12, 1e-13 * abs(logpdf))
    assert RandomVector(mu, K).joint_pdf(x) == pytest.approx(expected, rel=tolerance, abs=0)


def rotated(eigenvalues, seed=5):
    """Q diag(eigenvalues) Q^T for a random orthogonal Q: dense, and its LU interchanges rows."""
    q, _ = np.linalg.qr(np.random.default_rng(seed).standard_normal((len(eigenvalues),) * 2))
    return (q * np.asarray(eigenvalues, dtype=float)) @ q.T


MINUS_ONE = np.diag([-1.0, -1.0, 1.0])


# Non-regression test: a K with an even number of negative eigenvalues has a positive
# determinant, and the formula gave numbers that look like densities (0.433 and 4.3e42 for
# -I at (1, 1) and (10, 10); inf and 0 where the determinant leaves the double range).
@pytest.mark.parametrize(
    "mu, K, x",
    [
        pytest.param([0.0, 0.0], -np.eye(2), [1.0, 1.0], id="minus-identity-at-1"),
        pytest.param([0.0, 0.0], -np.eye(2), [10.0, 10.0], id="minus-identity-at-10"),
        pytest.param([0.0, 0.0], -np.eye(2), [0.0, 0.0], id="minus-identity-at-the-mean"),
        pytest.param(np.zeros(4), rotated([-1.0, -2.0, 3.0, 4.0]), np.full(4, 0.5), id="dense"),
        pytest.param(*block_case(MINUS_ONE, 60, 1e-2, 0.01), id="determinant-underflows"),
        pytest.param(*block_case(MINUS_ONE, 60, 100.0, 0.01), id="determinant-overflows"),
    ],
)
def test_joint_pdf_of_a_matrix_that_is_no_covariance_is_nan(mu, K, x):
    with pytest.raises(ValueError, match="positive semidefinite"):
        stats.multivariate_normal(mu, K)  # SciPy refuses it as a covariance
    assert math.isnan(RandomVector(mu, K).joint_pdf(x))


# --- marginals ---------------------------------------------------------------------------


@pytest.mark.parametrize("seed", range(4))
def test_marginal_is_an_index_permutation(seed):
    rng = np.random.default_rng(seed)
    n = 8
    mu, K = rng.standard_normal(n), random_spd(rng, n)
    rv = RandomVector(mu, K)
    idx = rng.permutation(n)[: rng.integers(1, n + 1)].astype(np.int32)
    m = get_marginal(rv, idx)
    np.testing.assert_array_equal(m.mu, mu[idx])
    np.testing.assert_array_equal(m.K, K[np.ix_(idx, idx)])
    x = mu[idx] + 0.3
    assert m.joint_pdf(x) == pytest.approx(
        stats.multivariate_normal(mu[idx], K[np.ix_(idx, idx)]).pdf(x), rel=1e-10
    )


def test_marginal_exchange_repeat_and_empty():
    mu, K = np.array([1.0, 2.0]), np.array([[2.0, 0.5], [0.5, 3.0]])
    rv = RandomVector(mu, K)
    swapped = get_marginal(rv, np.array([1, 0], dtype=np.int32))
    np.testing.assert_array_equal(swapped.mu, [2.0, 1.0])
    np.testing.assert_array_equal(swapped.K, [[3.0, 0.5], [0.5, 2.0]])
    repeated = get_marginal(rv, [1, 1])
    np.testing.assert_array_equal(repeated.K, np.full((2, 2), 3.0))
    assert not math.isfinite(repeated.joint_pdf([2.0, 2.0]))
    empty = get_marginal(random_vector=rv, marginal_indices=np.zeros(0, dtype=np.int32))
    assert empty.mu.shape == (0,) and empty.K.shape == (0, 0)
    assert empty.joint_pdf([]) == 1.0


# --- conditionals ------------------------------------------------------------------------


def conditional_by_numpy(mu, K, c, v):
    """mu_r + K_rc K_cc⁻¹ (v - mu_c) and K_rr - K_rc K_cc⁻¹ K_cr with plain NumPy solves."""
    r = np.array([k for k in range(len(mu)) if k not in set(c)], dtype=int)
    K_rc, K_cc = K[np.ix_(r, c)], K[np.ix_(c, c)]
    mean = mu[r] + K_rc @ np.linalg.solve(K_cc, v - mu[c])
    cov = K[np.ix_(r, r)] - K_rc @ np.linalg.solve(K_cc, K_rc.T)
    return mean, cov


@pytest.mark.parametrize("n, m", [(2, 1), (5, 2), (8, 7), (12, 6), (30, 10), (40, 39)])
def test_conditional_matches_numpy_solves(n, m):
    rng = np.random.default_rng(100 * n + m)
    mu, K = rng.standard_normal(n), random_spd(rng, n)
    c = rng.permutation(n)[:m].astype(np.int32)  # unsorted on purpose
    v = mu[c] + rng.standard_normal(m)
    result = get_conditional(RandomVector(mu, K), c, "=", v)
    mean, cov = conditional_by_numpy(mu, K, c, v)
    # Both sides solve systems of condition ~10 with entries of order 1.
    np.testing.assert_allclose(result.mu, mean, rtol=1e-10, atol=1e-12)
    np.testing.assert_allclose(result.K, cov, rtol=1e-10, atol=1e-12)


@pytest.mark.parametrize(
    "mu, K, c, value, mean, cov",
    [
        pytest.param([0, 0], [[1, 0.5], [0.5, 1]], [1], [1.0], [0.5], [[0.75]], id="n2"),
        pytest.param(
            [1, 2, 3],
            tri3(),
            [1],
            [[4.0, 9.0]],
            [2, 4],
            [[1.5, -0.5], [-0.5, 1.5]],
            id="n3-first-column-only",
        ),
        pytest.param([1, 2, 3], tri3(), [], np.zeros((0, 1)), [1, 2, 3], tri3(), id="none"),
        pytest.param([1, 2, 3], tri3(), [2, 0, 1], [1, 1, 1], [], np.zeros((0, 0)), id="all"),
    ],
)
def test_conditional_examples(mu, K, c, value, mean, cov):
    result = get_conditional(RandomVector(mu, K), np.array(c, dtype=np.int32), "=", value)
    np.testing.assert_allclose(result.mu, mean, rtol=1e-14, atol=1e-15)
    np.testing.assert_allclose(result.K, np.asarray(cov).reshape(result.K.shape), rtol=1e-14)


def test_conditional_result_lists_remaining_components_in_ascending_order():
    # Independent components: conditioning leaves each remaining one's distribution alone.
    rv = RandomVector([10.0, 11.0, 12.0, 13.0], np.diag([1.0, 2.0, 3.0, 4.0]))
    result = get_conditional(rv, [3, 0], "=", [0.0, 0.0])
    np.testing.assert_array_equal(result.mu, [11.0, 12.0])
    np.testing.assert_array_equal(result.K, np.diag([2.0, 3.0]))


@pytest.mark.parametrize(
    "op, error, message",
    [
        ("=", None, None),
        (b"=", None, None),
        (bytearray(b"="), None, None),
        (">", RuntimeError, OPERATOR_ERROR),
        (b">", RuntimeError, OPERATOR_ERROR),
        ("\u00bd", RuntimeError, OPERATOR_ERROR),  # becomes the byte 0xBD, not '='
        ("==", ValueError, "Expected a character, but multi-character string found"),
        ("", ValueError, "Cannot convert empty string to a character"),
        (None, ValueError, "Cannot convert None to a character"),
        ("\u0100", ValueError, "Character code point not in range(0x100)"),
        (61, TypeError, None),
        (1.0, TypeError, None),
    ],
)
def test_operator_conversion(op, error, message):
    rv = RandomVector([0.0, 0.0], [[1.0, 0.5], [0.5, 1.0]])
    if error is None:
        assert get_conditional(rv, [1], op, [1.0]).mu[0] == pytest.approx(0.5, rel=1e-15)
        return
    with pytest.raises(error) as info:
        get_conditional(rv, [1], op, [1.0])
    if message is not None:
        assert str(info.value) == message


NOT_POSITIVE_DEFINITE = (
    "getConditional(): the covariance of the observed components (K at conditional_indices) "
    "is not positive definite"
)


def with_entry(K, i, j, value):
    K = np.array(K, dtype=float)
    K[i, j] = K[j, i] = value
    return K


# Non-regression test: the Cholesky factor of an observed block that is not positive definite
# was used as it stood (a NaN variance gave the mean 0 and the variance 1 of the prior).
@pytest.mark.parametrize(
    "K, c",
    [
        pytest.param([[math.nan, 0.5], [0.5, 1.0]], [0], id="nan-variance"),
        pytest.param(with_entry(tri3(), 2, 1, math.nan), [1, 2], id="nan-covariance"),
        pytest.param([[math.inf, 0.5], [0.5, 1.0]], [0], id="infinite-variance"),
        pytest.param([[3.0, 0.0], [0.0, 0.0]], [1], id="zero-variance"),
        pytest.param([[1.0, 0.0], [0.0, -1.0]], [1], id="negative-variance"),
        pytest.param(
            [[1.0, 1.0, 0.5], [1.0, 1.0, 0.5], [0.5, 0.5, 1.0]], [1, 0], id="equal-components"
        ),
        pytest.param(with_entry(tri3(), 0, 1, 3.0), [0, 1, 2], id="indefinite"),
    ],
)
def test_conditioning_on_a_block_that_is_not_positive_definite_raises(K, c):
    K = np.asarray(K, dtype=float)
    with pytest.raises(ValueError):
        linalg.cho_factor(K[np.ix_(c, c)], lower=True)  # SciPy cannot factorise it either
    mu = np.arange(len(K), dtype=float)
    rv = RandomVector(mu, K)
    with pytest.raises(ValueError) as info:
        get_conditional(rv, c, "=", np.ones(len(c)))
    assert str(info.value) == NOT_POSITIVE_DEFINITE
    np.testing.assert_array_equal(rv.mu, mu)


def nearly_equal_components():
    return np.array([[1.0, 1 - 1e-12, 0.5], [1 - 1e-12, 1.0, 0.5], [0.5, 0.5, 1.0]])


def smooth_kernel_matrix():
    x = np.array([0.0, 0.3, 0.7, 1.2, 1.6, 0.5])
    return np.exp(-0.5 * (x[:, None] - x[None, :]) ** 2 / 2.0**2)


# Recorded before factorisations that fail were refused: where the observed block is positive
# definite, however nearly singular or small, every bit of the conditional stays.
@pytest.mark.parametrize(
    "mu, K, c, value, mean, cov",
    [
        pytest.param(
            [1.0, 2.0, 3.0],
            nearly_equal_components(),  # condition number 2e12
            [0, 1],
            [1.0, 2.5],
            "0x1.9000000000000p+1",
            "0x1.7fffffffffb9ap-1",
            id="nearly-equal-components",
        ),
        pytest.param(
            np.zeros(3),
            1e-300 * tri3(),
            [2, 0],
            [1e-150, -2e-150],
            "-0x1.a2fe76a3f9474p-500",
            "0x1.56e1fc2f8f35ap-997",
            id="tiny-scale",
        ),
        pytest.param(
            np.zeros(6),
            smooth_kernel_matrix(),  # condition number 4e6
            [0, 1, 2, 3, 4],
            [0.1, 0.3, 0.2, -0.4, 0.0],
            "0x1.49b0292dc0000p-2",
            "0x1.054a030000000p-29",
            id="smooth-kernel-without-noise",
        ),
    ],
)
def test_conditioning_on_a_positive_definite_block_is_unchanged(mu, K, c, value, mean, cov):
    result = get_conditional(RandomVector(mu, K), np.array(c, dtype=np.int32), "=", value)
    assert [result.mu[0].hex(), result.K[0, 0].hex()] == [mean, cov]


# --- arguments outside the data model ----------------------------------------------------


def rv3():
    return RandomVector([1.0, 2.0, 3.0], tri3())


@pytest.mark.parametrize(
    "call, error, message",
    [
        (
            lambda: RandomVector([0.0], np.eye(2)),
            ValueError,
            "MultivariateNormal: mu has 1 entries, but K is 2 x 2",
        ),
        (
            lambda: RandomVector([0.0, 0.0], np.ones((2, 3))),
            ValueError,
            "MultivariateNormal: K must be square, but is 2 x 3",
        ),
        (
            lambda: rv3().joint_pdf([1.0, 2.0]),
            ValueError,
            "MultivariateNormal::joint_pdf(): x has 2 entries, but mu has 3",
        ),
        (
            lambda: get_marginal(rv3(), [0, 3]),
            IndexError,
            "getMarginal(): index 3 is outside [0, 3)",
        ),
        (
            lambda: get_marginal(rv3(), [-1]),
            IndexError,
            "getMarginal(): index -1 is outside [0, 3)",
        ),
        (
            lambda: get_conditional(rv3(), [5], "=", [1.0]),
            IndexError,
            "getConditional(): index 5 is outside [0, 3)",
        ),
        (
            lambda: get_conditional(rv3(), [0, 0], "=", [1.0, 1.0]),
            ValueError,
            "getConditional(): index 0 is repeated in conditional_indices",
        ),
        (
            lambda: get_conditional(rv3(), [0, 2], "=", [1.0]),
            ValueError,
            "getConditional(): value is 1 x 1, but needs 2 rows and a column",
        ),
        (
            lambda: get_conditional(rv3(), [0], "=", np.zeros((1, 0))),
            ValueError,
            "getConditional(): value is 1 x 0, but needs 1 rows and a column",
        ),
    ],
)
def test_sizes_and_indices_outside_the_vector_raise(call, error, message):
    with pytest.raises(error) as info:
        call()
    assert str(info.value) == message


@pytest.mark.parametrize(
    "call",
    [
        lambda: RandomVector(["a", "b"], np.eye(2)),
        lambda: RandomVector([0.0, 0.0], np.zeros((2, 2, 2))),
        lambda: RandomVector([0.0, 0.0]),
        lambda: rv3().joint_pdf("x"),
        lambda: get_marginal(rv3(), ["a"]),
        lambda: get_marginal([1.0, 2.0, 3.0], [0]),
        lambda: get_conditional(rv3(), [0], "=", [[["1"]]]),
    ],
)
def test_unconvertible_arguments_raise_type_error(call):
    with pytest.raises(TypeError):
        call()


# --- ownership: copies in, read-only views out -------------------------------------------


def test_member_views_are_read_only_views():
    rv = RandomVector(np.array([1.0, 2.0]), np.array([[2.0, 0.5], [0.5, 1.0]]))
    mu, K = rv.mu, rv.K
    assert mu.dtype == np.float64 and mu.shape == (2,)
    assert K.shape == (2, 2) and K.flags.f_contiguous
    np.testing.assert_array_equal(mu, [1.0, 2.0])
    # Views of the owner's storage, not copies.
    assert np.shares_memory(rv.mu, mu) and np.shares_memory(rv.K, K)
    for view in (mu, K):
        assert not view.flags.writeable
        with pytest.raises(ValueError):
            view[0] = 5.0


# Each view on its own: the owner lives exactly as long as the last of them, and its storage
# is not handed to the vectors allocated after the other references are dropped.
@pytest.mark.parametrize("name", ["mu", "K"])
def test_member_view_alone_keeps_its_owner_alive(name):
    n = 40  # storage of kilobytes, beyond the allocator's small-size caches
    mu, K = np.arange(n, dtype=float), np.diag(np.arange(1.0, n + 1))
    rv = RandomVector(mu, K)
    view = getattr(rv, name)
    owner = weakref.ref(rv)
    del rv
    gc.collect()
    churn = [RandomVector(np.full(n, -7.0), np.full((n, n), -7.0)) for _ in range(32)]
    assert owner() is not None
    np.testing.assert_array_equal(view, mu if name == "mu" else K)
    del view, churn
    gc.collect()
    assert owner() is None


def test_arrays_passed_in_are_copied_and_left_unchanged():
    mu, K, x = np.array([1.0, 2.0]), np.array([[2.0, 0.5], [0.5, 1.0]]), np.array([0.5, 1.5])
    idx, value = np.array([1], dtype=np.int32), np.array([3.0])
    rv = RandomVector(mu, K)
    before = rv.joint_pdf(x)
    cond = get_conditional(rv, idx, "=", value)
    with pytest.raises(RuntimeError):
        get_conditional(rv, idx, ">", value)
    for a, original in (
        (mu, [1.0, 2.0]),
        (K, [[2.0, 0.5], [0.5, 1.0]]),
        (x, [0.5, 1.5]),
        (idx, [1]),
        (value, [3.0]),
    ):
        np.testing.assert_array_equal(a, original)
    mu[:] = 0.0
    K[:] = np.eye(2)
    value[:] = 0.0
    np.testing.assert_array_equal(rv.mu, [1.0, 2.0])
    np.testing.assert_array_equal(rv.K, [[2.0, 0.5], [0.5, 1.0]])
    assert rv.joint_pdf(x) == before
    assert cond.mu[0] == pytest.approx(1.0 + 0.5 * (3.0 - 2.0), rel=1e-15)


def test_marginal_and_conditional_leave_their_argument_intact():
    # The functions work on a copy: the argument keeps its inverse and determinant.
    rv = rv3()
    x = np.array([2.0, 2.0, 2.0])
    before = rv.joint_pdf(x)
    get_marginal(rv, [2, 0])
    get_conditional(rv, [1], "=", [4.0])
    assert rv.joint_pdf(x) == before
    np.testing.assert_array_equal(rv.K, tri3())


def test_keyword_arguments():
    rv = RandomVector(mu=[0.0, 0.0], K=[[1.0, 0.5], [0.5, 1.0]])
    assert rv.joint_pdf(x=[0.0, 0.0]) == pytest.approx(1 / (2 * math.pi * math.sqrt(0.75)))
    got = get_conditional(random_vector=rv, conditional_indices=[1], operator="=", value=[1.0])
    np.testing.assert_allclose(got.K, [[0.75]], rtol=1e-15)
