#pragma once

namespace zuvex::numerical_methods {

// m 2^k, a positive value kept apart from its binary exponent, so that a product whose factors
// leave the doubles (a density that underflows times a Jacobian that overflows) keeps its digits.
struct Scaled {
    double m;
    int k;

    // frexp's parts of a finite v >= 0: m in [0.5, 1), or 0 for v = 0.
    static Scaled Of(double v);
    // ldexp(m, k): rounded once, where it is not a normal double.
    double Value() const;
};

Scaled operator*(Scaled a, Scaled b);
Scaled operator/(Scaled a, Scaled b);

// exp(-e) s for e >= 0, reduced as exp itself reduces its argument, e = n ln 2 + r with n ln 2
// taken exactly: neither factor over- or underflows on the way. NaN for NaN.
double ExpTimes(double e, Scaled s);

}  // namespace zuvex::numerical_methods
