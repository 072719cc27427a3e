#include "numerical_methods/shared_integrators.hpp"

namespace zuvex::numerical_methods {

const GaussKronrod kNormalNormalCdfIntegrator{};
const MappedGaussKronrod kNormalNormalPdfIntegrator{};

}  // namespace zuvex::numerical_methods
