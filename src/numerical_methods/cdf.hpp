#pragma once

namespace zuvex::numerical_methods::cdf {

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
