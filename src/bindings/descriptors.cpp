#include "bindings/descriptors.hpp"

#include <algorithm>
#include <deque>
#include <string>
#include <unordered_map>
#include <vector>

namespace zuvex::bindings {

PyObject* call_with_self(PyObject* fn, PyObject* self, PyObject* const* args, Py_ssize_t nargsf,
                         PyObject* kwnames) {
    const Py_ssize_t nargs = PyVectorcall_NARGS(nargsf);
    std::vector<PyObject*> full(static_cast<size_t>(nargs) + 1 +
                                (kwnames ? static_cast<size_t>(PyTuple_GET_SIZE(kwnames)) : 0));
    full[0] = self;
    std::copy(args, args + full.size() - 1, full.begin() + 1);
    return PyObject_Vectorcall(fn, full.data(), static_cast<size_t>(nargs) + 1, kwnames);
}

namespace {

// pybind11's __init__ of each guarded class, kept for the interpreter's life.
std::unordered_map<PyTypeObject*, PyObject*>& original_inits() {
    static std::unordered_map<PyTypeObject*, PyObject*> inits;
    return inits;
}

PyObject* guarded_init(PyObject* self, PyTypeObject* cls, PyObject* const* args, Py_ssize_t nargsf,
                       PyObject* kwnames) {
    const auto& bases = py::detail::all_type_info(Py_TYPE(self));
    if (std::find(bases.begin(), bases.end(), py::detail::get_type_info(cls)) == bases.end()) {
        PyErr_Format(PyExc_TypeError, "%s.__init__() cannot initialise a %s instance", cls->tp_name,
                     Py_TYPE(self)->tp_name);
        return nullptr;
    }
    return call_with_self(original_inits().at(cls), self, args, nargsf, kwnames);
}

PyMethodDef guarded_init_def{
    "__init__", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&guarded_init)),
    METH_METHOD | METH_FASTCALL | METH_KEYWORDS, nullptr};

}  // namespace

void guard_init_against_subclasses(py::handle cls) {
    auto* type = reinterpret_cast<PyTypeObject*>(cls.ptr());
    py::object original = cls.attr("__init__");
    // The descriptor shows pybind11's signatures; it and its text must outlive the type, and
    // a deque never moves what it holds.
    static std::deque<std::string> docs;
    static std::deque<PyMethodDef> defs;
    docs.push_back(py::str(original.attr("__doc__")));
    defs.push_back(guarded_init_def);
    defs.back().ml_doc = docs.back().c_str();
    original_inits()[type] = original.release().ptr();
    py::object descr = py::reinterpret_steal<py::object>(PyDescr_NewMethod(type, &defs.back()));
    if (!descr) throw py::error_already_set();
    py::setattr(cls, "__init__", descr);
}

}  // namespace zuvex::bindings
