#pragma once

#include "numerical_methods/scaled.hpp"
#include "random_variable/probability_distribution.hpp"

namespace zuvex::random_variable {

// N(mean, stddev^2). The operand references are non-owning and identify the distributions
// this one was computed from; whoever sets them keeps those alive longer than this object.
// Any stddev is stored; one below 0, infinite or NaN describes no distribution, and Pdf, Cdf
// and the tails refuse it. stddev 0 is a point mass at the mean.
class NormalDistribution final : public ProbabilityDistribution {
public:
    NormalDistribution(double mean_, double stddev_) : mean(mean_), stddev(stddev_) {}
    NormalDistribution(double mean_, double stddev_, const ProbabilityDistribution* left,
                       const ProbabilityDistribution* right)
        : mean(mean_), stddev(stddev_), left_operand(left), right_operand(right) {}

    double Pdf(double x) const override;
    // Pdf(x) times the factor, formed without leaving the doubles on the way: for a change of
    // variable whose Jacobian overflows where the density underflows, or the other way round.
    double PdfTimes(double x, numerical_methods::Scaled factor) const;
    // P(Z <= x): 1 + erf, bit for bit as the closed form, down to where it would cancel; the
    // lower tail below that.
    double Cdf(double x) const override;
    // P(Z <= t) and P(Z > t), each by erfc so that both tails keep their digits.
    double LowerTail(double t) const;
    double UpperTail(double t) const;
    // The probability beyond t, seen from the mean: P(Z <= t) at or below it, P(Z > t) above.
    double Beyond(double t) const;
    // P(lo < Z <= hi) from the tail it lies in, so that a far interval keeps its digits; from
    // Beyond at its ends, which intervals that share an end can share. An interval narrow beside
    // sigma, where the difference of its tails would cancel, by quadrature of the density.
    double Mass(double lo, double beyond_lo, double hi, double beyond_hi) const;
    double Mass(double lo, double hi) const { return Mass(lo, Beyond(lo), hi, Beyond(hi)); }
    // Throws std::invalid_argument unless stddev is finite and 0 or more.
    void RequireStddev() const;
    double Mgf(double t) const override;
    std::complex<double> Cf(double t) const override;
    std::tuple<const ProbabilityDistribution*, const ProbabilityDistribution*> get_pd_operands()
        const override;

    double mean;
    double stddev;
    const ProbabilityDistribution* left_operand = nullptr;
    const ProbabilityDistribution* right_operand = nullptr;
};

}  // namespace zuvex::random_variable
