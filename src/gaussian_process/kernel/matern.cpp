/*
 * Evaluates the Matern correlation for smoothness 1/2, 3/2 or 5/2, and builds from it the signal
 * covariance matrix of scalar inputs and that matrix's derivatives. WithFormula turns the runtime
 * smoothness in hyperparameters_.nu into a compile-time MaternFormula and hands it to a lambda, so
 * the single-distance evaluators and the matrix loops share one formula. KernelFunc uses the
 * current record, while the Optimization* methods take a trial vector and reach SignalCovariance
 * or SignalCovarianceDerivatives through the detail helpers. A smoothness outside the three throws
 * std::invalid_argument, except when the input is empty.
 */
#include "gaussian_process/kernel/matern.hpp"

#include "gaussian_process/kernel/kernel_matrices.hpp"

#include <cmath>
#include <stdexcept>

namespace gaussian_process::kernel {

namespace {

// Factors of the 3/2 and 5/2 formulas; the last two are the 5/2 length-scale derivative's
// coefficients, 5/3 and 5 sqrt(5)/3, from differentiating (1 + b + b^2/3) e^-b with b = sqrt(5) r
// / l.
constexpr double kSqrt3 = 1.7320508075688772;
constexpr double kSqrt5 = 2.23606797749979;
constexpr double kFiveThirds = 1.6666666666666667;
constexpr double kFiveSqrt5Thirds = 3.72677996249965;

constexpr const char* kNotSupported = "Smoothness parameter value not supported";

struct Correlation {
    double value;       // k_nu(r)
    double derivative;  // dk_nu/dlengthscale at r
};

// The Matern correlation of one smoothness and length scale, and its derivative with respect
// to the length scale. The smoothness is a template argument so that the matrix loops inline
// it. The order of every operation fixes the rounding of the results: keep it.
template <MaternSmoothness Nu>
class MaternFormula {
public:
    // Caches l^3 and l^4 once, so a matrix loop calls std::pow per entry only for r^3 under nu =
    // 5/2.
    explicit MaternFormula(double lengthscale)
        : l_(lengthscale), l3_(std::pow(lengthscale, 3)), l4_(std::pow(lengthscale, 4)) {}

    double Value(double r) const { return At<false>(r).value; }
    Correlation ValueAndDerivative(double r) const { return At<true>(r); }

private:
    // One exponential serves both results.
    template <bool kDerivative>
    Correlation At(double r) const {
        Correlation c{};
        if constexpr (Nu == NU_0_5) {
            // Example: r = l gives value e^-1 ≈ 0.368 and derivative e^-1 / l; at r = 0 every
            // smoothness gives value 1 and derivative 0.
            const double e = std::exp(-r / l_);
            c.value = e;
            if constexpr (kDerivative) c.derivative = (r / (l_ * l_)) * e;
        } else if constexpr (Nu == NU_1_5) {
            const double a = (r * kSqrt3) / l_;
            const double e = std::exp(-a);
            c.value = (1 + a) * e;
            // With a = sqrt(3) r / l, d/dl of (1 + a) e^-a is a^2 e^-a / l, which is 3 r^2 e^-a /
            // l^3.
            if constexpr (kDerivative) c.derivative = 3 * e * (r * r) / l3_;
        } else {
            const double b = (r * kSqrt5) / l_;
            const double e = std::exp(-b);
            // The first term is b^2 / 3, written from r and l directly.
            c.value = ((r * r * 5) / (l_ * l_ * 3) + (1 + b)) * e;
            if constexpr (kDerivative)
                c.derivative =
                    (kFiveThirds * (r * r) / l3_ + kFiveSqrt5Thirds * std::pow(r, 3) / l4_) * e;
        }
        return c;
    }

    double l_, l3_, l4_;
};

// Calls use(formula) with the formula of smoothness nu; any other value throws `message`.
template <typename Use>
decltype(auto) WithFormula(MaternSmoothness nu, double lengthscale, const char* message,
                           Use&& use) {
    // Any value other than these three falls out of the switch to the throw.
    switch (nu) {
        case NU_0_5:
            return use(MaternFormula<NU_0_5>(lengthscale));
        case NU_1_5:
            return use(MaternFormula<NU_1_5>(lengthscale));
        case NU_2_5:
            return use(MaternFormula<NU_2_5>(lengthscale));
    }
    throw std::invalid_argument(message);
}

}  // namespace

// Empty CastContexts give every cast an empty context; duplicate conditional indices collapse in
// the set.
Matern::Matern(std::shared_ptr<Hyperparameters> hyperparameters,
               std::shared_ptr<Hyperparameters> lower_bounds,
               std::shared_ptr<Hyperparameters> upper_bounds, Eigen::VectorXi conditional_indices)
    : RecordKeeping({}, hyperparameters, lower_bounds, upper_bounds),
      param_index_{{"signal_stdv", 0}, {"lengthscale", 1}, {"noise_stdv", 2}},
      conditional_indices_(conditional_indices.begin(), conditional_indices.end()) {}

double Matern::MaternEval(double r, double lengthscale) const {
    return WithFormula(hyperparameters_.nu, lengthscale, kNotSupported,
                       [r](const auto& formula) { return formula.Value(r); });
}

// An unsupported smoothness throws here with a different message from MaternEval.
double Matern::DerivativeMaternEval(double r, double lengthscale) const {
    return WithFormula(
        hyperparameters_.nu, lengthscale, "Unknown smoothness parameter",
        [r](const auto& formula) { return formula.ValueAndDerivative(r).derivative; });
}

// With no point nothing is evaluated, so an unsupported smoothness is not reported either.
Eigen::MatrixXd Matern::SignalCovariance(const Eigen::VectorXd& x, double signal_stdv,
                                         double lengthscale) const {
    const Eigen::Index n = x.size();
    const double s2 = signal_stdv * signal_stdv;
    Eigen::MatrixXd K(n, n);
    if (n == 0) return K;
    WithFormula(hyperparameters_.nu, lengthscale, kNotSupported, [&](const auto& formula) {
        detail::ForLowerTriangle(n, [&](Eigen::Index i, Eigen::Index j) {
            K(i, j) = formula.Value(std::abs(x[i] - x[j])) * s2;
        });
    });
    detail::MirrorLowerTriangle(K);
    return K;
}

// An unsupported smoothness is reported as MaternEval reports it: each entry evaluates the
// correlation before its derivative.
void Matern::SignalCovarianceDerivatives(const Eigen::VectorXd& x, double signal_stdv,
                                         double lengthscale, Eigen::MatrixXd& d_signal,
                                         Eigen::MatrixXd& d_length) const {
    const Eigen::Index n = x.size();
    const double s = signal_stdv;
    d_signal.resize(n, n);
    d_length.resize(n, n);
    if (n == 0) return;
    WithFormula(hyperparameters_.nu, lengthscale, kNotSupported, [&](const auto& formula) {
        detail::ForLowerTriangle(n, [&](Eigen::Index i, Eigen::Index j) {
            const Correlation c = formula.ValueAndDerivative(std::abs(x[i] - x[j]));
            // d/ds of s^2 k is 2 s k, written s + s.
            d_signal(i, j) = c.value * (s + s);
            // s^2 times dk/dl, since the signal factor does not depend on the length scale.
            d_length(i, j) = c.derivative * (s * s);
        });
    });
    detail::MirrorLowerTriangle(d_signal);
    detail::MirrorLowerTriangle(d_length);
}

// Builds the signal part from the current record, then hands noise_stdv and the conditional set to
// AddNoiseAt.
Eigen::MatrixXd Matern::KernelFunc(Eigen::VectorXd x) const {
    const double noise = hyperparameters_.noise_stdv;
    Eigen::MatrixXd K =
        SignalCovariance(x, hyperparameters_.signal_stdv, hyperparameters_.lengthscale);
    detail::AddNoiseAt(K, noise, conditional_indices_);
    return K;
}

std::unordered_set<int> Matern::GetConditionalIndices() const { return conditional_indices_; }

void Matern::SetConditionalIndices(std::unordered_set<int> indices) {
    conditional_indices_ = std::move(indices);
}

// Takes exactly [signal_stdv, lengthscale, noise_stdv]; nu is not in the vector and stays as it
// is.
void Matern::ApplyParams(const std::vector<double>& params) {
    StoreParams(params, 3, "Matern::ApplyParams(): parameter vector must have size 3");
}

Eigen::MatrixXd Matern::OptimizationKernelFunc(const std::vector<double>& params,
                                               const Eigen::VectorXd& x) const {
    // The lambda captures this, so SignalCovariance still reads hyperparameters_.nu whatever the
    // trial vector holds.
    return detail::TrialCovariance(params, x, param_index_,
                                   [this](auto&&... args) { return SignalCovariance(args...); });
}

std::vector<Eigen::MatrixXd> Matern::OptimizationKernelDerivatives(
    const std::vector<double>& params, const Eigen::VectorXd& x) const {
    return detail::TrialDerivatives(
        params, x, param_index_, [this](auto&&... args) { SignalCovarianceDerivatives(args...); });
}

}  // namespace gaussian_process::kernel
