#pragma once

#include <vector>

#include "numerical_methods/constants.hpp"

namespace gaussian_process {

// The relative change of the objective value at which NLopt ends a fit.
inline constexpr double kFitTolerance = 1e-6;
// The step in one search variable over which a fit's end point may rise by no more than the
// tolerance: 0.01 % of a parameter searched by its logarithm. So a step of 0.1 % rises by no
// more than 1e-5 of the value, less the curvature.
inline constexpr double kEndStep = 1e-4;
// How often a fit that stops short of a maximum starts L-BFGS afresh from a step that rises.
inline constexpr int kRestarts = 3;
// The rounding, relative to the likelihood, up to which its value is meaningful: to the 1e-3
// at which fits are judged beside scikit-learn's. Near a singular covariance the likelihood's
// two forms, by the inverse of the Cholesky factor and by substitution with it, lie that far
// apart where the fit ends, and values beyond are lost to rounding.
inline constexpr double kMeaningful = 1e-3;
// Where a lower bound of 0 is searched by its logarithm, the floor below which the parameter is
// 0, relative to its upper bound (its start where there is none). A noise that far below the
// signal adds less than the rounding of the covariance's diagonal, as 0 does: 1e-15 of the upper
// bound lies below 1e-8 of any signal above 1e-7 of it.
inline constexpr double kZeroFloor = 1e-15;

// Lower and upper bounds of a kernel's optimisation vector, entry by entry.
struct Bounds {
    std::vector<double> lower, upper;
};

// The variables the optimiser searches. A parameter is searched by its logarithm, as
// scikit-learn does: L-BFGS's first step and its model of the curvature then see relative
// changes, so a noise of 1e-3 beside a signal of 1 moves on the scale of its own size. A lower
// bound of 0 becomes the logarithm of a floor far below any value that counts (kZeroFloor),
// where the parameter is 0 itself. A parameter bounded below by a negative value, or with
// nothing to set the floor by, is searched as it is. The bounds must hold the start.
class SearchSpace {
public:
    SearchSpace(Bounds bounds, std::vector<double> start);

    const std::vector<double>& start() const { return start_search_; }
    const Bounds& search_bounds() const { return search_bounds_; }
    bool by_logarithm(std::size_t i) const { return log_[i]; }

    // The kernel's parameters at t: the start exactly as given, a bound exactly where t reaches
    // it, and nothing outside the bounds through the rounding of exp.
    std::vector<double> Params(const std::vector<double>& t) const;
    // ∂lml/∂t from ∂lml/∂θ at the parameters θ: times θ where t = log θ.
    void ToSearchGradient(const std::vector<double>& params, std::vector<double>& grad) const;
    // The step of variable i at t over which a fit's end point may rise by no more than the
    // tolerance: kEndStep, or that share of its value for one searched as it is.
    double EndStep(std::size_t i, double t) const;
    // The largest rise along one search variable at t that its bounds leave free, over its end
    // step, as the gradient there predicts it.
    double Rise(const std::vector<double>& t, const std::vector<double>& grad) const;

private:
    double Search(std::size_t i, double v) const;
    std::vector<double> Search(const std::vector<double>& v) const;

    Bounds bounds_, search_bounds_;
    std::vector<double> start_, start_search_;
    std::vector<bool> log_;
};

// An evaluation of the fit: where, in the search's variables and in the kernel's parameters,
// the likelihood, and its gradient in the search's variables.
struct FitPoint {
    std::vector<double> t, params;
    double value;
    std::vector<double> grad;
};

// The evaluations of a fit: how many, the best finite one, and how many since the last fresh
// start were not finite (a covariance that is not positive definite, or a likelihood lost to
// rounding).
class FitRecord {
public:
    void Add(const FitPoint& point);
    void Restart() { not_finite_in_run_ = 0; }

    long evaluations() const { return evaluations_; }
    const FitPoint& best() const { return best_; }
    long not_finite_in_run() const { return not_finite_in_run_; }

private:
    FitPoint best_{{}, {}, -zuvex::numerical_methods::kInfinity, {}};
    long evaluations_ = 0, not_finite_in_run_ = 0;
};

}  // namespace gaussian_process
