#pragma once

#include <functional>

namespace zuvex::numerical_methods {

// Approximates the integral of f over [a, b]. Integrators are stateless and used through
// const references; they are never destroyed through this interface.
class Integrator {
public:
    virtual double Integrate(std::function<double(double)> f, double a, double b) const = 0;
};

}  // namespace zuvex::numerical_methods
