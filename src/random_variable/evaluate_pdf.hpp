#pragma once

#include <functional>

#include "numerical_methods/integrator.hpp"
#include "numerical_methods/scaled.hpp"
#include "random_variable/operation.hpp"
#include "random_variable/operation_meaning.hpp"

// Densities of Z = X op Y, c op X and X op c for independent X (density f) and Y (density g).
namespace zuvex::random_variable::arithmetic::evaluate_pdf {

// Integrates the product of the operand densities over the whole line (ADD, SUBTRACT,
// MULTIPLY, DIVIDE); POWER and unknown codes throw std::logic_error.
double random_variable_operation(double z, Operation op, std::function<double(double)> f,
                                 std::function<double(double)> g,
                                 const numerical_methods::Integrator& integrator);

// What op means for two random variables: throws, as random_variable_operation does, for POWER
// and for unknown codes.
const OperationMeaning& random_variable_meaning(Operation op);

// The density of X at x times a factor, formed without leaving the doubles on the way.
using DensityTimes = std::function<double(double x, numerical_methods::Scaled factor)>;

// Change of variable; codes outside ADD..POWER give 0 without evaluating f. With f_times, the
// density of X times the Jacobian is formed again by it where the density, the Jacobian or
// their product is not a normal double (the product may still be one).
double left_const_operation(double z, Operation op, double c, std::function<double(double)> f,
                            const DensityTimes& f_times = nullptr);
double right_const_operation(double z, Operation op, std::function<double(double)> f, double c,
                             const DensityTimes& f_times = nullptr);

// Raise what left_const_operation and right_const_operation raise at z, evaluating nothing:
// std::logic_error where a power is not defined (c^X for c < 0 or z < 0, X^c for c that is no
// integer, or even and z < 0).
void check_left_const(double z, Operation op, double c);
void check_right_const(double z, Operation op, double c);

}  // namespace zuvex::random_variable::arithmetic::evaluate_pdf
