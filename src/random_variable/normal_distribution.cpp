#include "random_variable/normal_distribution.hpp"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <stdexcept>

#include <boost/math/quadrature/gauss.hpp>

#include "numerical_methods/constants.hpp"

namespace zuvex::random_variable {

namespace {

using numerical_methods::kInfinity;
using numerical_methods::kNaN;
using numerical_methods::Scaled;
using numerical_methods::kSqrtTwo;
using numerical_methods::kSqrtTwoPi;

// (x - mu) / sigma, also where the difference overflows while its halves do not.
double Ratio(double x, double mean, double stddev) {
    const double d = x - mean;
    if (std::isinf(d) && std::isfinite(x) && std::isfinite(mean)) {
        return 2.0 * ((0.5 * x - 0.5 * mean) / stddev);
    }
    return d / stddev;
}

// (x - mu) / (sqrt(2) sigma), the argument of erf and erfc: in one division where sqrt(2) sigma
// is a normal double and the difference has not overflowed, else divided by sigma first (a
// subnormal sqrt(2) sigma would have lost digits, a larger one overflowed). A point mass
// (sigma 0 or -0) holds all at its mean: the argument is -inf below it and +inf at and above it
// (NaN at NaN).
double Standardised(const NormalDistribution& d, double x) {
    d.RequireStddev();
    if (d.stddev == 0.0) return x < d.mean ? -kInfinity : x >= d.mean ? kInfinity : kNaN;
    const double scale = kSqrtTwo * d.stddev;
    const double difference = x - d.mean;
    if (std::isnormal(scale) &&
        (std::isfinite(difference) || !std::isfinite(x) || !std::isfinite(d.mean))) {
        return difference / scale;
    }
    return Ratio(x, d.mean, d.stddev) / kSqrtTwo;
}

// exp(-exponent) is a normal double up to 708.39.
constexpr double kNormalExponent = 708.0;

// Gauss-Legendre points of the mass of a narrow interval.
using NarrowRule = boost::math::quadrature::gauss<double, 8>;
// An interval narrower than this, in standard deviations times max(1, |z|) at its centre, has
// its mass from the rule: across it the density changes by a factor e at most, so the rule is
// exact to rounding, while the difference of its tails would cancel. Wider ones lose at most a
// factor 10 of the tails' digits in the difference.
constexpr double kNarrow = 1.0;

}  // namespace

void NormalDistribution::RequireStddev() const {
    if (stddev >= 0.0 && stddev < kInfinity) return;
    std::ostringstream message;
    message << "NormalDistribution: the standard deviation must be finite and positive or 0, got "
            << stddev;
    throw std::invalid_argument(message.str());
}

// (1 / (sigma sqrt(2 pi))) exp(-(x - mu)^2 / (2 sigma^2)), where 2 sigma^2 and the exponential
// are normal doubles (an overflowing (x - mu)^2 makes the exponent infinite); elsewhere
// standardised and scaled, which keeps the digits the squares or the exponential would lose.
double NormalDistribution::Pdf(double x) const {
    RequireStddev();
    if (stddev == 0.0) return PointMassDensity(x, mean);
    const double d = x - mean;
    const double twice_variance = 2.0 * stddev * stddev;
    const double exponent = (d * d) / twice_variance;
    if (std::isnormal(twice_variance) && exponent <= kNormalExponent) {
        return (1.0 / (stddev * kSqrtTwoPi)) * std::exp(-exponent);
    }
    return PdfTimes(x, Scaled::Of(1.0));
}

double NormalDistribution::PdfTimes(double x, Scaled factor) const {
    RequireStddev();
    if (stddev == 0.0) return PointMassDensity(x, mean);
    const double z = Ratio(x, mean, stddev);
    const Scaled sigma = Scaled::Of(stddev);
    return numerical_methods::ExpTimes(0.5 * (z * z),
                                       {factor.m / (sigma.m * kSqrtTwoPi), factor.k - sigma.k});
}

// Below this argument 1 + erf cancels: above it that is within 5e-16 relative, by -1.2 it
// loses 1e-15 and below -5.9 it is 0, where erfc keeps some 2e-16 (x - mu)^2 / sigma^2 (the
// rounding of the argument).
constexpr double kLowerTailStart = -1.0;

// (1 + erf((x - mu) / (sqrt(2) sigma))) / 2, the lower tail by erfc.
double NormalDistribution::Cdf(double x) const {
    const double z = Standardised(*this, x);
    return z < kLowerTailStart ? 0.5 * std::erfc(-z) : 0.5 * (1.0 + std::erf(z));
}

double NormalDistribution::LowerTail(double t) const {
    return 0.5 * std::erfc(-Standardised(*this, t));
}

double NormalDistribution::UpperTail(double t) const {
    return 0.5 * std::erfc(Standardised(*this, t));
}

double NormalDistribution::Beyond(double t) const {
    return t <= mean ? LowerTail(t) : UpperTail(t);
}

double NormalDistribution::Mass(double lo, double beyond_lo, double hi, double beyond_hi) const {
    if (!(lo < hi)) return 0.0;
    if (stddev > 0.0) {
        // In standard deviations: the interval's half-width (hi - lo is exact where the two are
        // close) and its centre.
        const double half = 0.5 * ((hi - lo) / stddev);
        const double centre = Ratio(lo + 0.5 * (hi - lo), mean, stddev);
        if (2.0 * half * std::max(1.0, std::abs(centre)) <= kNarrow) {
            const auto density = [=](double t) {
                const double u = centre + half * t;
                return std::exp(-0.5 * (u * u)) / kSqrtTwoPi;
            };
            return half * NarrowRule::integrate(density, -1.0, 1.0);
        }
    }
    if (lo > mean) return beyond_lo - beyond_hi;
    if (hi <= mean) return beyond_hi - beyond_lo;
    return 1.0 - beyond_lo - beyond_hi;
}

// exp(t mu + sigma^2 t^2 / 2)
double NormalDistribution::Mgf(double t) const {
    return std::exp(t * mean + 0.5 * (stddev * stddev) * (t * t));
}

// exp(-(sigma t)^2 / 2) (cos(mu t) + i sin(mu t))
std::complex<double> NormalDistribution::Cf(double t) const {
    const double st = stddev * t;
    const double e = std::exp(-0.5 * st * st);
    return {e * std::cos(mean * t), e * std::sin(mean * t)};
}

std::tuple<const ProbabilityDistribution*, const ProbabilityDistribution*>
NormalDistribution::get_pd_operands() const {
    return {left_operand, right_operand};
}

}  // namespace zuvex::random_variable
