#include "numerical_methods/gauss_kronrod.hpp"

#include <boost/math/policies/error_handling.hpp>
#include <boost/math/quadrature/gauss_kronrod.hpp>

#include <cmath>
#include <functional>
#include <utility>

#include "numerical_methods/constants.hpp"

namespace zuvex::numerical_methods {

namespace {

using Rule = boost::math::quadrature::gauss_kronrod<double, 211>;

constexpr unsigned kAdaptiveDepth = 2;
constexpr unsigned kSinglePass = 0;

// Boost maps a lower bound at or below -max and an upper bound at or above +max away as
// infinite; every other pair of finite bounds, (max, 1) and (1, -max) included, reaches its
// linear map.
bool ReachesLinearMap(double a, double b) {
    return a > -kMax && a <= kMax && b >= -kMax && b < kMax;
}

// Boost 1.74 returns 0 for a == b and the negated integral for b < a; later releases
// refuse both, and so do we, through Boost's own domain-error policy.
void RequireOrdered(double a, double b) {
    if (ReachesLinearMap(a, b) && !(b > a)) {
        boost::math::policies::raise_domain_error(
            "boost::math::quadrature::gauss_kronrod<%1%>::integrate(f, %1%, %1%)",
            "Arguments to integrate are in wrong order; integration over [a,b] must have b > a.",
            a, boost::math::policies::policy<>());
    }
}

// The bounds Boost maps onto [-1, 1]: both infinite, one infinite, or both finite.
bool Accepted(double a, double b) {
    if (std::isnan(a) || std::isnan(b)) return false;
    return (a <= -kMax && b >= kMax) || (std::isfinite(a) && b >= kMax) ||
           (std::isfinite(b) && a <= -kMax) || (std::isfinite(a) && std::isfinite(b));
}

}  // namespace

void GaussKronrod::CheckBounds(double a, double b) {
    RequireOrdered(a, b);
    // Boost raises its own error, in its own words, before it evaluates anything.
    if (!Accepted(a, b)) Rule::integrate([](double) { return 0.0; }, a, b);
}

double GaussKronrod::Integrate(std::function<double(double)> f, double a, double b) const {
    RequireOrdered(a, b);
    return Rule::integrate(std::cref(f), a, b, kAdaptiveDepth, kRootEpsilon);
}

Estimate GaussKronrod::ShortPass(const std::function<double(double)>& f, double a, double b) {
    using ShortRule = boost::math::quadrature::gauss_kronrod<double, kShortPoints>;
    RequireOrdered(a, b);
    Estimate e;
    e.value = ShortRule::integrate(std::cref(f), a, b, kSinglePass, kRootEpsilon, &e.error);
    // Boost 1.74 reports the error of the sum over [-1, 1], before the map's factor: half the
    // length for finite bounds, 2 for one infinite bound, 1 for the whole line.
    const int infinite = std::isinf(a) + std::isinf(b);
    e.error *= infinite == 0 ? 0.5 * (b - a) : infinite == 1 ? 2.0 : 1.0;
    return e;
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
    return Rule::integrate(std::cref(g), 0.0, 1.0, kSinglePass, kRootEpsilon);
}

}  // namespace zuvex::numerical_methods
