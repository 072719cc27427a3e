#pragma once

#include <unordered_set>
#include <vector>

#include "random_variable/probability_distribution.hpp"

namespace zuvex::random_variable {

class LogicAssertions {
public:
    // True when some distribution is reached twice walking from d through get_pd_operands,
    // depth first, left before right, with `seen` holding those already met.
    static bool has_repeating_random_variable(
        const ProbabilityDistribution* d, std::unordered_set<const ProbabilityDistribution*>& seen);
    // The same answer without the set, whose node allocations cost most of the walk: every
    // distribution reached, as often as it is, sorted. The arithmetic's results form trees, so
    // the walk reaches no more than their sizes together; past `limit` (a graph built by hand
    // that shares much) it is left to the walk with the set.
    static bool reaches_a_distribution_twice(const ProbabilityDistribution* d,
                                             std::size_t limit = std::size_t{1} << 20);
};

// Calls visit on each distribution reached from d through get_pd_operands, depth first, left
// before right, as often as it is reached, until visit returns true; returns whether it did. On
// an explicit stack, so that a chain of thousands of results cannot exhaust the call stack.
template <typename Visit>
bool WalkOperands(const ProbabilityDistribution* d, Visit visit) {
    std::vector<const ProbabilityDistribution*> pending{d};
    while (!pending.empty()) {
        const ProbabilityDistribution* node = pending.back();
        pending.pop_back();
        if (node == nullptr) continue;
        if (visit(node)) return true;
        const auto [left, right] = node->get_pd_operands();
        // The right operand first, so that the left subtree is finished first.
        pending.push_back(right);
        pending.push_back(left);
    }
    return false;
}

}  // namespace zuvex::random_variable
