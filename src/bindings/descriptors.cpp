#include "bindings/descriptors.hpp"

#include <algorithm>
#include <array>
#include <deque>
#include <exception>
#include <string>
#include <unordered_map>
#include <vector>

namespace zuvex::bindings {

PyObject* call_with_self(PyObject* fn, PyObject* self, PyObject* const* args, Py_ssize_t nargsf,
                         PyObject* kwnames) {
    const auto nargs = static_cast<size_t>(PyVectorcall_NARGS(nargsf));
    const size_t total = nargs + 1 + (kwnames ? static_cast<size_t>(PyTuple_GET_SIZE(kwnames)) : 0);
    // Every call of the module's methods has a few arguments: no allocation for those.
    std::array<PyObject*, 8> small;
    std::vector<PyObject*> large;
    PyObject** full = small.data();
    if (total > small.size()) {
        large.resize(total);
        full = large.data();
    }
    full[0] = self;
    std::copy(args, args + total - 1, full + 1);
    return PyObject_Vectorcall(fn, full, nargs + 1, kwnames);
}

namespace {

constexpr std::array<const char*, 2> kConstructors{"__init__", "__setstate__"};

// pybind11's constructors of each guarded class, in the order of kConstructors, kept for the
// interpreter's life.
std::unordered_map<PyTypeObject*, std::array<PyObject*, kConstructors.size()>>& originals() {
    static std::unordered_map<PyTypeObject*, std::array<PyObject*, kConstructors.size()>> fns;
    return fns;
}

// The objects whose constructor is running. The interpreter lock guards the list; a thread
// waiting inside an argument's conversion leaves its object in it meanwhile.
class UnderConstruction {
public:
    explicit UnderConstruction(PyObject* self) : self_(self) { running().push_back(self); }
    ~UnderConstruction() { running().erase(std::find(running().begin(), running().end(), self_)); }
    UnderConstruction(const UnderConstruction&) = delete;
    UnderConstruction& operator=(const UnderConstruction&) = delete;

    static bool contains(PyObject* self) {
        return std::find(running().begin(), running().end(), self) != running().end();
    }

private:
    static std::vector<PyObject*>& running() {
        static std::vector<PyObject*> objects;
        return objects;
    }
    PyObject* self_;
};

template <size_t Which>
PyObject* guarded_constructor(PyObject* self, PyTypeObject* cls, PyObject* const* args,
                              Py_ssize_t nargsf, PyObject* kwnames) {
    const char* name = kConstructors[Which];
    try {
        if (Py_TYPE(self) != cls) {  // an instance of cls itself has cls's value
            const auto& bases = py::detail::all_type_info(Py_TYPE(self));
            if (std::find(bases.begin(), bases.end(), py::detail::get_type_info(cls)) ==
                bases.end()) {
                PyErr_Format(PyExc_TypeError, "%s.%s() cannot initialise a %s instance",
                             cls->tp_name, name, Py_TYPE(self)->tp_name);
                return nullptr;
            }
        }
        if (UnderConstruction::contains(self)) {
            PyErr_Format(PyExc_TypeError,
                         "%s.%s() called again while the object is being initialised", cls->tp_name,
                         name);
            return nullptr;
        }
        UnderConstruction guard(self);
        return call_with_self(originals().at(cls)[Which], self, args, nargsf, kwnames);
    } catch (const std::bad_alloc&) {
        return PyErr_NoMemory();
    } catch (const std::exception& e) {
        PyErr_SetString(PyExc_RuntimeError, e.what());
        return nullptr;
    }
}

template <size_t Which>
void guard_constructor(py::handle cls) {
    auto* type = reinterpret_cast<PyTypeObject*>(cls.ptr());
    const py::dict own = cls.attr("__dict__");
    if (!own.contains(kConstructors[Which])) return;
    py::object original = own[kConstructors[Which]];
    // pybind11 binds methods as instance methods; a class without constructor has the slot
    // wrapper of its "No constructor defined!" __init__ instead.
    if (!PyInstanceMethod_Check(original.ptr())) return;
    // The descriptor shows pybind11's signatures; it and its text must outlive the type, and
    // a deque never moves what it holds.
    static std::deque<std::string> docs;
    static std::deque<PyMethodDef> defs;
    docs.push_back(py::str(original.attr("__doc__")));
    defs.push_back(PyMethodDef{
        kConstructors[Which],
        reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&guarded_constructor<Which>)),
        METH_METHOD | METH_FASTCALL | METH_KEYWORDS, docs.back().c_str()});
    originals()[type][Which] = original.release().ptr();
    py::object descr = py::reinterpret_steal<py::object>(PyDescr_NewMethod(type, &defs.back()));
    if (!descr) throw py::error_already_set();
    py::setattr(cls, kConstructors[Which], descr);
}

// object.__reduce_ex__(self, protocol), with a protocol below 2 raised to 2.
PyObject* reduce_ex(PyObject* self, PyObject* protocol) {
    static PyObject* object_reduce_ex =
        PyObject_GetAttrString(reinterpret_cast<PyObject*>(&PyBaseObject_Type), "__reduce_ex__");
    static PyObject* two = PyLong_FromLong(2);
    if (object_reduce_ex == nullptr || two == nullptr) return nullptr;
    PyObject* index = PyNumber_Index(protocol);
    if (index == nullptr) return nullptr;
    int overflow = 0;
    const long value = PyLong_AsLongAndOverflow(index, &overflow);
    Py_DECREF(index);
    if (value == -1 && PyErr_Occurred()) return nullptr;
    PyObject* args[] = {self, overflow < 0 || (overflow == 0 && value < 2) ? two : protocol};
    return PyObject_Vectorcall(object_reduce_ex, args, 2, nullptr);
}

PyMethodDef reduce_ex_def{"__reduce_ex__", &reduce_ex, METH_O,
                          "__reduce_ex__($self, protocol, /)\n--\n\n"
                          "Reduces the object at protocols 0 and 1 as at protocol 2."};

PyObject* get_class(PyObject* self, void*) { return Py_NewRef(Py_TYPE(self)); }

// object's own __class__, whose setter makes CPython's checks and the assignment; kept for the
// interpreter's life.
PyObject* object_class = nullptr;

int set_class(PyObject* self, PyObject* value, void*) {
    try {
        if (value != nullptr && PyType_Check(value)) {
            auto* to = reinterpret_cast<PyTypeObject*>(value);
            const auto& held = py::detail::all_type_info(Py_TYPE(self));
            if (py::detail::all_type_info(to) != held) {
                PyErr_Format(PyExc_TypeError,
                             "__class__ assignment: '%s' object holds other C++ values than '%s'",
                             to->tp_name, Py_TYPE(self)->tp_name);
                return -1;
            }
        }
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
        return -1;
    } catch (const std::exception& e) {
        PyErr_SetString(PyExc_RuntimeError, e.what());
        return -1;
    }
    return Py_TYPE(object_class)->tp_descr_set(object_class, self, value);
}

PyGetSetDef class_def{"__class__", &get_class, &set_class,
                      "The object's class; only one whose objects hold the same C++ values can "
                      "be assigned.",
                      nullptr};

// pybind11's tp_new of its instance base, which the wrapper calls; kept for the process's life.
newfunc instance_base_new = nullptr;

PyObject* guarded_instance_base_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    try {
        // pybind11 finds that a type holds no C++ value only once it has allocated the object,
        // which it then leaves half-built and reachable through the collector: refuse first.
        if (py::detail::all_type_info(type).empty()) {
            PyErr_Format(PyExc_TypeError,
                         "cannot create '%s' objects: instance allocation failed: new instance "
                         "has no pybind11-registered base types",
                         type->tp_name);
            return nullptr;
        }
        return instance_base_new(type, args, kwargs);
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const std::exception& e) {
        PyErr_Format(PyExc_TypeError, "cannot create '%s' objects: %s", type->tp_name, e.what());
    } catch (...) {
        PyErr_Format(PyExc_TypeError, "cannot create '%s' objects", type->tp_name);
    }
    return nullptr;
}

}  // namespace

void guard_constructors(py::handle cls) {
    guard_constructor<0>(cls);
    guard_constructor<1>(cls);
}

void reduce_as_protocol_2(py::handle cls) {
    auto* type = reinterpret_cast<PyTypeObject*>(cls.ptr());
    // CPython's own __new__ of a type, bound to this class. Its wrapper is the one CPython
    // recognises, so the class keeps pybind11's tp_new and constructs as fast as before.
    py::object object_new =
        py::handle(reinterpret_cast<PyObject*>(&PyBaseObject_Type)).attr("__new__");
    PyMethodDef* new_def = reinterpret_cast<PyCFunctionObject*>(object_new.ptr())->m_ml;
    py::object own_new =
        py::reinterpret_steal<py::object>(PyCFunction_NewEx(new_def, cls.ptr(), nullptr));
    if (!own_new) throw py::error_already_set();
    py::setattr(cls, "__new__", own_new);

    py::object descr = py::reinterpret_steal<py::object>(PyDescr_NewMethod(type, &reduce_ex_def));
    if (!descr) throw py::error_already_set();
    py::setattr(cls, "__reduce_ex__", descr);
}

void guard_class_assignment(py::handle cls) {
    auto* type = reinterpret_cast<PyTypeObject*>(cls.ptr());
    if (object_class == nullptr) {
        py::object own = py::handle(reinterpret_cast<PyObject*>(&PyBaseObject_Type))
                             .attr("__dict__")["__class__"];
        object_class = own.release().ptr();
    }
    py::object descr = py::reinterpret_steal<py::object>(PyDescr_NewGetSet(type, &class_def));
    if (!descr) throw py::error_already_set();
    // Into the class's dict itself: setting it as an attribute would find the metaclass's
    // __class__ and try to change the class's own class.
    if (PyDict_SetItemString(type->tp_dict, "__class__", descr.ptr()) != 0)
        throw py::error_already_set();
    PyType_Modified(type);
}

void guard_instance_base() {
    auto* base = reinterpret_cast<PyTypeObject*>(py::detail::get_internals().instance_base);
    // Another module of this pybind11 may have wrapped it already, or share it unwrapped.
    if (base->tp_new == &guarded_instance_base_new) return;
    instance_base_new = base->tp_new;
    base->tp_new = &guarded_instance_base_new;
    PyType_Modified(base);
}

}  // namespace zuvex::bindings
