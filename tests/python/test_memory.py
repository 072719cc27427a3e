"""Building, using and dropping objects of every class, failed calls included, leaves the
process's resident memory flat."""

import ctypes
import gc
import os

import numpy as np
import pytest

import pyzuvex as pz

pytestmark = pytest.mark.skipif(
    bool(os.environ.get("ZUVEX_SANITIZED")),
    reason="ASan's allocator keeps freed memory in quarantine",
)

OBJECTS = 100_000
WARM_UP = 5_000
LIMIT = 5 * 2**20

# The objects carry kilobytes (vectors of 30, 1000 indices, 200 override values), so that
# even one object leaked per round adds up to well over LIMIT in the rounds measured.
N = 30
RNG = np.random.default_rng(7)
A = RNG.standard_normal((N, N))
K = A @ A.T + N * np.eye(N)
INDICES = np.arange(1000) % 20
OVERRIDES = [0.1] * 200


def resident_bytes():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def fails(fn, *args):
    try:
        fn(*args)
    except (TypeError, ValueError, IndexError, RuntimeError, OverflowError):
        return
    raise AssertionError("expected an error")


def random_variables(round_):
    x = pz.RandomVariable(pz.NormalDistribution(1.0, 0.5))
    y = pz.RandomVariable(pz.NormalDistribution(2.0, 1.0))
    results = [x + y, 3.0 - x, x * y, x / y, 2.0 / x, 2.0**x, x**2.0]
    fails((x**y).pdist.pdf, 0.7)  # not implemented for two random variables
    for r in results:
        r.pdist.pdf(0.7)
    if round_ % 200 == 0:  # a cdf costs milliseconds
        results[2].pdist.cdf(0.7)
    fails(operator_on_itself, x)
    return 5 + len(results)


def operator_on_itself(x):
    return x * x


def random_vectors(_):
    v = pz.RandomVector(np.zeros(N), K)
    v.joint_pdf(np.ones(N))
    pz.get_marginal(v, np.arange(N - 1, -1, -2))
    c = pz.get_conditional(v, np.arange(10), "=", np.ones((10, 1)))
    np.asarray(c.K).sum()
    fails(pz.get_marginal, v, [N])
    fails(pz.get_conditional, v, [0, 0], "=", np.ones((2, 1)))
    fails(pz.RandomVector, np.zeros(2), np.zeros((2, 3)))
    return 3


def records(kind):
    if kind is pz.SquaredExponential:
        return [pz.SEHyperparams(s, s, s / 10) for s in (1.0, 0.1, 10.0)]
    if kind is pz.Matern:
        return [pz.MaternHyperparams(s, s, s / 10, pz.NU_1_5) for s in (1.0, 0.1, 10.0)]
    return [
        pz.MaternExtendedHyperparams(s, s, s / 10, pz.NU_2_5, OVERRIDES) for s in (1.0, 0.1, 10.0)
    ]


def kernels(round_):
    kind = (pz.Matern, pz.SquaredExponential, pz.MaternExtended)[round_ % 3]
    triple = records(kind)
    args = triple + [INDICES] + ([np.arange(200)] if kind is pz.MaternExtended else [])
    k = kind(*args)
    k.get_hyperparameters()
    k.get_hp_lower_bounds()
    k.set_hp_upper_bounds(triple[2])
    k.get_conditional_indices()
    fails(
        k.set_hyperparameters,
        pz.SEHyperparams(1, 1, 1)
        if kind is not pz.SquaredExponential
        else pz.MaternHyperparams(1, 1, 1, pz.NU_0_5),
    )
    return 7


def gaussian_process(round_):
    n, observed = 20, np.arange(0, 20, 2)
    x = np.linspace(0, 5, n)
    hp = pz.MaternHyperparams(1.0, 1.0, 0.1, pz.NU_1_5)
    kernel = pz.Matern(
        hp,
        pz.MaternHyperparams(0.1, 0.1, 0.01, pz.NU_1_5),
        pz.MaternHyperparams(10.0, 10.0, 1.0, pz.NU_1_5),
        observed,
    )
    gp = pz.GaussianProcess(x, np.sin(x[observed]), observed, kernel)
    gp.log_marginal_likelihood()
    if round_ % 10 == 0:
        gp.optimize(False)
    gp.get_posterior()
    meta = gp.hp_opt_meta
    meta.x_ = np.zeros(n + round_ % 3)  # another length retires the old storage
    gp.x = np.zeros(n + 1)
    standalone = pz.HpOptimizationMeta()
    standalone.kernel_ = kernel
    gp.hp_opt_meta = standalone
    gp.conditional_indices = [n + 5]
    fails(gp.get_posterior)
    return 7


WORKLOADS = [random_variables, random_vectors, kernels, gaussian_process]


def run(objects):
    built, round_ = 0, 0
    while built < objects:
        for workload in WORKLOADS:
            built += workload(round_)
        round_ += 1


def test_resident_memory_stays_flat():
    run(WARM_UP)
    gc.collect()
    before = resident_bytes()
    run(OBJECTS - WARM_UP)
    gc.collect()
    grown = resident_bytes() - before
    assert grown < LIMIT, f"resident memory grew by {grown / 2**20:.1f} MB"


# Replacing a vector property by one of another length. Old buffers used to stay with the
# model until it died, viewed or not: a loop that adds one observation per step held O(n²)
# memory (64 MB for x over these steps).
STEPS = 4_000
VECTOR_FIELDS = ["x", "y", "conditional_indices", "x_", "y_"]


def live_heap_bytes():
    """Resident memory once free heap pages went back to the system, so that memory freed
    by an earlier test neither hides growth by being reused nor counts as held."""
    gc.collect()
    try:
        ctypes.CDLL(None).malloc_trim(0)
    except AttributeError:  # not glibc
        pass
    return resident_bytes()


def small_model():
    k = pz.Matern(*records(pz.Matern), [0])
    return pz.GaussianProcess([0.0, 1.0], [0.5], [0], k)


@pytest.mark.parametrize("viewed", [False, True], ids=["never viewed", "viewed until replaced"])
@pytest.mark.parametrize("field", VECTOR_FIELDS)
def test_vector_longer_at_every_step_holds_only_the_live_buffers(field, viewed):
    gp = small_model()
    dtype = np.int32 if field == "conditional_indices" else float
    # x_ and y_ through a new record object each time, as a caller would reach them
    owner = lambda: gp.hp_opt_meta if field.endswith("_") else gp  # noqa: E731
    setattr(owner(), field, np.zeros(0, dtype))
    before = live_heap_bytes()
    for n in range(1, STEPS):
        view = getattr(owner(), field) if viewed else None
        setattr(owner(), field, np.full(n, n, dtype))
        if viewed:
            assert (view == n - 1).all()  # the array keeps the replaced buffer ...
        del view  # ... which goes with it
    grown = live_heap_bytes() - before
    assert grown < LIMIT, f"resident memory grew by {grown / 2**20:.1f} MB"


# Assigning a new kernel at every step. Each assignment used to add a keep-alive reference
# that lived as long as the model or record, and with it the replaced kernel (an index set of
# 1000 entries here, some 40 kB): 10**5 small kernels held 84 MiB.
KERNEL_STEPS = 2_000


def big_kernel():
    return pz.Matern(*records(pz.Matern), np.arange(1000))


def assign_record(gp, meta, kernel):
    record = pz.HpOptimizationMeta()
    record.kernel_ = kernel
    gp.hp_opt_meta = record


KERNEL_ASSIGNMENTS = {
    "GaussianProcess.kernel": lambda gp, meta, k: setattr(gp, "kernel", k),
    "hp_opt_meta.kernel_": lambda gp, meta, k: setattr(gp.hp_opt_meta, "kernel_", k),
    "HpOptimizationMeta().kernel_": lambda gp, meta, k: setattr(meta, "kernel_", k),
    "hp_opt_meta = record": assign_record,
}


@pytest.mark.parametrize("assignment", KERNEL_ASSIGNMENTS)
def test_kernel_assigned_at_every_step_holds_only_the_current_one(assignment):
    gp, meta = small_model(), pz.HpOptimizationMeta()
    assign = KERNEL_ASSIGNMENTS[assignment]
    assign(gp, meta, big_kernel())
    before = live_heap_bytes()
    for _ in range(KERNEL_STEPS):
        assign(gp, meta, big_kernel())
    grown = live_heap_bytes() - before
    assert grown < LIMIT, f"resident memory grew by {grown / 2**20:.1f} MB"
