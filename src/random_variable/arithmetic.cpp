#include "random_variable/arithmetic.hpp"

#include <cmath>
#include <stdexcept>
#include <unordered_set>

#include "random_variable/logic_assertions.hpp"

namespace zuvex::random_variable {

namespace {

using arithmetic::Operation;

// Returns the candidate wrapped in a random variable unless its graph repeats a distribution.
template <typename D>
RandomVariable<D> Checked(D candidate) {
    std::unordered_set<const ProbabilityDistribution*> seen;
    if (LogicAssertions::has_repeating_random_variable(&candidate, seen)) {
        throw std::logic_error(
            "Error: Repeating random variable in compound expression detected. Arithmetic with "
            "correlated random variables not implemented. Try using constant expressions "
            "instead, e.g. X+X -> 2*X.");
    }
    return RandomVariable<D>(std::move(candidate));
}

// The operand's distribution, refused where there is none (a standard deviation below 0 or
// NaN): the closed forms, sqrt(a^2 + b^2) and |c| sigma, would hide the sign.
const NormalDistribution& Operand(const NormalRandomVariable& X) {
    X.pdist.RequireStddev();
    return X.pdist;
}

double Hypot(double a, double b) { return std::sqrt(a * a + b * b); }

NormalNormalRandomVariable Compound(const NormalRandomVariable& X, const NormalRandomVariable& Y,
                                    Operation op) {
    return Checked(
        CompoundDistribution<NormalDistribution, NormalDistribution>(&X.pdist, &Y.pdist, op));
}

}  // namespace

NormalRandomVariable operator+(const NormalRandomVariable& X, const NormalRandomVariable& Y) {
    const auto &x = Operand(X), &y = Operand(Y);
    return Checked(NormalDistribution(x.mean + y.mean, Hypot(x.stddev, y.stddev), &x, &y));
}

NormalRandomVariable operator-(const NormalRandomVariable& X, const NormalRandomVariable& Y) {
    const auto &x = Operand(X), &y = Operand(Y);
    return Checked(NormalDistribution(x.mean - y.mean, Hypot(x.stddev, y.stddev), &x, &y));
}

NormalRandomVariable operator+(double c, const NormalRandomVariable& X) {
    const auto& x = Operand(X);
    return Checked(NormalDistribution(c + x.mean, x.stddev, nullptr, &x));
}

NormalRandomVariable operator-(double c, const NormalRandomVariable& X) {
    const auto& x = Operand(X);
    return Checked(NormalDistribution(c - x.mean, x.stddev, nullptr, &x));
}

NormalRandomVariable operator+(const NormalRandomVariable& X, double c) {
    const auto& x = Operand(X);
    return Checked(NormalDistribution(x.mean + c, x.stddev, &x, nullptr));
}

NormalRandomVariable operator-(const NormalRandomVariable& X, double c) {
    const auto& x = Operand(X);
    return Checked(NormalDistribution(x.mean - c, x.stddev, &x, nullptr));
}

NormalRandomVariable operator*(double c, const NormalRandomVariable& X) {
    const auto& x = Operand(X);
    return Checked(NormalDistribution(c * x.mean, std::abs(c) * x.stddev, nullptr, &x));
}

NormalRandomVariable operator*(const NormalRandomVariable& X, double c) {
    const auto& x = Operand(X);
    return Checked(NormalDistribution(c * x.mean, std::abs(c) * x.stddev, &x, nullptr));
}

NormalRandomVariable operator/(const NormalRandomVariable& X, double c) {
    const auto& x = Operand(X);
    return Checked(NormalDistribution(x.mean / c, x.stddev / std::abs(c), &x, nullptr));
}

NormalNormalRandomVariable operator*(const NormalRandomVariable& X, const NormalRandomVariable& Y) {
    return Compound(X, Y, arithmetic::MULTIPLY);
}

NormalNormalRandomVariable operator/(const NormalRandomVariable& X, const NormalRandomVariable& Y) {
    return Compound(X, Y, arithmetic::DIVIDE);
}

NormalNormalRandomVariable pow(const NormalRandomVariable& X, const NormalRandomVariable& Y) {
    return Compound(X, Y, arithmetic::POWER);
}

ConstantNormalRandomVariable operator/(double c, const NormalRandomVariable& X) {
    return ConstantNormalRandomVariable({c, &X.pdist, arithmetic::DIVIDE});
}

ConstantNormalRandomVariable pow(double c, const NormalRandomVariable& X) {
    return ConstantNormalRandomVariable({c, &X.pdist, arithmetic::POWER});
}

NormalConstantRandomVariable pow(const NormalRandomVariable& X, double c) {
    return NormalConstantRandomVariable({&X.pdist, c, arithmetic::POWER});
}

}  // namespace zuvex::random_variable
