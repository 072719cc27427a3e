#pragma once

#include "random_vector/multivariate_normal.hpp"

#include <Eigen/Dense>

#include <stdexcept>
#include <tuple>

namespace zuvex::random_vector {

using IndexVector = Eigen::Matrix<int, Eigen::Dynamic, 1>;

// Thrown by getConditional where the covariance of the observed components is not positive
// definite, so that a caller can say what that means in its own terms.
class NotPositiveDefinite : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// Distribution of the components listed in indices, in the listed order; a repeated index
// repeats its component (the covariance is then singular). An index outside [0, n) throws
// std::out_of_range.
MultivariateNormal getMarginal(MultivariateNormal input, IndexVector indices);

// Gaussian conditioning on component c[i] = value(i, 0):
//   mean       mu_r + K_rc K_cc^-1 (v - mu_c)       (n - m)
//   covariance K_rr - K_rc K_cc^-1 K_cr             (n - m, n - m)
// over the remaining components r in ascending order, with m = size of c. Only '=' is
// supported (std::logic_error otherwise). An index outside [0, n) throws
// std::out_of_range; a repeated index, or a value with fewer than m rows (or no column
// while m > 0), std::invalid_argument; a K_cc whose Cholesky factorisation fails (a pivot
// that is not positive, or not finite), NotPositiveDefinite. Only the first column of value
// and the lower triangle of K_cc are read.
MultivariateNormal getConditional(MultivariateNormal input, IndexVector conditional_indices,
                                  char op, Eigen::MatrixXd value);

// The index form over start, start + 1, ..., end (both included); start > end throws
// std::logic_error before anything else is looked at.
MultivariateNormal getConditional(MultivariateNormal input, std::tuple<int, int> range, char op,
                                  Eigen::VectorXd value);

}  // namespace zuvex::random_vector
