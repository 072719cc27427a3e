#include "random_vector/multivariate_normal.hpp"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

namespace zuvex::random_vector {

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kLog2Pi = 1.8378770664093453;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::string Shape(const Eigen::MatrixXd& m) {
    return std::to_string(m.rows()) + " x " + std::to_string(m.cols());
}

// log det K as the sum of log |U(i,i)| over the pivots of P K = L U, for a K whose product
// of pivots left the double range. NaN unless every pivot is finite and non-zero, the sign
// of det K is positive and K is positive definite: a singular or indefinite K keeps the
// plain formula's result.
double LogDeterminantIfPositiveDefinite(const Eigen::MatrixXd& K,
                                        const Eigen::PartialPivLU<Eigen::MatrixXd>& lu) {
    if (!K.allFinite()) {
        return kNaN;
    }
    bool negative = lu.permutationP().determinant() < 0;
    double log_det = 0.0;
    for (Eigen::Index i = 0; i < K.rows(); ++i) {
        const double pivot = lu.matrixLU()(i, i);
        negative ^= pivot < 0;
        log_det += std::log(std::abs(pivot));
    }
    if (negative || !std::isfinite(log_det)) {
        return kNaN;
    }
    // A positive determinant alone admits an even number of negative eigenvalues.
    if (Eigen::LLT<Eigen::MatrixXd>(K).info() != Eigen::Success) {
        return kNaN;
    }
    return log_det;
}

}  // namespace

MultivariateNormal::MultivariateNormal(Eigen::VectorXd mu_arg, Eigen::MatrixXd K_arg)
    : K(std::move(K_arg)), mu(std::move(mu_arg)), K_det(1.0), log_K_det_(kNaN) {
    // Both factorisations would read outside K or mu otherwise.
    if (K.rows() != K.cols()) {
        throw std::invalid_argument("MultivariateNormal: K must be square, but is " + Shape(K));
    }
    if (mu.size() != K.rows()) {
        throw std::invalid_argument("MultivariateNormal: mu has " + std::to_string(mu.size()) +
                                    " entries, but K is " + Shape(K));
    }
    if (K.rows() == 0) {
        return;
    }
    // P K = L U: det K = (-1)^(row interchanges) prod diag(U). A zero pivot does not stop
    // the factorisation; it gives 0 here and non-finite entries in the inverse.
    const Eigen::PartialPivLU<Eigen::MatrixXd> lu(K);
    K_det = lu.determinant();
    // P I solved with L, then with U. The factorisation is deterministic, so one serves
    // both: the bits are those of two independent ones.
    K_inv = lu.inverse();
    // The product of the pivots underflows or overflows long before the density does
    // (1e-4 I in 200 dimensions has det 1e-800, while its density is about 1e276).
    if (!std::isnormal(K_det)) {
        log_K_det_ = LogDeterminantIfPositiveDefinite(K, lu);
    }
}

// exp(-(x - mu)^T K^-1 (x - mu) / 2) / sqrt((2 pi)^k det K)
double MultivariateNormal::joint_pdf(Eigen::VectorXd x) const {
    if (x.size() != mu.size()) {
        throw std::invalid_argument("MultivariateNormal::joint_pdf(): x has " +
                                    std::to_string(x.size()) + " entries, but mu has " +
                                    std::to_string(mu.size()));
    }
    const double k = static_cast<double>(x.size());
    double q = 0.0;
    if (mu.size() != 0) {
        x -= mu;  // d, in place: x is our own copy
        q = ((-0.5 * x).transpose() * K_inv).dot(x.transpose());
    }
    if (!std::isnan(log_K_det_)) {
        return std::exp(q - k * 0.5 * kLog2Pi - 0.5 * log_K_det_);
    }
    double c = std::pow(kTwoPi, -k * 0.5);
    c = c / std::sqrt(K_det);
    return std::exp(q) * c;
}

}  // namespace zuvex::random_vector
