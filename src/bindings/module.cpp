// Entry point of pyzuvex: a multi-phase module definition whose exec step fills the module.

#include "bindings/bindings.hpp"
#include "bindings/descriptors.hpp"

namespace {

namespace py = pybind11;

int pyzuvex_module_exec(PyObject* pm) {
    try {
        py::detail::ensure_internals();
        auto m = py::reinterpret_borrow<py::module_>(pm);
        // Re-importing after removal from sys.modules hands back the cached module: register once.
        if (!py::detail::get_cached_module(m.attr("__spec__").attr("name"))) {
            m.attr("__doc__") = "Python bindings for the zuvex library";
            zuvex::bindings::guard_instance_base();
            zuvex::bindings::bind_distributions(m);
            zuvex::bindings::bind_random_variables(m);
            zuvex::bindings::bind_random_vectors(m);
            zuvex::bindings::bind_gaussian_process(m);
            // Every class of the module, once all are registered.
            for (auto item : py::cast<py::dict>(m.attr("__dict__"))) {
                py::handle cls = item.second;
                if (!PyType_Check(cls.ptr()) ||
                    !py::detail::get_type_info(reinterpret_cast<PyTypeObject*>(cls.ptr())))
                    continue;
                zuvex::bindings::guard_constructors(cls);
                zuvex::bindings::reduce_as_protocol_2(cls);
                zuvex::bindings::guard_class_assignment(cls);
            }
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
        static py::detail::slots_array slots = py::detail::init_slots(
            &pyzuvex_module_exec, py::multiple_interpreters::not_supported());
        static PyModuleDef def{
            PyModuleDef_HEAD_INIT,
            "pyzuvex",     // name
            nullptr,       // docstring: set by the exec step
            0,             // no per-module state
            nullptr,       // no method table: the exec step adds the functions
            slots.data(),  // create, exec, multiple interpreters not supported
            nullptr,       // traverse
            nullptr,       // clear
            nullptr,       // free
        };
        return PyModuleDef_Init(&def);
    }
    PYBIND11_CATCH_INIT_EXCEPTIONS
    return nullptr;
}
