import fractions
import pickle

import numpy as np
import pytest

MATERN_NAME = "N16gaussian_process6kernel17MaternHyperparamsE"
EXTENDED_NAME = "N16gaussian_process6kernel25MaternExtendedHyperparamsE"
SE_NAME = "N16gaussian_process6kernel13SEHyperparamsE"

INDICES = np.array([0, 2, 2], dtype=np.int32)


def matern_record(zv, nu=None):
    return zv.MaternHyperparams(1.0, 2.0, 0.5, zv.NU_1_5 if nu is None else nu)


def extended_record(zv):
    return zv.MaternExtendedHyperparams(1.0, 2.0, 0.5, zv.NU_1_5, [0.1, 0.2])


def make_kernel(zv, name):
    if name == "Matern":
        r = matern_record(zv)
        return zv.Matern(r, r, r, INDICES)
    if name == "SquaredExponential":
        r = zv.SEHyperparams(1.0, 2.0, 0.5)
        return zv.SquaredExponential(r, r, r, INDICES)
    r = extended_record(zv)
    return zv.MaternExtended(r, r, r, INDICES, np.array([1, 0], dtype=np.int32))


KERNELS = ["Matern", "SquaredExponential", "MaternExtended"]
RECORD_CLASS = {
    "Matern": "MaternHyperparams",
    "SquaredExponential": "SEHyperparams",
    "MaternExtended": "MaternExtendedHyperparams",
}


# --- records ---------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "args, kwargs",
    [
        ((1.0, 2.0, 0.5), {}),
        ((), {"noise_stdv": 0.5, "signal_stdv": 1.0, "lengthscale": 2.0}),
        ((1, 2), {"noise_stdv": 0.5}),  # integers convert to floats
    ],
)
def test_se_record_arguments_land_in_their_fields(zv, args, kwargs):
    r = zv.SEHyperparams(*args, **kwargs)
    assert (r.signal_stdv, r.lengthscale, r.noise_stdv) == (1.0, 2.0, 0.5)


def test_extended_record_by_keyword_and_inherited_fields(zv):
    r = zv.MaternExtendedHyperparams(
        override_noise_stdv=(0.1, 0.2), nu=zv.NU_2_5, noise_stdv=3, lengthscale=2, signal_stdv=1
    )
    assert (r.signal_stdv, r.lengthscale, r.noise_stdv, r.nu) == (1.0, 2.0, 3.0, zv.NU_2_5)
    assert r.override_noise_stdv == [0.1, 0.2]


@pytest.mark.parametrize("nu", [1, None, 1.0, "NU_1_5"])
def test_nu_must_be_a_smoothness_member(zv, nu):
    with pytest.raises(TypeError):
        zv.MaternHyperparams(1.0, 2.0, 0.5, nu)
    r = matern_record(zv)
    with pytest.raises(TypeError):
        r.nu = nu


def test_nu_reads_are_new_objects_with_the_value(zv):
    r = matern_record(zv)
    assert r.nu == zv.NU_1_5
    assert r.nu is not zv.NU_1_5
    assert r.nu is not r.nu
    r.nu = zv.MaternSmoothness(7)  # stored unchecked
    assert r.nu.value == 7


def test_override_list_is_copied_both_ways(zv):
    values = [0.1, 0.2]
    r = zv.MaternExtendedHyperparams(1.0, 2.0, 0.5, zv.NU_0_5, values)
    values.append(9.0)
    read = r.override_noise_stdv
    read.append(9.0)
    assert r.override_noise_stdv == [0.1, 0.2]
    r.override_noise_stdv = np.array([0.3])
    assert r.override_noise_stdv == [0.3]


def test_record_values_are_not_validated(zv):
    r = zv.SEHyperparams(-1.0, 0.0, float("nan"))
    r.lengthscale = float("inf")
    assert r.signal_stdv == -1.0 and r.lengthscale == float("inf") and np.isnan(r.noise_stdv)


def test_class_tree(zv):
    assert issubclass(zv.MaternExtended, zv.Matern) and issubclass(zv.Matern, zv.Kernel)
    assert issubclass(zv.SquaredExponential, zv.Kernel)
    assert not issubclass(zv.SquaredExponential, zv.Matern)
    assert isinstance(extended_record(zv), zv.MaternHyperparams)
    assert isinstance(zv.SEHyperparams(1, 1, 1), zv.Hyperparameters)
    assert not isinstance(zv.SEHyperparams(1, 1, 1), zv.MaternHyperparams)


@pytest.mark.parametrize("name", ["Kernel", "Hyperparameters"])
def test_abstract_bases_have_no_constructor(zv, name):
    with pytest.raises(TypeError, match=rf"^pyzuvex\.{name}: No constructor defined!$"):
        getattr(zv, name)()


# --- kernels ---------------------------------------------------------------------------------


@pytest.mark.parametrize("name", KERNELS)
def test_getters_return_new_records_of_the_kernels_class(zv, name):
    k = make_kernel(zv, name)
    for getter in (k.get_hyperparameters, k.get_hp_lower_bounds, k.get_hp_upper_bounds):
        a, b = getter(), getter()
        assert type(a) is getattr(zv, RECORD_CLASS[name])
        assert a is not b
    a = k.get_hyperparameters()
    a.lengthscale = 50.0
    assert k.get_hyperparameters().lengthscale == 2.0
    k.set_hyperparameters(a)
    assert k.get_hyperparameters().lengthscale == 50.0


def distinct_record(zv, name, tag):
    """A record of the kernel's class whose every field tells `tag` apart."""
    values = (tag, tag + 0.1, tag + 0.2)
    nu = (zv.NU_0_5, zv.NU_1_5, zv.NU_2_5)[int(tag) % 3]
    if name == "SquaredExponential":
        return zv.SEHyperparams(*values)
    if name == "Matern":
        return zv.MaternHyperparams(*values, nu)
    return zv.MaternExtendedHyperparams(*values, nu, [tag + 0.3, tag + 0.4])


def fields(record):
    names = ("signal_stdv", "lengthscale", "noise_stdv", "nu", "override_noise_stdv")
    return tuple(getattr(record, n) for n in names if hasattr(record, n))


# Hyperparameters, lower and upper bounds are three slots: each getter and setter reaches its
# own, built from three records that differ in every field.
SLOTS = ["hyperparameters", "hp_lower_bounds", "hp_upper_bounds"]


@pytest.mark.parametrize("slot", SLOTS)
@pytest.mark.parametrize("name", KERNELS)
def test_each_record_method_reaches_its_own_slot(zv, name, slot):
    tags = {s: float(i + 1) for i, s in enumerate(SLOTS)}
    extra = (np.array([1, 0], dtype=np.int32),) if name == "MaternExtended" else ()
    k = getattr(zv, name)(*(distinct_record(zv, name, tags[s]) for s in SLOTS), INDICES, *extra)
    for s in SLOTS:
        assert fields(getattr(k, f"get_{s}")()) == fields(distinct_record(zv, name, tags[s])), s
    getattr(k, f"set_{slot}")(distinct_record(zv, name, 5.0))
    tags[slot] = 5.0
    for s in SLOTS:
        assert fields(getattr(k, f"get_{s}")()) == fields(distinct_record(zv, name, tags[s])), s


@pytest.mark.parametrize("name", KERNELS)
def test_set_methods_take_their_argument_by_position_only(zv, name):
    k = make_kernel(zv, name)
    record = k.get_hyperparameters()
    with pytest.raises(TypeError):
        k.set_hyperparameters(hyperparameters=record)
    k.set_hp_lower_bounds(record)
    assert k.get_hp_lower_bounds().noise_stdv == 0.5


@pytest.mark.parametrize("name", KERNELS)
def test_conditional_indices_are_a_new_set(zv, name):
    k = make_kernel(zv, name)
    got = k.get_conditional_indices()
    assert got == {0, 2}
    got.add(5)
    assert k.get_conditional_indices() == {0, 2}


def test_set_conditional_indices_replaces_the_set(zv):
    for name in ("SquaredExponential", "MaternExtended"):
        k = make_kernel(zv, name)
        k.set_conditional_indices({5})
        assert k.get_conditional_indices() == {5}
        k.set_conditional_indices({1: "x"}.keys())
        assert k.get_conditional_indices() == {1}
        with pytest.raises(TypeError):
            k.set_conditional_indices(indices={1})
        with pytest.raises(TypeError):
            k.set_conditional_indices("1")


def test_kernel_constructor_by_keyword(zv):
    r = extended_record(zv)
    k = zv.MaternExtended(
        override_conditional_indices=[1, 0],
        conditional_indices=[3, 4],
        upper_bounds=r,
        lower_bounds=r,
        hyperparameters=r,
    )
    assert k.get_conditional_indices() == {3, 4}


def test_base_class_method_dispatches_to_the_object(zv):
    k = make_kernel(zv, "MaternExtended")
    assert isinstance(k, zv.Matern) and isinstance(k, zv.Kernel)
    assert type(zv.Matern.get_hyperparameters(k)) is zv.MaternExtendedHyperparams


def test_extended_record_in_a_matern_kernel_keeps_four_fields(zv):
    r = extended_record(zv)
    k = zv.Matern(r, r, r, INDICES)
    got = k.get_hyperparameters()
    assert type(got) is zv.MaternHyperparams
    assert (got.signal_stdv, got.lengthscale, got.noise_stdv, got.nu) == (1.0, 2.0, 0.5, zv.NU_1_5)


@pytest.mark.parametrize(
    "name, wrong, expected, actual",
    [
        ("SquaredExponential", matern_record, SE_NAME, MATERN_NAME),
        ("Matern", lambda zv: zv.SEHyperparams(1, 1, 1), MATERN_NAME, SE_NAME),
        ("MaternExtended", matern_record, EXTENDED_NAME, MATERN_NAME),
    ],
)
def test_wrong_record_raises_runtime_error_and_changes_nothing(zv, name, wrong, expected, actual):
    k = make_kernel(zv, name)
    message = f"Failed to cast in . Expected type: {expected}, actual type: {actual}"
    for setter in (k.set_hyperparameters, k.set_hp_lower_bounds, k.set_hp_upper_bounds):
        with pytest.raises(RuntimeError) as info:
            setter(wrong(zv))
        assert str(info.value) == message
    assert k.get_hyperparameters().lengthscale == 2.0


def test_extended_constructor_names_the_record_it_refuses(zv):
    m, e = matern_record(zv), extended_record(zv)
    with pytest.raises(RuntimeError) as info:
        zv.MaternExtended(e, m, e, [0, 1], [0, 1])
    assert str(info.value) == (
        "Failed to cast in zuvex::kernel::MaternExtendedKernel(): hp_lower_bounds_. "
        f"Expected type: {EXTENDED_NAME}, actual type: {MATERN_NAME}"
    )


@pytest.mark.parametrize("name", KERNELS)
def test_none_record_raises_runtime_error(zv, name):
    """Non-regression: an empty record must surface as an exception, never a crash."""
    k = make_kernel(zv, name)
    with pytest.raises(RuntimeError, match="bad_typeid"):
        k.set_hyperparameters(None)
    r = k.get_hyperparameters()
    cls = type(k)
    args = (None, r, r, INDICES) + (([1, 0],) if name == "MaternExtended" else ())
    with pytest.raises(RuntimeError, match="bad_typeid"):
        cls(*args)


@pytest.mark.parametrize(
    "positions, message",
    [
        ([0], "must hold a position for every value of override_noise_stdv"),
        ([0, 3], "holds a position outside conditional_indices"),
        ([-1, 0], "holds a position outside conditional_indices"),
    ],
)
def test_extended_override_positions_are_checked(zv, positions, message):
    r = extended_record(zv)
    with pytest.raises(ValueError, match=message):
        zv.MaternExtended(r, r, r, INDICES, np.array(positions, dtype=np.int32))


def test_non_record_arguments_are_type_errors(zv):
    r = matern_record(zv)
    with pytest.raises(TypeError):
        zv.Matern(r, r, 1.0, INDICES)
    with pytest.raises(TypeError):
        make_kernel(zv, "Matern").set_hyperparameters(make_kernel(zv, "Matern"))


BASE_INITS = {
    "kernel": (
        "Matern",
        lambda zv: make_kernel(zv, "MaternExtended"),
        lambda zv: (matern_record(zv),) * 3 + (INDICES,),
    ),
    "bare kernel": (
        "Matern",
        lambda zv: zv.MaternExtended.__new__(zv.MaternExtended),
        lambda zv: (matern_record(zv),) * 3 + (INDICES,),
    ),
    "record": ("MaternHyperparams", extended_record, lambda zv: (1.0, 2.0, 0.5, zv.NU_0_5)),
    "bare record": (
        "MaternHyperparams",
        lambda zv: zv.MaternExtendedHyperparams.__new__(zv.MaternExtendedHyperparams),
        lambda zv: (1.0, 2.0, 0.5, zv.NU_0_5),
    ),
}


@pytest.mark.parametrize("base, instance, args", BASE_INITS.values(), ids=BASE_INITS.keys())
def test_base_init_on_a_registered_subclass_raises(zv, base, instance, args):
    """Non-regression: Matern.__init__(MaternExtended(...)) ended the interpreter (terminate)."""
    with pytest.raises(
        TypeError,
        match=rf"^pyzuvex\.{base}\.__init__\(\) cannot initialise a pyzuvex\.\w+ instance$",
    ):
        getattr(zv, base).__init__(instance(zv), *args(zv))


def test_python_subclass_still_initialises_through_the_base(zv):
    class Tagged(zv.Matern):
        def __init__(self):
            r = matern_record(zv)
            zv.Matern.__init__(self, r, r, r, INDICES)

    assert Tagged().get_conditional_indices() == {0, 2}


# --- MaternSmoothness ------------------------------------------------------------------------


def test_members_and_export(zv):
    S = zv.MaternSmoothness
    assert list(S.__members__) == ["NU_0_5", "NU_1_5", "NU_2_5"]
    assert [m.value for m in S.__members__.values()] == [0, 1, 2]
    for name in ("NU_0_5", "NU_1_5", "NU_2_5"):
        assert getattr(zv, name) is getattr(S, name)


def test_built_member_equals_but_is_not_the_member(zv):
    one = zv.MaternSmoothness(1)
    assert one == zv.NU_1_5 and one is not zv.NU_1_5
    assert one.name == "NU_1_5"
    assert zv.MaternSmoothness(value=2) == zv.NU_2_5


def test_value_conversions_and_text(zv):
    m = zv.NU_2_5
    assert m == 2 and m.value == 2 and int(m) == 2 and [10, 11, 12][m] == 12
    assert repr(m) == "<MaternSmoothness.NU_2_5: 2>"
    assert str(m) == "MaternSmoothness.NU_2_5"


def test_value_without_member(zv):
    seven = zv.MaternSmoothness(7)
    assert seven.name == "???"
    assert repr(seven) == "<MaternSmoothness.???: 7>" and str(seven) == "MaternSmoothness.???"
    assert zv.MaternSmoothness(4294967295).value == 4294967295


@pytest.mark.parametrize("value", [-1, 2**32, 1.0, "1"])
def test_constructor_refuses_non_uint32(zv, value):
    with pytest.raises(TypeError):
        zv.MaternSmoothness(value)


# NU_1_5 compared with operands of every kind: equal exactly when int 1 is.
@pytest.mark.parametrize(
    "other, equal",
    [
        (1, True),
        (1.0, True),
        (np.int64(1), True),
        (np.float64(1.0), True),
        (True, True),
        (fractions.Fraction(1), True),
        (1 + 0j, True),
        ("member 1", True),  # MaternSmoothness(1), built in the test
        ("member 0", False),
        (2, False),
        (1.5, False),
        ("x", False),
        ("1", False),
        (None, False),
    ],
    ids=repr,
)
def test_comparison_is_that_of_the_int_value(zv, other, equal):
    if isinstance(other, str) and other.startswith("member "):
        other = zv.MaternSmoothness(int(other[-1]))
    assert (zv.NU_1_5 == other) is equal
    assert (zv.NU_1_5 != other) is (not equal)
    assert bool(other == zv.NU_1_5) is equal  # reflected from the operand's own comparison


def test_ordering_is_refused(zv):
    for op in (lambda a, b: a < b, lambda a, b: a <= b, lambda a, b: a > b, lambda a, b: a >= b):
        with pytest.raises(TypeError):
            op(zv.NU_0_5, zv.NU_1_5)


def test_member_hashes_and_finds_dict_entries_as_its_int(zv):
    assert hash(zv.NU_1_5) == hash(1) == hash(1.0)
    assert {1: "int"}[zv.NU_1_5] == "int"
    assert {1.0: "float"}[zv.NU_1_5] == "float"
    assert {np.int64(1): "numpy"}[zv.NU_1_5] == "numpy"
    assert {zv.NU_1_5: "member"}[1] == "member"
    assert {zv.NU_1_5: "member"}[1.0] == "member"
    assert zv.NU_1_5 in {1.0, 2.0} and zv.NU_0_5 not in {1.0, 2.0}


def test_comparison_passes_on_the_operands_error(zv):
    class Refuses:
        def __eq__(self, other):
            raise ValueError("cannot compare")

        __ne__ = __eq__

    for op in (lambda a, b: a == b, lambda a, b: a != b):
        with pytest.raises(ValueError, match="cannot compare"):
            op(zv.NU_1_5, Refuses())


def test_pickle_round_trip(zv):
    again = pickle.loads(pickle.dumps(zv.NU_0_5))
    assert again == zv.NU_0_5 and again is not zv.NU_0_5
    assert type(again) is zv.MaternSmoothness
