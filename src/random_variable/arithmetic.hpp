#pragma once

#include "random_variable/compound_distribution.hpp"
#include "random_variable/normal_distribution.hpp"
#include "random_variable/random_variable.hpp"

// Arithmetic of independent normal random variables. Sums, differences and scalings are
// normal in closed form; products, quotients and powers are compounds. The results refer to
// their operands' pdist, which the caller keeps alive. Every operation with two random
// operands, and every closed form, refuses an expression that reaches one distribution twice.
namespace zuvex::random_variable {

using NormalRandomVariable = RandomVariable<NormalDistribution>;
using NormalNormalRandomVariable =
    RandomVariable<CompoundDistribution<NormalDistribution, NormalDistribution>>;
using ConstantNormalRandomVariable =
    RandomVariable<CompoundDistribution<double, NormalDistribution>>;
using NormalConstantRandomVariable =
    RandomVariable<CompoundDistribution<NormalDistribution, double>>;

NormalRandomVariable operator+(const NormalRandomVariable& X, const NormalRandomVariable& Y);
NormalRandomVariable operator-(const NormalRandomVariable& X, const NormalRandomVariable& Y);
NormalRandomVariable operator+(double c, const NormalRandomVariable& X);
NormalRandomVariable operator-(double c, const NormalRandomVariable& X);
NormalRandomVariable operator+(const NormalRandomVariable& X, double c);
NormalRandomVariable operator-(const NormalRandomVariable& X, double c);
NormalRandomVariable operator*(double c, const NormalRandomVariable& X);
NormalRandomVariable operator*(const NormalRandomVariable& X, double c);
NormalRandomVariable operator/(const NormalRandomVariable& X, double c);

NormalNormalRandomVariable operator*(const NormalRandomVariable& X, const NormalRandomVariable& Y);
NormalNormalRandomVariable operator/(const NormalRandomVariable& X, const NormalRandomVariable& Y);
NormalNormalRandomVariable pow(const NormalRandomVariable& X, const NormalRandomVariable& Y);
// Built without the repeated-variable test: one random operand cannot repeat itself.
ConstantNormalRandomVariable operator/(double c, const NormalRandomVariable& X);
ConstantNormalRandomVariable pow(double c, const NormalRandomVariable& X);
NormalConstantRandomVariable pow(const NormalRandomVariable& X, double c);

}  // namespace zuvex::random_variable
