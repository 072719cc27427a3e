#include "bindings/bindings.hpp"
#include "random_variable/arithmetic.hpp"

#include <vector>

namespace zuvex::bindings {

namespace {

// Call policy: the object at index Nurse (0 the result, 1 self, 2 the operand) keeps the
// objects at Patients alive. The references are held by a capsule that the nurse keeps.
template <size_t Nurse, size_t... Patients>
struct keep_alive_deferred {};

// Releasing the last result of a long chain (a sum built term by term) would release its
// operands inside its own release, and theirs inside that, once per link. Instead a capsule
// being released while another one drains only queues its references: the outermost one
// releases them all in a loop, so the stack depth stays constant whatever the chain's length.
// The interpreter lock serialises every release, which makes the static queue safe.
void release_operands(void* p) {
    static std::vector<PyObject*> pending;
    static bool draining = false;
    auto* refs = static_cast<std::vector<PyObject*>*>(p);
    pending.insert(pending.end(), refs->begin(), refs->end());
    delete refs;
    if (draining) return;
    draining = true;
    while (!pending.empty()) {
        PyObject* o = pending.back();
        pending.pop_back();
        Py_DECREF(o);
    }
    draining = false;
}

template <typename... Handles>
void defer_keep_alive(py::handle nurse, Handles... patients) {
    auto* refs = new std::vector<PyObject*>{patients.inc_ref().ptr()...};
    py::detail::keep_alive_impl(nurse, py::capsule(refs, &release_operands));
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

void bind_random_variables(py::module_& m) {
    using X = rv::NormalRandomVariable;
    using NN = rv::NormalNormalRandomVariable;
    using DN = rv::ConstantNormalRandomVariable;
    using ND = rv::NormalConstantRandomVariable;
    // Results keep self, and a random-variable operand, alive.
    const keep_alive_deferred<0, 1, 2> both;
    const keep_alive_deferred<0, 1> self_only;

    ExclusiveClass<X>(m, "RandomVariable")
        .def(py::init<rv::NormalDistribution>(), py::arg("NormalDistribution"),
             keep_alive_deferred<1, 2>())
        .def_readonly("pdist", &X::pdist, kMemberView)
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

    ExclusiveClass<NN>(m, "CompoundRandomVariable").def_readonly("pdist", &NN::pdist, kMemberView);
    ExclusiveClass<DN>(m, "CompoundRandomVariable_dn")
        .def_readonly("pdist", &DN::pdist, kMemberView);
    ExclusiveClass<ND>(m, "CompoundRandomVariable_nd")
        .def_readonly("pdist", &ND::pdist, kMemberView);
}

}  // namespace zuvex::bindings
