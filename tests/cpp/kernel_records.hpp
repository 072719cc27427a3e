/*
 * Builds hyperparameter records for the Matern, extended Matern and squared exponential kernels,
 * each returned through the shared Hyperparameters pointer so that tests can hold them alike.
 */
#pragma once

// Record builders shared by the kernel and record tests.

#include "gaussian_process/kernel/hyperparameters.hpp"

#include <memory>
#include <vector>

namespace kernel_records {

using namespace gaussian_process::kernel;

inline std::shared_ptr<Hyperparameters> Matern(double s, double l, double noise,
                                               MaternSmoothness nu) {
    return std::make_shared<MaternHyperparams>(s, l, noise, nu);
}

inline std::shared_ptr<Hyperparameters> Extended(double s, double l, double noise,
                                                 MaternSmoothness nu,
                                                 std::vector<double> overrides) {
    // The overrides vector is moved into the constructor call rather than copied there.
    return std::make_shared<MaternExtendedHyperparams>(s, l, noise, nu, std::move(overrides));
}

// Unlike the Matern builders, takes no smoothness.
inline std::shared_ptr<Hyperparameters> SE(double s, double l, double noise) {
    return std::make_shared<SEHyperparams>(s, l, noise);
}

}  // namespace kernel_records
