#pragma once

#include <cstdint>

namespace zuvex::random_variable::arithmetic {

// Z = left op right
enum Operation : std::int32_t {
    ADD = 0,
    SUBTRACT = 1,
    MULTIPLY = 2,
    DIVIDE = 3,
    POWER = 4,
};

}  // namespace zuvex::random_variable::arithmetic
