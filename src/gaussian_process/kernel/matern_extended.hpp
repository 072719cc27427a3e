#pragma once

#include "gaussian_process/kernel/matern.hpp"

namespace gaussian_process::kernel {

// Matern kernel in which chosen observed points carry a noise standard deviation of their
// own, each fitted as a hyperparameter of its own.
//
// Optimisation vector: [signal_stdv, lengthscale, noise_stdv, override_noise_stdv...].
// override_conditional_indices[k] is the position, within conditional_indices, of the point
// whose noise is override_noise_stdv[k]. Two tables follow from it: point index -> k for
// KernelFunc over all inputs, and observed position -> k for the Optimization* operations,
// whose inputs are the observed points in the order of conditional_indices.
//
// Its three records (of RecordKeeping) and param_index_ hide those of the Matern part.
// Evaluations take the smoothness from the Matern part, which only the constructor writes,
// so a nu set later is stored and reported but changes no evaluation.
class MaternExtended : public RecordKeeping<MaternExtendedHyperparams, Matern> {
public:
    // Records must be MaternExtendedHyperparams. Throws std::invalid_argument when
    // override_conditional_indices has fewer entries than override_noise_stdv or one of
    // those entries is not a position in conditional_indices.
    MaternExtended(std::shared_ptr<Hyperparameters> hyperparameters,
                   std::shared_ptr<Hyperparameters> lower_bounds,
                   std::shared_ptr<Hyperparameters> upper_bounds,
                   Eigen::VectorXi conditional_indices,
                   Eigen::VectorXi override_conditional_indices);

    Eigen::MatrixXd KernelFunc(Eigen::VectorXd x) const override;
    void ApplyParams(const std::vector<double>& params) override;
    Eigen::MatrixXd OptimizationKernelFunc(const std::vector<double>& params,
                                           const Eigen::VectorXd& x) const override;
    std::vector<Eigen::MatrixXd> OptimizationKernelDerivatives(
        const std::vector<double>& params, const Eigen::VectorXd& x) const override;

protected:
    std::unordered_map<int, int> point_override_index_;
    std::unordered_map<int, int> conditional_override_index_;
    std::unordered_map<std::string, int> param_index_;

private:
    // Position in the optimisation vector of the noise of observed position `position`.
    int NoiseParamIndex(int position) const;
};

// [signal_stdv, lengthscale, noise_stdv, override_noise_stdv...]
std::vector<double> GetParamsVector(const MaternExtendedHyperparams& hp);

}  // namespace gaussian_process::kernel
