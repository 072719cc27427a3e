#pragma once

// Builders shared by the C++ suites.

#include <gtest/gtest.h>

#include <string>

namespace test_support {

// Names each instance of a value-parameterised suite after the `name` of its row.
struct RowName {
    template <typename Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& info) const {
        return std::string(info.param.name);
    }
};

}  // namespace test_support
