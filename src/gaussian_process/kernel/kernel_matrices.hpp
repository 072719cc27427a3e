#pragma once

#include <Eigen/Dense>

#include <algorithm>
#include <initializer_list>
#include <unordered_set>
#include <vector>

// The pieces from which every kernel builds its matrices: the lower triangle and its mirror,
// the noise on the diagonal and the set of derivative matrices.
namespace gaussian_process::kernel::detail {

// Calls entry(i, j) for every j <= i, column by column so that writes to (i, j) of a
// column-major matrix are contiguous.
template <typename Entry>
void ForLowerTriangle(Eigen::Index n, Entry&& entry) {
    for (Eigen::Index j = 0; j < n; ++j)
        for (Eigen::Index i = j; i < n; ++i) entry(i, j);
}

// Copies the strict lower triangle onto the upper one, so the result is exactly symmetric.
// Tiled, because the transposed writes stride through memory.
inline void MirrorLowerTriangle(Eigen::MatrixXd& m) {
    constexpr Eigen::Index kTile = 64;
    const Eigen::Index n = m.rows();
    for (Eigen::Index jt = 0; jt < n; jt += kTile) {
        const Eigen::Index jend = std::min(jt + kTile, n);
        for (Eigen::Index it = jt; it < n; it += kTile) {
            const Eigen::Index iend = std::min(it + kTile, n);
            for (Eigen::Index j = jt; j < jend; ++j)
                for (Eigen::Index i = std::max(it, j + 1); i < iend; ++i) m(j, i) = m(i, j);
        }
    }
}

// Adds noise^2 to the diagonal at every observed point of the covariance over all inputs.
inline void AddNoiseAt(Eigen::MatrixXd& K, double noise, const std::unordered_set<int>& observed) {
    for (Eigen::Index i = 0; i < K.rows(); ++i)
        if (observed.count(static_cast<int>(i))) K(i, i) = noise * noise + K(i, i);
}

// Adds noise^2 to the whole diagonal: during optimisation every input is observed.
inline void AddNoise(Eigen::MatrixXd& K, double noise) {
    for (Eigen::Index i = 0; i < K.rows(); ++i) K(i, i) = noise * noise + K(i, i);
}

// The result of an OptimizationKernelDerivatives: `count` (n, n) matrices, zero except those
// at `overwritten`, which the caller fills entirely and which are left unset to save a pass.
inline std::vector<Eigen::MatrixXd> DerivativeMatrices(std::size_t count, Eigen::Index n,
                                                       std::initializer_list<int> overwritten) {
    std::vector<Eigen::MatrixXd> D(count);
    for (std::size_t q = 0; q < count; ++q) {
        if (std::find(overwritten.begin(), overwritten.end(), static_cast<int>(q)) !=
            overwritten.end())
            D[q].resize(n, n);
        else
            D[q].setZero(n, n);
    }
    return D;
}

}  // namespace gaussian_process::kernel::detail
