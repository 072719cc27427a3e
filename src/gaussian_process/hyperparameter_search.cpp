/*
 * Converts a kernel's optimisation vector to and from the variables the optimiser searches, taking
 * the logarithm of each parameter whose floor is positive. It also carries gradients across by the
 * chain rule, measures how far a fit could still rise within its bounds, and tallies evaluations
 * with the best finite one. The constructor fixes the floors, search bounds and the searched start
 * that the other methods read.
 */
#include "gaussian_process/hyperparameter_search.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace gaussian_process {

SearchSpace::SearchSpace(Bounds bounds, std::vector<double> start)
    : bounds_(std::move(bounds)), start_(std::move(start)), log_(start_.size()) {
    search_bounds_ = bounds_;
    for (std::size_t i = 0; i < start_.size(); ++i) {
        const double lo = bounds_.lower[i], hi = bounds_.upper[i], x = start_[i];
        double floor = lo;
        if (lo == 0.0) {
            // Below the upper bound, or below the start where there is none.
            const double scale = hi < zuvex::numerical_methods::kInfinity ? hi : x;
            // With lo = 0, hi = 10 and x = 1 the floor is min(1e-14, 1) = 1e-14. With no upper
            // bound and x = 0 the scale and the floor are 0, so the variable is searched as it is.
            floor = x > 0.0 ? std::min(kZeroFloor * scale, x) : kZeroFloor * scale;
        }
        log_[i] = floor > 0.0;
        if (!log_[i]) continue;
        search_bounds_.lower[i] = std::log(floor);
        search_bounds_.upper[i] = std::log(hi);
    }
    // Must follow the loop, because Search maps a start at or below its lower bound to
    // search_bounds_.lower, which the loop has just set.
    start_search_ = Search(start_);
}

double SearchSpace::Search(std::size_t i, double v) const {
    if (!log_[i]) return v;
    // A value of 0 at a zero lower bound takes the log floor rather than log(0) = -inf.
    return v > bounds_.lower[i] ? std::log(v) : search_bounds_.lower[i];
}

std::vector<double> SearchSpace::Search(const std::vector<double>& v) const {
    std::vector<double> t(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) t[i] = Search(i, v[i]);
    return t;
}

std::vector<double> SearchSpace::Params(const std::vector<double>& t) const {
    std::vector<double> params(t);
    for (std::size_t i = 0; i < t.size(); ++i) {
        if (!log_[i]) continue;
        // The searched start maps back to the start exactly, so exp(log(x)) rounding never moves
        // it.
        if (t[i] == start_search_[i]) {
            params[i] = start_[i];
        } else if (t[i] <= search_bounds_.lower[i]) {
            params[i] = bounds_.lower[i];
        } else if (t[i] >= search_bounds_.upper[i]) {
            params[i] = bounds_.upper[i];
        } else {
            params[i] = std::clamp(std::exp(t[i]), bounds_.lower[i], bounds_.upper[i]);
        }
    }
    return params;
}

void SearchSpace::ToSearchGradient(const std::vector<double>& params,
                                   std::vector<double>& grad) const {
    // θ = e^t gives ∂lml/∂t = ∂lml/∂θ · θ; other entries keep their gradient.
    for (std::size_t i = 0; i < grad.size(); ++i)
        if (log_[i]) grad[i] *= params[i];
}

double SearchSpace::EndStep(std::size_t i, double t) const {
    // A variable searched as it is steps by the same share of its value.
    return log_[i] ? kEndStep : kEndStep * std::abs(t);
}

double SearchSpace::Rise(const std::vector<double>& t, const std::vector<double>& grad) const {
    double rise = 0.0;
    for (std::size_t i = 0; i < grad.size(); ++i) {
        double g = grad[i];
        // At a bound only a gradient pointing back inside counts; one pushing outward is cut to 0.
        if (t[i] <= search_bounds_.lower[i]) g = std::max(g, 0.0);
        if (t[i] >= search_bounds_.upper[i]) g = std::min(g, 0.0);
        // A NaN gradient rises by NaN, which no tolerance admits.
        if (std::isnan(g)) return g;
        // For a log-searched variable with g = 2 this gives 2 · 1e-4 = 2e-4.
        rise = std::max(rise, std::abs(g) * EndStep(i, t[i]));
    }
    return rise;
}

void FitRecord::Add(const FitPoint& point) {
    ++evaluations_;
    // Every call counts as an evaluation, but a non-finite value never becomes best. Since best
    // starts at -inf, the first finite value replaces it.
    if (!std::isfinite(point.value))
        ++not_finite_in_run_;
    else if (point.value > best_.value)
        best_ = point;
}

}  // namespace gaussian_process
