#pragma once

// Every library class registered with the module, so that each binding source sees the
// same caster for it (see CheckedCaster in bindings.hpp).

#include "random_variable/normal_distribution.hpp"
#include "random_vector/multivariate_normal.hpp"

ZUVEX_CHECKED_CASTER(zuvex::random_variable::NormalDistribution)
ZUVEX_CHECKED_CASTER(zuvex::random_vector::MultivariateNormal)
