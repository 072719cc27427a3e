#include "random_variable/evaluate_pdf.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <utility>

namespace zuvex::random_variable::arithmetic::evaluate_pdf {

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// A constant result (0 * X, 0 / X, 1^X, X^0) has all its mass at one point: the limit of the
// densities that approach it is +infinity there and 0 elsewhere.
double PointMass(double z, double at) { return z == at ? kInfinity : 0.0; }

// Densities of X op Y (Rohatgi's product and ratio formulas); in each f is evaluated first.
std::function<double(double)> Integrand(double z, Operation op, std::function<double(double)> f,
                                        std::function<double(double)> g) {
    switch (op) {
        case ADD:
            return [z, f = std::move(f), g = std::move(g)](double x) { return f(x) * g(z - x); };
        case SUBTRACT:
            return [z, f = std::move(f), g = std::move(g)](double x) { return f(x) * g(x - z); };
        case MULTIPLY:
            return [z, f = std::move(f), g = std::move(g)](double x) {
                const double fx = f(x) * (1.0 / std::abs(x));
                return fx * g(z / x);
            };
        case DIVIDE:  // x is the value of the divisor Y
            return [z, f = std::move(f), g = std::move(g)](double x) {
                const double fx = f(z * x) * std::abs(x);
                return fx * g(x);
            };
        case POWER:
            throw std::logic_error("Exponentiation of random variables not implemented");
    }
    throw std::logic_error("Operation not implemented");
}

}  // namespace

double random_variable_operation(double z, Operation op, std::function<double(double)> f,
                                 std::function<double(double)> g,
                                 const numerical_methods::Integrator& integrator) {
    return integrator.Integrate(Integrand(z, op, std::move(f), std::move(g)), -kInfinity,
                                kInfinity);
}

double left_const_operation(double z, Operation op, double c, std::function<double(double)> f) {
    switch (op) {
        case ADD:
            return f(z - c);
        case SUBTRACT:
            return f(c - z);
        case MULTIPLY:
            if (c == 0.0) return PointMass(z, 0.0);
            return f(z / c) * (1.0 / std::abs(c));
        case DIVIDE:
            // c/X near 0 means X in a tail, whose normal density vanishes faster than z^2.
            if (z == 0.0) return c == 0.0 ? kInfinity : 0.0;
            return f(c / z) * std::abs(c) / (z * z);
        case POWER: {
            if (c < 0.0) throw std::logic_error("Negative base for random variable exponentiation");
            if (z < 0.0) {
                throw std::logic_error(
                    "Pdf of base with random variable exponent not defined for negative values");
            }
            // 0^X is 0 or +infinity and 1^X is 1: no density, only point masses.
            if (c == 0.0) return PointMass(z, 0.0);
            if (c == 1.0) return PointMass(z, 1.0);
            // c^X near 0 means X in a tail: the log-normal-like density tends to 0.
            if (z == 0.0) return 0.0;
            const double log_c = std::log(c);
            return f(std::log(z) / log_c) * std::abs(1.0 / (z * log_c));
        }
    }
    return 0.0;
}

double right_const_operation(double z, Operation op, std::function<double(double)> f, double c) {
    switch (op) {
        case ADD:
            return f(z - c);
        case SUBTRACT:
            return f(z + c);
        case MULTIPLY:
            if (c == 0.0) return PointMass(z, 0.0);
            return f(z / c) * (1.0 / std::abs(c));
        case DIVIDE:
            return f(z * c) * std::abs(c);
        case POWER: {
            // The range test comes first: casting a double outside int32 is undefined.
            constexpr double kMin = std::numeric_limits<std::int32_t>::min();
            constexpr double kMax = std::numeric_limits<std::int32_t>::max();
            if (!(c >= kMin && c <= kMax) ||
                static_cast<double>(static_cast<std::int32_t>(c)) != c) {
                throw std::logic_error("Exponent must be an integer");
            }
            const bool even = static_cast<std::int32_t>(c) % 2 == 0;
            if (even && z < 0.0) {
                throw std::logic_error(
                    "Pdf of random variable constructed with even exponent not defined for "
                    "negative values");
            }
            if (c == 0.0) return PointMass(z, 1.0);
            // X^c with c < 0 near 0 means X in a tail, where the density tends to 0; for
            // c > 1 the factor |z|^(1/c - 1) makes it +infinity, which the arithmetic yields.
            if (c < 0.0 && z == 0.0) return 0.0;
            const double s = z >= 0.0 ? 1.0 : -1.0;
            const double a = std::abs(z);
            const double r = s * std::pow(a, 1.0 / c);
            const double jacobian = std::pow(a, 1.0 / c - 1.0) / std::abs(c);
            // Both real roots +-r of an even power contribute.
            const double density = even ? f(r) + f(-r) : f(r);
            return density * jacobian;
        }
    }
    return 0.0;
}

}  // namespace zuvex::random_variable::arithmetic::evaluate_pdf
