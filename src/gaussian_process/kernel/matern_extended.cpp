/*
 * Implements the Matern kernel with per-point noise overrides: the constructor checks
 * override_conditional_indices and builds two lookup tables, one keyed by point index and one by
 * position within conditional_indices. KernelFunc reads the point table to put each overridden
 * point's own noise, or else the common noise for conditional points, on the diagonal of the
 * Matern signal covariance. The Optimization* methods read the position table through
 * NoiseParamIndex to pick which trial parameter supplies each diagonal entry's noise and its
 * derivative. ApplyParams sizes the vector by the number of distinct overridden positions.
 */
#include "gaussian_process/kernel/matern_extended.hpp"

#include "gaussian_process/kernel/kernel_matrices.hpp"

#include <cmath>
#include <stdexcept>

namespace gaussian_process::kernel {

namespace {

// Contexts for the casts into this kernel's own records.
constexpr CastContexts kOwnRecords{"zuvex::kernel::MaternExtendedKernel(): hyperparameters_",
                                   "zuvex::kernel::MaternExtendedKernel(): hp_lower_bounds_",
                                   "zuvex::kernel::MaternExtendedKernel(): hp_upper_bounds_"};

}  // namespace

std::vector<double> GetParamsVector(const MaternExtendedHyperparams& hp) {
    return detail::ParamsVector(hp);
}

// The Matern part casts the same records first, with the empty context.
MaternExtended::MaternExtended(std::shared_ptr<Hyperparameters> hyperparameters,
                               std::shared_ptr<Hyperparameters> lower_bounds,
                               std::shared_ptr<Hyperparameters> upper_bounds,
                               Eigen::VectorXi conditional_indices,
                               Eigen::VectorXi override_conditional_indices)
    : RecordKeeping(kOwnRecords, hyperparameters, lower_bounds, upper_bounds, hyperparameters,
                    lower_bounds, upper_bounds, conditional_indices),
      param_index_{{"signal_stdv", 0}, {"lengthscale", 1}, {"noise_stdv", 2},
                   {"override_noise_stdv", 3}} {
    // m counts the overrides; entries of override_conditional_indices beyond m are never read.
    const Eigen::Index m = static_cast<Eigen::Index>(hyperparameters_.override_noise_stdv.size());
    // Checked before any table is filled, so no index vector is read out of range.
    if (override_conditional_indices.size() < m)
        throw std::invalid_argument(
            "MaternExtended(): override_conditional_indices must hold a position for every "
            "value of override_noise_stdv");
    for (Eigen::Index k = 0; k < m; ++k) {
        const int p = override_conditional_indices[k];
        // Example: with conditional_indices [4, 7, 9], a position must lie in 0..2.
        if (p < 0 || p >= conditional_indices.size())
            throw std::invalid_argument(
                "MaternExtended(): override_conditional_indices holds a position outside "
                "conditional_indices");
    }
    // Assignments: a key met again keeps the later k.
    for (int k = 0; k < static_cast<int>(m); ++k) {
        const int p = override_conditional_indices[k];
        // Example: conditional_indices [4, 7, 9] and override_conditional_indices [2, 0] give
        // point table {9: 0, 4: 1} and position table {2: 0, 0: 1}.
        point_override_index_[conditional_indices[p]] = k;
        conditional_override_index_[p] = k;
    }
}

int MaternExtended::NoiseParamIndex(int position) const {
    const auto it = conditional_override_index_.find(position);
    // Overrides sit after the three common parameters: with the tables above, position 2 maps to 3
    // + 0 = 3, and position 1, not overridden, maps to noise_stdv at 2.
    return it != conditional_override_index_.end()
               ? param_index_.at("override_noise_stdv") + it->second
               : param_index_.at("noise_stdv");
}

Eigen::MatrixXd MaternExtended::KernelFunc(Eigen::VectorXd x) const {
    const Eigen::Index n = x.size();
    const double s = hyperparameters_.signal_stdv;
    const double l = hyperparameters_.lengthscale;
    const double noise = hyperparameters_.noise_stdv;
    Eigen::MatrixXd K = SignalCovariance(x, s, l);
    // An override applies whether or not the point is still in the conditional set.
    for (Eigen::Index i = 0; i < n; ++i) {
        const int point = static_cast<int>(i);
        // An override replaces the common noise rather than adding to it; points at or beyond x's
        // length are never visited.
        if (const auto it = point_override_index_.find(point); it != point_override_index_.end()) {
            const double own = hyperparameters_.override_noise_stdv.at(it->second);
            K(i, i) += own * own;
        } else if (conditional_indices_.count(point)) {
            K(i, i) += noise * noise;
        }
    }
    return K;
}

// One value per distinct overridden position.
void MaternExtended::ApplyParams(const std::vector<double>& params) {
    StoreParams(params, 3 + conditional_override_index_.size(),
                "MaternExtended::ApplyParams(): parameter vector must have size 3 + number of "
                "override noise data points");
}

Eigen::MatrixXd MaternExtended::OptimizationKernelFunc(const std::vector<double>& params,
                                                       const Eigen::VectorXd& x) const {
    // With no input the result is an empty matrix, and params is not read.
    if (x.size() == 0) return Eigen::MatrixXd(0, 0);
    const detail::SignalTrial t = detail::ReadSignalTrial(params, param_index_);
    Eigen::MatrixXd K = SignalCovariance(x, t.signal_stdv, t.lengthscale);
    // Every input is an observed point here: position i gets its own noise or the common one,
    // each read only once the signal part is evaluated.
    for (Eigen::Index i = 0; i < x.size(); ++i) {
        // params.at throws std::out_of_range when params is shorter than the index.
        const double noise = params.at(NoiseParamIndex(static_cast<int>(i)));
        K(i, i) += noise * noise;
    }
    return K;
}

std::vector<Eigen::MatrixXd> MaternExtended::OptimizationKernelDerivatives(
    const std::vector<double>& params, const Eigen::VectorXd& x) const {
    // One empty matrix per parameter, so the result's length matches params here too.
    if (x.size() == 0) return std::vector<Eigen::MatrixXd>(params.size());
    const detail::SignalTrial t = detail::ReadSignalTrial(params, param_index_);
    auto D = detail::DerivativeMatrices(params.size(), x.size(), {t.signal_index, t.length_index});
    SignalCovarianceDerivatives(x, t.signal_stdv, t.lengthscale, D[t.signal_index],
                                D[t.length_index]);
    for (Eigen::Index i = 0; i < x.size(); ++i) {
        const int q = NoiseParamIndex(static_cast<int>(i));
        // d(noise^2)/d noise is 2 noise; since C++17 evaluates the right side of += first, a short
        // params throws before D[q] is indexed.
        D[q](i, i) += 2 * params.at(q);
    }
    return D;
}

}  // namespace gaussian_process::kernel
