"""Property-based fuzzing of the whole module.

Every public class, method, property and function of pyzuvex is driven with generated
arguments, valid and hostile. Each call must return, raise one of ALLOWED or pass on what an
argument's own dunder code raised (as object's own methods do); it must not crash, must not
hang (a watchdog ends the process with a traceback) and must not change an argument passed in.

CI runs a small campaign with a fixed seed. A long local campaign, random seed, counting calls:

    cd tests && ZUVEX_FUZZ_EXAMPLES=20000 ../.venv/bin/python -m pytest -q -p no:cacheprovider \
        python/test_fuzz.py
"""

import copy
import faulthandler
import math
import operator
import os
import pickle
import struct
import threading

import numpy as np
import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st
from hypothesis.extra.numpy import arrays
from test_receivers import Hook

import pyzuvex as pz

ALLOWED = (TypeError, ValueError, IndexError, RuntimeError, OverflowError, MemoryError)

CAMPAIGN = int(os.environ.get("ZUVEX_FUZZ_EXAMPLES", "0"))
SANITIZED = bool(os.environ.get("ZUVEX_SANITIZED"))
EXAMPLES = CAMPAIGN or (1000 if SANITIZED else 2000)
WATCHDOG = 900 if SANITIZED else 180  # seconds for one call; far above any call's cost here

FUZZ = settings(
    max_examples=EXAMPLES,
    derandomize=not CAMPAIGN,
    database=None,
    deadline=None,
    print_blob=bool(CAMPAIGN),
    suppress_health_check=[
        HealthCheck.too_slow,
        HealthCheck.data_too_large,
        HealthCheck.filter_too_much,
        HealthCheck.large_base_example,
    ],
)

# Sizes are bounded by what a call costs, not by what it accepts: a model's likelihood,
# optimisation and posterior grow as n**3, a marginal's covariance as n**2, so those get
# small vectors; arguments whose cost is linear also get LARGE ones.
GP_N = 10
SMALL = 8
LARGE = 100_000

CALLS = 0

# --- arguments -------------------------------------------------------------------------------

EDGE_FLOATS = [
    0.0,
    -0.0,
    1.0,
    -1.0,
    0.5,
    math.nan,
    math.inf,
    -math.inf,
    5e-324,
    1e-300,
    1e300,
    -1e300,
    2.0**31 - 1,
    2.0**31,
    2**31 - 1,
    2**31,
    -(2**31) - 1,
    2**63,
    2**64,
    10**400,
    np.float64(-2.5),
    np.float32(0.25),
    np.int64(3),
    True,
]
EDGE_INTS = [
    0,
    1,
    -1,
    2,
    100,
    2**31 - 1,
    2**31,
    -(2**31),
    -(2**31) - 1,
    2**32 + 1,
    2**63,
    2**64,
    np.int64(7),
    np.int32(-3),
    np.uint64(2**63),
    True,
]

floats = st.one_of(st.sampled_from(EDGE_FLOATS), st.floats(), st.floats(-5, 5))
positive = st.floats(0.05, 5)
ints = st.one_of(st.sampled_from(EDGE_INTS), st.integers(-(10**6), 10**6))
bools = st.sampled_from([True, False, 0, 1, np.bool_(True), None, 2])
chars = st.sampled_from(["=", "<", ">", "!", "", "==", "é", "€", "\0", None, b"=", 61])

elements = st.one_of(st.floats(-3, 3), st.sampled_from([0.0, math.nan, math.inf, -math.inf, 1e300]))


def float_arrays(max_len):
    return arrays(np.float64, st.integers(0, max_len), elements=elements)


def as_integers(a, dtype=np.int64):
    return np.clip(np.nan_to_num(a), -1e6, 1e6).astype(dtype)


def read_only(a):
    a.flags.writeable = False
    return a


def vectors(max_len, large=False):
    base = float_arrays(max_len)
    options = [
        base,
        base,
        base.map(list),
        base.map(lambda a: a.reshape(-1, 1)),
        base.map(lambda a: a[None, :]),
        base.map(read_only),
        base.map(lambda a: np.repeat(a, 2)[::2]),
        base.map(lambda a: np.clip(a, -1e30, 1e30).astype(np.float32)),
        base.map(as_integers),
        base.map(lambda a: a.astype(complex)),
        base.map(lambda a: a.astype(object)),
        base.map(lambda a: a.astype(str)),
        st.sampled_from([np.zeros((2, 2, 2)), np.float64(1.0), np.zeros((0, 0))]),
    ]
    if large:
        options.append(st.sampled_from([0.0, math.nan, 1.0]).map(lambda v: np.full(LARGE, v)))
    return st.one_of(options)


@st.composite
def spd(draw, max_n):
    n = draw(st.integers(0, max_n))
    a = draw(arrays(np.float64, (n, n), elements=st.floats(-2, 2)))
    return a @ a.T + np.eye(n) * draw(st.sampled_from([0.0, 1e-12, 1.0]))


def matrices(max_n):
    base = arrays(
        np.float64, st.tuples(st.integers(0, max_n), st.integers(0, max_n)), elements=elements
    )
    return st.one_of(
        spd(max_n),
        spd(max_n),
        base,
        base.map(np.asfortranarray),
        base.map(lambda a: a.tolist()),
        base.map(lambda a: a.ravel()),
        base.map(lambda a: as_integers(a, np.int32)),
        base.map(lambda a: a[None]),
        base.map(read_only),
    )


def as_dtype(dtype):
    def convert(values):
        try:
            return np.array(values, dtype=dtype)
        except (OverflowError, ValueError, TypeError):
            return np.array(values, dtype=object)

    return convert


def index_vectors(max_len, bound, large=False):
    in_range = st.lists(st.integers(-2, bound + 1), max_size=max_len)
    edge = st.lists(st.one_of(st.sampled_from(EDGE_INTS), st.integers(0, bound)), max_size=max_len)
    options = [in_range, in_range, edge, in_range.map(tuple)]
    options += [
        in_range.map(as_dtype(t))
        for t in (np.int32, np.int64, np.uint8, np.uint64, np.float64, np.bool_, object)
    ]
    options += [
        edge.map(as_dtype(np.int64)),
        edge.map(as_dtype(np.float64)),
        in_range.map(lambda v: np.array(v, dtype=np.int64).reshape(-1, 1)),
        in_range.map(lambda v: np.array(v, dtype=np.int64)[None, :]),
        st.lists(st.floats(-2, bound + 1), max_size=max_len),
        st.lists(st.sampled_from([0.5, math.nan, math.inf, "1", None]), min_size=1, max_size=3),
        st.sampled_from([np.int64(1), np.zeros((1, 1, 1), int), "01", {0, 1}]),
    ]
    if large:
        options.append(st.just(None).map(lambda _: np.arange(LARGE) % (bound + 1)))
    return st.one_of(options)


def index_sets(bound):
    return st.one_of(
        st.sets(st.integers(-2, bound + 1), max_size=GP_N),
        st.sets(st.sampled_from(EDGE_INTS), max_size=3),
        st.lists(st.integers(0, bound), max_size=GP_N),
        st.just(set(range(LARGE))),
    )


def float_lists(large=False):
    options = [
        st.lists(floats, max_size=4),
        st.lists(positive, max_size=4),
        st.lists(positive, max_size=4).map(tuple),
        float_arrays(4),
        st.sampled_from(["abc", {1.0}, [[1.0]], [None]]),
    ]
    if large:
        options.append(st.just([0.5] * LARGE))
    return st.one_of(options)


class Hostile:
    """Every conversion protocol raises."""

    def _raise(self, *args):
        raise ZeroDivisionError("hostile")

    __float__ = __index__ = __int__ = __len__ = __getitem__ = __iter__ = __bool__ = __array__ = (
        _raise
    )


# --- instances -------------------------------------------------------------------------------

NUS = [pz.NU_0_5, pz.NU_1_5, pz.NU_2_5, pz.MaternSmoothness(7)]
nus = st.sampled_from(NUS)


def constructed(build, fallback):
    """build() unless it raises an allowed error, then fallback(): mostly valid instances."""
    try:
        return build()
    except ALLOWED:
        return fallback()


@st.composite
def normals(draw):
    mean, sd = draw(st.one_of(st.tuples(st.floats(-3, 3), positive), st.tuples(floats, floats)))
    return constructed(
        lambda: pz.NormalDistribution(mean, sd), lambda: pz.NormalDistribution(0.0, 1.0)
    )


random_variables = normals().map(pz.RandomVariable)


@st.composite
def compound_variables(draw, kind):
    x, y = draw(random_variables), draw(random_variables)
    c = draw(st.one_of(positive, floats))
    ops = {
        pz.CompoundRandomVariable: [lambda: x * y, lambda: x / y, lambda: x**y],
        pz.CompoundRandomVariable_dn: [lambda: c / x, lambda: c**x],
        pz.CompoundRandomVariable_nd: [lambda: x**c],
    }[kind]
    op = draw(st.sampled_from(ops))
    # The arithmetic refuses operands without a density (a standard deviation of 0 or less, or
    # NaN): the fallback has standard ones.
    u, v = (pz.RandomVariable(pz.NormalDistribution(0.0, 1.0)) for _ in range(2))
    return constructed(
        op,
        lambda: (
            u * v
            if kind is pz.CompoundRandomVariable
            else (2.0 / u if kind is pz.CompoundRandomVariable_dn else u**2.0)
        ),
    )


@st.composite
def random_vectors(draw):
    n = draw(st.integers(0, SMALL))
    k = draw(st.one_of(spd(SMALL), arrays(np.float64, (n, n), elements=elements)))
    n = k.shape[0]
    mu = draw(arrays(np.float64, n, elements=st.floats(-3, 3)))
    return pz.RandomVector(mu, k)


def record(cls, draw, values, nu=None, overrides=0):
    args = list(values)
    if cls is not pz.SEHyperparams:
        args.append(nu)
    if cls is pz.MaternExtendedHyperparams:
        args.append(draw(st.lists(positive, min_size=overrides, max_size=overrides)))
    return cls(*args)


@st.composite
def records(draw, cls=None):
    if cls is None:
        cls = draw(
            st.sampled_from([pz.SEHyperparams, pz.MaternHyperparams, pz.MaternExtendedHyperparams])
        )
    values = draw(
        st.one_of(st.tuples(positive, positive, positive), st.tuples(floats, floats, floats))
    )
    return constructed(
        lambda: record(cls, draw, values, draw(nus), draw(st.integers(0, 3))),
        lambda: record(cls, draw, (1.0, 1.0, 0.1), pz.NU_1_5),
    )


RECORD_OF = {
    pz.Matern: pz.MaternHyperparams,
    pz.SquaredExponential: pz.SEHyperparams,
    pz.MaternExtended: pz.MaternExtendedHyperparams,
}


@st.composite
def kernels(draw, indices=None, cls=None):
    if cls is None:
        cls = draw(st.sampled_from([pz.Matern, pz.SquaredExponential, pz.MaternExtended]))
    if indices is None:
        indices = draw(st.lists(st.integers(0, GP_N - 1), max_size=GP_N))
    overrides = draw(st.integers(0, min(3, len(indices))))
    nu = draw(nus)
    value = draw(st.tuples(positive, positive, positive))
    triple = [
        record(RECORD_OF[cls], draw, v, nu, overrides)
        for v in (value, [v / 10 for v in value], [v * 10 for v in value])
    ]
    if draw(st.integers(0, 4)) == 0:  # a record of another kind, or bounds that exclude the value
        triple[draw(st.integers(0, 2))] = draw(records())
    args = triple + [indices]
    if cls is pz.MaternExtended:
        args.append(
            draw(
                st.lists(
                    st.integers(0, max(len(indices) - 1, 0)), min_size=overrides, max_size=overrides
                )
            )
        )

    def fallback():
        return pz.Matern(*(pz.MaternHyperparams(1.0, 1.0, 0.1, pz.NU_1_5),) * 3, indices)

    return constructed(lambda: cls(*args), fallback)


@st.composite
def metas(draw):
    meta = pz.HpOptimizationMeta()
    if draw(st.booleans()):
        meta.x_ = draw(float_arrays(GP_N))
        meta.y_ = draw(float_arrays(GP_N))
        meta.kernel_ = draw(st.one_of(st.none(), kernels()))
        meta.optim_progress_intervall = draw(st.integers(-1, 3))
        meta.progress_output = draw(st.booleans())
    return meta


@st.composite
def models(draw):
    n = draw(st.integers(0, GP_N))
    x = np.sort(draw(arrays(np.float64, n, elements=st.floats(-5, 5))))
    observed = (
        st.lists(st.integers(0, max(n - 1, 0)), unique=True, max_size=n) if n else st.just([])
    )
    indices = draw(st.one_of(observed, observed, st.lists(st.integers(-1, n), max_size=n)))
    y = draw(arrays(np.float64, len(indices), elements=st.floats(-3, 3)))
    kernel = draw(kernels(indices))
    return constructed(
        lambda: pz.GaussianProcess(x, y, indices, kernel),
        lambda: pz.GaussianProcess(x, np.zeros(0), [], kernel),
    )


INSTANCES = {
    pz.NormalDistribution: normals(),
    pz.CompoundDistribution: compound_variables(pz.CompoundRandomVariable).map(lambda v: v.pdist),
    pz.CompoundDistribution_dn: compound_variables(pz.CompoundRandomVariable_dn).map(
        lambda v: v.pdist
    ),
    pz.CompoundDistribution_nd: compound_variables(pz.CompoundRandomVariable_nd).map(
        lambda v: v.pdist
    ),
    pz.RandomVariable: random_variables,
    pz.CompoundRandomVariable: compound_variables(pz.CompoundRandomVariable),
    pz.CompoundRandomVariable_dn: compound_variables(pz.CompoundRandomVariable_dn),
    pz.CompoundRandomVariable_nd: compound_variables(pz.CompoundRandomVariable_nd),
    pz.RandomVector: random_vectors(),
    pz.HpOptimizationMeta: metas(),
    pz.GaussianProcess: models(),
    pz.Kernel: kernels(),
    pz.Hyperparameters: records(),
    pz.SEHyperparams: records(pz.SEHyperparams),
    pz.MaternHyperparams: records(pz.MaternHyperparams),
    pz.MaternExtendedHyperparams: records(pz.MaternExtendedHyperparams),
    pz.Matern: kernels(cls=pz.Matern),
    pz.SquaredExponential: kernels(cls=pz.SquaredExponential),
    pz.MaternExtended: kernels(cls=pz.MaternExtended),
    # Fresh values only: an exported constant is shared module state.
    pz.MaternSmoothness: st.sampled_from([0, 1, 2, 7]).map(pz.MaternSmoothness),
}
CLASSES = list(INSTANCES)

uninitialised = st.sampled_from(CLASSES).map(lambda cls: cls.__new__(cls))
any_instance = st.sampled_from(CLASSES).flatmap(lambda cls: INSTANCES[cls])

HOSTILE = [
    None,
    object(),
    "s",
    "",
    b"b",
    1,
    -1,
    2**31,
    2**64,
    1.5,
    math.nan,
    math.inf,
    1j,
    [],
    [1, 2],
    [[1.0]],
    (),
    {},
    set(),
    {1},
    Hostile(),
    pz,
    pz.RandomVariable,
    pz.NU_2_5,
]
anything = st.one_of(
    st.sampled_from(HOSTILE),
    any_instance,
    uninitialised,
    vectors(SMALL),
    matrices(SMALL),
    index_vectors(SMALL, SMALL),
)


# Hypothesis favours small draws, so the branch wanted most comes first.
def arg(kind):
    """Mostly the intended kind of argument, sometimes anything at all."""
    return st.integers(0, 9).flatmap(lambda k: anything if k == 9 else kind)


def related(cls):
    """Instances of the classes above and below cls in the class tree, made or bare."""
    kin = [c for c in CLASSES if c is not cls and (issubclass(c, cls) or issubclass(cls, c))]
    if not kin:
        return any_instance
    return st.sampled_from(kin).flatmap(
        lambda c: st.one_of(INSTANCES[c], st.just(c).map(lambda k: k.__new__(k)))
    )


def instance(cls):
    """The receiver of a call: mostly a valid instance, else an uninitialised or foreign one."""
    foreign = st.one_of(related(cls), any_instance, st.sampled_from([None, object()]))
    return st.integers(0, 9).flatmap(
        lambda k: (
            st.just(cls).map(lambda c: c.__new__(c))
            if k == 8
            else foreign
            if k == 9
            else INSTANCES[cls]
        )
    )


# --- the module's surface --------------------------------------------------------------------
# METHODS: class -> {name: [(keyword or None, argument kind), ...]}; the methods a class
# defines itself, inherited ones are found through the class tree. PROPERTIES: class ->
# {name: kind of assigned value, or None for read-only}.

SELF = object()  # stands for the receiver itself
RV_OPERAND = [(None, st.one_of(random_variables, floats, st.just(SELF)))]
NO_INIT = {"__init__": [(None, anything)]}
EXTENDED_SIGNATURE = [
    ("hyperparameters", records()),
    ("lower_bounds", records()),
    ("upper_bounds", records()),
    ("conditional_indices", index_vectors(GP_N, GP_N, True)),
]
KERNEL_METHODS = {
    "get_hyperparameters": [],
    "get_hp_lower_bounds": [],
    "get_hp_upper_bounds": [],
    "set_hyperparameters": [(None, records())],
    "set_hp_lower_bounds": [(None, records())],
    "set_hp_upper_bounds": [(None, records())],
    "get_conditional_indices": [],
}
SET_INDICES = {"set_conditional_indices": [(None, index_sets(GP_N))]}
DISTRIBUTION = {"pdf": [("x", floats)], "cdf": [("x", floats)]}
RECORD_FIELDS = {"signal_stdv": floats, "lengthscale": floats, "noise_stdv": floats}
META_FIELDS = {
    "iter": ints,
    "running_max": floats,
    "optim_progress_intervall": ints,
    "progress_output": bools,
    "algo": anything,
    "y_": vectors(GP_N),
    "x_": vectors(GP_N),
    "kernel_": st.one_of(st.none(), kernels()),
}

METHODS = {
    pz.NormalDistribution: {"__init__": [("mean", floats), ("stddev", floats)], **DISTRIBUTION},
    pz.CompoundDistribution: {**NO_INIT, **DISTRIBUTION},
    pz.CompoundDistribution_dn: {**NO_INIT, **DISTRIBUTION},
    pz.CompoundDistribution_nd: {**NO_INIT, **DISTRIBUTION},
    pz.RandomVariable: {
        "__init__": [("NormalDistribution", normals())],
        **{
            f"__{op}__": RV_OPERAND
            for op in (
                "add",
                "radd",
                "sub",
                "rsub",
                "mul",
                "rmul",
                "truediv",
                "rtruediv",
                "pow",
                "rpow",
            )
        },
    },
    pz.CompoundRandomVariable: NO_INIT,
    pz.CompoundRandomVariable_dn: NO_INIT,
    pz.CompoundRandomVariable_nd: NO_INIT,
    pz.RandomVector: {
        "__init__": [("mu", vectors(SMALL, large=True)), ("K", matrices(SMALL))],
        "joint_pdf": [("x", lambda rv: st.one_of(vectors(SMALL, large=True), points_of(rv)))],
    },
    pz.HpOptimizationMeta: {"__init__": []},
    pz.GaussianProcess: {
        "__init__": [
            ("x", vectors(GP_N)),
            ("y", vectors(GP_N)),
            ("conditional_indices", index_vectors(GP_N, GP_N)),
            ("kernel", kernels()),
        ],
        "log_marginal_likelihood": [],
        "optimize": [("progress_output", bools)],
        "get_posterior": [],
    },
    pz.Kernel: NO_INIT,
    pz.Hyperparameters: NO_INIT,
    pz.SEHyperparams: {
        "__init__": [("signal_stdv", floats), ("lengthscale", floats), ("noise_stdv", floats)]
    },
    pz.MaternHyperparams: {
        "__init__": [
            ("signal_stdv", floats),
            ("lengthscale", floats),
            ("noise_stdv", floats),
            ("nu", nus),
        ]
    },
    pz.MaternExtendedHyperparams: {
        "__init__": [
            ("signal_stdv", floats),
            ("lengthscale", floats),
            ("noise_stdv", floats),
            ("nu", nus),
            ("override_noise_stdv", float_lists(large=True)),
        ]
    },
    pz.Matern: {"__init__": EXTENDED_SIGNATURE, **KERNEL_METHODS},
    pz.SquaredExponential: {"__init__": EXTENDED_SIGNATURE, **KERNEL_METHODS, **SET_INDICES},
    pz.MaternExtended: {
        "__init__": EXTENDED_SIGNATURE
        + [("override_conditional_indices", index_vectors(GP_N, GP_N, True))],
        **KERNEL_METHODS,
        **SET_INDICES,
    },
    pz.MaternSmoothness: {
        "__init__": [("value", ints)],
        "__eq__": [("other", anything)],
        "__ne__": [("other", anything)],
        "__hash__": [],
        "__int__": [],
        "__index__": [],
        "__repr__": [],
        "__str__": [],
        "__getstate__": [],
        "__setstate__": [("state", ints)],
    },
}
# Every class has a __new__ of its own (CPython's for a type, given the class to make) and a
# __reduce_ex__ (pickling at every protocol as at protocol 2).
PICKLING = {
    "__new__": [(None, st.sampled_from([*CLASSES, object, int]))],
    "__reduce_ex__": [(None, st.integers(-2, 6))],
}
METHODS = {cls: {**methods, **PICKLING} for cls, methods in METHODS.items()}
# Every way into pickling and copying; protocol -1 is the highest.
PICKLE_WAYS = [
    *(lambda o, p=p: pickle.loads(pickle.dumps(o, p)) for p in range(-1, 6)),
    copy.copy,
    copy.deepcopy,
    lambda o: o.__reduce__(),
]
PROPERTIES = {
    pz.RandomVariable: {"pdist": None},
    pz.CompoundRandomVariable: {"pdist": None},
    pz.CompoundRandomVariable_dn: {"pdist": None},
    pz.CompoundRandomVariable_nd: {"pdist": None},
    pz.RandomVector: {"mu": None, "K": None},
    pz.HpOptimizationMeta: META_FIELDS,
    pz.GaussianProcess: {
        "x": vectors(GP_N),
        "y": vectors(GP_N),
        "conditional_indices": index_vectors(GP_N, GP_N),
        "kernel": st.one_of(st.none(), kernels()),
        "hp_opt_meta": metas(),
    },
    pz.SEHyperparams: RECORD_FIELDS,
    pz.MaternHyperparams: {**RECORD_FIELDS, "nu": nus},
    pz.MaternExtendedHyperparams: {"override_noise_stdv": float_lists(large=True)},
    pz.MaternSmoothness: {"name": None, "value": None, "__members__": None},
}
# Every class has a __class__ of its own, which refuses a class whose objects hold other values.
CLASS_OF = {"__class__": st.sampled_from([*CLASSES, object, int])}
PROPERTIES = {cls: {**PROPERTIES.get(cls, {}), **CLASS_OF} for cls in CLASSES}
FUNCTIONS = {
    "get_marginal": [
        ("random_vector", random_vectors()),
        ("marginal_indices", index_vectors(4 * SMALL, SMALL)),
    ],
    "get_conditional": [
        ("random_vector", random_vectors()),
        ("conditional_indices", index_vectors(3, 3)),
        ("operator", chars),
        (
            "value",
            st.one_of(
                matrices(SMALL), arrays(np.float64, st.tuples(st.integers(0, 3), st.just(1)))
            ),
        ),
    ],
}
OPERATORS = [operator.add, operator.sub, operator.mul, operator.truediv, operator.pow]


def inherited(table, cls):
    merged = {}
    for klass in reversed(cls.__mro__):
        merged.update(table.get(klass, {}))
    return merged


def descriptor(cls, name):
    for klass in cls.__mro__:
        if name in vars(klass):
            return vars(klass)[name]
    raise AssertionError(f"{cls.__name__}.{name} not found")


# --- the harness -----------------------------------------------------------------------------


def snapshot(v, receiver=None):
    """A value that compares equal exactly when v holds the same contents (NaN included);
    the receiver of a method may change and is left out."""
    if v is receiver and receiver is not None:
        return ("receiver",)
    if isinstance(v, np.ndarray):
        body = tuple(snapshot(e) for e in v.ravel()) if v.dtype == object else v.tobytes()
        return ("array", v.dtype.str, v.shape, v.strides, v.flags.writeable, body)
    if isinstance(v, float):
        return ("float", struct.pack("<d", v))
    if isinstance(v, (list, tuple)):
        return (type(v).__name__, tuple(snapshot(e, receiver) for e in v))
    if isinstance(v, dict):
        return ("dict", tuple((snapshot(k), snapshot(e, receiver)) for k, e in v.items()))
    if isinstance(v, (set, frozenset)):
        return ("set", frozenset(v))
    if type(v).__module__ == "pyzuvex" and not isinstance(v, type):
        return ("pyzuvex", type(v).__name__, tuple(snapshot(observe(v, a)) for a in OBSERVERS))
    if isinstance(v, (int, str, bytes, complex, type(None))):
        return (type(v).__name__, repr(v))
    return ("object", id(v))


# What a library object shows of its state; a name it lacks reads as a missing value.
OBSERVERS = [
    "mu",
    "K",
    "pdist",
    "signal_stdv",
    "lengthscale",
    "noise_stdv",
    "nu",
    "override_noise_stdv",
    "get_hyperparameters",
    "get_hp_lower_bounds",
    "get_hp_upper_bounds",
    "get_conditional_indices",
    "iter",
    "running_max",
    "optim_progress_intervall",
    "progress_output",
    "x_",
    "y_",
    "x",
    "y",
    "conditional_indices",
    "value",
    "pdf",
]


def observe(v, name):
    try:
        value = getattr(v, name)
        if name == "pdf":
            return value(0.3)
        return value() if name.startswith("get_") else value
    except (AttributeError, *ALLOWED) as e:
        return type(e).__name__


def contents(v):
    """v and what it carries: the items of lists, tuples and dicts, a Hook's value."""
    yield v
    if isinstance(v, (list, tuple)):
        for e in v:
            yield from contents(e)
    elif isinstance(v, dict):
        for e in v.values():
            yield from contents(e)
    elif isinstance(v, Hook):
        yield from contents(v.value)


def raised_by_argument(error, arguments):
    """Whether error was raised in a dunder method that the class of one of the arguments
    defines in Python (Hostile's conversions): the call only passed it on."""
    tb = error.__traceback__
    while tb.tb_next is not None:
        tb = tb.tb_next
    return any(
        getattr(member, "__code__", None) is tb.tb_frame.f_code
        for v in contents(arguments)
        for klass in type(v).__mro__
        for name, member in vars(klass).items()
        if name.startswith("__") and name.endswith("__")
    )


def acceptable(error, arguments):
    return isinstance(error, ALLOWED) or raised_by_argument(error, arguments)


def call(fn, args, kwargs=None, receiver=None):
    """fn(*args, **kwargs), which must return or raise an acceptable error and leave its
    arguments, but the receiver of a method, as they were; returns the result, or None
    after an error."""
    global CALLS
    kwargs = kwargs or {}
    before = snapshot((args, kwargs), receiver)
    faulthandler.dump_traceback_later(WATCHDOG, exit=True)
    try:
        return fn(*args, **kwargs)
    except Exception as e:
        if not acceptable(e, (args, kwargs)):
            raise
        return None
    finally:
        faulthandler.cancel_dump_traceback_later()
        CALLS += 1
        assert snapshot((args, kwargs), receiver) == before, f"{fn!r} changed an argument"


def points_of(rv):
    """Points of a random vector's own dimension, so that its density is evaluated."""
    try:
        return arrays(np.float64, len(rv.mu), elements=elements)
    except (AttributeError, *ALLOWED):  # a foreign or uninitialised receiver
        return vectors(SMALL)


def draw_arguments(data, slots, receiver):
    # A kind may depend on the receiver.
    values = [
        data.draw(arg(kind if isinstance(kind, st.SearchStrategy) else kind(receiver)))
        for _, kind in slots
    ]
    values = [receiver if v is SELF else v for v in values]
    names = [name for name, _ in slots]
    style = data.draw(st.integers(0, 9))
    if style == 0 and all(names):  # by keyword, in another order
        return (), dict(reversed(list(zip(names, values, strict=True))))
    if style == 1:  # one too many, or an unknown keyword
        return (
            (values + [data.draw(anything)], {})
            if data.draw(st.booleans())
            else (values, {"bogus": 1})
        )
    return values, {}


def operations(cls):
    methods = sorted(inherited(METHODS, cls).items(), key=lambda item: item[0] == "__init__")
    ops = [("method", name, slots) for name, slots in methods]
    for name, kind in inherited(PROPERTIES, cls).items():
        ops.append(("get", name, None))
        if kind is not None:
            ops.append(("set", name, kind))
    if cls is pz.GaussianProcess:  # through the record view, with the model's sizes
        ops += [("meta", name, kind) for name, kind in META_FIELDS.items()]
    if cls is pz.RandomVariable:
        ops += [("operator", op, None) for op in OPERATORS]
    ops.append(("pickle", None, None))
    # A constructor entered again from the conversion of one of its arguments.
    ops += [
        ("reenter", name, slots)
        for name, slots in methods
        if name in ("__init__", "__setstate__") and slots and all(n for n, _ in slots)
    ]
    return ops


def reenter(data, cls, receiver, name, slots):
    """Calls the constructor on an object (mostly one that never ran it) with one argument
    that calls the constructor on that object again while it is converted, from this thread
    or from another one while this one waits."""
    target = receiver if data.draw(st.integers(0, 3)) == 0 else cls.__new__(cls)
    constructor = getattr(cls, name)
    args, kwargs = draw_arguments(data, slots, target)
    again_args, again_kwargs = draw_arguments(data, slots, target)
    failures = []

    def again():
        try:
            constructor(target, *again_args, **again_kwargs)
        except BaseException as e:  # noqa: BLE001 -- raised in the caller below
            if not acceptable(e, (again_args, again_kwargs)):
                failures.append(e)

    def from_another_thread():
        t = threading.Thread(target=again)
        t.start()
        t.join()

    hook = from_another_thread if data.draw(st.booleans()) else again
    if kwargs:
        key = data.draw(st.sampled_from(sorted(kwargs)))
        kwargs = {**kwargs, key: Hook(kwargs[key], hook)}
    elif args:
        i = data.draw(st.integers(0, len(args) - 1))
        args = [*args[:i], Hook(args[i], hook), *args[i + 1 :]]
    call(constructor, (target, *args), kwargs, target)
    assert not failures, failures
    return target


def perform(data, cls, receiver, op):
    what, name, detail = op
    if what == "method" and name == "__new__":
        return call(cls.__new__, (data.draw(arg(detail[0][1])),))
    if what == "pickle":
        return call(data.draw(st.sampled_from(PICKLE_WAYS)), (receiver,), receiver=receiver)
    if what == "reenter":
        return reenter(data, cls, receiver, name, detail)
    if what == "method" and name == "__init__" and data.draw(st.booleans()):
        args, kwargs = draw_arguments(data, detail, receiver)
        return call(cls, args, kwargs)  # a new instance
    if what == "method":
        args, kwargs = draw_arguments(data, detail, receiver)
        return call(getattr(cls, name), (receiver, *args), kwargs, receiver)
    if what == "get":
        return call(descriptor(cls, name).__get__, (receiver, cls), receiver=receiver)
    if what == "set":
        return call(
            descriptor(cls, name).__set__, (receiver, data.draw(arg(detail))), receiver=receiver
        )
    if what == "meta":
        meta = call(descriptor(cls, "hp_opt_meta").__get__, (receiver, cls), receiver=receiver)
        if meta is not None:
            call(
                descriptor(pz.HpOptimizationMeta, name).__set__,
                (meta, data.draw(arg(detail))),
                receiver=meta,
            )
        return meta
    other = data.draw(arg(RV_OPERAND[0][1]))
    other = receiver if other is SELF else other
    return call(name, (receiver, other) if data.draw(st.booleans()) else (other, receiver))


def use(value):
    """Read what an earlier call returned, after its owner may be gone."""
    if isinstance(value, np.ndarray):
        value.copy()
    elif isinstance(value, (list, tuple)):
        for v in value:
            use(v)
    elif type(value).__module__ == "pyzuvex" and not isinstance(value, type):
        for name in OBSERVERS:
            observe(value, name)


# The model and the kernels have the most paths, so they are drawn more often.
TARGETS = (
    CLASSES
    + list(FUNCTIONS) * 2
    + [pz.GaussianProcess] * 6
    + [pz.Matern, pz.SquaredExponential, pz.MaternExtended, pz.RandomVector] * 2
)


@FUZZ
@given(st.data())
def test_every_call_returns_or_raises_and_leaves_its_arguments(data):
    with np.errstate(all="ignore"):  # NumPy's own warnings while arguments are made
        exercise(data)


def exercise(data):
    target = data.draw(st.sampled_from(TARGETS))
    if isinstance(target, str):
        args, kwargs = draw_arguments(data, FUNCTIONS[target], None)
        results = [call(getattr(pz, target), args, kwargs)]
    else:
        receiver = data.draw(instance(target))
        ops = operations(target)
        results = [
            perform(data, target, receiver, data.draw(st.sampled_from(ops)))
            for _ in range(data.draw(st.integers(1, 4)))
        ]
        del receiver
    for r in results:
        use(r)


# --- the tables cover the whole module -------------------------------------------------------

# __slotnames__ is copyreg's cache, left in a class by pickling.
NOT_API = {
    "__doc__",
    "__module__",
    "_pybind11_conduit_v1_",
    "__dict__",
    "__weakref__",
    "__slotnames__",
}


def defined_members(cls):
    names = set()
    for klass in cls.__mro__:
        if klass.__module__ == "pyzuvex":
            names |= {
                n
                for n, v in vars(klass).items()
                if n not in NOT_API and not isinstance(v, (klass, dict))
            }
    return names


@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_tables_cover_every_member(cls):
    covered = set(inherited(METHODS, cls)) | set(inherited(PROPERTIES, cls))
    assert defined_members(cls) == covered


def test_tables_cover_every_class_and_function():
    public = {n: getattr(pz, n) for n in dir(pz) if not n.startswith("_")}
    assert {v for v in public.values() if isinstance(v, type)} == set(CLASSES)
    functions = {n for n, v in public.items() if not isinstance(v, (type, pz.MaternSmoothness))}
    assert functions == set(FUNCTIONS)


@pytest.fixture(scope="module", autouse=True)
def report_calls(request):
    yield
    capture = request.config.pluginmanager.getplugin("capturemanager")
    terminal = request.config.pluginmanager.getplugin("terminalreporter")
    if CAMPAIGN and terminal is not None:
        with capture.global_and_fixture_disabled():
            terminal.write_line(f"\ntest_fuzz: {CALLS} calls in {EXAMPLES} examples")
