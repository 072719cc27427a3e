#pragma once

#include <type_traits>

#include "random_variable/normal_distribution.hpp"
#include "random_variable/operation.hpp"
#include "random_variable/probability_distribution.hpp"

namespace zuvex::random_variable {

// One side of a compound: a non-owning reference to a random variable's distribution, or
// the constant itself.
template <typename T>
using CompoundOperand = std::conditional_t<std::is_same_v<T, double>, double, const T*>;

// A random operand of a product, quotient or power must have a density: a finite positive
// standard deviation (below 0, infinite or NaN there is no distribution, NormalDistribution's
// message; 0 is a point mass, for which its mean serves as a constant) and a finite mean (an
// infinite one puts all the mass at infinity, NaN none anywhere). A constant side may be any
// double but NaN, of which no result is a distribution. Throws std::invalid_argument otherwise.
const NormalDistribution* RequireDensity(const NormalDistribution* operand);
double RequireDensity(double constant);

// Z = left op right, evaluated on demand: the density by the change of variable or the
// integral of evaluate_pdf, refined where the single pass does not resolve it; the distribution
// function of a constant with a random variable as the normal probability of the preimage, and
// of two random variables by the double integral of the density in the other order. A
// referenced operand must outlive the compound. Instances: (normal, normal), (constant, normal)
// and (normal, constant).
template <typename L, typename R>
class CompoundDistribution : public ProbabilityDistribution {
public:
    // Refuses a random operand without a density (RequireDensity).
    CompoundDistribution(CompoundOperand<L> left, CompoundOperand<R> right,
                         arithmetic::Operation op)
        : left_operand(RequireDensity(left)), right_operand(RequireDensity(right)), operation(op) {}

    double Pdf(double z) const override;
    double Cdf(double x) const override;
    double Mgf(double t) const override;
    std::complex<double> Cf(double t) const override;
    std::tuple<const ProbabilityDistribution*, const ProbabilityDistribution*> get_pd_operands()
        const override;

    CompoundOperand<L> left_operand;
    CompoundOperand<R> right_operand;
    arithmetic::Operation operation;
};

// Pdf by instance: the integral over the line, or a change of variable with the constant.
template <>
double CompoundDistribution<NormalDistribution, NormalDistribution>::Pdf(double z) const;
template <>
double CompoundDistribution<double, NormalDistribution>::Pdf(double z) const;
template <>
double CompoundDistribution<NormalDistribution, double>::Pdf(double z) const;

template <>
double CompoundDistribution<NormalDistribution, NormalDistribution>::Cdf(double x) const;

extern template class CompoundDistribution<NormalDistribution, NormalDistribution>;
extern template class CompoundDistribution<double, NormalDistribution>;
extern template class CompoundDistribution<NormalDistribution, double>;

}  // namespace zuvex::random_variable
