#include "random_vector/multivariate_normal.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>

#include "numerical_methods/constants.hpp"
#include "random_vector/cholesky.hpp"

namespace zuvex::random_vector {

namespace {

using numerical_methods::kEpsilon;
using numerical_methods::kLn2;
using numerical_methods::kLog2Pi;
using numerical_methods::kNaN;
using numerical_methods::kTwoPi;

std::string Shape(const Eigen::MatrixXd& m) {
    return std::to_string(m.rows()) + " x " + std::to_string(m.cols());
}

// det K = mantissa * 2^exponent, with the mantissa renormalised after every pivot so that no
// partial product underflows or overflows (1e-4 I in 200 dimensions has det 1e-800, while its
// density is about 1e276).
struct PivotProduct {
    double
        mantissa;  // 0 for a zero pivot; otherwise |mantissa| in [0.5, 1), with the sign of det K
    long exponent;
};

PivotProduct ScaledPivotProduct(const Eigen::PartialPivLU<Eigen::MatrixXd>& lu) {
    PivotProduct p{static_cast<double>(lu.permutationP().determinant()), 0};
    for (Eigen::Index i = 0; i < lu.rows(); ++i) {
        int e = 0;
        p.mantissa *= std::frexp(lu.matrixLU()(i, i), &e);
        p.exponent += e;
        p.mantissa = std::frexp(p.mantissa, &e);
        p.exponent += e;
    }
    return p;
}

bool HasRowInterchange(const Eigen::PartialPivLU<Eigen::MatrixXd>& lu) {
    const auto& indices = lu.permutationP().indices();
    for (Eigen::Index i = 0; i < indices.size(); ++i) {
        if (indices[i] != i) {
            return true;
        }
    }
    return false;
}

// Where the formula's value still agrees with the density through the logarithm, it is kept:
// half of 1e-12 relative, or of 1e-13 per unit of |log p| beyond 10 (what a far density's
// logarithm, rounded, allows).
double AgreementTolerance(double log_p) { return 0.5 * std::max(1e-12, 1e-13 * std::abs(log_p)); }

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
    const Eigen::PartialPivLU<Eigen::MatrixXd> lu(K);
    K_det = lu.determinant();
    // P I solved with L, then with U. The factorisation is deterministic, so one serves
    // both: the bits are those of two independent ones.
    K_inv = lu.inverse();
    Classify(lu);
}

void MultivariateNormal::Classify(const Eigen::PartialPivLU<Eigen::MatrixXd>& lu) {
    const PivotProduct det = ScaledPivotProduct(lu);
    if (!std::isfinite(det.mantissa) || det.mantissa == 0.0 || !K.allFinite()) {
        definiteness_ = Definiteness::kUndecided;
        return;
    }
    // A positive determinant alone admits an even number of negative eigenvalues. Without a row
    // interchange the pivots are the ratios of K's leading principal minors (Sylvester's
    // criterion); otherwise they say nothing of the eigenvalues' signs, and a Cholesky
    // factorisation decides.
    bool positive = det.mantissa > 0.0;
    if (positive) {
        positive = HasRowInterchange(lu) ? CholeskyFactor(K).has_value()
                                         : (lu.matrixLU().diagonal().array() > 0.0).all();
    }
    if (!positive) {
        definiteness_ = Definiteness::kNotPositive;
        return;
    }
    log_K_det_ = std::log(det.mantissa) + static_cast<double>(det.exponent) * kLn2;
    const double scaled =
        std::ldexp(det.mantissa, static_cast<int>(std::clamp(det.exponent, -4096L, 4096L)));
    // Both products round once per pivot, in different orders.
    const double rounding = 2.0 * static_cast<double>(K.rows()) * kEpsilon;
    K_det_exact_ = std::isnormal(K_det) && std::abs(K_det - scaled) <= rounding * scaled;
}

// exp(-(x - mu)^T K^-1 (x - mu) / 2) / sqrt((2 pi)^k det K)
double MultivariateNormal::joint_pdf(Eigen::VectorXd x) const {
    if (x.size() != mu.size()) {
        throw std::invalid_argument("MultivariateNormal::joint_pdf(): x has " +
                                    std::to_string(x.size()) + " entries, but mu has " +
                                    std::to_string(mu.size()));
    }
    if (definiteness_ == Definiteness::kNotPositive) {
        return kNaN;
    }
    const double k = static_cast<double>(x.size());
    double q = 0.0;
    if (mu.size() != 0) {
        x -= mu;  // d, in place: x is our own copy
        q = ((-0.5 * x).transpose() * K_inv).dot(x.transpose());
    }
    const double e = std::exp(q);
    const double c0 = std::pow(kTwoPi, -k * 0.5);
    const double c = c0 / std::sqrt(K_det);
    const double p = e * c;
    if (definiteness_ == Definiteness::kUndecided) {
        return p;
    }
    // Every factor a normal double, computed to rounding.
    if (K_det_exact_ && std::isnormal(c0) && std::isnormal(c) && std::isnormal(e)) {
        return p;
    }
    const double log_p = q - k * 0.5 * kLog2Pi - 0.5 * log_K_det_;
    const double through_log = std::exp(log_p);
    return std::abs(p - through_log) <= AgreementTolerance(log_p) * through_log ? p : through_log;
}

}  // namespace zuvex::random_vector
