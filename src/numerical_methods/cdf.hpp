#pragma once

#include <functional>

#include "numerical_methods/gauss_kronrod.hpp"

namespace zuvex::numerical_methods::cdf {

// The integral of pdf from -infinity to x by the adaptive rule, with what it takes to trust it.
struct CheckedIntegral {
    double value;
    bool resolved;
};

// Boost's error estimate alone can be met by a value that is plainly wrong: where the nodes
// miss the mass (X*Y far right of it) both the Gauss and the Kronrod sums see almost nothing.
// So the value is also resolved only if one 211-point pass over the complement [x, +inf)
// adds up with it to 1, within the tolerance relative to the smaller of the two: mass the
// nodes do not see is missing from the sum, and a flat tail cannot hide an error either.
// Raises what the rule raises (bounds, errors of pdf).
CheckedIntegral checked(std::function<double(double)> pdf, double x, const GaussKronrod& rule);

// The masses of a distribution below and above x.
struct Sides {
    double below = 0.0;
    double above = 0.0;
};

// P(Z <= x) from the side that holds less mass, so that a far tail keeps its digits; in [0, 1].
double from_sides(Sides sides);

// Target of the refined distribution integrals: their summed error estimates, absolute.
inline constexpr double kRefinedTolerance = 1e-12;

}  // namespace zuvex::numerical_methods::cdf
