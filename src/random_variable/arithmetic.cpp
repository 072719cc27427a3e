#include "random_variable/arithmetic.hpp"

#include <cmath>
#include <stdexcept>

#include "random_variable/logic_assertions.hpp"

namespace zuvex::random_variable {

namespace {

using arithmetic::Operation;

// Returns the candidate wrapped in a random variable unless its graph repeats a distribution.
template <typename D>
RandomVariable<D> Checked(D candidate) {
    if (LogicAssertions::reaches_a_distribution_twice(&candidate)) {
        throw std::logic_error(
            "Error: Repeating random variable in compound expression detected. Arithmetic with "
            "correlated random variables not implemented. Try using constant expressions "
            "instead, e.g. X+X -> 2*X.");
    }
    return RandomVariable<D>(std::move(candidate));
}

// The operand's distribution, refused where there is none (a standard deviation below 0,
// infinite or NaN): the closed forms, sqrt(a^2 + b^2) and |c| sigma, would hide the sign.
const NormalDistribution& Operand(const NormalRandomVariable& X) {
    X.pdist.RequireStddev();
    return X.pdist;
}

// A closed form's result, refused where it is no distribution the doubles hold: a standard
// deviation that is not finite (X / 0, or a product beyond the largest double), or a mean that
// overflowed while the inputs' were finite; its probabilities would be another's.
NormalRandomVariable Closed(NormalDistribution result, bool finite_inputs) {
    result.RequireStddev();
    if (finite_inputs && std::isinf(result.mean)) {
        throw std::invalid_argument("NormalDistribution: the mean of the result overflows");
    }
    return Checked(std::move(result));
}
NormalRandomVariable Closed(NormalDistribution result, const NormalDistribution& x, double c) {
    const bool finite = std::isfinite(x.mean) && std::isfinite(c);
    return Closed(std::move(result), finite);
}

// sqrt(a^2 + b^2), by hypot where the sum of squares is not a normal double.
double Hypot(double a, double b) {
    const double squares = a * a + b * b;
    return std::isnormal(squares) ? std::sqrt(squares) : std::hypot(a, b);
}

NormalRandomVariable Sum(const NormalDistribution& x, const NormalDistribution& y, double mean) {
    const bool finite = std::isfinite(x.mean) && std::isfinite(y.mean);
    return Closed(NormalDistribution(mean, Hypot(x.stddev, y.stddev), &x, &y), finite);
}

NormalNormalRandomVariable Compound(const NormalRandomVariable& X, const NormalRandomVariable& Y,
                                    Operation op) {
    return Checked(
        CompoundDistribution<NormalDistribution, NormalDistribution>(&X.pdist, &Y.pdist, op));
}

}  // namespace

NormalRandomVariable operator+(const NormalRandomVariable& X, const NormalRandomVariable& Y) {
    const auto &x = Operand(X), &y = Operand(Y);
    return Sum(x, y, x.mean + y.mean);
}

NormalRandomVariable operator-(const NormalRandomVariable& X, const NormalRandomVariable& Y) {
    const auto &x = Operand(X), &y = Operand(Y);
    return Sum(x, y, x.mean - y.mean);
}

NormalRandomVariable operator+(double c, const NormalRandomVariable& X) {
    const auto& x = Operand(X);
    return Closed(NormalDistribution(c + x.mean, x.stddev, nullptr, &x), x, c);
}

NormalRandomVariable operator-(double c, const NormalRandomVariable& X) {
    const auto& x = Operand(X);
    return Closed(NormalDistribution(c - x.mean, x.stddev, nullptr, &x), x, c);
}

NormalRandomVariable operator+(const NormalRandomVariable& X, double c) {
    const auto& x = Operand(X);
    return Closed(NormalDistribution(x.mean + c, x.stddev, &x, nullptr), x, c);
}

NormalRandomVariable operator-(const NormalRandomVariable& X, double c) {
    const auto& x = Operand(X);
    return Closed(NormalDistribution(x.mean - c, x.stddev, &x, nullptr), x, c);
}

NormalRandomVariable operator*(double c, const NormalRandomVariable& X) {
    const auto& x = Operand(X);
    return Closed(NormalDistribution(c * x.mean, std::abs(c) * x.stddev, nullptr, &x), x, c);
}

NormalRandomVariable operator*(const NormalRandomVariable& X, double c) {
    const auto& x = Operand(X);
    return Closed(NormalDistribution(c * x.mean, std::abs(c) * x.stddev, &x, nullptr), x, c);
}

NormalRandomVariable operator/(const NormalRandomVariable& X, double c) {
    const auto& x = Operand(X);
    return Closed(NormalDistribution(x.mean / c, x.stddev / std::abs(c), &x, nullptr), x, c);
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
