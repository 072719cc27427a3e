#pragma once

// Builders shared by the C++ suites.
//
// A thrown exception is checked for its class and its message in one assertion, with gmock:
//     EXPECT_THAT([&] { call(); }, ThrowsMessage<std::invalid_argument>(StrEq("...")));

#include <Eigen/Dense>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace test_support {

// What the call of a table row must throw, Throws<E>() or ThrowsMessage<E>(...): the row
// holds the exception class itself.
using ThrowMatcher = ::testing::Matcher<const std::function<void()>&>;

inline Eigen::VectorXd Vec(std::vector<double> values) {
    return Eigen::Map<Eigen::VectorXd>(values.data(), static_cast<Eigen::Index>(values.size()));
}

inline Eigen::VectorXi Idx(std::vector<int> values) {
    return Eigen::Map<Eigen::VectorXi>(values.data(), static_cast<Eigen::Index>(values.size()));
}

// 0, 1, ..., n - 1.
inline Eigen::VectorXi AllIndices(Eigen::Index n) {
    return Eigen::VectorXi::LinSpaced(n, 0, static_cast<int>(n) - 1);
}

// A rows x cols matrix from its entries written row by row.
inline Eigen::MatrixXd Mat(Eigen::Index rows, Eigen::Index cols, std::vector<double> row_major) {
    return Eigen::Map<Eigen::Matrix<double, -1, -1, Eigen::RowMajor>>(row_major.data(), rows, cols);
}

// Names each instance of a value-parameterised suite after the `name` of its row.
struct RowName {
    template <typename Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& info) const {
        return std::string(info.param.name);
    }
};

}  // namespace test_support
