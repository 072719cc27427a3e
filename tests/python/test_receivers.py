"""Every method and property of every class checks its receiver: called through the class on
anything but an instance of it, it raises TypeError, it never reads another object. Every
object pickles and copies at every protocol as at protocol 2, a constructor entered again
while it converts its arguments is refused, an object that is both a model and a record keeps
the kernel of each of its three kernel fields, and no object's __class__ becomes a class whose
objects hold other C++ values.

The calls run in a child interpreter (this file run as a script), so that a crash fails the
test instead of ending the test run; under the sanitizer build the child carries its runtime
and a stray read ends it with a report."""

import copy
import gc
import json
import pickle
import subprocess
import sys
import threading
import weakref

import numpy as np
import pytest

import pyzuvex as pz

# --- the child: one valid call per member, then the same call on foreign receivers ----------


def records(cls):
    nu = pz.NU_1_5
    if cls is pz.SEHyperparams:
        return [cls(1.0, 1.0, 0.1), cls(0.1, 0.1, 0.01), cls(10.0, 10.0, 1.0)]
    if cls is pz.MaternHyperparams:
        return [cls(1.0, 1.0, 0.1, nu), cls(0.1, 0.1, 0.01, nu), cls(10.0, 10.0, 1.0, nu)]
    return [
        cls(1.0, 1.0, 0.1, nu, [0.2]),
        cls(0.1, 0.1, 0.01, nu, [0.01]),
        cls(10.0, 10.0, 1.0, nu, [1.0]),
    ]


RECORD_OF = {
    pz.Matern: pz.MaternHyperparams,
    pz.SquaredExponential: pz.SEHyperparams,
    pz.MaternExtended: pz.MaternExtendedHyperparams,
}


def kernel(cls=pz.Matern):
    extra = [[0]] if cls is pz.MaternExtended else []
    return cls(*records(RECORD_OF[cls]), [0, 2], *extra)


def variable():
    return pz.RandomVariable(pz.NormalDistribution(0.0, 1.0))


# Arguments of a valid call of each constructor.
INIT_ARGS = {
    pz.NormalDistribution: lambda: (0.0, 1.0),
    pz.RandomVariable: lambda: (pz.NormalDistribution(0.0, 1.0),),
    pz.RandomVector: lambda: (np.zeros(2), np.eye(2)),
    pz.HpOptimizationMeta: lambda: (),
    pz.GaussianProcess: lambda: (np.arange(3.0), np.zeros(2), [0, 2], kernel()),
    pz.SEHyperparams: lambda: (1.0, 1.0, 0.1),
    pz.MaternHyperparams: lambda: (1.0, 1.0, 0.1, pz.NU_1_5),
    pz.MaternExtendedHyperparams: lambda: (1.0, 1.0, 0.1, pz.NU_1_5, [0.2]),
    pz.Matern: lambda: (*records(pz.MaternHyperparams), [0]),
    pz.SquaredExponential: lambda: (*records(pz.SEHyperparams), [0]),
    pz.MaternExtended: lambda: (*records(pz.MaternExtendedHyperparams), [0], [0]),
    pz.MaternSmoothness: lambda: (1,),
}

# A valid receiver of each class; a class without constructor is represented by what makes it.
INSTANCES = {
    pz.CompoundDistribution: lambda: (variable() * variable()).pdist,
    pz.CompoundDistribution_dn: lambda: (2.0 / variable()).pdist,
    pz.CompoundDistribution_nd: lambda: (variable() ** 3.0).pdist,
    pz.CompoundRandomVariable: lambda: variable() * variable(),
    pz.CompoundRandomVariable_dn: lambda: 2.0 / variable(),
    pz.CompoundRandomVariable_nd: lambda: variable() ** 3.0,
    pz.Kernel: kernel,
    pz.Hyperparameters: lambda: pz.SEHyperparams(1.0, 1.0, 0.1),
    **{cls: (lambda cls=cls, make=make: cls(*make())) for cls, make in INIT_ARGS.items()},
}

# Arguments of a valid call of each method, by name, given the receiver's class.
OPERAND = {
    "add": variable,
    "sub": variable,
    "mul": variable,
    "truediv": variable,
    "pow": variable,
    "radd": lambda: 1.0,
    "rsub": lambda: 1.0,
    "rmul": lambda: 2.0,
    "rtruediv": lambda: 2.0,
    "rpow": lambda: 2.0,
}
METHOD_ARGS = {
    "pdf": lambda cls: (0.5,),
    "cdf": lambda cls: (0.5,),
    **{f"__{op}__": (lambda cls, make=make: (make(),)) for op, make in OPERAND.items()},
    "joint_pdf": lambda cls: (np.zeros(2),),
    "log_marginal_likelihood": lambda cls: (),
    "get_posterior": lambda cls: (),
    "optimize": lambda cls: (False,),
    "get_hyperparameters": lambda cls: (),
    "get_hp_lower_bounds": lambda cls: (),
    "get_hp_upper_bounds": lambda cls: (),
    "get_conditional_indices": lambda cls: (),
    "set_hyperparameters": lambda cls: (records(RECORD_OF[cls])[0],),
    "set_hp_lower_bounds": lambda cls: (records(RECORD_OF[cls])[1],),
    "set_hp_upper_bounds": lambda cls: (records(RECORD_OF[cls])[2],),
    "set_conditional_indices": lambda cls: ({0},),
    "__eq__": lambda cls: (pz.NU_1_5,),
    "__ne__": lambda cls: (pz.NU_1_5,),
    "__hash__": lambda cls: (),
    "__int__": lambda cls: (),
    "__index__": lambda cls: (),
    "__repr__": lambda cls: (),
    "__str__": lambda cls: (),
    "__getstate__": lambda cls: (),
    "__setstate__": lambda cls: (1,),
    "__reduce_ex__": lambda cls: (0,),
}

# Valid values of each property setter, by name; None for the kernel fields empties them.
PROPERTY_VALUES = {
    "iter": [1],
    "running_max": [0.5],
    "optim_progress_intervall": [3],
    "progress_output": [False],
    "x_": [np.zeros(2)],
    "y_": [np.ones(3)],
    "kernel_": [kernel(), None],
    "x": [np.zeros(3)],
    "y": [np.ones(1)],
    "conditional_indices": [[1]],
    "kernel": [kernel(), None],
    "hp_opt_meta": [pz.HpOptimizationMeta()],
    "signal_stdv": [2.0],
    "lengthscale": [2.0],
    "noise_stdv": [0.2],
    "nu": [pz.NU_2_5],
    "override_noise_stdv": [[0.3]],
}

# Members that refuse every call: classes without constructor, algo, whose type has no
# Python counterpart, and pickling of every class but the enumeration.
NO_VALID_CALL = {
    "Kernel.__init__",
    "Hyperparameters.__init__",
    "HpOptimizationMeta.algo.fget",
    "HpOptimizationMeta.algo.fset",
    *(
        f"{c}.__init__"
        for c in (
            "CompoundDistribution",
            "CompoundDistribution_dn",
            "CompoundDistribution_nd",
            "CompoundRandomVariable",
            "CompoundRandomVariable_dn",
            "CompoundRandomVariable_nd",
        )
    ),
    *(f"{c.__name__}.__reduce_ex__" for c in vars(pz).values() if isinstance(c, type)),
} - {"MaternSmoothness.__reduce_ex__"}

# pybind11's hook for other extension modules: it loads its receiver itself and answers None
# for a foreign one.
NOT_SWEPT = {"_pybind11_conduit_v1_"}


def classes():
    return sorted((v for v in vars(pz).values() if isinstance(v, type)), key=lambda c: c.__name__)


def unrelated_instance(cls):
    for other in (pz.RandomVector, pz.NormalDistribution):
        if not (issubclass(other, cls) or issubclass(cls, other)):
            return INSTANCES[other]()
    raise AssertionError(cls)


def calls(cls):
    """(name, fn, valid receiver, arguments) for every callable member cls defines itself."""
    for name, member in list(vars(cls).items()):  # pickling caches __slotnames__ there
        if name in NOT_SWEPT:
            continue
        if isinstance(member, property):
            static = type(member) is not property  # its receiver is the class
            receiver = (lambda: cls) if static else INSTANCES[cls]
            yield f"{name}.fget", member.fget, receiver, ()
            if member.fset is not None:
                for value in PROPERTY_VALUES.get(name, [None]):
                    yield f"{name}.fset", member.fset, receiver, (value,)
        elif callable(member):
            if name == "__new__":  # bound to cls; its first argument is the class to make
                receiver, args = (lambda: cls), ()
            elif name in ("__init__", "__setstate__"):
                receiver, args = (lambda: cls.__new__(cls)), INIT_ARGS.get(cls, tuple)()
            else:
                receiver, args = INSTANCES[cls], METHOD_ARGS[name](cls)
            yield name, member, receiver, args


def attempt(fn, *args):
    """[what happened, a float result or the error's first line]"""
    try:
        value = fn(*args)
    except Exception as e:  # noqa: BLE001 -- every outcome is reported, the parent judges
        return [type(e).__name__, str(e).split("\n")[0]]
    return ["returned", value if isinstance(value, float) else None]


def report(*row):
    print("RESULT " + json.dumps(row), flush=True)


def sweep():
    for cls in classes():
        for name, fn, receiver, args in calls(cls):
            member = f"{cls.__name__}.{name}"
            hostile = {"None": None, "object()": object(), "unrelated": unrelated_instance(cls)}
            for kind, r in [("valid", receiver()), *hostile.items()]:
                # A crash leaves this line as the last one on stderr.
                print(f"calling {member} on {kind}", file=sys.stderr, flush=True)
                report(member, kind, *attempt(fn, r, *args))


# --- the tests -------------------------------------------------------------------------------


def run_child(*argv):
    out = subprocess.run(
        [sys.executable, __file__, *argv], capture_output=True, text=True, timeout=600
    )
    last_call = out.stderr.rfind("calling ")  # what ended it, and its report
    assert out.returncode == 0, (
        f"child ended with {out.returncode}:\n{out.stderr[max(last_call, 0) :][:6000]}"
    )
    return [json.loads(line[7:]) for line in out.stdout.splitlines() if line.startswith("RESULT ")]


def test_every_member_refuses_foreign_receivers_with_type_error():
    results = run_child("sweep")
    assert {member.split(".")[0] for member, *_ in results} == {c.__name__ for c in classes()}
    wrong = [r for r in results if r[1] != "valid" and r[2] != "TypeError"]
    assert not wrong, "\n".join(map(str, wrong))
    # The same arguments on a valid receiver pass overload resolution: the TypeErrors above
    # come from the receivers.
    refused = [
        r for r in results if r[1] == "valid" and r[2] == "TypeError" and r[0] not in NO_VALID_CALL
    ]
    assert not refused, "\n".join(map(str, refused))


# --- instances of Python classes with two registered bases ----------------------------------


class Both(pz.RandomVariable, pz.NormalDistribution):
    """N(0, 1) as its distribution, N(5, 1) inside its random variable."""

    def __init__(self):
        pz.RandomVariable.__init__(self, pz.NormalDistribution(5.0, 1.0))
        pz.NormalDistribution.__init__(self, 0.0, 1.0)


class Reversed(pz.NormalDistribution, pz.RandomVariable):
    def __init__(self):
        pz.NormalDistribution.__init__(self, 0.0, 1.0)
        pz.RandomVariable.__init__(self, pz.NormalDistribution(5.0, 1.0))


class Vec(pz.RandomVector, pz.NormalDistribution):
    def __init__(self):
        pz.RandomVector.__init__(self, np.zeros(2), np.eye(2))
        pz.NormalDistribution.__init__(self, 0.0, 1.0)


MIXED = {c.__name__: c for c in (Both, Reversed, Vec)}
# Each way into pdf and cdf: the scalar fast path (a float), and pybind11's (an int, a keyword).
DENSITY_CALLS = {
    "pdf(0.0)": lambda o: o.pdf(0.0),
    "pdf(0)": lambda o: o.pdf(0),
    "pdf(x=0.0)": lambda o: o.pdf(x=0.0),
    "cdf(1.0)": lambda o: o.cdf(1.0),
    "cdf(1)": lambda o: o.cdf(1),
}


def densities():
    for name, cls in MIXED.items():
        for call, fn in DENSITY_CALLS.items():
            report(name, call, *attempt(fn, cls()))
        report(
            name, "pdf(0.0) before __init__", *attempt(DENSITY_CALLS["pdf(0.0)"], cls.__new__(cls))
        )
    # The other base of each answers for its own value too, and pdist is always the random
    # variable's own distribution: it was the object itself, found at the member's address.
    report("Both", "(X + 1).pdist.pdf(6.0)", *attempt(lambda: (Both() + 1.0).pdist.pdf(6.0)))
    for name in ("Both", "Reversed"):
        o = MIXED[name]()
        report(name, "pdist.pdf(5.0)", *attempt(lambda o=o: o.pdist.pdf(5.0)))
        report(name, "type(pdist)", "returned", type(o.pdist).__name__)
    report("Vec", "joint_pdf(0, 0)", *attempt(lambda: Vec().joint_pdf(np.zeros(2))))


def test_two_registered_bases_each_answer_for_their_own_value():
    # What plain instances of the same values answer.
    standard = pz.NormalDistribution(0.0, 1.0)
    expected = {
        (name, call): ["returned", fn(standard)]
        for name in MIXED
        for call, fn in DENSITY_CALLS.items()
    }
    expected |= {
        (name, "pdf(0.0) before __init__"): [
            "TypeError",
            f"{name} instance holds no value: __init__ was never called",
        ]
        for name in MIXED
    }
    x = pz.RandomVariable(pz.NormalDistribution(5.0, 1.0))
    expected["Both", "(X + 1).pdist.pdf(6.0)"] = ["returned", (x + 1.0).pdist.pdf(6.0)]
    for name in ("Both", "Reversed"):
        expected[name, "pdist.pdf(5.0)"] = ["returned", x.pdist.pdf(5.0)]
        expected[name, "type(pdist)"] = ["returned", "NormalDistribution"]
    expected["Vec", "joint_pdf(0, 0)"] = [
        "returned",
        pz.RandomVector(np.zeros(2), np.eye(2)).joint_pdf(np.zeros(2)),
    ]
    got = {(name, call): [error, value] for name, call, error, value in run_child("densities")}
    assert got == expected


# --- an object that is both a model and a record: three kernel fields -----------------------


class ModelAndRecord(pz.GaussianProcess, pz.HpOptimizationMeta):
    def __init__(self, kernel):
        pz.GaussianProcess.__init__(self, np.arange(3.0), np.zeros(2), [0, 2], kernel)
        pz.HpOptimizationMeta.__init__(self)


class RecordAndModel(pz.HpOptimizationMeta, pz.GaussianProcess):
    def __init__(self, kernel):
        pz.HpOptimizationMeta.__init__(self)
        pz.GaussianProcess.__init__(self, np.arange(3.0), np.zeros(2), [0, 2], kernel)


class TaggedMatern(pz.Matern):
    """Known by its tag."""


BOTH = {c.__name__: c for c in (ModelAndRecord, RecordAndModel)}
KERNEL_FIELDS = ["kernel", "hp_opt_meta.kernel_", "kernel_"]

# Assignments (field, kernel named so or None) after construction with kernel a, which the
# constructor puts in the model's kernel and in its record's kernel_; "hp_opt_meta" assigns a
# record holding the named kernel. Then what each field reads. The model's record and the
# object's own record held their kernels in one place, so that one assignment released the
# kernel the other still read.
SHARED_FIELDS = {
    "own kernel_ set, then kernel": (
        [("kernel_", "b"), ("kernel", "c")],
        {"kernel": "c", "hp_opt_meta.kernel_": "a", "kernel_": "b"},
    ),
    "own kernel_ set, then the record's through a view": (
        [("kernel_", "b"), ("hp_opt_meta.kernel_", "c")],
        {"kernel": "a", "hp_opt_meta.kernel_": "c", "kernel_": "b"},
    ),
    "own kernel_ set, then a record assigned": (
        [("kernel_", "b"), ("hp_opt_meta", "c")],
        {"kernel": "a", "hp_opt_meta.kernel_": "c", "kernel_": "b"},
    ),
    "kernel replaced, then own kernel_ emptied": (
        [("kernel", "b"), ("kernel_", None)],
        {"kernel": "b", "hp_opt_meta.kernel_": "a", "kernel_": None},
    ),
}


def owner_and_name(o, field):
    owner, _, name = field.rpartition(".")
    return (getattr(o, owner) if owner else o), name


def shared_fields(cls_name, case):
    refs = {}

    def k(name):
        kernel = TaggedMatern(*records(pz.MaternHyperparams), [0, 2])
        kernel.tag = name
        refs[name] = weakref.ref(kernel)
        return kernel

    def alive():
        gc.collect()
        return sorted(name for name, ref in refs.items() if ref() is not None)

    def value(field, name):
        kernel = None if name is None else k(name)
        if field != "hp_opt_meta":
            return kernel
        record = pz.HpOptimizationMeta()
        record.kernel_ = kernel
        return record

    o = BOTH[cls_name](k("a"))
    for field, name in SHARED_FIELDS[case][0]:
        setattr(*owner_and_name(o, field), value(field, name))
    report("alive", alive())
    for field in KERNEL_FIELDS:
        print(f"calling {field}", file=sys.stderr, flush=True)
        kernel = getattr(*owner_and_name(o, field))
        # A released kernel's memory reads as some other object, or ends the process.
        report(field, None if kernel is None else getattr(kernel, "tag", type(kernel).__name__))
    o = kernel = None
    report("released", alive())


@pytest.mark.parametrize("case", SHARED_FIELDS)
@pytest.mark.parametrize("cls_name", BOTH)
def test_each_kernel_field_of_a_model_that_is_a_record_keeps_its_own_kernel(cls_name, case):
    reads = SHARED_FIELDS[case][1]
    expected = {
        "alive": [sorted({tag for tag in reads.values() if tag is not None})],
        **{field: [tag] for field, tag in reads.items()},
        "released": [[]],
    }
    assert {what: outcome for what, *outcome in run_child("shared_fields", cls_name, case)} == (
        expected
    )


# --- __class__ assignment: CPython allows it between classes of one instance layout, which all
# the module's classes share, and the object was then read as the other class's C++ value ---


def refused_class(to, of):
    return ["TypeError", f"__class__ assignment: '{to}' object holds other C++ values than '{of}'"]


def class_assignment(cls_name):
    cls = getattr(pz, cls_name)
    for kind, o in (("made", INSTANCES[cls]()), ("bare", cls.__new__(cls))):
        for other in classes():
            if other is not type(o):
                print(
                    f"calling {kind} {cls_name}.__class__ = {other.__name__}",
                    file=sys.stderr,
                    flush=True,
                )
                report(kind, other.__name__, *attempt(setattr, o, "__class__", other))
        report(kind, "reads as", type(o).__name__, o.__class__.__name__)
    if cls in INIT_ARGS:  # between its Python subclasses, as CPython allows
        a, b = type("A", (cls,), {}), type("B", (cls,), {})
        o = a(*INIT_ARGS[cls]())
        report("subclass", "B", *attempt(setattr, o, "__class__", b))
        report("subclass", cls_name, *attempt(setattr, o, "__class__", cls))
        report("subclass", "reads as", type(o).__name__, o.__class__.__name__)
    o = None
    report("released", "")


def class_assignment_outcome(cls):
    expected = {("released", ""): []}
    for kind, of in (("made", type(INSTANCES[cls]())), ("bare", cls)):
        for other in classes():
            if other is not of:
                expected[kind, other.__name__] = refused_class(
                    f"pyzuvex.{other.__name__}", f"pyzuvex.{of.__name__}"
                )
        expected[kind, "reads as"] = [of.__name__, of.__name__]
    if cls in INIT_ARGS:
        expected["subclass", "B"] = ["returned", None]
        expected["subclass", cls.__name__] = [
            "TypeError",
            f"__class__ assignment: 'pyzuvex.{cls.__name__}' object layout differs from 'B'",
        ]
        expected["subclass", "reads as"] = ["B", "B"]
    return expected


@pytest.mark.parametrize("cls", classes(), ids=lambda c: c.__name__)
def test_class_assignment_to_another_registered_class_is_refused(cls):
    results = run_child("class_assignment", cls.__name__)
    assert {(what, to): outcome for what, to, *outcome in results} == class_assignment_outcome(cls)


class Twin(pz.RandomVariable, pz.NormalDistribution):
    """Both's registered bases in Both's order."""


class VariableAndVector(pz.RandomVariable, pz.RandomVector):
    """Both's first registered base, another second."""


# Classes assigned to an object of Both, which CPython finds of the same layout, and what the
# object then reads as or which error.
MIXED_TARGETS = {c.__name__: c for c in (Twin, VariableAndVector)}
MIXED_ASSIGNMENTS = {
    "Twin": [["returned", None], [Both().pdf(0.0), Both().pdist.pdf(5.0)]],
    "VariableAndVector": [refused_class("VariableAndVector", "Both"), ["Both"]],
}


def mixed_class_assignment(to):
    o = Both()
    report(*attempt(setattr, o, "__class__", MIXED_TARGETS[to]))
    print(f"calling pdf on a Both as {type(o).__name__}", file=sys.stderr, flush=True)
    report(*([o.pdf(0.0), o.pdist.pdf(5.0)] if type(o) is Twin else [type(o).__name__]))
    o = None


@pytest.mark.parametrize("to", MIXED_ASSIGNMENTS)
def test_class_assignment_between_classes_of_two_registered_bases(to):
    assert run_child("mixed_class_assignment", to) == MIXED_ASSIGNMENTS[to]


# --- pybind11's instance base: constructing it, or a Python class derived from it alone,
# threw a C++ exception through CPython, which ended the process; once that raised, the object
# it had allocated first stayed behind without its value ---------------------------------

BASE = pz.NormalDistribution.__base__
# The class constructed, and how.
BASE_CONSTRUCTIONS = {
    "base": (lambda: BASE, lambda c: c()),
    "base-new": (lambda: BASE, lambda c: c.__new__(c)),
    "metaclass-call": (lambda: BASE, lambda c: type(c).__call__(c)),
    "subclass": (lambda: type("Sub", (BASE,), {}), lambda c: c()),
    "subclass-with-init": (
        lambda: type("Sub", (BASE,), {"__init__": lambda self: None}),
        lambda c: c(),
    ),
}


def base_construction(row):
    make, construct = BASE_CONSTRUCTIONS[row]
    print(f"calling {row}", file=sys.stderr, flush=True)
    report(*attempt(construct, make()))
    report(pz.NormalDistribution(0.0, 1.0).cdf(0.0))  # the registered classes as before


@pytest.mark.parametrize("row", BASE_CONSTRUCTIONS)
def test_constructing_the_instance_base_raises_type_error(row):
    (error, message), after = run_child("base_construction", row)
    assert error == "TypeError"
    assert message.startswith("cannot create '") and message.endswith(
        "' objects: instance allocation failed: new instance has no pybind11-registered base types"
    )
    assert after == [0.5]


def failed_constructions(row):
    make, construct = BASE_CONSTRUCTIONS[row]
    cls = make()
    refs = sys.getrefcount(cls)  # each object holds its class
    for _ in range(3000):
        attempt(construct, cls)
    gc.collect()
    left = [o for o in gc.get_objects() if type(o) is cls]
    report(sys.getrefcount(cls) - refs, len(left))
    if left:
        # The object holds no value; read as a class with a registered base, it ended the process.
        print(
            f"calling a {row} object left behind, as a HpOptimizationMeta",
            file=sys.stderr,
            flush=True,
        )
        left[0].__class__ = type("Mixed", (cls, pz.HpOptimizationMeta), {})
        report(left[0].iter)


@pytest.mark.parametrize("row", BASE_CONSTRUCTIONS)
def test_a_failed_construction_of_the_instance_base_leaves_no_object(row):
    assert run_child("failed_constructions", row) == [[0, 0]]


def test_a_class_with_a_registered_base_beside_one_derived_from_the_base_alone_constructs():
    mixed = type("Mixed", (type("Sub", (BASE,), {}), pz.HpOptimizationMeta), {})
    assert mixed().iter == pz.HpOptimizationMeta().iter


# --- pickling: protocols 0 and 1 went through copyreg into pybind11's instance base, whose
# construction ended the process; now every protocol does what protocol 2 does ------------


class Derived(pz.NormalDistribution):
    pass


# Objects to pickle, by row: one of each class, the views properties return, objects that
# never ran __init__, and a Python subclass.
PICKLED = {
    **{cls.__name__: INSTANCES[cls] for cls in classes()},
    "RandomVariable.pdist (view)": lambda: variable().pdist,
    "GaussianProcess.hp_opt_meta (view)": lambda: INSTANCES[pz.GaussianProcess]().hp_opt_meta,
    "NormalDistribution never initialised": lambda: pz.NormalDistribution.__new__(
        pz.NormalDistribution
    ),
    "MaternSmoothness never initialised": lambda: pz.MaternSmoothness.__new__(pz.MaternSmoothness),
    "exported NU_0_5": lambda: pz.NU_0_5,
    "Python subclass": lambda: Derived(0.0, 1.0),
}
PICKLINGS = {
    **{f"protocol {p}": (lambda o, p=p: pickle.loads(pickle.dumps(o, p))) for p in range(6)},
    "copy.copy": copy.copy,
    "copy.deepcopy": copy.deepcopy,
}


def pickling(row):
    for how, fn in PICKLINGS.items():
        o = PICKLED[row]()
        print(f"pickling {row} by {how}", file=sys.stderr, flush=True)
        try:
            again = fn(o)
        except Exception as e:  # noqa: BLE001 -- reported, the parent judges
            report(how, type(e).__name__, str(e))
            continue
        report(how, "equal, not the same" if again == o and again is not o else repr(again))
    # copyreg's path taken directly: it now stops at the class.
    report("__reduce__()", *attempt(lambda: PICKLED[row]().__reduce__()))


def pickling_outcome(row):
    if row in ("MaternSmoothness", "exported NU_0_5"):
        return ["equal, not the same"]
    if row == "MaternSmoothness never initialised":
        return [
            "TypeError",
            "pyzuvex.MaternSmoothness instance holds no value: __init__ was never called",
        ]
    name = {
        "Kernel": "Matern",  # Kernel and Hyperparameters are represented by a subclass
        "Hyperparameters": "SEHyperparams",
        "RandomVariable.pdist (view)": "NormalDistribution",
        "GaussianProcess.hp_opt_meta (view)": "HpOptimizationMeta",
        "NormalDistribution never initialised": "NormalDistribution",
    }.get(row, row)
    name = "Derived" if row == "Python subclass" else f"pyzuvex.{name}"
    return ["TypeError", f"cannot pickle '{name}' object"]


@pytest.mark.parametrize("row", PICKLED)
def test_every_protocol_pickles_as_protocol_2_does(row):
    got = {how: outcome for how, *outcome in run_child("pickling", row)}
    assert got.pop("__reduce__()")[0] == "TypeError"
    assert got == {how: pickling_outcome(row) for how in PICKLINGS}


# --- a constructor entered again while it converts its arguments ---------------------------


class Hook:
    """An argument whose conversion (float, index or array) first runs hook, once."""

    def __init__(self, value, hook):
        self.value, self.hook = value, hook

    def _run(self):
        hook, self.hook = self.hook, None
        if hook is not None:
            hook()

    def __float__(self):
        self._run()
        return float(self.value)

    def __index__(self):
        self._run()
        return int(self.value)

    def __array__(self, dtype=None, copy=None):
        self._run()
        return np.asarray(self.value, dtype=dtype)


def model_args(x):
    return (x, np.zeros(2), [0, 2], kernel())


def kernel_args(cls, indices):
    extra = [[0]] if cls is pz.MaternExtended else []
    return (*records(RECORD_OF[cls]), indices, *extra)


# Constructor: (its arguments around one value, what the object then shows, that value in
# the first call, which it hooks, and in the second). HpOptimizationMeta and RandomVariable
# convert no argument through Python code, so nothing can enter them again.
REENTRY = {
    "NormalDistribution.__init__": (lambda v: (v, 1.0), lambda o: o.pdf(0.0), 0.0, 5.0),
    "RandomVector.__init__": (
        lambda v: (v, np.eye(2)),
        lambda o: o.mu.tolist(),
        np.zeros(2),
        np.ones(2),
    ),
    "GaussianProcess.__init__": (model_args, lambda o: o.x.tolist(), np.arange(3.0), np.ones(3)),
    "SEHyperparams.__init__": (lambda v: (v, 1.0, 0.1), lambda o: o.signal_stdv, 1.0, 5.0),
    "MaternHyperparams.__init__": (
        lambda v: (v, 1.0, 0.1, pz.NU_1_5),
        lambda o: o.signal_stdv,
        1.0,
        5.0,
    ),
    "MaternExtendedHyperparams.__init__": (
        lambda v: (1.0, 1.0, 0.1, pz.NU_1_5, [v]),
        lambda o: o.override_noise_stdv,
        0.2,
        0.7,
    ),
    **{
        f"{cls.__name__}.__init__": (
            lambda v, cls=cls: kernel_args(cls, v),
            lambda o: sorted(o.get_conditional_indices()),
            [0],
            [1],
        )
        for cls in (pz.Matern, pz.SquaredExponential, pz.MaternExtended)
    },
    "MaternSmoothness.__init__": (lambda v: (v,), lambda o: o.value, 1, 2),
    "MaternSmoothness.__setstate__": (lambda v: (v,), lambda o: o.value, 1, 2),
}


def reentry(row, how):
    cls_name, name = row.split(".")
    cls = getattr(pz, cls_name)
    args, shown, first, second = REENTRY[row]
    constructor = getattr(cls, name)
    o = cls.__new__(cls)

    def again():
        report("second", *attempt(constructor, o, *args(second)))

    def from_another_thread():
        t = threading.Thread(target=again)
        t.start()
        t.join()  # lets the other thread run while this one is inside the conversion

    hook = Hook(first, again if how == "nested" else from_another_thread)
    report("first", *attempt(constructor, o, *args(hook)))
    print(f"reading {row} after {how} entry", file=sys.stderr, flush=True)
    report("shows", shown(o))
    o = None  # a value constructed twice ended the process here
    report("released")


def reentry_outcome(row):
    cls_name, name = row.split(".")
    args, shown, first, second = REENTRY[row]
    cls = getattr(pz, cls_name)
    plain = cls.__new__(cls)
    getattr(cls, name)(plain, *args(first))
    return {
        "first": ["returned", None],
        "second": [
            "TypeError",
            f"pyzuvex.{row}() called again while the object is being initialised",
        ],
        "shows": [shown(plain)],
        "released": [],
    }


@pytest.mark.parametrize("how", ["nested", "thread"])
@pytest.mark.parametrize("row", REENTRY)
def test_constructor_entered_again_is_refused_and_the_first_call_kept(row, how):
    results = run_child("reentry", row, how)
    assert {what: outcome for what, *outcome in results} == reentry_outcome(row)


if __name__ == "__main__":
    import faulthandler

    faulthandler.enable()
    {
        "sweep": sweep,
        "densities": densities,
        "shared_fields": shared_fields,
        "class_assignment": class_assignment,
        "base_construction": base_construction,
        "failed_constructions": failed_constructions,
        "mixed_class_assignment": mixed_class_assignment,
        "pickling": pickling,
        "reentry": reentry,
    }[sys.argv[1]](*sys.argv[2:])
