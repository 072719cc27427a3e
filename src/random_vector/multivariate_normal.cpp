#include "random_vector/multivariate_normal.hpp"

#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>

namespace zuvex::random_vector {

namespace {

constexpr double kTwoPi = 6.283185307179586;

std::string Shape(const Eigen::MatrixXd& m) {
    return std::to_string(m.rows()) + " x " + std::to_string(m.cols());
}

}  // namespace

MultivariateNormal::MultivariateNormal(Eigen::VectorXd mu_arg, Eigen::MatrixXd K_arg)
    : K(std::move(K_arg)), mu(std::move(mu_arg)), K_det(1.0) {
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
    K_det = K.partialPivLu().determinant();
    // From its own factorisation: P I solved with L, then with U.
    K_inv = K.partialPivLu().inverse();
}

// exp(-(x - mu)^T K^-1 (x - mu) / 2) / sqrt((2 pi)^k det K)
double MultivariateNormal::joint_pdf(Eigen::VectorXd x) const {
    if (x.size() != mu.size()) {
        throw std::invalid_argument("MultivariateNormal::joint_pdf(): x has " +
                                    std::to_string(x.size()) + " entries, but mu has " +
                                    std::to_string(mu.size()));
    }
    const double k = static_cast<double>(x.size());
    double c = std::pow(kTwoPi, -k * 0.5);
    c = c / std::sqrt(K_det);
    if (mu.size() == 0) {
        return std::exp(0.0) * c;
    }
    x -= mu;  // d, in place: x is our own copy
    const double q = ((-0.5 * x).transpose() * K_inv).dot(x.transpose());
    return std::exp(q) * c;
}

}  // namespace zuvex::random_vector
