#pragma once

#include "random_vector/random_vector.hpp"

#include <Eigen/Dense>

namespace zuvex::random_vector {

// N(mu, K) in n dimensions (n = 0 is an empty vector). det K and K^-1 are computed once
// here so that joint_pdf never factorises. K must be square and mu must have one entry
// per row of K (std::invalid_argument otherwise); symmetry is not checked.
//
// joint_pdf is the formula of K_det and K_inv wherever each of its factors is a normal
// double; where one leaves the double range although the density does not, it works through
// log det K instead. A K that is not positive definite is no covariance, and its density is
// NaN; a singular one (a zero pivot) keeps the formula's non-finite value.
//
// Copying duplicates every field. Moving copies the constant K and mu, K_det and what the
// density knows of K, and takes K_inv's storage, leaving the source with an empty inverse.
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
    Eigen::MatrixXd K_inv;  // (n, n)

private:
    enum class Definiteness : unsigned char {
        kPositive,
        kNotPositive,  // nonsingular and not positive definite
        kUndecided,    // a zero pivot, or a pivot that is not finite: the formula's value stands
    };

    void Classify(const Eigen::PartialPivLU<Eigen::MatrixXd>& lu);

    Definiteness definiteness_ = Definiteness::kPositive;
    // log det K for a positive-definite K, from pivots that no partial product lets underflow or
    // overflow.
    double log_K_det_ = 0.0;
    // K_det is the pivots' product to rounding: no partial product of them left the double range.
    bool K_det_exact_ = true;
};

}  // namespace zuvex::random_vector
