/*
 * Reports whether the operand graph below a distribution reaches any node twice, by one of two
 * walks through WalkOperands: a hash set of pointers met so far, or a vector of every pointer
 * reached, sorted and checked for adjacent duplicates. The vector walk hands over to the set walk
 * once it passes its limit.
 */
#include "random_variable/logic_assertions.hpp"

#include <algorithm>

namespace zuvex::random_variable {

bool LogicAssertions::has_repeating_random_variable(
    const ProbabilityDistribution* d, std::unordered_set<const ProbabilityDistribution*>& seen) {
    return WalkOperands(d, [&](const ProbabilityDistribution* node) {
        // insert reports false for a pointer already in seen, and returning true stops the walk at
        // that repeat.
        return !seen.insert(node).second;
    });
}

bool LogicAssertions::reaches_a_distribution_twice(const ProbabilityDistribution* d,
                                                   std::size_t limit) {
    std::vector<const ProbabilityDistribution*> reached;
    const bool beyond = WalkOperands(d, [&](const ProbabilityDistribution* node) {
        reached.push_back(node);
        // Returning true stops the walk, so reached never holds more than limit + 1 pointers.
        return reached.size() > limit;
    });
    if (beyond) {
        std::unordered_set<const ProbabilityDistribution*> seen;
        return has_repeating_random_variable(d, seen);
    }
    std::sort(reached.begin(), reached.end());
    // Sorting puts equal pointers side by side: {a, b, a} becomes {a, a, b}, where adjacent_find
    // finds the pair.
    return std::adjacent_find(reached.begin(), reached.end()) != reached.end();
}

}  // namespace zuvex::random_variable
