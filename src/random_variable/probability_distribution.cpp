/*
 * Supplies the default of having no operands, and the density of a point mass, which is infinite
 * at its point.
 */
#include "random_variable/probability_distribution.hpp"

#include <cmath>

#include "numerical_methods/constants.hpp"

namespace zuvex::random_variable {

std::tuple<const ProbabilityDistribution*, const ProbabilityDistribution*>
ProbabilityDistribution::get_pd_operands() const {
    return {nullptr, nullptr};
}

double PointMassDensity(double x, double at) {
    if (x == at) return numerical_methods::kInfinity;
    // A NaN x or at gives NaN, not 0.
    return std::isnan(x - at) ? numerical_methods::kNaN : 0.0;
}

}  // namespace zuvex::random_variable
