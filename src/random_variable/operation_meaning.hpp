#pragma once

#include <optional>

#include "numerical_methods/scaled.hpp"
#include "random_variable/operation.hpp"

namespace zuvex::random_variable::arithmetic {

// What Z = a op b means, said once per operation for the densities, the distribution functions
// and their refinements: its value, the operand that gives a result with the other one held
// (its inverse) and how fast that operand moves with the result, where the result falls as an
// operand grows (where an integral changes side), and the constants with which the result no
// longer depends on the random side (point masses).
class OperationMeaning {
public:
    virtual double Apply(double a, double b) const = 0;

    // The a with a op b = z, and |da/dz| there (the Jacobian of the change of variable).
    virtual double LeftGiven(double b, double z) const = 0;
    virtual double LeftJacobian(double b, double z) const = 0;
    // The b with a op b = z, and |db/dz| there.
    virtual double RightGiven(double a, double z) const = 0;
    virtual double RightJacobian(double a, double z) const = 0;
    // The Jacobians as m 2^k, formed without leaving the doubles, for finite non-zero z: where
    // the density or the Jacobian is not a normal double their product may still be one.
    virtual numerical_methods::Scaled LeftJacobianScaled(double b, double z) const {
        return numerical_methods::Scaled::Of(LeftJacobian(b, z));
    }
    virtual numerical_methods::Scaled RightJacobianScaled(double a, double z) const {
        return numerical_methods::Scaled::Of(RightJacobian(a, z));
    }

    // Whether a op b falls as a grows through a, b held; and as b grows through b, a held.
    virtual bool FallsInLeft(double a, double b) const = 0;
    virtual bool FallsInRight(double a, double b) const = 0;

    // Whether -a gives the result of a too (an even power): both preimages carry density.
    virtual bool EvenInLeft(double /*b*/) const { return false; }

    // The result of c op X, or of X op c, where it is one value whatever X is.
    virtual std::optional<double> ConstantWithLeft(double /*c*/) const { return std::nullopt; }
    virtual std::optional<double> ConstantWithRight(double /*c*/) const { return std::nullopt; }

    // Of two random variables, whether the integrals run over the right operand rather than
    // the left: the other one is then a smooth function of it and of the result.
    virtual bool OverRight() const { return false; }

    // Whether the density of X op Y is unbounded at z for all operands whose densities are
    // positive at 0 (a product at 0, where the Jacobian 1/|x| is not integrable).
    virtual bool UnboundedAt(double /*z*/) const { return false; }
};

// nullptr for a code that has no arithmetic.
const OperationMeaning* MeaningOf(Operation op);

}  // namespace zuvex::random_variable::arithmetic
