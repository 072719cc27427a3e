import json
import os
import shutil
import subprocess
import sys
from inspect import getattr_static
from pathlib import Path

import pytest
from test_receivers import INSTANCES

import pyzuvex

# Public names grow as each area is registered; the set below is what exists today.
REGISTERED = {
    "NormalDistribution",
    "RandomVector",
    "get_marginal",
    "get_conditional",
    "HpOptimizationMeta",
    "GaussianProcess",
    "Kernel",
    "Hyperparameters",
    "SEHyperparams",
    "MaternHyperparams",
    "MaternExtendedHyperparams",
    "Matern",
    "SquaredExponential",
    "MaternExtended",
    "MaternSmoothness",
    "NU_0_5",
    "NU_1_5",
    "NU_2_5",
    "CompoundDistribution",
    "CompoundDistribution_dn",
    "CompoundDistribution_nd",
    "RandomVariable",
    "CompoundRandomVariable",
    "CompoundRandomVariable_dn",
    "CompoundRandomVariable_nd",
}


def test_docstring():
    assert pyzuvex.__doc__ == "Python bindings for the zuvex library"


def test_public_names_are_exactly_the_registered_ones():
    assert {n for n in dir(pyzuvex) if not n.startswith("_")} == REGISTERED


def test_reimport_after_removal_yields_cached_module():
    cls = pyzuvex.NormalDistribution
    del sys.modules["pyzuvex"]
    try:
        import pyzuvex as again

        assert again is pyzuvex
        assert again.NormalDistribution is cls
    finally:
        sys.modules["pyzuvex"] = pyzuvex


def _other_interpreter(version):
    """An interpreter of exactly `version`, found the way the set-up scripts find 3.13."""
    candidates = [shutil.which(f"python{version}")]
    pyenv_root = os.environ.get("PYENV_ROOT", os.path.expanduser("~/.pyenv"))
    versions = Path(pyenv_root, "versions")
    if versions.is_dir():
        candidates += sorted(str(p) for p in versions.glob(f"{version}*/bin/python{version}"))
    candidates += [f"/usr/bin/python{version}"]
    for c in candidates:
        if not c or not os.access(c, os.X_OK):
            continue
        probe = subprocess.run(
            [c, "-c", "import sys; print('%d.%d' % sys.version_info[:2])"],
            capture_output=True,
            text=True,
        )
        if probe.returncode == 0 and probe.stdout.strip() == version:
            return c
    return None


# Every older interpreter must reach the entry point's version check: one that lacks a symbol
# the module references strongly fails in the loader instead ("undefined symbol: ...").
@pytest.mark.parametrize("version", ["3.6", "3.7", "3.8", "3.9", "3.10", "3.11", "3.12"])
def test_other_interpreter_version_is_refused(tmp_path, version):
    other = _other_interpreter(version)
    if other is None:
        pytest.skip(f"no Python {version} interpreter on this machine")
    shutil.copy(pyzuvex.__file__, tmp_path / "pyzuvex.so")
    # Before 3.10 the version string holds a line break: report both texts as one JSON line.
    script = (
        "import json, sys\n"
        "try:\n"
        "    import pyzuvex\n"
        "except ImportError as e:\n"
        "    print(json.dumps([sys.version, str(e)]))\n"
        "else:\n"
        "    print(json.dumps([sys.version, 'imported']))\n"
    )
    out = subprocess.run(
        [other, "-c", script], cwd=tmp_path, capture_output=True, text=True, check=True
    ).stdout
    full_version, message = json.loads(out)
    assert message == (
        "Python version mismatch: module was compiled for Python 3.13, but the interpreter "
        f"version is incompatible: {full_version}."
    )


def test_loading_into_a_second_interpreter_is_refused():
    interpreters = pytest.importorskip("_interpreters")
    interp = interpreters.create()
    try:
        failure = interpreters.exec(interp, "import pyzuvex")
    finally:
        interpreters.destroy(interp)
    assert failure is not None, "a second interpreter imported the module"
    assert failure.type.__name__ == "ImportError"
    assert "does not support loading in subinterpreters" in failure.msg


def _registered_classes():
    return [
        getattr(pyzuvex, n)
        for n in sorted(REGISTERED)
        if isinstance(getattr(pyzuvex, n), type) and not issubclass(getattr(pyzuvex, n), int)
    ]


# The public members each class defines itself, by kind. A class shows these and those of its
# registered bases, nothing else; its objects take no attribute but its fields.
METHOD, FIELD, READ_ONLY, CONSTANT = "method", "field (read and assigned)", "read-only", "constant"
OPERATORS = [
    f"__{op}__"
    for op in ("add", "radd", "sub", "rsub", "mul", "rmul", "truediv", "rtruediv", "pow", "rpow")
]
DENSITY = {"pdf": METHOD, "cdf": METHOD}
RECORD_FIELDS = dict.fromkeys(("signal_stdv", "lengthscale", "noise_stdv"), FIELD)
RECORD_METHODS = dict.fromkeys(
    (
        "get_hyperparameters",
        "get_hp_lower_bounds",
        "get_hp_upper_bounds",
        "set_hyperparameters",
        "set_hp_lower_bounds",
        "set_hp_upper_bounds",
        "get_conditional_indices",
    ),
    METHOD,
)
MEMBERS = {
    pyzuvex.NormalDistribution: DENSITY,
    pyzuvex.CompoundDistribution: DENSITY,
    pyzuvex.CompoundDistribution_dn: DENSITY,
    pyzuvex.CompoundDistribution_nd: DENSITY,
    pyzuvex.RandomVariable: {"pdist": READ_ONLY, **dict.fromkeys(OPERATORS, METHOD)},
    pyzuvex.CompoundRandomVariable: {"pdist": READ_ONLY},
    pyzuvex.CompoundRandomVariable_dn: {"pdist": READ_ONLY},
    pyzuvex.CompoundRandomVariable_nd: {"pdist": READ_ONLY},
    pyzuvex.RandomVector: {"joint_pdf": METHOD, "mu": READ_ONLY, "K": READ_ONLY},
    pyzuvex.HpOptimizationMeta: dict.fromkeys(
        (
            "iter",
            "running_max",
            "optim_progress_intervall",
            "progress_output",
            "algo",
            "y_",
            "x_",
            "kernel_",
        ),
        FIELD,
    ),
    pyzuvex.GaussianProcess: {
        **dict.fromkeys(("x", "y", "conditional_indices", "kernel", "hp_opt_meta"), FIELD),
        **dict.fromkeys(("log_marginal_likelihood", "optimize", "get_posterior"), METHOD),
    },
    pyzuvex.Kernel: {},
    pyzuvex.Hyperparameters: {},
    pyzuvex.SEHyperparams: RECORD_FIELDS,
    pyzuvex.MaternHyperparams: {**RECORD_FIELDS, "nu": FIELD},
    pyzuvex.MaternExtendedHyperparams: {"override_noise_stdv": FIELD},  # the rest inherited
    pyzuvex.Matern: RECORD_METHODS,  # no set_conditional_indices
    pyzuvex.SquaredExponential: {**RECORD_METHODS, "set_conditional_indices": METHOD},
    pyzuvex.MaternExtended: {**RECORD_METHODS, "set_conditional_indices": METHOD},
    pyzuvex.MaternSmoothness: {
        "name": READ_ONLY,
        "value": READ_ONLY,
        **dict.fromkeys(("NU_0_5", "NU_1_5", "NU_2_5"), CONSTANT),
    },
}


def public(name):
    return not name.startswith("_") or name in OPERATORS


def members(cls):
    """The public members of cls, its bases' included."""
    return {n: kind for c in reversed(cls.__mro__) for n, kind in MEMBERS.get(c, {}).items()}


def is_kind(member, kind, cls):
    if kind == METHOD:
        return callable(member) and not isinstance(member, property)
    if kind == CONSTANT:
        return isinstance(member, cls)
    return isinstance(member, property) and (member.fset is not None) == (kind == FIELD)


@pytest.mark.parametrize("cls", _registered_classes(), ids=lambda c: c.__name__)
def test_class_has_exactly_its_members(cls):
    assert {n for n in vars(cls) if public(n)} == set(MEMBERS[cls])
    assert {n for n in dir(cls) if public(n)} == set(members(cls))
    wrong = {n: k for n, k in members(cls).items() if not is_kind(getattr_static(cls, n), k, cls)}
    assert not wrong, f"not of the kind listed: {wrong}"


@pytest.mark.parametrize("cls", _registered_classes(), ids=lambda c: c.__name__)
def test_objects_take_no_attribute_but_their_fields(cls):
    o = INSTANCES[cls]()
    for name in ["unlisted", *(n for n, kind in members(cls).items() if kind != FIELD)]:
        with pytest.raises(AttributeError):
            setattr(o, name, None)


@pytest.mark.parametrize("cls", _registered_classes(), ids=lambda c: c.__name__)
def test_uninitialised_instances_raise_instead_of_crashing(cls):
    """Non-regression: an instance made by cls.__new__(cls) alone was handed to methods as an
    allocated but never constructed object."""
    bare = cls.__new__(cls)
    for name in members(cls):
        if isinstance(getattr(cls, name), property):
            with pytest.raises(TypeError, match="__init__ was never called"):
                getattr(bare, name)
            continue
        # Whatever the arity, the call must fail cleanly.
        for args in ((), (1.0,), (1.0, 1.0)):
            with pytest.raises(TypeError):
                getattr(bare, name)(*args)


def _signatures():
    """(where, text) for every signature text help() shows: each function's and method's
    docstring and text signature, and each property accessor's docstring."""
    for name in sorted(REGISTERED):
        obj = getattr(pyzuvex, name)
        if not isinstance(obj, type):
            if callable(obj):
                yield name, obj
            continue
        for member_name, member in vars(obj).items():
            where = f"{name}.{member_name}"
            if isinstance(member, property):
                for accessor in ("fget", "fset"):
                    if getattr(member, accessor) is not None:
                        yield f"{where}.{accessor}", getattr(member, accessor)
            elif callable(member) and member_name != "_pybind11_conduit_v1_":
                yield where, member


# The optimiser's algorithm code has no Python type, so algo keeps its C++ name.
CPP_NAMED = {"HpOptimizationMeta.algo.fget", "HpOptimizationMeta.algo.fset"}


SIGNATURES = {where: fn for where, fn in _signatures() if where not in CPP_NAMED}


@pytest.mark.parametrize("where", SIGNATURES)
def test_signatures_name_python_types(where):
    """Non-regression: types registered after the functions that named them appeared as C++
    types (zuvex::random_variable::RandomVariable<...>, gaussian_process::kernel::Kernel)."""
    fn = SIGNATURES[where]
    for text in (fn.__doc__ or "", getattr(fn, "__text_signature__", None) or ""):
        assert "::" not in text, text
