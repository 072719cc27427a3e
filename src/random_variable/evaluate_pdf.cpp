#include "random_variable/evaluate_pdf.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <utility>

#include "numerical_methods/constants.hpp"
#include "random_variable/probability_distribution.hpp"

namespace zuvex::random_variable::arithmetic::evaluate_pdf {

namespace {

using numerical_methods::kInfinity;

// f at the preimage x of z times the Jacobian. An infinite preimage (c / X at 0, c^X at 0,
// X^c at 0 for c < 0) or a density that vanishes there means X far in a tail, where the
// density falls faster than the Jacobian grows: the limit is 0, not inf * 0.
double Transformed(double x, double density, double jacobian) {
    if (std::isinf(x) || density == 0.0) return 0.0;
    return density * jacobian;
}

// Whether Transformed's product stands: its factors and itself are normal doubles, or it is a
// limit (z 0 or not finite, an infinite preimage, an infinite constant).
bool Stands(double z, double c, double x, double density, double jacobian, double product) {
    if (z == 0.0 || !std::isfinite(z) || !std::isfinite(c) || std::isinf(x)) return true;
    return std::isnormal(density) && std::isnormal(jacobian) && std::isnormal(product);
}

// Densities of X op Y (Rohatgi's product and ratio formulas): over the value x of one operand,
// the other's density at the value that gives z, times the Jacobian; f is evaluated first.
std::function<double(double)> Integrand(double z, const OperationMeaning& m,
                                        std::function<double(double)> f,
                                        std::function<double(double)> g) {
    if (m.OverRight()) {  // x is the value of Y
        return [z, &m, f = std::move(f), g = std::move(g)](double x) {
            const double fx = f(m.LeftGiven(x, z)) * m.LeftJacobian(x, z);
            return fx * g(x);
        };
    }
    return [z, &m, f = std::move(f), g = std::move(g)](double x) {
        const double fx = f(x) * m.RightJacobian(x, z);
        return fx * g(m.RightGiven(x, z));
    };
}

}  // namespace

const OperationMeaning& random_variable_meaning(Operation op) {
    if (op == POWER) throw std::logic_error("Exponentiation of random variables not implemented");
    const OperationMeaning* m = MeaningOf(op);
    if (m == nullptr) throw std::logic_error("Operation not implemented");
    return *m;
}

double random_variable_operation(double z, Operation op, std::function<double(double)> f,
                                 std::function<double(double)> g,
                                 const numerical_methods::Integrator& integrator) {
    return integrator.Integrate(
        Integrand(z, random_variable_meaning(op), std::move(f), std::move(g)), -kInfinity,
        kInfinity);
}

void check_left_const(double z, Operation op, double c) {
    if (op != POWER) return;
    if (c < 0.0) throw std::logic_error("Negative base for random variable exponentiation");
    if (z < 0.0) {
        throw std::logic_error(
            "Pdf of base with random variable exponent not defined for negative values");
    }
}

void check_right_const(double z, Operation op, double c) {
    if (op != POWER) return;
    // The range test comes first: casting a double outside int32 is undefined.
    constexpr double kInt32Min = std::numeric_limits<std::int32_t>::min();
    constexpr double kInt32Max = std::numeric_limits<std::int32_t>::max();
    if (!(c >= kInt32Min && c <= kInt32Max) ||
        static_cast<double>(static_cast<std::int32_t>(c)) != c) {
        throw std::logic_error("Exponent must be an integer");
    }
    if (MeaningOf(POWER)->EvenInLeft(c) && z < 0.0) {
        throw std::logic_error(
            "Pdf of random variable constructed with even exponent not defined for negative "
            "values");
    }
}

double left_const_operation(double z, Operation op, double c, std::function<double(double)> f,
                            const DensityTimes& f_times) {
    const OperationMeaning* m = MeaningOf(op);
    if (m == nullptr) return 0.0;
    check_left_const(z, op, c);
    // A constant result (0 * X, 0 / X, 1^X, X^0) has all its mass at one point.
    if (const auto at = m->ConstantWithLeft(c)) return PointMassDensity(z, *at);
    const double x = m->RightGiven(c, z);
    const double density = f(x), jacobian = m->RightJacobian(c, z);
    const double product = Transformed(x, density, jacobian);
    if (!f_times || Stands(z, c, x, density, jacobian, product)) return product;
    return f_times(x, m->RightJacobianScaled(c, z));
}

double right_const_operation(double z, Operation op, std::function<double(double)> f, double c,
                             const DensityTimes& f_times) {
    const OperationMeaning* m = MeaningOf(op);
    if (m == nullptr) return 0.0;
    check_right_const(z, op, c);
    if (const auto at = m->ConstantWithRight(c)) return PointMassDensity(z, *at);
    const double x = m->LeftGiven(c, z);
    // Both real roots +-x of an even power contribute.
    const bool even = m->EvenInLeft(c);
    const double density = even ? f(x) + f(-x) : f(x), jacobian = m->LeftJacobian(c, z);
    const double product = Transformed(x, density, jacobian);
    if (!f_times || Stands(z, c, x, density, jacobian, product)) return product;
    const numerical_methods::Scaled scaled = m->LeftJacobianScaled(c, z);
    return even ? f_times(x, scaled) + f_times(-x, scaled) : f_times(x, scaled);
}

}  // namespace zuvex::random_variable::arithmetic::evaluate_pdf
