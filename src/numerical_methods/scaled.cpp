#include "numerical_methods/scaled.hpp"

#include <cmath>

#include "numerical_methods/constants.hpp"

namespace zuvex::numerical_methods {

namespace {

// Beyond this exponent exp(-e) 2^k is 0 for every k a product of doubles reaches; below it n
// stays under 2^21, so that n times the high part of ln 2 (32 bits) is exact.
constexpr double kMaxReduced = 1e5;

}  // namespace

Scaled Scaled::Of(double v) {
    int k = 0;
    const double m = std::frexp(v, &k);
    return {m, k};
}

double Scaled::Value() const { return std::ldexp(m, k); }

Scaled operator*(Scaled a, Scaled b) {
    const Scaled product = Scaled::Of(a.m * b.m);
    return {product.m, product.k + a.k + b.k};
}

Scaled operator/(Scaled a, Scaled b) {
    const Scaled quotient = Scaled::Of(a.m / b.m);
    return {quotient.m, quotient.k + a.k - b.k};
}

double ExpTimes(double e, Scaled s) {
    if (!(e <= kMaxReduced)) return std::isnan(e) ? e : 0.0;
    // e - n ln2_hi is exact (the two lie within a factor 2 of each other), so r keeps the digits
    // of e; exp(-r) lies in (1/2, 1].
    const double n = std::floor(e / kLn2);
    const double r = (e - n * kLn2High) - n * kLn2Low;
    return std::ldexp(std::exp(-r) * s.m, s.k - static_cast<int>(n));
}

}  // namespace zuvex::numerical_methods
