#pragma once

#include <utility>

namespace zuvex::random_variable {

// A random variable, identified by the address of its distribution. Results of arithmetic
// refer to their operands' pdist without owning them: the owner keeps operands alive.
template <typename D>
class RandomVariable {
public:
    explicit RandomVariable(D distribution) : pdist(std::move(distribution)) {}

    D pdist;
};

}  // namespace zuvex::random_variable
