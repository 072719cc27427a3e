#include "bindings/bindings.hpp"
#include "bindings/fast_call.hpp"
#include "random_variable/normal_distribution.hpp"

namespace zuvex::bindings {

using random_variable::NormalDistribution;

void bind_distributions(py::module_& m) {
    // pdf and cdf go through the virtual Pdf and Cdf.
    ExclusiveClass<NormalDistribution> normal(m, "NormalDistribution");
    normal.def(py::init<double, double>(), py::arg("mean"), py::arg("stddev"))
        .def("pdf", &NormalDistribution::Pdf, py::arg("x"))
        .def("cdf", &NormalDistribution::Cdf, py::arg("x"));
    install_scalar_fast_path<NormalDistribution, &NormalDistribution::Pdf>(normal, "pdf");
    install_scalar_fast_path<NormalDistribution, &NormalDistribution::Cdf>(normal, "cdf");
}

}  // namespace zuvex::bindings
