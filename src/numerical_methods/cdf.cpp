#include "numerical_methods/cdf.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "numerical_methods/constants.hpp"

namespace zuvex::numerical_methods::cdf {

namespace {

enum Side { kBelow, kAbove };

}  // namespace

double compute(std::function<double(double)> pdf, double x, const Integrator& integrator) {
    return integrator.Integrate(std::move(pdf), -kInfinity, x);
}

CheckedIntegral checked(std::function<double(double)> pdf, double x, const GaussKronrod& rule) {
    long evaluations = 0;
    const std::function<double(double)> counted = [&](double y) {
        ++evaluations;
        return pdf(y);
    };
    const Estimate below = rule.IntegrateWithError(counted, -kInfinity, x);
    if (!(below.error <= kRootEpsilon * std::abs(below.value))) {
        return {below.value, false, evaluations};
    }
    const double above = x < kInfinity ? GaussKronrod::Pass(counted, x, kInfinity).value : 0.0;
    const bool balanced = std::abs(below.value + above - 1.0) <=
                          kRootEpsilon * std::min(below.value, above);
    return {below.value, balanced, evaluations};
}

double from_sides(Sides sides) {
    const double p = sides.below <= sides.above ? sides.below : 1.0 - sides.above;
    return std::clamp(p, 0.0, 1.0);
}

}  // namespace zuvex::numerical_methods::cdf
