#include "random_variable/compound_distribution.hpp"

#include <limits>
#include <stdexcept>

#include "numerical_methods/cdf.hpp"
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
    auto density = [&self](double y) {
        const double p = self.Pdf(y);
        return p == std::numeric_limits<double>::infinity() ? 0.0 : p;
    };
    return nm::cdf::compute(density, x, CdfIntegrator<L, R>());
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
