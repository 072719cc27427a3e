#include "bindings/bindings.hpp"

#include "gaussian_process/kernel/hyperparameters.hpp"
#include "gaussian_process/kernel/kernel.hpp"
#include "gaussian_process/kernel/matern.hpp"
#include "gaussian_process/kernel/matern_extended.hpp"
#include "gaussian_process/kernel/squared_exponential.hpp"

#include <pybind11/eigen.h>
#include <pybind11/stl.h>

namespace zuvex::bindings {

namespace {

namespace gk = gaussian_process::kernel;
using HpPtr = std::shared_ptr<gk::Hyperparameters>;

// The record and index methods every kernel class registers for itself, in this order;
// each calls the virtual operation, so the object's dynamic class decides.
template <typename Class>
void def_record_methods(Class& cls) {
    cls.def("get_hyperparameters", &gk::Kernel::GetHyperparameters)
        .def("get_hp_lower_bounds", &gk::Kernel::GetHpLowerBounds)
        .def("get_hp_upper_bounds", &gk::Kernel::GetHpUpperBounds)
        .def("set_hyperparameters", &gk::Kernel::SetHyperparameters)
        .def("set_hp_lower_bounds", &gk::Kernel::SetHpLowerBounds)
        .def("set_hp_upper_bounds", &gk::Kernel::SetHpUpperBounds)
        .def("get_conditional_indices", &gk::Kernel::GetConditionalIndices);
}

}  // namespace

// Kernels and records share ownership with the library; records handed to a kernel are
// copied by it, so no object here keeps another alive.
static void bind_kernel_classes(py::module_& m) {
    SharedClass<gk::Kernel>(m, "Kernel");
    SharedClass<gk::Hyperparameters>(m, "Hyperparameters");

    SharedClass<gk::SEHyperparams, gk::Hyperparameters>(m, "SEHyperparams")
        .def(py::init<double, double, double>(), py::arg("signal_stdv"), py::arg("lengthscale"),
             py::arg("noise_stdv"))
        .def_readwrite("signal_stdv", &gk::SEHyperparams::signal_stdv)
        .def_readwrite("lengthscale", &gk::SEHyperparams::lengthscale)
        .def_readwrite("noise_stdv", &gk::SEHyperparams::noise_stdv);

    SharedClass<gk::MaternHyperparams, gk::Hyperparameters>(m, "MaternHyperparams")
        .def(py::init<double, double, double, gk::MaternSmoothness>(), py::arg("signal_stdv"),
             py::arg("lengthscale"), py::arg("noise_stdv"), py::arg("nu"))
        .def_readwrite("signal_stdv", &gk::MaternHyperparams::signal_stdv)
        .def_readwrite("lengthscale", &gk::MaternHyperparams::lengthscale)
        .def_readwrite("noise_stdv", &gk::MaternHyperparams::noise_stdv)
        // By value: every read is a new MaternSmoothness, never a view of the field.
        .def_property(
            "nu", [](const gk::MaternHyperparams& hp) { return hp.nu; },
            [](gk::MaternHyperparams& hp, gk::MaternSmoothness nu) { hp.nu = nu; });

    SharedClass<gk::MaternExtendedHyperparams, gk::MaternHyperparams>(m,
                                                                      "MaternExtendedHyperparams")
        .def(py::init<double, double, double, gk::MaternSmoothness, std::vector<double>>(),
             py::arg("signal_stdv"), py::arg("lengthscale"), py::arg("noise_stdv"), py::arg("nu"),
             py::arg("override_noise_stdv"))
        .def_readwrite("override_noise_stdv",
                       &gk::MaternExtendedHyperparams::override_noise_stdv);

    SharedClass<gk::Matern, gk::Kernel> matern(m, "Matern");
    matern.def(py::init<HpPtr, HpPtr, HpPtr, Eigen::VectorXi>(), py::arg("hyperparameters"),
               py::arg("lower_bounds"), py::arg("upper_bounds"), py::arg("conditional_indices"));
    def_record_methods(matern);  // no set_conditional_indices on Matern

    SharedClass<gk::SquaredExponential, gk::Kernel> squared_exponential(m, "SquaredExponential");
    squared_exponential.def(py::init<HpPtr, HpPtr, HpPtr, Eigen::VectorXi>(),
                            py::arg("hyperparameters"), py::arg("lower_bounds"),
                            py::arg("upper_bounds"), py::arg("conditional_indices"));
    def_record_methods(squared_exponential);
    squared_exponential.def("set_conditional_indices", &gk::Kernel::SetConditionalIndices);

    SharedClass<gk::MaternExtended, gk::Matern> matern_extended(m, "MaternExtended");
    matern_extended.def(py::init<HpPtr, HpPtr, HpPtr, Eigen::VectorXi, Eigen::VectorXi>(),
                        py::arg("hyperparameters"), py::arg("lower_bounds"),
                        py::arg("upper_bounds"), py::arg("conditional_indices"),
                        py::arg("override_conditional_indices"));
    def_record_methods(matern_extended);
    matern_extended.def("set_conditional_indices", &gk::Kernel::SetConditionalIndices);
}

static void bind_matern_smoothness(py::module_& m) {
    py::enum_<gk::MaternSmoothness>(m, "MaternSmoothness")
        .value("NU_0_5", gk::NU_0_5)
        .value("NU_1_5", gk::NU_1_5)
        .value("NU_2_5", gk::NU_2_5)
        .export_values();
}

void bind_gaussian_process(py::module_& m) {
    // HpOptimizationMeta and GaussianProcess are registered here, before the kernel classes.
    bind_kernel_classes(m);
    bind_matern_smoothness(m);
}

}  // namespace zuvex::bindings
