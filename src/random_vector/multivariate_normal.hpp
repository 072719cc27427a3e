#pragma once

#include "random_vector/random_vector.hpp"

#include <Eigen/Dense>

namespace zuvex::random_vector {

// N(mu, K) in n dimensions (n = 0 is an empty vector). det K and K^-1 are computed once
// here so that joint_pdf never factorises. K must be square and mu must have one entry
// per row of K (std::invalid_argument otherwise); symmetry and definiteness are not
// checked: a singular K gives K_det = 0 and a non-finite K_inv, an indefinite one may give
// a negative K_det, and joint_pdf is then not finite. Where K_det underflows or overflows
// for a positive-definite K, joint_pdf works through log det K instead of K_det.
//
// Copying duplicates every field. Moving copies the constant K and mu, K_det and the log
// determinant, and takes K_inv's storage, leaving the source with an empty inverse.
class MultivariateNormal final : public RandomVector {
public:
    MultivariateNormal(Eigen::VectorXd mu, Eigen::MatrixXd K);
    MultivariateNormal(const MultivariateNormal&) = default;
    MultivariateNormal(MultivariateNormal&&) = default;

    // x must have n entries (std::invalid_argument otherwise).
    double joint_pdf(Eigen::VectorXd x) const override;

    const Eigen::MatrixXd K;   // (n, n)
    const Eigen::VectorXd mu;  // (n)
    double K_det;
    Eigen::MatrixXd K_inv;     // (n, n)

private:
    // log det K where K_det is not a normal double and K is positive definite; NaN elsewhere.
    double log_K_det_;
};

}  // namespace zuvex::random_vector
