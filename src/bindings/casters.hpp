#pragma once

// Every library class registered with the module, so that each binding source sees the
// same caster for it (see CheckedCaster in bindings.hpp).

#include "gaussian_process/gaussian_process.hpp"
#include "gaussian_process/kernel/hyperparameters.hpp"
#include "gaussian_process/kernel/kernel.hpp"
#include "gaussian_process/kernel/matern.hpp"
#include "gaussian_process/kernel/matern_extended.hpp"
#include "gaussian_process/kernel/squared_exponential.hpp"
#include "random_variable/arithmetic.hpp"
#include "random_variable/compound_distribution.hpp"
#include "random_variable/normal_distribution.hpp"
#include "random_variable/random_variable.hpp"
#include "random_vector/multivariate_normal.hpp"

ZUVEX_CHECKED_CASTER(zuvex::random_variable::NormalDistribution)
ZUVEX_CHECKED_CASTER(zuvex::random_variable::CompoundDistribution<zuvex::random_variable::NormalDistribution,
                                                                 zuvex::random_variable::NormalDistribution>)
ZUVEX_CHECKED_CASTER(zuvex::random_variable::CompoundDistribution<double, zuvex::random_variable::NormalDistribution>)
ZUVEX_CHECKED_CASTER(zuvex::random_variable::CompoundDistribution<zuvex::random_variable::NormalDistribution, double>)
ZUVEX_CHECKED_CASTER(zuvex::random_variable::NormalRandomVariable)
ZUVEX_CHECKED_CASTER(zuvex::random_variable::NormalNormalRandomVariable)
ZUVEX_CHECKED_CASTER(zuvex::random_variable::ConstantNormalRandomVariable)
ZUVEX_CHECKED_CASTER(zuvex::random_variable::NormalConstantRandomVariable)
ZUVEX_CHECKED_CASTER(zuvex::random_vector::MultivariateNormal)
ZUVEX_CHECKED_CASTER(gaussian_process::HpOptimizationMeta)
ZUVEX_CHECKED_CASTER(gaussian_process::GaussianProcess)
ZUVEX_CHECKED_CASTER(gaussian_process::kernel::Hyperparameters)
ZUVEX_CHECKED_CASTER(gaussian_process::kernel::SEHyperparams)
ZUVEX_CHECKED_CASTER(gaussian_process::kernel::MaternHyperparams)
ZUVEX_CHECKED_CASTER(gaussian_process::kernel::MaternExtendedHyperparams)
ZUVEX_CHECKED_CASTER(gaussian_process::kernel::Kernel)
ZUVEX_CHECKED_CASTER(gaussian_process::kernel::Matern)
ZUVEX_CHECKED_CASTER(gaussian_process::kernel::SquaredExponential)
ZUVEX_CHECKED_CASTER(gaussian_process::kernel::MaternExtended)
