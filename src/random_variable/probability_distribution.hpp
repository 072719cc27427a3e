#pragma once

#include <complex>
#include <tuple>

namespace zuvex::random_variable {

// A univariate distribution. Objects are always owned, copied and destroyed as their
// concrete class, never through this interface, so it declares no destructor.
class ProbabilityDistribution {
public:
    virtual double Pdf(double x) const = 0;
    virtual double Cdf(double x) const = 0;
    // E[exp(tX)]
    virtual double Mgf(double t) const = 0;
    // E[exp(itX)]
    virtual std::complex<double> Cf(double t) const = 0;
    // (left, right): the distributions this one was computed from; nullptr where there is none.
    virtual std::tuple<const ProbabilityDistribution*, const ProbabilityDistribution*>
    get_pd_operands() const;
};

// The density of all probability at `at`, the limit of the densities that approach it: +inf
// at `at`, 0 elsewhere.
double PointMassDensity(double x, double at);

}  // namespace zuvex::random_variable
