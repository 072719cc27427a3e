#pragma once

#include <unordered_set>

#include "random_variable/probability_distribution.hpp"

namespace zuvex::random_variable {

class LogicAssertions {
public:
    // True when some distribution is reached twice walking from d through get_pd_operands,
    // depth first, left before right, with `seen` holding those already met.
    static bool has_repeating_random_variable(
        const ProbabilityDistribution* d, std::unordered_set<const ProbabilityDistribution*>& seen);
};

}  // namespace zuvex::random_variable
