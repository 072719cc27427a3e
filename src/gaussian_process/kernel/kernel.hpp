#pragma once

#include "gaussian_process/kernel/hyperparameters.hpp"

#include <Eigen/Dense>

#include <memory>
#include <unordered_set>
#include <vector>

namespace gaussian_process::kernel {

// Covariance kernel over scalar inputs.
//
// Optimisation vector layout, shared by GetOptimizationParams, the two bound getters,
// ApplyParams and the trial vectors of the Optimization* operations:
// [signal_stdv, lengthscale, noise_stdv, kernel-specific extras...].
//
// KernelFunc adds the noise variance only at conditional (observed) indices; the
// Optimization* operations see observed inputs only and add it on every diagonal entry.
class Kernel {
public:
    virtual ~Kernel() = default;

    virtual Eigen::MatrixXd KernelFunc(Eigen::VectorXd x) const = 0;  // (n, n)

    virtual std::unordered_set<int> GetConditionalIndices() const = 0;
    virtual void SetConditionalIndices(std::unordered_set<int> indices) = 0;

    // Getters return new copies; setters copy the record's values in.
    virtual std::shared_ptr<Hyperparameters> GetHyperparameters() const = 0;
    virtual std::shared_ptr<Hyperparameters> GetHpLowerBounds() const = 0;
    virtual std::shared_ptr<Hyperparameters> GetHpUpperBounds() const = 0;
    virtual void SetHyperparameters(std::shared_ptr<Hyperparameters> hyperparameters) = 0;
    virtual void SetHpLowerBounds(std::shared_ptr<Hyperparameters> lower_bounds) = 0;
    virtual void SetHpUpperBounds(std::shared_ptr<Hyperparameters> upper_bounds) = 0;

    virtual std::vector<double> GetOptimizationParams() const = 0;
    virtual std::vector<double> GetOptLowerBounds() const = 0;
    virtual std::vector<double> GetOptUpperBounds() const = 0;
    virtual void ApplyParams(const std::vector<double>& params) = 0;

    // Covariance of x under a trial vector; the kernel's stored values are not used.
    virtual Eigen::MatrixXd OptimizationKernelFunc(const std::vector<double>& params,
                                                   const Eigen::VectorXd& x) const = 0;  // (n, n)
    // One (n, n) matrix per entry of params: dK/dparams[q] of OptimizationKernelFunc.
    virtual std::vector<Eigen::MatrixXd> OptimizationKernelDerivatives(
        const std::vector<double>& params, const Eigen::VectorXd& x) const = 0;
};

}  // namespace gaussian_process::kernel
