/*
 * Factors K with Eigen's LLT and turns down a failed factorisation or a non-finite factor.
 */
#include "random_vector/cholesky.hpp"

namespace zuvex::random_vector {

std::optional<Eigen::MatrixXd> CholeskyFactor(const Eigen::MatrixXd& K) {
    const Eigen::LLT<Eigen::MatrixXd> llt(K);
    // NaN pivots pass LLT's check but show here.
    if (llt.info() != Eigen::Success || !llt.matrixLLT().diagonal().allFinite()) {
        return std::nullopt;
    }
    return Eigen::MatrixXd(llt.matrixL());
}

}  // namespace zuvex::random_vector
