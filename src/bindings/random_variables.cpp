#include "bindings/bindings.hpp"
#include "random_variable/arithmetic.hpp"

#include <array>
#include <memory>
#include <vector>

namespace zuvex::bindings {

namespace {

// Call policy: the object at index Nurse (0 the result, 1 self, 2 the operand) keeps the
// objects at Patients alive, through an Operands holder that the nurse keeps.
template <size_t Nurse, size_t... Patients>
struct keep_alive_deferred {};

// Releasing the last result of a long chain (a sum built term by term) would release its
// operands inside its own release, and theirs inside that, once per link. Instead a holder
// being released while another one drains only queues its references: the outermost one
// releases them all in a loop, so the stack depth stays constant whatever the chain's length.
// The interpreter lock serialises every release, which makes the static queue safe.
void release_operands(PyObject* const* begin, PyObject* const* end) {
    static std::vector<PyObject*> pending;
    static bool draining = false;
    pending.insert(pending.end(), begin, end);
    if (draining) return;
    draining = true;
    while (!pending.empty()) {
        PyObject* o = pending.back();
        pending.pop_back();
        Py_DECREF(o);
    }
    draining = false;
}

template <size_t N>
class Operands final : public KeptObjects {
public:
    template <typename... Handles>
    explicit Operands(Handles... operands) : refs_{operands.inc_ref().ptr()...} {}
    ~Operands() override { release_operands(refs_.data(), refs_.data() + N); }

    int traverse(visitproc visit, void* arg) const override {
        for (PyObject* o : refs_) Py_VISIT(o);
        return 0;
    }

private:
    std::array<PyObject*, N> refs_;
};

template <typename... Handles>
void defer_keep_alive(py::handle nurse, Handles... patients) {
    keep_alive(nurse, std::make_unique<Operands<sizeof...(Handles)>>(patients...));
}

}  // namespace

}  // namespace zuvex::bindings

namespace pybind11::detail {

template <size_t Nurse, size_t... Patients>
struct process_attribute<zuvex::bindings::keep_alive_deferred<Nurse, Patients...>>
    : process_attribute_default<zuvex::bindings::keep_alive_deferred<Nurse, Patients...>> {
    static void postcall(function_call& call, handle ret) {
        // pybind11 3.1 runs the post-call hook also for an overload whose arguments did not
        // match; there is no result then.
        if (ret.ptr() == PYBIND11_TRY_NEXT_OVERLOAD) return;
        auto arg = [&](size_t n) -> handle {
            if (n == 0) return ret;
            if (n == 1 && call.init_self) return call.init_self;
            return call.args[n - 1];
        };
        zuvex::bindings::defer_keep_alive(arg(Nurse), arg(Patients)...);
    }
};

}  // namespace pybind11::detail

namespace zuvex::bindings {

namespace rv = random_variable;

// The distribution a random variable holds, as a view that keeps the variable alive, as
// pybind11's reference_internal gives it, but always a view of the member itself: pybind11
// would hand back any object registered at the member's address whose class has the
// member's type among its bases, and pdist lies at the start of its random variable, so for
// a Python class deriving from RandomVariable and NormalDistribution it answered with the
// object itself, whose distribution is its other base. Only a view (an object that does not
// own its value) of exactly the member's class serves again.
template <typename D>
struct DistributionView {
    const D* member;
};

template <typename Variable>
void def_pdist(ExclusiveClass<Variable>& cls) {
    cls.def_property_readonly("pdist",
                              py::cpp_function(
                                  [](const Variable& self) {
                                      return DistributionView<decltype(self.pdist)>{&self.pdist};
                                  },
                                  py::is_method(cls)));
}

}  // namespace zuvex::bindings

namespace pybind11::detail {

// The owner is the object the getter was called on (pybind11's parent of the result). The
// member is held by value, so its type is its dynamic type.
template <typename D>
struct type_caster<zuvex::bindings::DistributionView<D>> {
    static constexpr auto name = make_caster<D>::name;

    static handle cast(zuvex::bindings::DistributionView<D> view, return_value_policy,
                       handle owner) {
        const type_info* type = get_type_info(typeid(D));
        // A view of the member that is still alive serves again, as pybind11's would.
        handle live = with_instance_map(view.member, [&](instance_map& instances) {
            auto found = instances.equal_range(view.member);
            for (auto it = found.first; it != found.second; ++it)
                if (!it->second->owned && Py_TYPE(it->second) == type->type)
                    return handle(reinterpret_cast<PyObject*>(it->second)).inc_ref();
            return handle();
        });
        if (live) return live;
        auto view_object = reinterpret_steal<object>(make_new_instance(type->type));
        auto* inst = reinterpret_cast<instance*>(view_object.ptr());
        inst->owned = false;
        values_and_holders(inst).begin()->value_ptr() = const_cast<D*>(view.member);
        keep_alive_impl(view_object, owner);
        zuvex::bindings::track_with(view_object, owner);
        type->init_instance(inst, nullptr);
        return view_object.release();
    }
};

}  // namespace pybind11::detail

namespace zuvex::bindings {

void bind_random_variables(py::module_& m) {
    using X = rv::NormalRandomVariable;
    using NN = rv::NormalNormalRandomVariable;
    using DN = rv::ConstantNormalRandomVariable;
    using ND = rv::NormalConstantRandomVariable;
    // Results keep self, and a random-variable operand, alive.
    const keep_alive_deferred<0, 1, 2> both;
    const keep_alive_deferred<0, 1> self_only;

    // The classes first, so that the operators' signatures name the compound classes.
    ExclusiveClass<X> variable(m, "RandomVariable");
    ExclusiveClass<NN> normal_normal(m, "CompoundRandomVariable");
    ExclusiveClass<DN> constant_normal(m, "CompoundRandomVariable_dn");
    ExclusiveClass<ND> normal_constant(m, "CompoundRandomVariable_nd");

    variable.def(py::init<rv::NormalDistribution>(), py::arg("NormalDistribution"),
                 keep_alive_deferred<1, 2>());
    def_pdist(variable);
    variable
        .def(
            "__add__", [](const X& self, const X& other) { return self + other; }, both)
        .def(
            "__radd__", [](const X& self, double c) { return c + self; }, self_only)
        .def(
            "__add__", [](const X& self, double c) { return self + c; }, self_only)
        .def(
            "__sub__", [](const X& self, const X& other) { return self - other; }, both)
        .def(
            "__rsub__", [](const X& self, double c) { return c - self; }, self_only)
        .def(
            "__sub__", [](const X& self, double c) { return self - c; }, self_only)
        .def(
            "__mul__", [](const X& self, const X& other) { return self * other; }, both)
        .def(
            "__rmul__", [](const X& self, double c) { return c * self; }, self_only)
        .def(
            "__mul__", [](const X& self, double c) { return self * c; }, self_only)
        .def(
            "__truediv__", [](const X& self, const X& other) { return self / other; }, both)
        .def(
            "__rtruediv__", [](const X& self, double c) { return c / self; }, self_only)
        .def(
            "__truediv__", [](const X& self, double c) { return self / c; }, self_only)
        .def(
            "__pow__", [](const X& self, const X& other) { return pow(self, other); }, both)
        .def(
            "__rpow__", [](const X& self, double c) { return pow(c, self); }, self_only)
        .def(
            "__pow__", [](const X& self, double c) { return pow(self, c); }, self_only);

    def_pdist(normal_normal);
    def_pdist(constant_normal);
    def_pdist(normal_constant);
}

}  // namespace zuvex::bindings
