#include "random_variable/probability_distribution.hpp"

namespace zuvex::random_variable {

std::tuple<const ProbabilityDistribution*, const ProbabilityDistribution*>
ProbabilityDistribution::get_pd_operands() const {
    return {nullptr, nullptr};
}

}  // namespace zuvex::random_variable
