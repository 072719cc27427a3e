#include "random_variable/normal_distribution.hpp"

#include <cmath>
#include <sstream>
#include <stdexcept>

#include "numerical_methods/constants.hpp"

namespace zuvex::random_variable {

namespace {

using numerical_methods::kInfinity;
using numerical_methods::kNaN;
using numerical_methods::kSqrtTwo;
using numerical_methods::kSqrtTwoPi;

// (x - mu) / (sqrt(2) sigma), the argument of erf and erfc. A point mass (sigma 0 or -0) holds
// all at its mean: the argument is -inf below it and +inf at and above it (NaN at NaN).
double Standardised(const NormalDistribution& d, double x) {
    d.RequireStddev();
    if (d.stddev == 0.0) return x < d.mean ? -kInfinity : x >= d.mean ? kInfinity : kNaN;
    return (x - d.mean) / (kSqrtTwo * d.stddev);
}

}  // namespace

void NormalDistribution::RequireStddev() const {
    if (stddev >= 0.0) return;
    std::ostringstream message;
    message << "NormalDistribution: the standard deviation must be positive or 0, got " << stddev;
    throw std::invalid_argument(message.str());
}

// (1 / (sigma sqrt(2 pi))) exp(-(x - mu)^2 / (2 sigma^2))
double NormalDistribution::Pdf(double x) const {
    RequireStddev();
    if (stddev == 0.0) return PointMassDensity(x, mean);
    const double d = x - mean;
    return (1.0 / (stddev * kSqrtTwoPi)) * std::exp(-(d * d) / (2.0 * stddev * stddev));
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
