/*
 * Holds a list of pieces, each a finite interval with its own integrand and one 61-point estimate.
 * Add and AddLine fill the list, Refine keeps halving the piece with the largest error estimate,
 * and Sum and Error total the estimates. Every pass goes through Evaluate, which charges the
 * evaluation counter that Refine checks. AddLine keeps its mapped integrands in a deque, so the
 * pointers the pieces hold stay valid as more integrands are added.
 */
#include "numerical_methods/piecewise.hpp"

#include <algorithm>
#include <cmath>

namespace zuvex::numerical_methods {

namespace {
constexpr long kPassEvaluations = GaussKronrod::kShortPoints;
}  // namespace

PiecewiseGaussKronrod::Piece PiecewiseGaussKronrod::Evaluate(const Function& f, double lo,
                                                             double hi) {
    // Each pass is charged 61 evaluations, and this running total is what Refine compares with its
    // budget.
    evaluations_ += kPassEvaluations;
    return {&f, lo, hi, GaussKronrod::ShortPass(f, lo, hi), true};
}

void PiecewiseGaussKronrod::Add(const Function& f, double lo, double hi) {
    pieces_.push_back(Evaluate(f, lo, hi));
}

void PiecewiseGaussKronrod::Refine(double tolerance, long max_evaluations, double relative) {
    const auto target = [&] {
        double whole = 0.0;
        for (const auto& p : pieces_) whole += p.estimate.value;
        return std::max(tolerance, relative * std::abs(whole));
    };
    // The target is recomputed each round because halving changes the sum. A halving costs two
    // passes: with 19900 evaluations spent and a budget of 20000, 19900 + 122 exceeds the budget
    // and refinement stops.
    while (Error() > target() && evaluations_ + 2 * kPassEvaluations <= max_evaluations) {
        const auto worst =
            std::max_element(pieces_.begin(), pieces_.end(), [](const Piece& p, const Piece& q) {
                // Pieces that cannot be halved rank at -1, so one is picked only when no piece is
                // halvable, and the next check then ends the loop.
                return (p.halvable ? p.estimate.error : -1.0) <
                       (q.halvable ? q.estimate.error : -1.0);
            });
        if (worst == pieces_.end() || !worst->halvable) return;
        // This is a copy because *worst is overwritten with the lower half before the upper half
        // is evaluated from the same bounds and integrand.
        const Piece piece = *worst;
        const double mid = piece.lo + 0.5 * (piece.hi - piece.lo);
        if (!(mid > piece.lo && mid < piece.hi)) {  // no double left between the ends
            // Without this mark the loop would keep picking the same piece.
            worst->halvable = false;
            continue;
        }
        *worst = Evaluate(*piece.f, piece.lo, mid);
        pieces_.push_back(Evaluate(*piece.f, mid, piece.hi));
    }
}

void PiecewiseGaussKronrod::AddLine(const Function& f, const std::vector<double>& points) {
    std::vector<double> breaks[2];  // in s; [0] for y < 0, [1] for y > 0
    for (double p : points) {
        // Zero and non-finite points have no logarithm, so they are dropped. A point of -2 goes to
        // side 0 and a point of 2 goes to side 1, both as log 2.
        if (std::isfinite(p) && p != 0.0) breaks[p > 0.0].push_back(std::log(std::abs(p)));
    }
    for (int i : {0, 1}) {
        // If neither side has points, both split at s = 0, that is |y| = 1.
        if (breaks[i].empty()) breaks[i] = breaks[1 - i];
        if (breaks[i].empty()) breaks[i] = {0.0};
    }
    for (int positive : {0, 1}) {
        auto& b = breaks[positive];
        std::sort(b.begin(), b.end());
        b.erase(std::unique(b.begin(), b.end()), b.end());
        const double sign = positive ? 1.0 : -1.0;
        const auto in_s = [&f, sign](double s) {
            const double y = std::exp(s);
            if (y == 0.0 || std::isinf(y)) return 0.0;
            // The factor y is the Jacobian of y = sign e^s.
            const double v = f(sign * y) * y;
            return std::isfinite(v) ? v : 0.0;
        };
        const double first = b.front(), last = b.back();
        mapped_.emplace_back(
            [in_s, first](double u) { return in_s(first - (1.0 / u - 1.0)) / (u * u); });
        Add(mapped_.back(), 0.0, 1.0);
        mapped_.emplace_back(in_s);
        for (size_t i = 0; i + 1 < b.size(); ++i) Add(mapped_.back(), b[i], b[i + 1]);
        mapped_.emplace_back(
            [in_s, last](double u) { return in_s(last + (1.0 / u - 1.0)) / (u * u); });
        Add(mapped_.back(), 0.0, 1.0);
    }
}

double PiecewiseGaussKronrod::Sum() const {
    double sum = 0.0;
    for (const auto& p : pieces_) sum += p.estimate.value;
    return sum;
}

double PiecewiseGaussKronrod::Error() const {
    double sum = 0.0;
    for (const auto& p : pieces_) sum += p.estimate.error;
    return sum;
}

double PiecewiseLine::Integrate(std::function<double(double)> f, double /*a*/, double /*b*/) const {
    PiecewiseGaussKronrod pieces;
    pieces.AddLine(f, points_);
    // A tolerance of 0 leaves only the relative target and the budget to stop the refinement.
    pieces.Refine(0.0, max_evaluations_, relative_);
    return pieces.Sum();
}

}  // namespace zuvex::numerical_methods
