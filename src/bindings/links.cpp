#include "bindings/bindings.hpp"

#include <vector>

namespace zuvex::bindings {

namespace {

// Marks the capsules that own a KeptObjects; pybind11's own patients are objects of any kind.
constexpr const char* kHolderName = "zuvex.kept_objects";

KeptObjects* kept_by(PyObject* patient) {
    if (!PyCapsule_IsValid(patient, kHolderName)) return nullptr;
    return static_cast<KeptObjects*>(PyCapsule_GetPointer(patient, kHolderName));
}

// Calls fn on each patient of self. fn must not run Python code: the list is pybind11's.
template <typename Fn>
int for_each_patient(PyObject* self, Fn&& fn) {
    if (!reinterpret_cast<py::detail::instance*>(self)->has_patients) return 0;
    return py::detail::with_internals([&](py::detail::internals& internals) {
        auto it = internals.patients.find(self);
        if (it == internals.patients.end()) return 0;
        for (PyObject* patient : it->second)
            if (int stop = fn(patient)) return stop;
        return 0;
    });
}

// The instance's type (a heap type, which its instances hold) and every patient; a holder's
// references in its place.
int traverse_links(PyObject* self, visitproc visit, void* arg) {
    Py_VISIT(Py_TYPE(self));
    try {
        return for_each_patient(self, [&](PyObject* patient) {
            if (const KeptObjects* kept = kept_by(patient)) return kept->traverse(visit, arg);
            Py_VISIT(patient);
            return 0;
        });
    } catch (...) {  // pybind11_fail on broken internals: report nothing more
        return 0;
    }
}

// Nothing that a C++ value refers to is dropped here, so every object of a cycle stays whole
// while the collector breaks it; a holder drops what it can do without.
int clear_links(PyObject* self) {
    try {
        // Collected first: a holder's clear may release objects and run their code.
        std::vector<KeptObjects*> holders;
        for_each_patient(self, [&](PyObject* patient) {
            if (KeptObjects* kept = kept_by(patient)) holders.push_back(kept);
            return 0;
        });
        for (KeptObjects* kept : holders) kept->clear();
    } catch (...) {  // out of memory: the links stay, the cycle with them
    }
    return 0;
}

// An instance of a class of the module itself starts untracked; one of a Python subclass,
// which has a __dict__ and subtype_traverse, stays tracked.
PyObject* alloc_untracked(PyTypeObject* type, Py_ssize_t items) {
    PyObject* self = PyType_GenericAlloc(type, items);
    if (self != nullptr && type->tp_traverse == &traverse_links) PyObject_GC_UnTrack(self);
    return self;
}

int stop_at_tracked(PyObject* o, void*) { return PyObject_GC_IsTracked(o); }

void track(PyObject* nurse) {
    if (!PyObject_GC_IsTracked(nurse)) PyObject_GC_Track(nurse);
}

}  // namespace

void keep_alive(py::handle nurse, std::unique_ptr<KeptObjects> kept) {
    const bool tracks = kept->traverse(&stop_at_tracked, nullptr) != 0;
    py::capsule holder(kept.get(), kHolderName,
                       [](void* p) { delete static_cast<KeptObjects*>(p); });
    kept.release();  // the capsule owns it now
    py::detail::keep_alive_impl(nurse, holder);
    if (tracks) track(nurse.ptr());
}

void track_with(py::handle nurse, py::handle patient) {
    if (PyObject_GC_IsTracked(patient.ptr())) track(nurse.ptr());
}

void track_every_instance(py::handle cls) {
    reinterpret_cast<PyTypeObject*>(cls.ptr())->tp_alloc = &PyType_GenericAlloc;
}

void make_collectable(PyHeapTypeObject* heap_type) {
    PyTypeObject* type = &heap_type->ht_type;
    type->tp_flags |= Py_TPFLAGS_HAVE_GC;
    type->tp_traverse = &traverse_links;
    type->tp_clear = &clear_links;
    type->tp_alloc = &alloc_untracked;
}

}  // namespace zuvex::bindings
