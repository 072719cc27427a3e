#pragma once

#include <vector>

#include "numerical_methods/constants.hpp"

namespace gaussian_process {

// The relative change of the objective value at which NLopt ends a fit.
inline constexpr double kFitTolerance = 1e-6;
// How near a point an evaluation lies when it is next to it, in the search's variables: a
// hundredth of a logarithm (1 % of the parameter), or of a linear parameter's range.
inline constexpr double kNeighbourhood = 1e-2;

// Lower and upper bounds of a kernel's optimisation vector, entry by entry.
struct Bounds {
    std::vector<double> lower, upper;
};

// The variables the optimiser searches. A parameter whose lower bound is positive is searched by
// its logarithm, as scikit-learn does: L-BFGS's first step and its model of the curvature then
// see relative changes, so a noise of 1e-3 beside a signal of 1 moves on the scale of its own
// size. One whose bound admits 0 is searched as it is. The bounds must hold the start.
class SearchSpace {
public:
    SearchSpace(Bounds bounds, std::vector<double> start);

    const std::vector<double>& start() const { return start_search_; }
    const Bounds& search_bounds() const { return search_bounds_; }

    // The kernel's parameters at t: the start exactly as given, a bound exactly where t reaches
    // it, and nothing outside the bounds through the rounding of exp.
    std::vector<double> Params(const std::vector<double>& t) const;
    // ∂lml/∂t from ∂lml/∂θ at the parameters θ: times θ where t = log θ.
    void ToSearchGradient(const std::vector<double>& params, std::vector<double>& grad) const;
    // Whether the kernel's parameters q lie next to p.
    bool Near(const std::vector<double>& p, const std::vector<double>& q) const;

private:
    double Search(std::size_t i, double v) const;
    std::vector<double> Search(const std::vector<double>& v) const;

    Bounds bounds_, search_bounds_;
    std::vector<double> start_, start_search_;
    std::vector<bool> log_;
};

// The best point of a run and its likelihood.
struct FitRun {
    std::vector<double> params;
    double value;
};

// The evaluations of one run, in the kernel's parameters: the best finite value and where, and
// the evaluations since the best value last rose by more than the tolerance above its value at
// the rise before (many small rises add up to one).
class FitRecord {
public:
    explicit FitRecord(const SearchSpace& space) : space_(space) {}

    void Add(const std::vector<double>& params, double value);

    long evaluations() const { return evaluations_; }
    const FitRun& best() const { return best_; }

    // NLopt ends with a failure where its line search finds no higher value. That is the end of
    // a converged fit where a badly conditioned covariance leaves the likelihood's last digits
    // to rounding: the search went on after the value last rose, and found only finite values
    // next to its best point and next to where it ended. A fit stuck against a singular
    // covariance meets -inf there.
    bool Converged() const;
    // Whether an evaluation since the last rise was not finite next to the best point or next to
    // the last evaluation.
    bool SingularNearby() const;

private:
    struct Evaluation {
        std::vector<double> params;
        bool finite;
    };

    const SearchSpace& space_;
    FitRun best_{{}, -zuvex::numerical_methods::kInfinity};
    double rise_value_ = -zuvex::numerical_methods::kInfinity;  // the best value at the last rise
    std::vector<Evaluation> since_rise_;
    long evaluations_ = 0;
};

}  // namespace gaussian_process
