#include "random_variable/compound_distribution.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "numerical_methods/cdf.hpp"
#include "numerical_methods/constants.hpp"
#include "numerical_methods/piecewise.hpp"
#include "numerical_methods/shared_integrators.hpp"
#include "random_variable/evaluate_pdf.hpp"
#include "random_variable/operation_meaning.hpp"

namespace zuvex::random_variable {

namespace {

namespace nm = numerical_methods;
namespace ev = arithmetic::evaluate_pdf;
using arithmetic::OperationMeaning;

using nm::kInfinity;

template <typename T>
const ProbabilityDistribution* AsOperand(T operand) {
    if constexpr (std::is_same_v<T, double>) {
        return nullptr;
    } else {
        return operand;
    }
}

// ---- a constant with a random variable ---------------------------------------------------

// Z = h(X), with h(v) = c op v or v op c, as the meaning of the operation has it.
struct ConstantSide {
    const OperationMeaning& m;
    double c;
    bool constant_left;
    const NormalDistribution& operand;  // X

    double Apply(double v) const { return constant_left ? m.Apply(c, v) : m.Apply(v, c); }
    double Inverse(double z) const {
        return constant_left ? m.RightGiven(c, z) : m.LeftGiven(c, z);
    }
    bool Falls(double v) const {
        return constant_left ? m.FallsInRight(c, v) : m.FallsInLeft(v, c);
    }
};

// P(h(X) <= x) as normal probabilities of the values of X that h maps at or below x: h is
// monotone on each half-line, so on each the set is an interval that ends at h's inverse of
// x, or the whole half-line, or nothing (even powers, whose inverse would serve both
// half-lines, are refused before: CheckBelowZero). Exact up to rounding, also where the density
// cannot show the mass (X^c for large c maps much of it below the smallest double).
double Preimage(const ConstantSide& h, double x) {
    const NormalDistribution& d = h.operand;
    const double beyond_zero = d.Beyond(0.0);  // the end both half-lines share
    nm::cdf::Sides sides;
    for (const double sign : {-1.0, 1.0}) {
        const double lo = sign < 0 ? -kInfinity : 0.0, hi = sign < 0 ? -0.0 : kInfinity;
        const bool falls = h.Falls(sign);
        // h's limits at the ends of the half-line, the larger first.
        const double top = falls ? h.Apply(lo) : h.Apply(hi);
        const double bottom = falls ? h.Apply(hi) : h.Apply(lo);
        // The values of X in the half-line that count are those below r, above r where h falls.
        double r;
        if (!(x < top)) {
            r = falls ? lo : hi;
        } else if (!(x > bottom)) {
            r = falls ? hi : lo;
        } else {
            r = std::clamp(h.Inverse(x), lo, hi);
        }
        const double beyond_lo = sign < 0 ? d.Beyond(lo) : beyond_zero;
        const double beyond_hi = sign < 0 ? beyond_zero : d.Beyond(hi);
        const double beyond_r = d.Beyond(r);
        const double left = d.Mass(lo, beyond_lo, r, beyond_r);
        const double right = d.Mass(r, beyond_r, hi, beyond_hi);
        sides.below += falls ? right : left;
        sides.above += falls ? left : right;
    }
    return nm::cdf::from_sides(sides);
}

ConstantSide Side(const OperationMeaning& m,
                  const CompoundDistribution<double, NormalDistribution>& d) {
    return {m, d.left_operand, true, *d.right_operand};
}
ConstantSide Side(const OperationMeaning& m,
                  const CompoundDistribution<NormalDistribution, double>& d) {
    return {m, d.right_operand, false, *d.left_operand};
}

// Raises what the density raises below 0, where every integral of it from -infinity reaches.
void CheckBelowZero(const CompoundDistribution<double, NormalDistribution>& d) {
    ev::check_left_const(-1.0, d.operation, d.left_operand);
}
void CheckBelowZero(const CompoundDistribution<NormalDistribution, double>& d) {
    ev::check_right_const(-1.0, d.operation, d.right_operand);
}

// ---- two random variables --------------------------------------------------------------

// Standard deviations either side of a normal's mean at which its integrals are split: the
// bulk, and out to where the density has fallen below 1e-300 of its peak.
constexpr double kLadder[] = {1.0, 3.0, 8.0, 20.0, 37.0};

// Density and distribution integrals of Z = X op Y run over one operand U (X, or Y for a
// quotient); given U = v and Z = z the other operand is a smooth function of both.
struct TwoVariables {
    const OperationMeaning& m;
    const NormalDistribution& u;
    const NormalDistribution& other;

    // The value of the other operand that gives z with U = v.
    double Other(double v, double z) const {
        return m.OverRight() ? m.LeftGiven(v, z) : m.RightGiven(v, z);
    }
    // Whether Z falls as the other operand grows through w, with U = v.
    bool Falls(double v, double w) const {
        return m.OverRight() ? m.FallsInLeft(w, v) : m.FallsInRight(v, w);
    }
    // The result at both operands' means.
    double Centre() const {
        return m.OverRight() ? m.Apply(other.mean, u.mean) : m.Apply(u.mean, other.mean);
    }
    // The values of U at which the other operand takes the value q, with Z = z.
    double Crossing(double q, double z) const {
        return m.OverRight() ? m.RightGiven(q, z) : m.LeftGiven(q, z);
    }

    // Where the integrand's mass lies: U's bulk, and the values of U at which the other
    // operand crosses its own bulk.
    std::vector<double> Landmarks(double z) const {
        std::vector<double> points{u.mean, Crossing(other.mean, z)};
        for (double k : kLadder) {
            for (double s : {-k, k}) {
                points.push_back(u.mean + s * u.stddev);
                points.push_back(Crossing(other.mean + s * other.stddev, z));
            }
        }
        return points;
    }
};

// Raises what the density of the operation raises (X ** Y, unknown codes).
TwoVariables Of(const CompoundDistribution<NormalDistribution, NormalDistribution>& d) {
    const OperationMeaning& m = ev::random_variable_meaning(d.operation);
    if (m.OverRight()) return {m, *d.right_operand, *d.left_operand};
    return {m, *d.left_operand, *d.right_operand};
}

// The refined density's target, relative; the single pass's value stands where it agrees
// with the refined one to a tenth of the accuracy promised (1e-8).
constexpr double kDensityTarget = 1e-11;
constexpr double kAgreement = 1e-9;
// Evaluations of each integrand per density or distribution value, the refinement's bound.
constexpr long kMaxEvaluations = 20000;

// `first` where it agrees with `reference` to `relative` of the reference's size, else the
// reference.
double AgreedOr(double first, double reference, double relative) {
    return std::abs(first - reference) <= relative * std::abs(reference) ? first : reference;
}

}  // namespace

const NormalDistribution* RequireDensity(const NormalDistribution* operand) {
    operand->RequireStddev();
    if (!std::isfinite(operand->mean)) {
        std::ostringstream message;
        message << "CompoundDistribution: a random operand's mean must be finite, got "
                << operand->mean;
        throw std::invalid_argument(message.str());
    }
    if (operand->stddev == 0.0) {
        throw std::invalid_argument(
            "CompoundDistribution: a random operand has standard deviation 0, a point mass "
            "without density; use its mean as a constant");
    }
    return operand;
}

double RequireDensity(double constant) {
    if (std::isnan(constant)) {
        throw std::invalid_argument("CompoundDistribution: the constant must be a number, got nan");
    }
    return constant;
}

// The single 211-point pass over the line runs first, for what it raises and for its value,
// which stands where a refined integral of the same integrand, laid out around both operands'
// bulks, agrees with it; elsewhere the refined value replaces it (the single pass misses the
// mass of a narrow operand far from 1 and the logarithmic peak of a product next to 0).
template <>
double CompoundDistribution<NormalDistribution, NormalDistribution>::Pdf(double z) const {
    const auto f = [this](double y) { return left_operand->Pdf(y); };
    const auto g = [this](double y) { return right_operand->Pdf(y); };
    const double single_pass =
        ev::random_variable_operation(z, operation, f, g, nm::kNormalNormalPdfIntegrator);
    const TwoVariables in = Of(*this);
    // Not a number at a point that is none, or of an operand whose mean is none: the
    // refinement, which counts values that are not finite as 0, must not hide it.
    if (std::isnan(single_pass)) return single_pass;
    if (in.m.UnboundedAt(z)) return kInfinity;
    const nm::PiecewiseLine refined_rule(in.Landmarks(z), kDensityTarget, kMaxEvaluations);
    const double refined = ev::random_variable_operation(z, operation, f, g, refined_rule);
    return AgreedOr(single_pass, refined, kAgreement);
}

// The change of variable, whose product of density and Jacobian the operand forms again where
// a factor leaves the doubles.
template <>
double CompoundDistribution<double, NormalDistribution>::Pdf(double z) const {
    return ev::left_const_operation(
        z, operation, left_operand, [this](double y) { return right_operand->Pdf(y); },
        [this](double y, nm::Scaled s) { return right_operand->PdfTimes(y, s); });
}

template <>
double CompoundDistribution<NormalDistribution, double>::Pdf(double z) const {
    return ev::right_const_operation(
        z, operation, [this](double y) { return left_operand->Pdf(y); }, right_operand,
        [this](double y, nm::Scaled s) { return left_operand->PdfTimes(y, s); });
}

// Two random variables: the density is itself an integral, so the distribution function is
// not the integral of it but the same double integral in the other order, over the result
// first, in closed form: E[P(Z <= x | U)] over one operand U, U's density times the other
// operand's normal probability. What the integral of the density raised is raised first,
// without integrating: the bounds, then the operation.
template <>
double CompoundDistribution<NormalDistribution, NormalDistribution>::Cdf(double x) const {
    nm::GaussKronrod::CheckBounds(-kInfinity, x);
    const TwoVariables in = Of(*this);
    const auto points = in.Landmarks(x);
    // P(Z <= x), or P(Z > x) where `upper`.
    const auto side = [&](bool upper) {
        const std::function<double(double)> conditional = [&](double v) {
            const double w = in.Other(v, x);
            return in.u.Pdf(v) *
                   (in.Falls(v, w) != upper ? in.other.UpperTail(w) : in.other.LowerTail(w));
        };
        nm::PiecewiseGaussKronrod pieces;
        pieces.AddLine(conditional, points);
        pieces.Refine(nm::cdf::kRefinedTolerance, kMaxEvaluations);
        return pieces.Sum();
    };
    // Only the side that x lies on, seen from the operands' means, is integrated: it is the one
    // that holds less mass, so that a far tail keeps its digits, but near the median, where
    // both hold about one half.
    const bool upper = x > in.Centre();
    const double p = side(upper);
    return std::clamp(upper ? 1.0 - p : p, 0.0, 1.0);
}

// A constant with a random variable: the normal probability of the preimage. What the
// integral of the density from -infinity raised is raised first, without integrating: the
// bounds, then what the density raises below 0 (c^X, X^c with c even or no integer). A
// constant result (0 / X) is a step.
template <typename L, typename R>
double CompoundDistribution<L, R>::Cdf(double x) const {
    nm::GaussKronrod::CheckBounds(-kInfinity, x);
    CheckBelowZero(*this);
    const OperationMeaning* m = arithmetic::MeaningOf(operation);
    if (m == nullptr) return 0.0;  // no arithmetic: the density is 0 everywhere
    const ConstantSide h = Side(*m, *this);
    const auto at = h.constant_left ? m->ConstantWithLeft(h.c) : m->ConstantWithRight(h.c);
    if (at) return x >= *at ? 1.0 : 0.0;
    return Preimage(h, x);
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
