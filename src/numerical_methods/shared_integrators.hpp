#pragma once

#include "numerical_methods/gauss_kronrod.hpp"

namespace zuvex::numerical_methods {

// The stateless integrators of the compound distributions, one per use.
extern const MappedGaussKronrod kNormalNormalPdfIntegrator;  // Pdf of (normal, normal)

}  // namespace zuvex::numerical_methods
