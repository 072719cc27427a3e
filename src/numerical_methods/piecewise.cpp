#include "numerical_methods/piecewise.hpp"

#include <algorithm>
#include <cmath>

#include "numerical_methods/constants.hpp"

namespace zuvex::numerical_methods {

namespace {
constexpr long kPassEvaluations = GaussKronrod::kShortPoints;
}  // namespace

PiecewiseGaussKronrod::Piece PiecewiseGaussKronrod::Evaluate(const Function& f, double lo,
                                                             double hi, int side) {
    evaluations_ += kPassEvaluations;
    return {&f, lo, hi, side, GaussKronrod::ShortPass(f, lo, hi), true};
}

void PiecewiseGaussKronrod::Add(const Function& f, double lo, double hi, int side) {
    pieces_.push_back(Evaluate(f, lo, hi, side));
}

void PiecewiseGaussKronrod::Refine(double tolerance, long max_evaluations, double relative) {
    const auto target = [&] {
        double whole = 0.0;
        for (const auto& p : pieces_) whole += p.estimate.value;
        return std::max(tolerance, relative * std::abs(whole));
    };
    while (Error() > target() && evaluations_ + 2 * kPassEvaluations <= max_evaluations) {
        const auto worst =
            std::max_element(pieces_.begin(), pieces_.end(), [](const Piece& p, const Piece& q) {
                return (p.halvable ? p.estimate.error : -1.0) <
                       (q.halvable ? q.estimate.error : -1.0);
            });
        if (worst == pieces_.end() || !worst->halvable) return;
        const Piece piece = *worst;
        const double mid = piece.lo + 0.5 * (piece.hi - piece.lo);
        if (!(mid > piece.lo && mid < piece.hi)) {  // no double left between the ends
            worst->halvable = false;
            continue;
        }
        *worst = Evaluate(*piece.f, piece.lo, mid, piece.side);
        pieces_.push_back(Evaluate(*piece.f, mid, piece.hi, piece.side));
    }
}

void PiecewiseGaussKronrod::AddLine(const Function& f, const std::vector<double>& points,
                                    double split, int below, int above) {
    std::vector<double> breaks[2];  // in s; [0] for y < 0, [1] for y > 0
    for (double p : points) {
        if (std::isfinite(p) && p != 0.0) breaks[p > 0.0].push_back(std::log(std::abs(p)));
    }
    const double log_split = std::log(std::abs(split));
    if (std::isfinite(log_split)) breaks[split > 0.0].push_back(log_split);
    for (int i : {0, 1}) {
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
            const double v = f(sign * y) * y;
            return std::isfinite(v) ? v : 0.0;
        };
        // Whether all y of the piece [lo, hi] in s lie at or left of split, compared in s so
        // that the piece ending at log|split| falls on its side exactly.
        const auto side = [&](double lo, double hi) {
            const bool left =
                positive ? split > 0.0 && hi <= log_split : split >= 0.0 || lo >= log_split;
            return left ? below : above;
        };
        const double first = b.front(), last = b.back();
        mapped_.emplace_back(
            [in_s, first](double u) { return in_s(first - (1.0 / u - 1.0)) / (u * u); });
        Add(mapped_.back(), 0.0, 1.0, side(-kInfinity, first));
        mapped_.emplace_back(in_s);
        for (size_t i = 0; i + 1 < b.size(); ++i) {
            Add(mapped_.back(), b[i], b[i + 1], side(b[i], b[i + 1]));
        }
        mapped_.emplace_back(
            [in_s, last](double u) { return in_s(last + (1.0 / u - 1.0)) / (u * u); });
        Add(mapped_.back(), 0.0, 1.0, side(last, kInfinity));
    }
}

double PiecewiseGaussKronrod::Sum(int side) const {
    double sum = 0.0;
    for (const auto& p : pieces_) {
        if (p.side == side) sum += p.estimate.value;
    }
    return sum;
}

double PiecewiseGaussKronrod::Error() const {
    double sum = 0.0;
    for (const auto& p : pieces_) sum += p.estimate.error;
    return sum;
}

double PiecewiseLine::Integrate(std::function<double(double)> f, double /*a*/, double /*b*/) const {
    constexpr int kOnly = 0;
    constexpr double kNoSplit = kInfinity;
    PiecewiseGaussKronrod pieces;
    pieces.AddLine(f, points_, kNoSplit, kOnly, kOnly);
    pieces.Refine(0.0, max_evaluations_, relative_);
    return pieces.Sum(kOnly);
}

}  // namespace zuvex::numerical_methods
