#pragma once

#include <Eigen/Dense>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

// The pieces from which every kernel builds its matrices: the lower triangle and its mirror,
// the noise on the diagonal, the set of derivative matrices and the reading of trial vectors.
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

// Position of each name in a kernel's optimisation vector.
using ParamIndex = std::unordered_map<std::string, int>;

// signal_stdv and lengthscale of a trial vector, with their positions; read with a range check,
// in that order.
struct SignalTrial {
    int signal_index;
    int length_index;
    double signal_stdv;
    double lengthscale;
};

inline SignalTrial ReadSignalTrial(const std::vector<double>& params, const ParamIndex& index) {
    const int is = index.at("signal_stdv");
    const int il = index.at("lengthscale");
    return {is, il, params.at(is), params.at(il)};
}

// OptimizationKernelFunc of a kernel whose noise_stdv is every point's, given its noise-free
// part signal(x, signal_stdv, lengthscale). The noise is read before the signal is evaluated.
template <typename Signal>
Eigen::MatrixXd TrialCovariance(const std::vector<double>& params, const Eigen::VectorXd& x,
                                const ParamIndex& index, Signal&& signal) {
    if (x.size() == 0) return Eigen::MatrixXd(0, 0);  // params is not read
    const SignalTrial t = ReadSignalTrial(params, index);
    const double noise = params.at(index.at("noise_stdv"));
    Eigen::MatrixXd K = signal(x, t.signal_stdv, t.lengthscale);
    AddNoise(K, noise);
    return K;
}

// OptimizationKernelDerivatives of the same kernel, given signal_derivatives(x, signal_stdv,
// lengthscale, d_signal, d_length), which fills the two matrices entirely.
template <typename SignalDerivatives>
std::vector<Eigen::MatrixXd> TrialDerivatives(const std::vector<double>& params,
                                              const Eigen::VectorXd& x, const ParamIndex& index,
                                              SignalDerivatives&& signal_derivatives) {
    if (x.size() == 0) return std::vector<Eigen::MatrixXd>(params.size());
    const SignalTrial t = ReadSignalTrial(params, index);
    const int in = index.at("noise_stdv");
    const double noise = params.at(in);
    auto D = DerivativeMatrices(params.size(), x.size(), {t.signal_index, t.length_index});
    signal_derivatives(x, t.signal_stdv, t.lengthscale, D[t.signal_index], D[t.length_index]);
    D[in].diagonal().setConstant(noise + noise);
    return D;
}

}  // namespace gaussian_process::kernel::detail
