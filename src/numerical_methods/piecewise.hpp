#pragma once

#include <deque>
#include <functional>
#include <utility>
#include <vector>

#include "numerical_methods/gauss_kronrod.hpp"
#include "numerical_methods/integrator.hpp"

namespace zuvex::numerical_methods {

// Globally adaptive 61-point Gauss-Kronrod over finite pieces that the caller lays out, each
// with its own integrand (so a piece can carry its own change of variable): the piece whose
// error estimate is largest is halved, one 61-point pass per half, until the estimates add
// up to the tolerance or the evaluation budget is spent. The caller's layout decides what
// the rule can see; the refinement only sharpens it.
class PiecewiseGaussKronrod {
public:
    using Function = std::function<double(double)>;

    // Integrates f over [lo, hi] (finite, lo < hi) in one pass. f must outlive this object.
    void Add(const Function& f, double lo, double hi);

    // Lays f out over the whole line, each half-line in the variable s = log|y|: that turns an
    // integrable singularity at 0 and a power-law tail into exponential decay, and a feature
    // at any magnitude into one of unit width. Each half-line is split at log|p| for the
    // points p of its sign (one without points borrows the other's); its two outer pieces
    // reach 0 and infinity through s = b -+ (1/u - 1). Values of f that are not finite count
    // as 0: they are integrable singularities hit by a node, or far points where f's own
    // arithmetic breaks down (0 * inf) while its limit is 0. f must outlive this object.
    void AddLine(const Function& f, const std::vector<double>& points);

    // Halves pieces while the summed error exceeds both `tolerance` and `relative` times the
    // size of the whole sum, and another halving stays within `max_evaluations` in total.
    void Refine(double tolerance, long max_evaluations, double relative = 0.0);

    double Sum() const;
    double Error() const;

private:
    struct Piece {
        const Function* f;
        double lo, hi;
        Estimate estimate;
        bool halvable;
    };

    Piece Evaluate(const Function& f, double lo, double hi);

    std::vector<Piece> pieces_;
    std::deque<Function> mapped_;  // the integrands of AddLine, at stable addresses
    long evaluations_ = 0;
};

// The integral over the whole line, whatever a and b say: f laid out by AddLine around the
// points (where the caller knows its mass to lie), then refined to `relative` of its size
// within `max_evaluations` of f.
class PiecewiseLine final : public Integrator {
public:
    PiecewiseLine(std::vector<double> points, double relative, long max_evaluations)
        : points_(std::move(points)), relative_(relative), max_evaluations_(max_evaluations) {}

    double Integrate(std::function<double(double)> f, double a, double b) const override;

private:
    std::vector<double> points_;
    double relative_;
    long max_evaluations_;
};

}  // namespace zuvex::numerical_methods
