/*
 * Defines the shared stateless integrator instance that the header declares.
 */
#include "numerical_methods/shared_integrators.hpp"

namespace zuvex::numerical_methods {

const MappedGaussKronrod kNormalNormalPdfIntegrator{};

}  // namespace zuvex::numerical_methods
