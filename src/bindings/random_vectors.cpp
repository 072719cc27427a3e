/*
 * Binds the multivariate normal under the Python name RandomVector, with a constructor from mean
 * and covariance, its joint density and read-only mu and K, then adds module functions that take
 * its marginal or its conditional.
 */
#include "bindings/bindings.hpp"

#include <pybind11/eigen.h>

#include "random_vector/marginal_conditional.hpp"
#include "random_vector/multivariate_normal.hpp"

#include <utility>

namespace zuvex::bindings {

using random_vector::IndexVector;
using random_vector::MultivariateNormal;

// Run once from the module's exec step, before the constructor, pickling and class-assignment
// guards are applied to every registered class.
void bind_random_vectors(py::module_& m) {
    // The interface is not registered: Python knows the implementation by its name.
    ExclusiveClass<MultivariateNormal>(m, "RandomVector")
        .def(py::init<Eigen::VectorXd, Eigen::MatrixXd>(), py::arg("mu"), py::arg("K"))
        .def("joint_pdf", &random_vector::RandomVector::joint_pdf, py::arg("x"))
        .def_property_readonly(
            "mu", [](const MultivariateNormal& self) -> const Eigen::VectorXd& { return self.mu; },
            kMemberView)
        .def_property_readonly(
            "K", [](const MultivariateNormal& self) -> const Eigen::MatrixXd& { return self.K; },
            kMemberView);

    // The wrapped object is copied once, into the by-value parameter; the result is moved
    // into a new RandomVector.
    m.def(
        "get_marginal",
        [](const MultivariateNormal& random_vector, IndexVector marginal_indices) {
            // The indices are a by-value parameter owned by this call, so moving them into
            // getMarginal saves a second copy.
            return random_vector::getMarginal(random_vector, std::move(marginal_indices));
        },
        py::arg("random_vector"), py::arg("marginal_indices"));
    // The C++ parameter op is exposed under the keyword "operator", which cannot be a C++ name.
    m.def(
        "get_conditional",
        [](const MultivariateNormal& random_vector, IndexVector conditional_indices, char op,
           Eigen::MatrixXd value) {
            // Indices and value belong to this call and are moved rather than copied into
            // getConditional.
            return random_vector::getConditional(random_vector, std::move(conditional_indices), op,
                                                 std::move(value));
        },
        py::arg("random_vector"), py::arg("conditional_indices"), py::arg("operator"),
        py::arg("value"));
}

}  // namespace zuvex::bindings
