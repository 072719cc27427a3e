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

// Symbols that an older interpreter lacks are referenced weakly, so that it still loads the
// module and gets the version-mismatch ImportError from the entry point instead of a loader
// error. The entry refuses such an interpreter before any of them is used.
// Since 3.13:
#pragma weak PyThreadState_GetUnchecked
#pragma weak PyObject_ClearManagedDict
#pragma weak PyObject_VisitManagedDict
// Exported since 3.11 (an inline function in 3.9 and 3.10):
#pragma weak PyObject_Vectorcall
// Since 3.9:
#pragma weak PyCMethod_New
#pragma weak PyFrame_GetBack
#pragma weak PyFrame_GetCode
#pragma weak PyInterpreterState_Get
// Since 3.8:
#pragma weak PyIndex_Check
#pragma weak PyInterpreterState_GetDict
#pragma weak PyInterpreterState_Main
// Since 3.7:
#pragma weak PyThread_tss_create
#pragma weak PyThread_tss_delete
#pragma weak PyThread_tss_get
#pragma weak PyThread_tss_set

#include <pybind11/pybind11.h>

#include <memory>

namespace zuvex::bindings {

namespace py = pybind11;

// Every registered class loads through this check first (CheckedCaster below, and the
// enumeration's caster in casters.hpp):
// - None is refused, so that it fails overload resolution with TypeError wherever a class is
//   expected, the receiver of every method included. pybind11 would load it as a null
//   pointer in its converting pass, and a method bound from a member pointer would run with
//   a null `this`. A binding that means to take None says so with std::optional. (A
//   std::shared_ptr argument loads through pybind11's holder caster instead, where None
//   stays an empty pointer: the record arguments of the kernels are documented so.)
// - An instance made by T.__new__(T) without __init__ holds no value, yet pybind11 would
//   hand it on as an allocated but never constructed object: TypeError instead.
// Returns whether the caster may go on loading src.
bool admits_instance(py::handle src);

template <typename T>
class CheckedCaster : public py::detail::type_caster_base<T> {
public:
    bool load(py::handle src, bool convert) {
        // Before loading: the base caster would allocate storage for a missing value.
        return admits_instance(src) && py::detail::type_caster_base<T>::load(src, convert);
    }
};

// The receiver of a binding that needs the Python object itself besides its value (to tie
// kept objects to it, or to hand it on). It loads through T's caster like any receiver, so
// a call on anything but a constructed T fails overload resolution before the binding reads
// the object.
template <typename T>
struct Receiver {
    py::handle object;
    T& value;
};

// pybind11 3.1 ends the interpreter (std::terminate) when a class's __init__ is called on an
// instance of a registered subclass, e.g. Matern.__init__(MaternExtended(...)): its dispatcher
// looks for the class's value in the instance outside its try block. Called for every class
// with a registered subclass, once that subclass is registered: such a receiver gets
// TypeError, every other call goes to pybind11's __init__.
void guard_init_against_subclasses(py::handle cls);

// fn(self, *args, **kwargs) for a METH_FASTCALL | METH_KEYWORDS argument list: how a
// descriptor installed over a pybind11 method hands a call back to that method.
PyObject* call_with_self(PyObject* fn, PyObject* self, PyObject* const* args, Py_ssize_t nargsf,
                         PyObject* kwnames);

template <typename T>
using ExclusiveClass = py::class_<T, std::unique_ptr<T>>;

template <typename T, typename... Bases>
using SharedClass = py::class_<T, std::shared_ptr<T>, Bases...>;

inline constexpr py::return_value_policy kMemberView = py::return_value_policy::reference_internal;

// Registration steps, called in this order by the module's exec step.
void bind_distributions(py::module_& m);
void bind_random_variables(py::module_& m);
void bind_random_vectors(py::module_& m);
void bind_gaussian_process(py::module_& m);

}  // namespace zuvex::bindings

#define ZUVEX_CHECKED_CASTER(...)                                                      \
    namespace pybind11::detail {                                                       \
    template <>                                                                        \
    class type_caster<__VA_ARGS__> : public zuvex::bindings::CheckedCaster<__VA_ARGS__> {}; \
    }

namespace pybind11::detail {
template <typename T>
class type_caster<zuvex::bindings::Receiver<T>> {
public:
    static constexpr auto name = make_caster<T>::name;

    bool load(handle src, bool convert) {
        if (!caster_.load(src, convert)) return false;
        src_ = src;
        return true;
    }

    template <typename>
    using cast_op_type = zuvex::bindings::Receiver<T>;
    explicit operator zuvex::bindings::Receiver<T>() { return {src_, cast_op<T&>(caster_)}; }

private:
    make_caster<T> caster_;
    handle src_;
};
}  // namespace pybind11::detail

#include "bindings/casters.hpp"
