#pragma once

// Conventions every binding source follows:
// - Holders: distributions, random variables, random vectors, HpOptimizationMeta and
//   GaussianProcess are owned exclusively by their Python object (ExclusiveClass); kernels
//   and hyperparameter records are shared with the library (SharedClass).
// - Results by value become new Python objects that own them (class types are moved).
// - A getter of a class-typed, vector or matrix member returns a view into its owner that
//   keeps the owner alive (kMemberView); Eigen members come back as read-only arrays.
// - Arrays passed in are copied into Eigen values before the call (take Eigen types by
//   value or const reference, never by Ref or Map), so a caller's array is never written.
// - Other keep-alive links (operands of arithmetic results, kernels of a model) are set up
//   where the owning class is bound, with py::keep_alive or shared ownership.
// - Exceptions use pybind11's default translation: no translator of our own.
// - Methods, the arithmetic operators among them, are plain methods: an argument no
//   overload takes raises TypeError, never NotImplemented. The GIL is never released.

// Symbols that only the 3.13 C API has are referenced weakly, so that an older interpreter
// still loads the module and gets the version-mismatch ImportError from the entry point
// instead of a loader error. The entry refuses such an interpreter before any of them is used.
#pragma weak PyThreadState_GetUnchecked
#pragma weak PyObject_ClearManagedDict
#pragma weak PyObject_VisitManagedDict

#include <pybind11/pybind11.h>

#include <memory>

namespace zuvex::bindings {

namespace py = pybind11;

template <typename T>
using ExclusiveClass = py::class_<T, std::unique_ptr<T>>;

template <typename T, typename... Bases>
using SharedClass = py::class_<T, std::shared_ptr<T>, Bases...>;

inline constexpr py::return_value_policy kMemberView = py::return_value_policy::reference_internal;

// An instance made by T.__new__(T) without __init__ holds no value, yet pybind11 loads it
// as `self` all the same. Methods and getters bound through `method(&T::F)` take `self` as
// Self<T>, whose caster raises TypeError for such an instance instead of letting the call
// read an object that was never constructed.
template <typename T>
struct Self {
    T* ptr;
    T& operator*() const { return *ptr; }
    T* operator->() const { return ptr; }
};

template <typename T, typename R, typename... Args>
auto method(R (T::*f)(Args...) const) {
    return [f](Self<const T> self, Args... args) -> R { return ((*self).*f)(std::forward<Args>(args)...); };
}

template <typename T, typename R, typename... Args>
auto method(R (T::*f)(Args...)) {
    return [f](Self<T> self, Args... args) -> R { return ((*self).*f)(std::forward<Args>(args)...); };
}

}  // namespace zuvex::bindings

namespace pybind11::detail {

template <typename T>
struct type_caster<zuvex::bindings::Self<T>> {
    using Base = std::remove_const_t<T>;
    PYBIND11_TYPE_CASTER(zuvex::bindings::Self<T>, make_caster<Base>::name);

    bool load(handle src, bool convert) {
        make_caster<Base> base;
        if (!base.load(src, convert)) return false;
        auto* inst = reinterpret_cast<instance*>(src.ptr());
        auto vh = inst->get_value_and_holder(get_type_info(typeid(Base)), false);
        if (!vh || !vh.holder_constructed())
            throw type_error("the instance holds no value: __init__ was never called");
        value.ptr = static_cast<Base*>(vh.value_ptr());
        return true;
    }
    static handle cast(const zuvex::bindings::Self<T>&, return_value_policy, handle) = delete;
};

}  // namespace pybind11::detail

namespace zuvex::bindings {

// Registration steps, called in this order by the module's exec step.
void bind_distributions(py::module_& m);
void bind_random_variables(py::module_& m);
void bind_random_vectors(py::module_& m);
void bind_gaussian_process(py::module_& m);

}  // namespace zuvex::bindings
