#include "gaussian_process/kernel/squared_exponential.hpp"

#include "gaussian_process/kernel/kernel_matrices.hpp"

#include <cmath>

namespace gaussian_process::kernel {

namespace {

// exp(-d^2 / (2 l^2)), given c = -1 / (l^2 + l^2).
double Correlation(double d, double c) { return std::exp(c * (d * d)); }

double ExponentFactor(double l) { return -1 / (l * l + l * l); }

// signal_stdv^2 exp(-(x_i - x_j)^2 / (2 l^2)), (n, n). KernelFunc's entry is written
// (s * s) * e and the trial covariance's e * (s * s): one product of the same two factors,
// which IEEE arithmetic rounds alike in either order, so one loop serves both. Regrouping
// the factors (s * (s * e)) would change the rounding.
Eigen::MatrixXd SignalCovariance(const Eigen::VectorXd& x, double s, double l) {
    const Eigen::Index n = x.size();
    const double s2 = s * s;
    const double c = ExponentFactor(l);
    Eigen::MatrixXd K(n, n);
    detail::ForLowerTriangle(n, [&](Eigen::Index i, Eigen::Index j) {
        K(i, j) = s2 * Correlation(x[i] - x[j], c);
    });
    detail::MirrorLowerTriangle(K);
    return K;
}

// dK/dsignal_stdv and dK/dlengthscale of SignalCovariance, each (n, n).
void SignalCovarianceDerivatives(const Eigen::VectorXd& x, double s, double l,
                                 Eigen::MatrixXd& d_signal, Eigen::MatrixXd& d_length) {
    const double c = ExponentFactor(l);
    const double inv_l3 = 1 / std::pow(l, 3);
    detail::ForLowerTriangle(x.size(), [&](Eigen::Index i, Eigen::Index j) {
        const double d = x[i] - x[j];
        const double e = Correlation(d, c);
        d_signal(i, j) = e * (s + s);
        // d/dl of exp(-d^2 / (2 l^2)) is d^2 / l^3 times the exponential.
        d_length(i, j) = e * ((s * s) * (inv_l3 * (d * d)));
    });
    detail::MirrorLowerTriangle(d_signal);
    detail::MirrorLowerTriangle(d_length);
}

}  // namespace

SquaredExponential::SquaredExponential(std::shared_ptr<Hyperparameters> hyperparameters,
                                       std::shared_ptr<Hyperparameters> lower_bounds,
                                       std::shared_ptr<Hyperparameters> upper_bounds,
                                       Eigen::VectorXi conditional_indices)
    : RecordKeeping({}, hyperparameters, lower_bounds, upper_bounds),
      conditional_indices_(conditional_indices.begin(), conditional_indices.end()),
      param_index_{{"signal_stdv", 0}, {"lengthscale", 1}, {"noise_stdv", 2}} {}

Eigen::MatrixXd SquaredExponential::KernelFunc(Eigen::VectorXd x) const {
    Eigen::MatrixXd K =
        SignalCovariance(x, hyperparameters_.signal_stdv, hyperparameters_.lengthscale);
    detail::AddNoiseAt(K, hyperparameters_.noise_stdv, conditional_indices_);
    return K;
}

std::unordered_set<int> SquaredExponential::GetConditionalIndices() const {
    return conditional_indices_;
}

void SquaredExponential::SetConditionalIndices(std::unordered_set<int> indices) {
    conditional_indices_ = std::move(indices);
}

void SquaredExponential::ApplyParams(const std::vector<double>& params) {
    StoreParams(params, 3, "SquaredExponential::ApplyParams(): parameter vector must have size 3");
}

Eigen::MatrixXd SquaredExponential::OptimizationKernelFunc(const std::vector<double>& params,
                                                           const Eigen::VectorXd& x) const {
    // Direct calls, which the compiler inlines; through a function pointer it need not.
    return detail::TrialCovariance(params, x, param_index_, [](auto&&... args) {
        return SignalCovariance(args...);
    });
}

std::vector<Eigen::MatrixXd> SquaredExponential::OptimizationKernelDerivatives(
    const std::vector<double>& params, const Eigen::VectorXd& x) const {
    return detail::TrialDerivatives(params, x, param_index_, [](auto&&... args) {
        SignalCovarianceDerivatives(args...);
    });
}

}  // namespace gaussian_process::kernel
