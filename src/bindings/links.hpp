#pragma once

// Keep-alive links that the cycle collector sees. Every class of the module is a GC type
// (make_collectable, given by ExclusiveClass and SharedClass) whose traverse visits, besides
// the instance's type, every object the instance keeps alive through pybind11's keep-alive
// (its patients): pybind11's own patients (reference_internal views, pdist views) directly,
// and the objects a KeptObjects holds for it through that holder. A holder is kept by its
// nurse alone, so its references count as the nurse's own.
//
// An instance starts untracked, as CPython leaves a tuple of atoms: while it keeps alive only
// untracked objects it is in no cycle, and the collector need not walk it (a chain of a million
// results would cost seconds of collections). A link to a tracked object tracks it. A class
// whose instances gain links after they are made, or through pybind11 alone, tracks every
// instance (track_every_instance).
//
// The traverse reports each link; tp_clear drops only what no C++ value relies on (a
// holder's clear), so the objects of a cycle stay usable until it is broken elsewhere: at a
// __dict__, a function's globals, a type, or a model's kernel fields (which it empties).

#include <pybind11/pybind11.h>

#include <memory>

namespace zuvex::bindings {

namespace py = pybind11;

// References that a nurse keeps alive through one holder; released with the holder, once the
// nurse is deallocated (after its C++ value).
class KeptObjects {
public:
    KeptObjects() = default;
    KeptObjects(const KeptObjects&) = delete;
    KeptObjects& operator=(const KeptObjects&) = delete;
    virtual ~KeptObjects() = default;

    // Visits every reference held, as tp_traverse does.
    virtual int traverse(visitproc visit, void* arg) const = 0;

    // Called when the collector clears the nurse: drops what the nurse's C++ value does not
    // rely on. By default nothing.
    virtual void clear() {}
};

// Makes nurse (an instance of a class of the module) keep kept alive.
void keep_alive(py::handle nurse, std::unique_ptr<KeptObjects> kept);

// After a link from nurse to patient made by pybind11's keep_alive_impl: tracks the nurse if
// the patient is tracked.
void track_with(py::handle nurse, py::handle patient);

// Every instance of cls is tracked from its allocation.
void track_every_instance(py::handle cls);

// pybind11's custom type setup of every class of the module: a GC type with the traverse and
// clear above. Python subclasses chain to them.
void make_collectable(PyHeapTypeObject* heap_type);

}  // namespace zuvex::bindings
