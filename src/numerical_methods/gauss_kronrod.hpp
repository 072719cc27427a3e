#pragma once

#include "numerical_methods/integrator.hpp"

namespace zuvex::numerical_methods {

// An integral with Boost's estimate of its absolute error.
struct Estimate {
    double value = 0.0;
    double error = 0.0;
};

// Adaptive 211-point Gauss-Kronrod over [a, b], either bound possibly infinite; at most two
// levels of halving (7 passes, 1477 evaluations of f).
class GaussKronrod final : public Integrator {
public:
    double Integrate(std::function<double(double)> f, double a, double b) const override;

    // One pass of the 61-point rule, no halving, with the bounds and maps of Integrate, for
    // pieces short enough that the globally adaptive rule resolves them more cheaply this way:
    // exactly kShortPoints evaluations of f, and Boost's error estimate.
    static constexpr unsigned kShortPoints = 61;
    static Estimate ShortPass(const std::function<double(double)>& f, double a, double b);

    // Raises what Integrate raises for these bounds, without evaluating anything.
    static void CheckBounds(double a, double b);
};

// Integral over the whole real line, whatever a and b say: one non-adaptive 211-point pass of
// MapDomain(f) over (0, 1], so exactly 422 evaluations of f.
class MappedGaussKronrod final : public Integrator {
public:
    // g(t) = (f(1/t - 1) + f(1 - 1/t)) / t^2: the two halves of the line folded onto (0, 1].
    static std::function<double(double)> MapDomain(std::function<double(double)> f);

    double Integrate(std::function<double(double)> f, double a, double b) const override;
};

}  // namespace zuvex::numerical_methods
