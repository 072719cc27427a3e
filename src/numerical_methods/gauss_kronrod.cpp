#include "numerical_methods/gauss_kronrod.hpp"

#include <boost/math/policies/error_handling.hpp>
#include <boost/math/quadrature/gauss_kronrod.hpp>

#include <functional>
#include <limits>
#include <utility>

namespace zuvex::numerical_methods {

namespace {

using Rule = boost::math::quadrature::gauss_kronrod<double, 211>;

constexpr unsigned kAdaptiveDepth = 2;
constexpr unsigned kSinglePass = 0;
// sqrt of the double machine epsilon, Boost's default tolerance
constexpr double kTolerance = 1.4901161193847656e-08;

// Boost maps a lower bound at or below -max and an upper bound at or above +max away as
// infinite; every other pair of finite bounds, (max, 1) and (1, -max) included, reaches its
// linear map.
bool ReachesLinearMap(double a, double b) {
    constexpr double kMax = std::numeric_limits<double>::max();
    return a > -kMax && a <= kMax && b >= -kMax && b < kMax;
}

}  // namespace

double GaussKronrod::Integrate(std::function<double(double)> f, double a, double b) const {
    // Boost 1.74 returns 0 for a == b and the negated integral for b < a; later releases
    // refuse both, and so do we, through Boost's own domain-error policy.
    if (ReachesLinearMap(a, b) && !(b > a)) {
        return boost::math::policies::raise_domain_error(
            "boost::math::quadrature::gauss_kronrod<%1%>::integrate(f, %1%, %1%)",
            "Arguments to integrate are in wrong order; integration over [a,b] must have b > a.",
            a, boost::math::policies::policy<>());
    }
    return Rule::integrate(std::cref(f), a, b, kAdaptiveDepth, kTolerance);
}

std::function<double(double)> MappedGaussKronrod::MapDomain(std::function<double(double)> f) {
    return [f = std::move(f)](double t) {
        const double right = f(1.0 / t - 1.0);
        const double left = f(1.0 - 1.0 / t);
        return (right + left) / (t * t);
    };
}

double MappedGaussKronrod::Integrate(std::function<double(double)> f, double /*a*/,
                                     double /*b*/) const {
    const auto g = MapDomain(std::move(f));
    return Rule::integrate(std::cref(g), 0.0, 1.0, kSinglePass, kTolerance);
}

}  // namespace zuvex::numerical_methods
