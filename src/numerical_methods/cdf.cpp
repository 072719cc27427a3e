#include "numerical_methods/cdf.hpp"

#include <algorithm>
#include <cmath>

#include "numerical_methods/constants.hpp"

namespace zuvex::numerical_methods::cdf {

CheckedIntegral checked(std::function<double(double)> pdf, double x, const GaussKronrod& rule) {
    const Estimate below = rule.IntegrateWithError(pdf, -kInfinity, x);
    if (!(below.error <= kRootEpsilon * std::abs(below.value))) return {below.value, false};
    const double above = x < kInfinity ? GaussKronrod::Pass(pdf, x, kInfinity).value : 0.0;
    const bool balanced = std::abs(below.value + above - 1.0) <=
                          kRootEpsilon * std::min(below.value, above);
    return {below.value, balanced};
}

double from_sides(Sides sides) {
    const double p = sides.below <= sides.above ? sides.below : 1.0 - sides.above;
    return std::clamp(p, 0.0, 1.0);
}

}  // namespace zuvex::numerical_methods::cdf
