#pragma once

// Conventions every binding source follows:
// - Holders: distributions, random variables, random vectors, HpOptimizationMeta and
//   GaussianProcess are owned exclusively by their Python object (ExclusiveClass); kernels
//   and hyperparameter records are shared with the library (SharedClass).
// - Results by value become new Python objects that own them (class types are moved).
// - Arrays passed in are copied into Eigen values before the call (take Eigen types by
//   value or const reference, never by Ref or Map), so a caller's array is never written.
// - Every registered class is loaded through a checked caster (casters.hpp): None, foreign
//   objects and never-initialised instances fail overload resolution with TypeError.
// - Exceptions use pybind11's default translation: no translator of our own.
// - Methods, the arithmetic operators among them, are plain methods: an argument no
//   overload takes raises TypeError, never NotImplemented. The GIL is never released.
//
// Keep-alive: a Python object that refers into another keeps it alive by one of five means,
// each where the link is made:
// - pybind11's reference_internal (kMemberView): RandomVector's mu and K, and
//   GaussianProcess.hp_opt_meta are views into their owner and keep it alive;
//   DistributionView (random_variables.cpp) makes pdist such a view of the member itself.
// - keep_alive_deferred (random_variables.cpp): an arithmetic result keeps its operands, and
//   RandomVariable(d) keeps d; released through a queue, so that dropping the end of a long
//   chain of results does not release the chain recursively, one stack frame per link.
// - hold_kernel (gaussian_process.cpp): a model holds the kernel objects its kernel and its
//   record's kernel_ refer to, a record that owns its value that of its kernel_, one per
//   field, so an assignment releases the kernel it replaces. A kernel assigned through an
//   HpOptimizationMeta view of the model's record, which lives only briefly, is held by the
//   model (keeper_of): the view's own keep-alive patient.
// - FieldView (vector_views.hpp): arrays of a vector field share one base that keeps the
//   owner alive and takes over the old buffer when the field is given another length.
// Kernels keep no records alive: a kernel copies every record it is given.
// Every class is a GC type whose traverse visits these links (links.hpp), so the collector
// frees cycles through them. Not through arrays (mu, K and FieldView): NumPy arrays are not
// GC types, so their references to their bases are invisible to it.
//
// Every class of the module also gets, once all are registered (descriptors.hpp): guarded
// constructors, pickling at protocols 0 and 1 as at protocol 2, and a __class__ that refuses
// a class whose objects hold other C++ values.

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
#pragma weak PyObject_GC_IsTracked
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

#include "bindings/links.hpp"

#include <memory>

namespace zuvex::bindings {

namespace py = pybind11;

// A class of the module: pybind11's class, made a GC type whose traverse visits its links.
template <typename T, typename... Options>
class ModuleClass : public py::class_<T, Options...> {
public:
    template <typename... Extra>
    ModuleClass(py::handle scope, const char* name, const Extra&... extra)
        : py::class_<T, Options...>(scope, name, py::custom_type_setup(&make_collectable),
                                    extra...) {}
};

template <typename T>
using ExclusiveClass = ModuleClass<T, std::unique_ptr<T>>;

template <typename T, typename... Bases>
using SharedClass = ModuleClass<T, std::shared_ptr<T>, Bases...>;

inline constexpr py::return_value_policy kMemberView = py::return_value_policy::reference_internal;

// Registration steps, called in this order by the module's exec step.
void bind_distributions(py::module_& m);
void bind_random_variables(py::module_& m);
void bind_random_vectors(py::module_& m);
void bind_gaussian_process(py::module_& m);

}  // namespace zuvex::bindings

#include "bindings/casters.hpp"
