#pragma once

#include <Eigen/Dense>

#include <optional>

namespace zuvex::random_vector {

// K = L·Lᵀ from K's lower triangle, or nothing where K is not positive definite: the
// factorisation stops at a pivot that is not positive, and runs through a NaN or an infinity,
// which no comparison stops but which then shows on the factor's diagonal.
std::optional<Eigen::MatrixXd> CholeskyFactor(const Eigen::MatrixXd& K);

}  // namespace zuvex::random_vector
