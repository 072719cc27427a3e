"""Index vectors reach the library with exactly the values given, or the call raises."""

import numpy as np
import pytest

import pyzuvex as pz

N = 5
# Component i has mean i, so a marginal's mean reads back the indices the library received.
VECTOR = pz.RandomVector(np.arange(N, dtype=float), np.eye(N))


def strided(a):
    return np.repeat(a, 2)[::2]


ACCEPTED = [
    ([0, 4], [0, 4]),
    ((3,), [3]),
    ([], []),
    (np.array([4, 0], np.int64), [4, 0]),
    (np.array([2], np.uint8), [2]),
    (np.array([1, 3], np.int32), [1, 3]),
    (strided(np.array([3, 1], np.int16)), [3, 1]),
    (np.array([[2], [0]]), [2, 0]),
    ([True, False], [1, 0]),
    ([1.0, 2.0], [1, 2]),
    (np.array([4.0, -0.0], np.float32), [4, 0]),
    (np.array([0, 3], dtype=object), [0, 3]),
    (np.zeros(0), []),
]


@pytest.mark.parametrize("indices, received", ACCEPTED)
def test_values_that_an_int32_holds_arrive_unchanged(indices, received):
    np.testing.assert_array_equal(pz.get_marginal(VECTOR, indices).mu, received)


REFUSED = [
    # Non-regression: NumPy's forcecast wrapped this to index 1.
    (np.array([2**32 + 1], np.int64), OverflowError),
    ([2**31], OverflowError),
    ([-(2**31) - 1], OverflowError),
    ([2**64], OverflowError),
    (np.array([2**63], np.uint64), OverflowError),
    ([1e10], OverflowError),
    ([float("inf")], OverflowError),
    # In int32, so the library's own range check answers.
    ([2**31 - 1], IndexError),
    ([-(2**31)], IndexError),
    # Non-regression: truncated to index 1 before.
    ([1.7], TypeError),
    (np.array([0.5]), TypeError),
    ([float("nan")], TypeError),
    (np.array([0, 1.5], dtype=object), TypeError),
    (["2"], TypeError),
    ([None], TypeError),
    (np.array([1 + 0j]), TypeError),
    (np.array([[0, 1]]), TypeError),
    (np.zeros((1, 1, 1), int), TypeError),
    (3, TypeError),
    ({1, 2}, TypeError),
]


@pytest.mark.parametrize("indices, error", REFUSED)
def test_other_values_raise(indices, error):
    with pytest.raises(error):
        pz.get_marginal(VECTOR, indices)


def test_overflow_message_names_the_value():
    with pytest.raises(OverflowError, match=r"^index 4294967297 does not fit in a 32-bit integer$"):
        pz.get_marginal(VECTOR, np.array([0, 2**32 + 1]))


def matern_records():
    nu = pz.NU_1_5
    return (
        pz.MaternHyperparams(1.0, 1.0, 0.1, nu),
        pz.MaternHyperparams(0.1, 0.1, 0.01, nu),
        pz.MaternHyperparams(10.0, 10.0, 1.0, nu),
    )


def extended_records():
    nu = pz.NU_1_5
    return (
        pz.MaternExtendedHyperparams(1.0, 1.0, 0.1, nu, [0.2]),
        pz.MaternExtendedHyperparams(0.1, 0.1, 0.01, nu, [0.01]),
        pz.MaternExtendedHyperparams(10.0, 10.0, 1.0, nu, [1.0]),
    )


def model(indices=(0, 2)):
    kernel = pz.Matern(*matern_records(), [0, 2])
    return pz.GaussianProcess(np.arange(3.0), np.zeros(2), indices, kernel)


def squared_exponential(indices=(0, 2)):
    records = (
        pz.SEHyperparams(1, 1, 0.1),
        pz.SEHyperparams(0.1, 0.1, 0.01),
        pz.SEHyperparams(10, 10, 1),
    )
    return pz.SquaredExponential(*records, indices)


# Every argument that takes an index vector, given a bad vector in place of a good one.
CONSUMERS = {
    "get_conditional": lambda idx: pz.get_conditional(VECTOR, idx, "=", np.zeros((1, 1))),
    "GaussianProcess": model,
    "GaussianProcess.conditional_indices": lambda idx: setattr(model(), "conditional_indices", idx),
    "Matern": lambda idx: pz.Matern(*matern_records(), idx),
    "MaternExtended conditional_indices": lambda idx: pz.MaternExtended(
        *extended_records(), idx, [0]
    ),
    "MaternExtended override positions": lambda idx: pz.MaternExtended(
        *extended_records(), [0, 2], idx
    ),
}


@pytest.mark.parametrize("consumer", CONSUMERS.values(), ids=CONSUMERS.keys())
@pytest.mark.parametrize("indices, error", [([2**32 + 1], OverflowError), ([1.7], TypeError)])
def test_every_index_argument_is_checked(consumer, indices, error):
    with pytest.raises(error):
        consumer(indices)


def test_index_vectors_come_back_as_int32():
    gp = model(np.array([2.0, 0.0]))
    view = gp.conditional_indices
    assert view.dtype == np.int32 and not view.flags.writeable
    np.testing.assert_array_equal(view, [2, 0])
    assert squared_exponential(np.array([1, 0], np.int64)).get_conditional_indices() == {0, 1}
