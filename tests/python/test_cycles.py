"""Reference cycles through the links by which an object keeps another alive: the collector
frees them, and whatever outlives a collection works as before."""

import gc
import operator
import subprocess
import sys
import weakref

import numpy as np
import pytest

import pyzuvex as zv

# -- a script whose namespace is in such a cycle at exit ---------------------------------------

# Each script leaves a file open in __main__ and ends while a pyzuvex object keeps alive an
# object of a Python class with a method: the method holds the namespace, and the namespace
# the keeper. The file's buffer reaches the disk only if the collector frees that cycle.
SCRIPT_START = """\
import sys, pyzuvex as zv
log = open(sys.argv[1], "w"); log.write("results written before exit\\n")   # never closed
"""
SCRIPTS = {
    "RandomVariable subclass, operand of a product": """\
class Named(zv.RandomVariable):
    def describe(self): return "named"
X = Named(zv.NormalDistribution(1.0, 0.5))
Z = X * zv.RandomVariable(zv.NormalDistribution(2.0, 1.0))
""",
    "NormalDistribution subclass, given to RandomVariable": """\
class Named(zv.NormalDistribution):
    def describe(self): return "named"
X = zv.RandomVariable(Named(1.0, 0.5))
""",
    "Matern subclass, kernel of a GaussianProcess": """\
class Named(zv.Matern):
    def describe(self): return "named"
hp = lambda s, l, n: zv.MaternHyperparams(s, l, n, zv.NU_1_5)
kernel = Named(hp(1.0, 1.0, 0.1), hp(0.1, 0.1, 0.01), hp(10.0, 10.0, 1.0), [0, 1])
gp = zv.GaussianProcess([0.0, 1.0, 2.0], [0.3, -0.2], [0, 1], kernel)
del kernel
""",
}


@pytest.mark.parametrize("script", SCRIPTS)
def test_open_file_of_a_script_whose_namespace_is_in_a_cycle_is_flushed_at_exit(script, tmp_path):
    path = tmp_path / "log.txt"
    out = subprocess.run(
        [sys.executable, "-c", SCRIPT_START + SCRIPTS[script], str(path)],
        capture_output=True,
        text=True,
        timeout=120,
    )
    assert out.returncode == 0, out.stderr[-2000:]
    assert path.read_text() == "results written before exit\n"


# -- one cycle through each kind of link --------------------------------------------------------


def matern_args():
    hp = lambda s, l, n: zv.MaternHyperparams(s, l, n, zv.NU_1_5)  # noqa: E731
    return hp(1.0, 1.0, 0.1), hp(0.1, 0.1, 0.01), hp(10.0, 10.0, 1.0), [0, 1]


class Variable(zv.RandomVariable):
    pass


class Distribution(zv.NormalDistribution):
    pass


class Kernel(zv.Matern):
    pass


class Model(zv.GaussianProcess):
    pass


class RecordKernel(zv.HpOptimizationMeta, zv.Matern):
    """A record that is a kernel too: its own kernel_ is a cycle of one link and no __dict__."""

    def __init__(self):
        zv.HpOptimizationMeta.__init__(self)
        zv.Matern.__init__(self, *matern_args())


def normal(mean, sd):
    return zv.RandomVariable(zv.NormalDistribution(mean, sd))


def model(kernel=None):
    return Model([0.0, 1.0, 2.0], [0.3, -0.2], [0, 1], kernel or Kernel(*matern_args()))


# Each builds a cycle and returns an object of it; nothing outside the cycle refers to it.
def result_of(op):
    def build():
        x = Variable(zv.NormalDistribution(1.0, 0.5))
        x.result = op(x, normal(2.0, 1.0))
        return x

    return build


def distribution_and_its_variable():
    d = Distribution(1.0, 0.5)
    d.variable = zv.RandomVariable(d)
    return d


def variable_and_a_view(of):
    def build():
        x = Variable(zv.NormalDistribution(1.0, 0.5))
        x.view = of(x).pdist
        return x

    return build


def model_and_its_record():
    gp = model()
    gp.record = gp.hp_opt_meta
    return gp


def kernel_and_its_model():
    kernel = Kernel(*matern_args())
    kernel.model = model(kernel)
    return kernel


def kernel_given_through_the_record():
    gp, kernel = model(), Kernel(*matern_args())
    gp.hp_opt_meta.kernel_ = kernel
    kernel.model = gp
    return kernel


def kernel_and_its_record():
    kernel, record = Kernel(*matern_args()), zv.HpOptimizationMeta()
    record.kernel_ = kernel
    kernel.record = record
    return kernel


def record_that_is_its_own_kernel():
    record = RecordKernel()
    record.kernel_ = record
    return record


CYCLES = {
    "x * y keeps x": result_of(operator.mul),
    "x / y keeps x": result_of(operator.truediv),
    "x + y keeps x": result_of(operator.add),
    "x - 1 keeps x": result_of(lambda x, _: x - 1.0),
    "2 / x keeps x": result_of(lambda x, _: 2.0 / x),
    "x ** 3 keeps x": result_of(lambda x, _: x**3.0),
    "RandomVariable(d) keeps d": distribution_and_its_variable,
    "x.pdist keeps x": variable_and_a_view(lambda x: x),
    "(x * y).pdist keeps the product": variable_and_a_view(lambda x: x * normal(2.0, 1.0)),
    "hp_opt_meta keeps its model": model_and_its_record,
    "a model holds its kernel": kernel_and_its_model,
    "a model holds a kernel given through its record": kernel_given_through_the_record,
    "a record holds its kernel": kernel_and_its_record,
    "a record is its own kernel": record_that_is_its_own_kernel,
}


@pytest.mark.parametrize("build", CYCLES.values(), ids=CYCLES)
def test_cycle_through_a_keep_alive_link_is_freed(build):
    obj = build()
    cls, ident = type(obj), id(obj)
    del obj
    gc.collect()
    # Not told by a weak reference: the collector clears those of garbage it cannot free too.
    assert not any(type(o) is cls and id(o) == ident for o in gc.get_objects())


# -- what outlives a collection -----------------------------------------------------------------


def churn():
    """Objects like those freed, so that freed memory is taken again and read as theirs."""
    return [normal(-5.0, 3.0) * normal(7.0, 0.1) for _ in range(200)]


def test_objects_that_a_collected_cycle_kept_alive_go_on_working():
    # Survivors that share objects with the cycles below. Only a local refers to y, so a cycle
    # whose references to it were miscounted would make it garbage.
    y = Variable(zv.NormalDistribution(2.0, 1.0))
    y.tag = "survivor"
    w = normal(0.5, 0.25)
    view, shifted, product = w.pdist, w + 1.0, w * normal(3.0, 1.0)
    kernel = Kernel(*matern_args())
    other = model(kernel)

    def evaluate():
        return (
            y.pdist.pdf(1.7),
            view.pdf(0.3),
            shifted.pdist.cdf(2.5),
            product.pdist.pdf(0.8),
            other.log_marginal_likelihood(),
        )

    expected = evaluate()
    x = Variable(zv.NormalDistribution(1.0, 0.5))
    x.results = x * y, x / w  # results in a cycle refer to y and w
    gp = model(kernel)  # a model in a cycle holds the kernel
    gp.me = gp
    watch = [weakref.ref(x), weakref.ref(gp)]
    del x, gp
    gc.collect()
    assert [ref() for ref in watch] == [None, None]
    held = churn()
    assert y.tag == "survivor"
    assert evaluate() == expected
    del held


# Each builds a cycle and a survivor that reaches it through a link; the cycle's state is what
# must be left whole.
def product_seen_through_its_pdist():
    x = Variable(zv.NormalDistribution(1.0, 0.5))
    x.product = x * normal(2.0, 1.0)
    return x, x.product.pdist


def model_seen_through_its_record():
    gp = model()
    gp.me = gp
    return gp, gp.hp_opt_meta


def model_seen_through_an_array():
    gp = model()
    gp.me = gp
    return gp, gp.x


def product_state(x):
    return x.tag, x.product.pdist.pdf(1.3)


def model_state(gp):
    return gp.tag, gp.me is gp, gp.log_marginal_likelihood()


REACHED = {
    "x.product.pdist": (product_seen_through_its_pdist, product_state),
    "gp.hp_opt_meta": (model_seen_through_its_record, model_state),
    "gp.x": (model_seen_through_an_array, model_state),
}


@pytest.mark.parametrize("build,state", REACHED.values(), ids=REACHED)
def test_cycle_that_a_survivor_reaches_through_a_link_stays_whole(build, state):
    obj, survivor = build()
    obj.tag = "whole"
    expected = state(obj)
    watch = weakref.ref(obj)
    del obj
    gc.collect()
    assert watch() is not None and state(watch()) == expected
    del survivor
    gc.collect()
    assert watch() is None


def test_view_revived_while_its_cycle_is_cleared_keeps_its_variable():
    """A weakref callback run while the collector clears a cycle gets back a view that only
    the cycle held (owner.pdist serves the live view again): it must still hold its owner."""
    # An operand of a Python class: the product, and so its view, is tracked by the collector.
    owners = [Variable(zv.NormalDistribution(1.0, 0.5)) * normal(2.0, 1.0)]
    expected = owners[0].pdist.pdf(1.3)
    revived = []
    trigger = np.zeros(1)  # not a GC object: it dies while the cycle is being cleared
    guard = weakref.ref(trigger, lambda _: revived.append(owners[0].pdist))

    class Holder:
        pass

    cycle = Holder()
    cycle.trigger, cycle.view, cycle.me = trigger, owners[0].pdist, cycle
    view_id = id(cycle.view)
    del trigger, cycle
    gc.collect()
    assert guard() is None and [id(v) for v in revived] == [view_id]
    owners.clear()
    gc.collect()
    held = churn()
    assert revived[0].pdf(1.3) == expected
    del held
