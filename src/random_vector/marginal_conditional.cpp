#include "random_vector/marginal_conditional.hpp"

#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <utility>

#include "random_vector/cholesky.hpp"

namespace zuvex::random_vector {

namespace {

void CheckIndex(const char* where, int index, Eigen::Index n) {
    if (index < 0 || index >= n) {
        throw std::out_of_range(std::string(where) + ": index " + std::to_string(index) +
                                " is outside [0, " + std::to_string(n) + ")");
    }
}

}  // namespace

MultivariateNormal getMarginal(MultivariateNormal input, IndexVector indices) {
    for (const int i : indices) {
        CheckIndex("getMarginal()", i, input.mu.size());
    }
    return MultivariateNormal(input.mu(indices), input.K(indices, indices));
}

MultivariateNormal getConditional(MultivariateNormal input, IndexVector c, char op,
                                  Eigen::MatrixXd value) {
    const int n = static_cast<int>(input.mu.size());
    const int m = static_cast<int>(c.size());

    // Distinct indices within range leave exactly n - m remaining components.
    std::unordered_set<int> conditioned;
    for (const int i : c) {
        CheckIndex("getConditional()", i, n);
        if (!conditioned.insert(i).second) {
            throw std::invalid_argument("getConditional(): index " + std::to_string(i) +
                                        " is repeated in conditional_indices");
        }
    }
    IndexVector r(n - m);
    for (int k = 0, j = 0; k < n; ++k) {
        if (conditioned.count(k) == 0) {
            r[j++] = k;
        }
    }

    if (op != '=') {
        throw std::logic_error(
            "Error: Requested conditional operator not implemented for multivariate normal "
            "distribution.");
    }
    if (m > 0 && (value.rows() < m || value.cols() < 1)) {
        throw std::invalid_argument("getConditional(): value is " + std::to_string(value.rows()) +
                                    " x " + std::to_string(value.cols()) + ", but needs " +
                                    std::to_string(m) + " rows and a column");
    }

    const Eigen::MatrixXd K_rr = input.K(r, r);  // (n - m, n - m)
    const Eigen::MatrixXd K_rc = input.K(r, c);  // (n - m, m)
    const Eigen::MatrixXd K_cc = input.K(c, c);  // (m, m)
    Eigen::VectorXd v_minus_mu_c(m);
    for (int i = 0; i < m; ++i) {
        v_minus_mu_c[i] = value(i, 0) - input.mu[c[i]];
    }

    // K_cc = L L^T; where it fails there is no conditional to give.
    const std::optional<Eigen::MatrixXd> factor = CholeskyFactor(K_cc);
    if (!factor) {
        throw NotPositiveDefinite(
            "getConditional(): the covariance of the observed components (K at "
            "conditional_indices) is not positive definite");
    }
    const Eigen::MatrixXd& L = *factor;
    // Rank-revealing solves: an L whose pivots are tiny beside the largest yields the basic
    // solution, not a failure.
    const Eigen::FullPivHouseholderQR<Eigen::MatrixXd> qr_L(L);
    const Eigen::FullPivHouseholderQR<Eigen::MatrixXd> qr_Lt(L.transpose());
    const Eigen::VectorXd alpha = qr_Lt.solve(qr_L.solve(v_minus_mu_c));  // K_cc^-1 (v - mu_c)
    // Eigen's QR solve touches a workspace entry even for a right-hand side without
    // columns, so V is only solved for when a component remains.
    Eigen::MatrixXd V(m, n - m);  // L^-1 K_cr
    if (n > m) V = qr_L.solve(K_rc.transpose());

    Eigen::VectorXd mean = input.mu(r) + K_rc * alpha;
    Eigen::MatrixXd cov = K_rr - V.transpose() * V;
    return MultivariateNormal(std::move(mean), std::move(cov));
}

MultivariateNormal getConditional(MultivariateNormal input, std::tuple<int, int> range, char op,
                                  Eigen::VectorXd value) {
    const auto [start, end] = range;
    if (start > end) {
        throw std::logic_error("Error: Start index greater than end index for conditional range.");
    }
    // Checked before the index vector is built, so that a huge range cannot overflow its size.
    CheckIndex("getConditional()", start, input.mu.size());
    CheckIndex("getConditional()", end, input.mu.size());
    const IndexVector c = IndexVector::LinSpaced(end - start + 1, start, end);
    return getConditional(std::move(input), c, op, Eigen::MatrixXd(value));
}

}  // namespace zuvex::random_vector
