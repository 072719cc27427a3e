#include "numerical_methods/cdf.hpp"

#include <limits>
#include <utility>

namespace zuvex::numerical_methods::cdf {

double compute(std::function<double(double)> pdf, double x, const Integrator& integrator) {
    return integrator.Integrate(std::move(pdf), -std::numeric_limits<double>::infinity(), x);
}

}  // namespace zuvex::numerical_methods::cdf
