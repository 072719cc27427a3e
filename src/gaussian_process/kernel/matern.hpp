#pragma once

#include "gaussian_process/kernel/hyperparameters.hpp"
#include "gaussian_process/kernel/record_keeping.hpp"

#include <string>
#include <unordered_map>

namespace gaussian_process::kernel {

// Matern covariance of scalar inputs, nu = 1/2, 3/2 or 5/2:
// K(i, j) = signal_stdv^2 k_nu(|x_i - x_j|) + noise_stdv^2 [i == j, i conditional].
// Optimisation vector: [signal_stdv, lengthscale, noise_stdv]; nu is fixed by the record.
class Matern : public RecordKeeping<MaternHyperparams> {
public:
    // Records must be MaternHyperparams (or derived); their values are copied.
    Matern(std::shared_ptr<Hyperparameters> hyperparameters,
           std::shared_ptr<Hyperparameters> lower_bounds,
           std::shared_ptr<Hyperparameters> upper_bounds, Eigen::VectorXi conditional_indices);

    Eigen::MatrixXd KernelFunc(Eigen::VectorXd x) const override;
    std::unordered_set<int> GetConditionalIndices() const override;
    void SetConditionalIndices(std::unordered_set<int> indices) override;
    void ApplyParams(const std::vector<double>& params) override;
    Eigen::MatrixXd OptimizationKernelFunc(const std::vector<double>& params,
                                           const Eigen::VectorXd& x) const override;
    std::vector<Eigen::MatrixXd> OptimizationKernelDerivatives(
        const std::vector<double>& params, const Eigen::VectorXd& x) const override;

    // Correlation k_nu(r) at distance r >= 0, and its derivative with respect to the length
    // scale; nu is always this kernel's hyperparameters_.nu.
    double MaternEval(double r, double lengthscale) const;
    double DerivativeMaternEval(double r, double lengthscale) const;

protected:
    // signal_stdv^2 k(|x_i - x_j|), (n, n).
    Eigen::MatrixXd SignalCovariance(const Eigen::VectorXd& x, double signal_stdv,
                                     double lengthscale) const;
    // dK/dsignal_stdv and dK/dlengthscale of SignalCovariance, each (n, n).
    void SignalCovarianceDerivatives(const Eigen::VectorXd& x, double signal_stdv,
                                     double lengthscale, Eigen::MatrixXd& d_signal,
                                     Eigen::MatrixXd& d_length) const;

    std::unordered_map<std::string, int> param_index_;
    std::unordered_set<int> conditional_indices_;
};

}  // namespace gaussian_process::kernel
