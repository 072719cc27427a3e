#include "random_variable/compound_distribution.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <stdexcept>
#include <vector>

#include "numerical_methods/cdf.hpp"
#include "numerical_methods/piecewise.hpp"
#include "numerical_methods/shared_integrators.hpp"
#include "random_variable/evaluate_pdf.hpp"

namespace zuvex::random_variable {

namespace {

namespace nm = numerical_methods;
namespace ev = arithmetic::evaluate_pdf;

template <typename T>
const ProbabilityDistribution* AsOperand(T operand) {
    if constexpr (std::is_same_v<T, double>) {
        return nullptr;
    } else {
        return operand;
    }
}

template <typename L, typename R>
const nm::GaussKronrod& CdfIntegrator() {
    if constexpr (std::is_same_v<L, double>) {
        return nm::kConstantNormalCdfIntegrator;
    } else if constexpr (std::is_same_v<R, double>) {
        return nm::kNormalConstantCdfIntegrator;
    } else {
        return nm::kNormalNormalCdfIntegrator;
    }
}

// A constant result, as the densities' point-mass rows have it (0 * X, 0 / X, 0^X, 1^X,
// X * 0, X^0): its distribution function is a step at the point.
std::optional<double> PointMass(
    const CompoundDistribution<NormalDistribution, NormalDistribution>&) {
    return std::nullopt;
}

std::optional<double> PointMass(const CompoundDistribution<double, NormalDistribution>& d) {
    const double c = d.left_operand;
    const auto op = d.operation;
    if (c == 0.0 &&
        (op == arithmetic::MULTIPLY || op == arithmetic::DIVIDE || op == arithmetic::POWER)) {
        return 0.0;
    }
    if (c == 1.0 && op == arithmetic::POWER) return 1.0;
    return std::nullopt;
}

std::optional<double> PointMass(const CompoundDistribution<NormalDistribution, double>& d) {
    const double c = d.right_operand;
    if (c == 0.0 && d.operation == arithmetic::MULTIPLY) return 0.0;
    if (c == 0.0 && d.operation == arithmetic::POWER) return 1.0;
    return std::nullopt;
}

// Evaluations of the compound's Pdf per Cdf, the prescribed rule's included. The refinement
// of two random variables evaluates their densities instead and takes the same bound.
constexpr long kMaxPdfEvaluations = 10000;

// a op b for plain numbers; NaN for a code without arithmetic.
double Apply(arithmetic::Operation op, double a, double b) {
    switch (op) {
        case arithmetic::ADD:
            return a + b;
        case arithmetic::SUBTRACT:
            return a - b;
        case arithmetic::MULTIPLY:
            return a * b;
        case arithmetic::DIVIDE:
            return a / b;
        case arithmetic::POWER:
            return std::pow(a, b);
    }
    return std::numeric_limits<double>::quiet_NaN();
}

// A normal operand's mean and the points 3 standard deviations either side of it: their
// images under the operation bracket where the mass of the result lies.
template <typename Image>
std::vector<double> Landmarks(const NormalDistribution& d, Image image) {
    return {image(d.mean - 3.0 * d.stddev), image(d.mean), image(d.mean + 3.0 * d.stddev)};
}

// One side is a constant: the density is a closed transformation of the operand's, exact
// everywhere, so its own Pdf is integrated.
double Refined(const CompoundDistribution<double, NormalDistribution>& d,
               const std::function<double(double)>& density, double x, long budget) {
    const auto landmarks = Landmarks(
        *d.right_operand, [&d](double q) { return Apply(d.operation, d.left_operand, q); });
    return nm::cdf::from_sides(nm::cdf::log_line(density, x, landmarks, budget));
}

double Refined(const CompoundDistribution<NormalDistribution, double>& d,
               const std::function<double(double)>& density, double x, long budget) {
    const auto landmarks = Landmarks(
        *d.left_operand, [&d](double q) { return Apply(d.operation, q, d.right_operand); });
    return nm::cdf::from_sides(nm::cdf::log_line(density, x, landmarks, budget));
}

// P(Z <= t) and P(Z > t) for Z ~ d, each by erfc so that both tails keep their digits.
double Lower(const NormalDistribution& d, double t) {
    return 0.5 * std::erfc((d.mean - t) / (M_SQRT2 * d.stddev));
}
double Upper(const NormalDistribution& d, double t) {
    return 0.5 * std::erfc((t - d.mean) / (M_SQRT2 * d.stddev));
}

// Two random variables: here the density is itself one 211-point pass over the line, off by
// whole percent where an operand is narrow far from 1 or next to the product's singularity
// at 0, so no integral of it can be accurate. The distribution function is still the
// integral of that density's integrand over the region of the plane below x; integrating
// over the result first, in closed form, leaves E[P(Z <= x | U)] over one operand U: U's
// density times the other operand's normal probability. U is X, or Y for a quotient.
double Refined(const CompoundDistribution<NormalDistribution, NormalDistribution>& d,
               const std::function<double(double)>& /*density*/, double x, long budget) {
    const auto op = d.operation;
    const bool quotient = op == arithmetic::DIVIDE;
    const NormalDistribution& u = quotient ? *d.right_operand : *d.left_operand;
    const NormalDistribution& other = quotient ? *d.left_operand : *d.right_operand;
    // Given U = v, Z <= x exactly when the other operand is below w(v), or above it where Z
    // decreases in the other operand. POWER and unknown codes threw in Pdf already.
    const auto w = [op, x](double v) {
        switch (op) {
            case arithmetic::MULTIPLY:
                return x / v;
            case arithmetic::DIVIDE:
                return x * v;
            case arithmetic::ADD:
                return x - v;
            default:
                return v - x;
        }
    };
    const auto decreasing = [op](double v) {
        return op == arithmetic::SUBTRACT ||
               ((op == arithmetic::MULTIPLY || op == arithmetic::DIVIDE) && v < 0.0);
    };
    const std::function<double(double)> below = [&](double v) {
        const double t = w(v);
        return u.Pdf(v) * (decreasing(v) ? Upper(other, t) : Lower(other, t));
    };
    const std::function<double(double)> above = [&](double v) {
        const double t = w(v);
        return u.Pdf(v) * (decreasing(v) ? Lower(other, t) : Upper(other, t));
    };
    // U's bulk, and the values of U at which w crosses the other operand's bulk; 0, where a
    // product or quotient changes side, divides the half-lines anyway.
    auto points = Landmarks(u, [](double v) { return v; });
    for (double q : Landmarks(other, [](double v) { return v; })) {
        switch (op) {
            case arithmetic::MULTIPLY:
                points.push_back(x / q);
                break;
            case arithmetic::DIVIDE:
                points.push_back(q / x);
                break;
            case arithmetic::ADD:
                points.push_back(x - q);
                break;
            default:
                points.push_back(x + q);
                break;
        }
    }
    enum { kBelow, kAbove };
    constexpr double kNoSplit = std::numeric_limits<double>::infinity();
    nm::PiecewiseGaussKronrod pieces;
    pieces.AddLine(below, points, kNoSplit, kBelow, kBelow);
    pieces.AddLine(above, points, kNoSplit, kAbove, kAbove);
    pieces.Refine(nm::cdf::kRefinedTolerance, budget);
    return nm::cdf::from_sides({pieces.Sum(kBelow), pieces.Sum(kAbove)});
}

}  // namespace

template <>
double CompoundDistribution<NormalDistribution, NormalDistribution>::Pdf(double z) const {
    return ev::random_variable_operation(
        z, operation, [this](double y) { return left_operand->Pdf(y); },
        [this](double y) { return right_operand->Pdf(y); }, nm::kNormalNormalPdfIntegrator);
}

template <>
double CompoundDistribution<double, NormalDistribution>::Pdf(double z) const {
    return ev::left_const_operation(z, operation, left_operand,
                                    [this](double y) { return right_operand->Pdf(y); });
}

template <>
double CompoundDistribution<NormalDistribution, double>::Pdf(double z) const {
    return ev::right_const_operation(
        z, operation, [this](double y) { return left_operand->Pdf(y); }, right_operand);
}

template <typename L, typename R>
double CompoundDistribution<L, R>::Cdf(double x) const {
    const ProbabilityDistribution& self = *this;
    // An infinite density is an integrable singularity at one point (X^3 at 0), which holds
    // no probability; a node landing on it (as in Cdf(1) and Cdf(+inf)) must not make the
    // integral infinite.
    std::function<double(double)> density = [&self](double y) {
        const double p = self.Pdf(y);
        return p == std::numeric_limits<double>::infinity() ? 0.0 : p;
    };
    // Always first: it raises what the density and the bounds raise. Its value stands where
    // it is resolved (cdf::checked); otherwise the refinement of the instance replaces it.
    const auto prescribed = nm::cdf::checked(density, x, CdfIntegrator<L, R>());
    if (const auto at = PointMass(*this)) return x >= *at ? 1.0 : 0.0;
    if (prescribed.resolved) return prescribed.value;
    return Refined(*this, density, x, kMaxPdfEvaluations - prescribed.evaluations);
}

template <typename L, typename R>
double CompoundDistribution<L, R>::Mgf(double /*t*/) const {
    throw std::logic_error("Moment generating function not implemented for CompoundDistribution");
}

template <typename L, typename R>
std::complex<double> CompoundDistribution<L, R>::Cf(double /*t*/) const {
    throw std::logic_error("Characteristic function not implemented for CompoundDistribution");
}

template <typename L, typename R>
std::tuple<const ProbabilityDistribution*, const ProbabilityDistribution*>
CompoundDistribution<L, R>::get_pd_operands() const {
    return {AsOperand(left_operand), AsOperand(right_operand)};
}

template class CompoundDistribution<NormalDistribution, NormalDistribution>;
template class CompoundDistribution<double, NormalDistribution>;
template class CompoundDistribution<NormalDistribution, double>;

}  // namespace zuvex::random_variable
