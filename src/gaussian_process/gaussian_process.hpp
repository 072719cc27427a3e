#pragma once

#include <tuple>
#include <vector>

#include <Eigen/Dense>
#include <nlopt.hpp>

#include "gaussian_process/kernel/kernel.hpp"
#include "numerical_methods/constants.hpp"

namespace gaussian_process {

// Settings and running state of a hyperparameter optimisation, and the copy of the observed
// data that the objective reads. Copying it copies the vectors and the kernel reference, never
// the kernel.
struct HpOptimizationMeta {
    int iter = 0;
    double running_max = -zuvex::numerical_methods::kInfinity;
    int optim_progress_intervall = 100;
    bool progress_output = true;
    nlopt::algorithm algo = nlopt::LD_LBFGS;
    Eigen::VectorXd y_;
    Eigen::VectorXd x_;
    kernel::Kernel* kernel_ = nullptr;  // not owned
};

// Gaussian-process regression over scalar inputs. x holds every input; the ones at
// conditional_indices are observed with the outputs y, in that order. The constructor copies
// the observed inputs and outputs into hp_opt_meta as well: the likelihood, the posterior and
// the optimisation driver read x, y, conditional_indices and kernel, the objective reads
// hp_opt_meta. Later assignments change one copy only.
class GaussianProcess {
public:
    Eigen::VectorXd y;
    Eigen::VectorXd x;
    Eigen::Matrix<int, -1, 1> conditional_indices;
    kernel::Kernel* kernel;  // not owned
    HpOptimizationMeta hp_opt_meta;

    GaussianProcess(Eigen::VectorXd x, Eigen::VectorXd y,
                    Eigen::Matrix<int, -1, 1> conditional_indices, kernel::Kernel& kernel);

    // Log marginal likelihood of y under the kernel's current hyperparameters.
    double LogMarginalLikelihood() const;
    // The same for a trial parameter vector, given the observed inputs and outputs.
    static double LogMarginalLikelihood(const std::vector<double>& params,
                                        const Eigen::VectorXd& inputs,
                                        const Eigen::VectorXd& outputs, kernel::Kernel* kernel);
    // Also writes the gradient with respect to params; grad must have one entry per parameter.
    static double LogMarginalLikelihood(const std::vector<double>& params,
                                        std::vector<double>& grad, const Eigen::VectorXd& inputs,
                                        const Eigen::VectorXd& outputs, kernel::Kernel* kernel);

    // Maximises the log marginal likelihood over the kernel's optimisation vector within its
    // bounds and applies the best vector found to the kernel. The optimiser searches the
    // logarithm of each parameter whose lower bound is positive; the objective and the progress
    // text see the kernel's own parameters. A run that NLopt ends as failed after it converged,
    // or at the edge of a singular covariance where the likelihood is still resolved, ends
    // there; one stuck against a singular covariance raises and says what to change.
    // Refuses outputs that are not finite before evaluating.
    void OptimizeHyperparameters(bool progress_output);
    // NLopt objective; data points to an HpOptimizationMeta.
    static double lml_objective_func(const std::vector<double>& params, std::vector<double>& grad,
                                     void* data);

    // Posterior means and standard deviations at the unobserved inputs, in ascending order of
    // their position in x.
    std::tuple<std::vector<double>, std::vector<double>> GetPosteriorGP() const;
};

}  // namespace gaussian_process
