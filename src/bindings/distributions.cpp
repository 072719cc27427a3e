#include "bindings/bindings.hpp"
#include "bindings/descriptors.hpp"
#include "random_variable/compound_distribution.hpp"
#include "random_variable/normal_distribution.hpp"

namespace zuvex::bindings {

using random_variable::CompoundDistribution;
using random_variable::NormalDistribution;

namespace {

// Compounds are only ever views of the pdist of a compound random variable: no constructor.
// The scalar fast path serves the densities and distribution functions of all three: with a
// constant they are closed forms, cheaper than pybind11's dispatcher, as the normal's are.
template <typename L, typename R>
void bind_compound(py::module_& m, const char* name) {
    using D = CompoundDistribution<L, R>;
    ExclusiveClass<D> compound(m, name);
    compound.def("pdf", &D::Pdf, py::arg("x")).def("cdf", &D::Cdf, py::arg("x"));
    install_scalar_fast_path<D, &D::Pdf>(compound, "pdf");
    install_scalar_fast_path<D, &D::Cdf>(compound, "cdf");
}

}  // namespace

void bind_distributions(py::module_& m) {
    // pdf and cdf go through the virtual Pdf and Cdf.
    ExclusiveClass<NormalDistribution> normal(m, "NormalDistribution");
    normal.def(py::init<double, double>(), py::arg("mean"), py::arg("stddev"))
        .def("pdf", &NormalDistribution::Pdf, py::arg("x"))
        .def("cdf", &NormalDistribution::Cdf, py::arg("x"));
    install_scalar_fast_path<NormalDistribution, &NormalDistribution::Pdf>(normal, "pdf");
    install_scalar_fast_path<NormalDistribution, &NormalDistribution::Cdf>(normal, "cdf");
    bind_compound<NormalDistribution, NormalDistribution>(m, "CompoundDistribution");
    bind_compound<double, NormalDistribution>(m, "CompoundDistribution_dn");
    bind_compound<NormalDistribution, double>(m, "CompoundDistribution_nd");
}

}  // namespace zuvex::bindings
