/*
 * Picks P(Z <= x) from the smaller of the two side masses and clamps it to [0, 1].
 */
#include "numerical_methods/cdf.hpp"

#include <algorithm>

namespace zuvex::numerical_methods::cdf {

double from_sides(Sides sides) {
    const double p = sides.below <= sides.above ? sides.below : 1.0 - sides.above;
    return std::clamp(p, 0.0, 1.0);
}

}  // namespace zuvex::numerical_methods::cdf
