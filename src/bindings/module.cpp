// Entry point of pyzuvex: a multi-phase module definition whose exec step fills the module.

#include "bindings/bindings.hpp"

#include <algorithm>
#include <vector>

namespace zuvex::bindings {

bool admits_instance(py::handle src) {
    if (src.is_none()) return false;
    // all_type_info, not get_type_info, which refuses a Python class with several registered
    // bases: pybind11 loads such an instance from the base the caster asks for.
    if (!src || py::detail::all_type_info(Py_TYPE(src.ptr())).empty()) return true;
    auto* inst = reinterpret_cast<py::detail::instance*>(src.ptr());
    // A view (owned == false) holds a value but no holder; an owning instance has both once
    // __init__ ran.
    for (auto vh : py::detail::values_and_holders(inst)) {
        if (vh.value_ptr() == nullptr || (inst->owned && !vh.holder_constructed()))
            throw py::type_error(std::string(Py_TYPE(src.ptr())->tp_name) +
                                 " instance holds no value: __init__ was never called");
    }
    return true;
}

PyObject* call_with_self(PyObject* fn, PyObject* self, PyObject* const* args, Py_ssize_t nargsf,
                         PyObject* kwnames) {
    const Py_ssize_t nargs = PyVectorcall_NARGS(nargsf);
    std::vector<PyObject*> full(static_cast<size_t>(nargs) + 1 +
                                (kwnames ? static_cast<size_t>(PyTuple_GET_SIZE(kwnames)) : 0));
    full[0] = self;
    std::copy(args, args + full.size() - 1, full.begin() + 1);
    return PyObject_Vectorcall(fn, full.data(), static_cast<size_t>(nargs) + 1, kwnames);
}

}  // namespace zuvex::bindings

namespace {

namespace py = pybind11;

int pyzuvex_module_exec(PyObject* pm) {
    try {
        py::detail::ensure_internals();
        auto m = py::reinterpret_borrow<py::module_>(pm);
        // Re-importing after removal from sys.modules hands back the cached module: register once.
        if (!py::detail::get_cached_module(m.attr("__spec__").attr("name"))) {
            m.attr("__doc__") = "Python bindings for the zuvex library";
            zuvex::bindings::bind_distributions(m);
            zuvex::bindings::bind_random_variables(m);
            zuvex::bindings::bind_random_vectors(m);
            zuvex::bindings::bind_gaussian_process(m);
            py::detail::cache_completed_module(m);
        }
        return 0;
    }
    PYBIND11_CATCH_INIT_EXCEPTIONS
    return -1;
}

}  // namespace

PYBIND11_PLUGIN_IMPL(pyzuvex) {
    // Refuses any interpreter but the major.minor version this was compiled for.
    PYBIND11_CHECK_PYTHON_VERSION
    try {
        py::detail::ensure_internals();
        static py::detail::slots_array slots =
            py::detail::init_slots(&pyzuvex_module_exec, py::multiple_interpreters::not_supported());
        static PyModuleDef def{PyModuleDef_HEAD_INIT,
                               "pyzuvex",
                               nullptr,
                               0,
                               nullptr,
                               slots.data(),
                               nullptr,
                               nullptr,
                               nullptr};
        return PyModuleDef_Init(&def);
    }
    PYBIND11_CATCH_INIT_EXCEPTIONS
    return nullptr;
}
