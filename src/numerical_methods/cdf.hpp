#pragma once

#include "numerical_methods/integrator.hpp"

namespace zuvex::numerical_methods::cdf {

// Integral of pdf from -infinity to x with the given integrator's own rule.
double compute(std::function<double(double)> pdf, double x, const Integrator& integrator);

}  // namespace zuvex::numerical_methods::cdf
