#pragma once

// Descriptors installed over pybind11's own methods, where its dispatcher is too slow or
// unsafe for a call; each hands every call it does not take itself back to the pybind11
// method (call_with_self), so conversions and messages stay pybind11's.

#include "bindings/bindings.hpp"

namespace zuvex::bindings {

// fn(self, *args, **kwargs) for a METH_FASTCALL | METH_KEYWORDS argument list.
PyObject* call_with_self(PyObject* fn, PyObject* self, PyObject* const* args, Py_ssize_t nargsf,
                         PyObject* kwnames);

// Guards the constructors of a class (__init__, and __setstate__ where pybind11 makes one):
// each call goes to pybind11's function unless one of two faults of pybind11 3.1 would end
// the interpreter, which get TypeError instead:
// - a class's constructor called on an instance of a registered subclass, e.g.
//   Matern.__init__(MaternExtended(...)): the dispatcher looks for the class's value in the
//   instance outside its try block (std::terminate);
// - a constructor entered again on an object whose constructor is still converting its
//   arguments (an argument's __float__ calling __init__ on the object, or another thread
//   while this one waits in it): both would construct and register a value, and the object
//   would end the process when it is deallocated. The first call goes on and keeps its
//   result.
void guard_constructors(py::handle cls);

// Pickling and copying at protocols 0 and 1 go through copyreg, which rebuilds the object
// from the first base with a __new__ of its own; for a pybind11 class that is pybind11's
// instance base, whose construction throws through C and ends the interpreter. Gives the
// class the __new__ that CPython gives a built-in type, so that copyreg stops at the class
// with TypeError (also for object.__reduce__()), and a __reduce_ex__ that reduces at
// protocols 0 and 1 as at protocol 2: the TypeError "cannot pickle ..." of object, or, for
// a class that defines its state (MaternSmoothness), the same pickle as at protocol 2.
void reduce_as_protocol_2(py::handle cls);

// pybind11's instance base, the base of every class it registers, fails with a C++ exception
// when constructed itself or through a Python class derived from it alone ("no
// pybind11-registered base types"): that exception crossing CPython ends the process, and the
// object allocated before it stays behind half-built. Wraps its tp_new, once per process, so
// that such a type is refused with TypeError before anything is allocated, and whatever
// pybind11's tp_new still throws raises TypeError (MemoryError for std::bad_alloc). Classes
// registered afterwards inherit the wrapper.
void guard_instance_base();

// CPython lets __class__ be assigned between any two classes of the same instance layout, and
// all of pybind11's classes share one: a NormalDistribution would then be read as a
// GaussianProcess. Gives the class a __class__ that refuses, with TypeError, a class whose
// objects hold other C++ values (another registered class, a Python class with other
// registered bases, or none); any other assignment, such as between Python subclasses of one
// registered class, is CPython's as before.
void guard_class_assignment(py::handle cls);

// A fast path for hot scalar methods such as NormalDistribution.pdf: pybind11's dispatcher
// costs more than the closed form it calls. The method is first bound with pybind11 as
// usual; install_scalar_fast_path then puts a METH_FASTCALL descriptor in its place that
// handles exactly one positional float on an instance holding a constructed T, its own or
// a view of another object's member (pdist), and hands every other call (keywords, ints,
// wrong types, uninitialised instances, and a call that throws) to the pybind11 function.
// The descriptor admits only instances of T's class and its subclasses.
template <typename T, double (T::*Method)(double) const>
struct ScalarFastPath {
    static inline PyObject* fallback =
        nullptr;  // the pybind11 function, kept for the interpreter's life
    static inline const py::detail::type_info* type = nullptr;  // T's registration

    static PyObject* call(PyObject* self, PyObject* const* args, Py_ssize_t nargsf,
                          PyObject* kwnames) {
        const Py_ssize_t nargs = PyVectorcall_NARGS(nargsf);
        if (nargs == 1 && kwnames == nullptr && PyFloat_Check(args[0])) {
            auto* inst = reinterpret_cast<py::detail::instance*>(self);
            // Looked up by T's type: an instance of a Python class with several registered
            // bases holds one value for each, and T's need not be the first. For an instance
            // of T's own class this costs one comparison.
            auto vh = inst->get_value_and_holder(type, false);
            if (vh.inst != nullptr && holds_value(vh)) {
                const auto* obj = static_cast<const T*>(vh.value_ptr());
                // An exception must not cross CPython: a call that throws (a standard
                // deviation below 0) is made again by the pybind11 function, which translates
                // it. The method has no side effects.
                try {
                    return PyFloat_FromDouble((obj->*Method)(PyFloat_AS_DOUBLE(args[0])));
                } catch (...) {
                }
            }
        }
        return call_with_self(fallback, self, args, nargsf, kwnames);
    }
};

template <typename T, double (T::*Method)(double) const, typename Class>
void install_scalar_fast_path(Class& cls, const char* name) {
    using Fast = ScalarFastPath<T, Method>;
    py::object original = cls.attr(name);
    Fast::fallback = original.release().ptr();
    Fast::type = py::detail::get_type_info(typeid(T));
    // The PyMethodDef must outlive the descriptor: static per instantiation.
    static std::string doc = py::str(py::handle(Fast::fallback).attr("__doc__"));
    static PyMethodDef def{name,
                           reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&Fast::call)),
                           METH_FASTCALL | METH_KEYWORDS, doc.c_str()};
    py::object descr = py::reinterpret_steal<py::object>(
        PyDescr_NewMethod(reinterpret_cast<PyTypeObject*>(cls.ptr()), &def));
    if (!descr) throw py::error_already_set();
    py::setattr(cls, name, descr);
}

}  // namespace zuvex::bindings
