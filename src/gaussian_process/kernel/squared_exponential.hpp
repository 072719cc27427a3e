#pragma once

#include "gaussian_process/kernel/hyperparameters.hpp"
#include "gaussian_process/kernel/record_keeping.hpp"

#include <string>
#include <unordered_map>

namespace gaussian_process::kernel {

// Squared-exponential covariance of scalar inputs:
// K(i, j) = signal_stdv^2 exp(-(x_i - x_j)^2 / (2 lengthscale^2)) + noise_stdv^2 [i == j, i
// conditional]. Optimisation vector: [signal_stdv, lengthscale, noise_stdv].
class SquaredExponential : public RecordKeeping<SEHyperparams> {
public:
    // Records must be SEHyperparams; their values are copied.
    SquaredExponential(std::shared_ptr<Hyperparameters> hyperparameters,
                       std::shared_ptr<Hyperparameters> lower_bounds,
                       std::shared_ptr<Hyperparameters> upper_bounds,
                       Eigen::VectorXi conditional_indices);

    Eigen::MatrixXd KernelFunc(Eigen::VectorXd x) const override;
    std::unordered_set<int> GetConditionalIndices() const override;
    void SetConditionalIndices(std::unordered_set<int> indices) override;
    void ApplyParams(const std::vector<double>& params) override;
    Eigen::MatrixXd OptimizationKernelFunc(const std::vector<double>& params,
                                           const Eigen::VectorXd& x) const override;
    std::vector<Eigen::MatrixXd> OptimizationKernelDerivatives(
        const std::vector<double>& params, const Eigen::VectorXd& x) const override;

private:
    std::unordered_set<int> conditional_indices_;
    std::unordered_map<std::string, int> param_index_;
};

}  // namespace gaussian_process::kernel
