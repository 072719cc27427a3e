#include "random_variable/operation_meaning.hpp"

#include <cmath>
#include <cstdint>

namespace zuvex::random_variable::arithmetic {

namespace {

using numerical_methods::Scaled;

// Whether a product or quotient of finite values left the normal doubles: it overflowed, or
// it kept fewer digits than a normal double.
bool LeftTheDoubles(double v) { return std::isinf(v) || (v != 0.0 && !std::isnormal(v)); }

class Add final : public OperationMeaning {
public:
    double Apply(double a, double b) const override { return a + b; }
    double LeftGiven(double b, double z) const override { return z - b; }
    double LeftJacobian(double, double) const override { return 1.0; }
    double RightGiven(double a, double z) const override { return z - a; }
    double RightJacobian(double, double) const override { return 1.0; }
    bool FallsInLeft(double, double) const override { return false; }
    bool FallsInRight(double, double) const override { return false; }
};

class Subtract final : public OperationMeaning {
public:
    double Apply(double a, double b) const override { return a - b; }
    double LeftGiven(double b, double z) const override { return z + b; }
    double LeftJacobian(double, double) const override { return 1.0; }
    double RightGiven(double a, double z) const override { return a - z; }
    double RightJacobian(double, double) const override { return 1.0; }
    bool FallsInLeft(double, double) const override { return false; }
    bool FallsInRight(double, double) const override { return true; }
};

class Multiply final : public OperationMeaning {
public:
    double Apply(double a, double b) const override { return a * b; }
    double LeftGiven(double b, double z) const override { return z / b; }
    double LeftJacobian(double b, double) const override { return 1.0 / std::abs(b); }
    double RightGiven(double a, double z) const override { return z / a; }
    double RightJacobian(double a, double) const override { return 1.0 / std::abs(a); }
    bool FallsInLeft(double, double b) const override { return b < 0.0; }
    bool FallsInRight(double a, double) const override { return a < 0.0; }
    // 0 * X and X * 0.
    std::optional<double> ConstantWithLeft(double c) const override { return Zero(c); }
    std::optional<double> ConstantWithRight(double c) const override { return Zero(c); }
    bool UnboundedAt(double z) const override { return z == 0.0; }

private:
    static std::optional<double> Zero(double c) {
        return c == 0.0 ? std::optional<double>(0.0) : std::nullopt;
    }
};

// a / b: integrated over the divisor, of which the dividend z * b is smooth; the other way
// round b = a / z has a pole.
class Divide final : public OperationMeaning {
public:
    double Apply(double a, double b) const override { return a / b; }
    double LeftGiven(double b, double z) const override { return z * b; }
    double LeftJacobian(double b, double) const override { return std::abs(b); }
    double RightGiven(double a, double z) const override { return a / z; }
    double RightJacobian(double a, double z) const override {
        const double square = z * z;
        if (std::isfinite(z) && LeftTheDoubles(square)) return RightJacobianScaled(a, z).Value();
        return std::abs(a) / square;
    }
    Scaled RightJacobianScaled(double a, double z) const override {
        const Scaled s = Scaled::Of(std::abs(z));
        return Scaled::Of(std::abs(a)) / (s * s);
    }
    bool FallsInLeft(double, double b) const override { return b < 0.0; }
    // On each side of 0 a / b falls as b grows when a > 0.
    bool FallsInRight(double a, double) const override { return a > 0.0; }
    // 0 / X.
    std::optional<double> ConstantWithLeft(double c) const override {
        return c == 0.0 ? std::optional<double>(0.0) : std::nullopt;
    }
    bool OverRight() const override { return true; }
};

// a^b: as a function of a only for integral b (callers refuse the others), as a function of b
// only for a >= 0.
class Power final : public OperationMeaning {
public:
    double Apply(double a, double b) const override { return std::pow(a, b); }
    // The real b-th root of z, sign kept.
    double LeftGiven(double b, double z) const override {
        const double s = z >= 0.0 ? 1.0 : -1.0;
        return s * std::pow(std::abs(z), 1.0 / b);
    }
    double LeftJacobian(double b, double z) const override {
        return std::pow(std::abs(z), 1.0 / b - 1.0) / std::abs(b);
    }
    // |z|^p = m^p 2^(k p) for |z| = m 2^k, with k p split exactly into its integral part and
    // the rest.
    Scaled LeftJacobianScaled(double b, double z) const override {
        const double p = 1.0 / b - 1.0;
        const Scaled s = Scaled::Of(std::abs(z));
        const double kp = s.k * p;
        const double whole = std::floor(kp);
        const double rest = (kp - whole) + std::fma(s.k, p, -kp);
        const Scaled power = Scaled::Of(std::pow(s.m, p) * std::exp2(rest) / std::abs(b));
        return {power.m, power.k + static_cast<int>(whole)};
    }
    double RightGiven(double a, double z) const override { return std::log(z) / std::log(a); }
    // Where the Jacobian is a normal double, z log a keeps all but at most 2 bits.
    double RightJacobian(double a, double z) const override {
        return std::abs(1.0 / (z * std::log(a)));
    }
    Scaled RightJacobianScaled(double a, double z) const override {
        return Scaled::Of(1.0) / (Scaled::Of(std::abs(z)) * Scaled::Of(std::abs(std::log(a))));
    }
    // d(a^b)/da = b a^(b - 1), whose power is negative for a < 0 and even b.
    bool FallsInLeft(double a, double b) const override {
        return (a < 0.0 && EvenInLeft(b)) != (b < 0.0);
    }
    bool FallsInRight(double a, double) const override { return a < 1.0; }
    bool EvenInLeft(double b) const override { return std::fmod(b, 2.0) == 0.0; }
    // 0^X is 0 or +infinity and 1^X is 1: no density, only point masses; X^0 is 1.
    std::optional<double> ConstantWithLeft(double c) const override {
        if (c == 0.0 || c == 1.0) return c;
        return std::nullopt;
    }
    std::optional<double> ConstantWithRight(double c) const override {
        return c == 0.0 ? std::optional<double>(1.0) : std::nullopt;
    }
};

const Add kAdd;
const Subtract kSubtract;
const Multiply kMultiply;
const Divide kDivide;
const Power kPower;

}  // namespace

const OperationMeaning* MeaningOf(Operation op) {
    switch (op) {
        case ADD:
            return &kAdd;
        case SUBTRACT:
            return &kSubtract;
        case MULTIPLY:
            return &kMultiply;
        case DIVIDE:
            return &kDivide;
        case POWER:
            return &kPower;
    }
    return nullptr;
}

}  // namespace zuvex::random_variable::arithmetic
