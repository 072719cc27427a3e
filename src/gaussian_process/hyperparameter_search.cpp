#include "gaussian_process/hyperparameter_search.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace gaussian_process {

SearchSpace::SearchSpace(Bounds bounds, std::vector<double> start)
    : bounds_(std::move(bounds)), start_(std::move(start)), log_(start_.size()) {
    for (std::size_t i = 0; i < start_.size(); ++i) log_[i] = bounds_.lower[i] > 0.0;
    start_search_ = Search(start_);
    search_bounds_ = {Search(bounds_.lower), Search(bounds_.upper)};
}

double SearchSpace::Search(std::size_t i, double v) const { return log_[i] ? std::log(v) : v; }

std::vector<double> SearchSpace::Search(const std::vector<double>& v) const {
    std::vector<double> t(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) t[i] = Search(i, v[i]);
    return t;
}

std::vector<double> SearchSpace::Params(const std::vector<double>& t) const {
    std::vector<double> params(t);
    for (std::size_t i = 0; i < t.size(); ++i) {
        if (!log_[i]) continue;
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
    for (std::size_t i = 0; i < grad.size(); ++i)
        if (log_[i]) grad[i] *= params[i];
}

bool SearchSpace::Near(const std::vector<double>& p, const std::vector<double>& q) const {
    for (std::size_t i = 0; i < p.size(); ++i) {
        const double range = bounds_.upper[i] - bounds_.lower[i];
        const double scale = log_[i] || !std::isfinite(range) ? 1.0 : range;
        if (!(std::abs(Search(i, q[i]) - Search(i, p[i])) <= kNeighbourhood * scale)) return false;
    }
    return true;
}

void FitRecord::Add(const std::vector<double>& params, double value) {
    ++evaluations_;
    const bool finite = std::isfinite(value);
    if (finite && value > best_.value) {
        best_ = {params, value};
        if (!(value - rise_value_ <= kFitTolerance * std::abs(value))) {
            rise_value_ = value;
            since_rise_.clear();
            return;
        }
    }
    since_rise_.push_back({params, finite});
}

bool FitRecord::Converged() const { return !since_rise_.empty() && !SingularNearby(); }

bool FitRecord::SingularNearby() const {
    if (since_rise_.empty()) return false;
    const std::vector<double>& last = since_rise_.back().params;
    for (const Evaluation& e : since_rise_)
        if (!e.finite && (space_.Near(best_.params, e.params) || space_.Near(last, e.params)))
            return true;
    return false;
}

}  // namespace gaussian_process
