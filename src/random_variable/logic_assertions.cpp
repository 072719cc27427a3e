#include "random_variable/logic_assertions.hpp"

#include <vector>

namespace zuvex::random_variable {

// Pre-order walk on an explicit stack, so a chain of thousands of results cannot exhaust
// the call stack; the right operand is pushed first so the left subtree is finished first.
bool LogicAssertions::has_repeating_random_variable(
    const ProbabilityDistribution* d, std::unordered_set<const ProbabilityDistribution*>& seen) {
    std::vector<const ProbabilityDistribution*> pending{d};
    while (!pending.empty()) {
        const ProbabilityDistribution* node = pending.back();
        pending.pop_back();
        if (node == nullptr) continue;
        if (!seen.insert(node).second) return true;
        const auto [left, right] = node->get_pd_operands();
        pending.push_back(right);
        pending.push_back(left);
    }
    return false;
}

}  // namespace zuvex::random_variable
