#include "gaussian_process/kernel/matern.hpp"

#include "gaussian_process/kernel/lower_triangle.hpp"

#include <cmath>
#include <stdexcept>

namespace gaussian_process::kernel {

namespace {

constexpr double kSqrt3 = 1.7320508075688772;
constexpr double kSqrt5 = 2.23606797749979;
constexpr double kFiveThirds = 1.6666666666666667;
constexpr double kFiveSqrt5Thirds = 3.72677996249965;

MaternHyperparams CastToMatern(const std::shared_ptr<Hyperparameters>& record) {
    return *CheckedHyperparamsCast<MaternHyperparams>(record, "");
}

std::vector<double> ParamsVector(const MaternHyperparams& hp) {
    return {hp.signal_stdv, hp.lengthscale, hp.noise_stdv};
}

}  // namespace

Matern::Matern(std::shared_ptr<Hyperparameters> hyperparameters,
               std::shared_ptr<Hyperparameters> lower_bounds,
               std::shared_ptr<Hyperparameters> upper_bounds, Eigen::VectorXi conditional_indices)
    : hyperparameters_(CastToMatern(hyperparameters)),
      hp_lower_bounds_(CastToMatern(lower_bounds)),
      hp_upper_bounds_(CastToMatern(upper_bounds)),
      param_index_{{"signal_stdv", 0}, {"lengthscale", 1}, {"noise_stdv", 2}},
      conditional_indices_(conditional_indices.begin(), conditional_indices.end()) {}

double Matern::MaternEval(double r, double lengthscale) const {
    const double l = lengthscale;
    switch (hyperparameters_.nu) {
        case NU_0_5:
            return std::exp(-r / l);
        case NU_1_5: {
            const double a = (r * kSqrt3) / l;
            return (1 + a) * std::exp(-a);
        }
        case NU_2_5: {
            const double b = (r * kSqrt5) / l;
            return ((r * r * 5) / (l * l * 3) + (1 + b)) * std::exp(-b);
        }
    }
    throw std::invalid_argument("Smoothness parameter value not supported");
}

double Matern::DerivativeMaternEval(double r, double lengthscale) const {
    const double l = lengthscale;
    switch (hyperparameters_.nu) {
        case NU_0_5:
            return (r / (l * l)) * std::exp(-r / l);
        case NU_1_5:
            return 3 * std::exp(-(r * kSqrt3) / l) * (r * r) / std::pow(l, 3);
        case NU_2_5:
            return (kFiveThirds * (r * r) / std::pow(l, 3) +
                    kFiveSqrt5Thirds * std::pow(r, 3) / std::pow(l, 4)) *
                   std::exp(-(kSqrt5 * r) / l);
    }
    throw std::invalid_argument("Unknown smoothness parameter");
}

Eigen::MatrixXd Matern::SignalCovariance(const Eigen::VectorXd& x, double signal_stdv,
                                         double lengthscale) const {
    const double s2 = signal_stdv * signal_stdv;
    Eigen::MatrixXd K(x.size(), x.size());
    detail::ForLowerTriangle(x.size(), [&](Eigen::Index i, Eigen::Index j) {
        K(i, j) = MaternEval(std::abs(x[i] - x[j]), lengthscale) * s2;
    });
    detail::MirrorLowerTriangle(K);
    return K;
}

void Matern::SignalCovarianceDerivatives(const Eigen::VectorXd& x, double signal_stdv,
                                         double lengthscale, Eigen::MatrixXd& d_signal,
                                         Eigen::MatrixXd& d_length) const {
    const Eigen::Index n = x.size();
    const double s = signal_stdv, l = lengthscale;
    // The same values as MaternEval and DerivativeMaternEval entry by entry, with the
    // exponential shared and the powers of l formed once.
    const double l3 = std::pow(l, 3), l4 = std::pow(l, 4);
    const auto nu = hyperparameters_.nu;
    d_signal.resize(n, n);
    d_length.resize(n, n);
    detail::ForLowerTriangle(n, [&](Eigen::Index i, Eigen::Index j) {
        const double r = std::abs(x[i] - x[j]);
        double k, dk;
        switch (nu) {
            case NU_0_5: {
                const double e = std::exp(-r / l);
                k = e;
                dk = (r / (l * l)) * e;
                break;
            }
            case NU_1_5: {
                const double a = (r * kSqrt3) / l;
                const double e = std::exp(-a);
                k = (1 + a) * e;
                dk = 3 * e * (r * r) / l3;
                break;
            }
            case NU_2_5: {
                const double b = (r * kSqrt5) / l;
                const double e = std::exp(-b);
                k = ((r * r * 5) / (l * l * 3) + (1 + b)) * e;
                dk = (kFiveThirds * (r * r) / l3 + kFiveSqrt5Thirds * std::pow(r, 3) / l4) * e;
                break;
            }
            default:
                k = MaternEval(r, l);  // throws
                dk = DerivativeMaternEval(r, l);
        }
        d_signal(i, j) = k * (s + s);
        d_length(i, j) = dk * (s * s);
    });
    detail::MirrorLowerTriangle(d_signal);
    detail::MirrorLowerTriangle(d_length);
}

Eigen::MatrixXd Matern::KernelFunc(Eigen::VectorXd x) const {
    const double noise = hyperparameters_.noise_stdv;
    Eigen::MatrixXd K = SignalCovariance(x, hyperparameters_.signal_stdv, hyperparameters_.lengthscale);
    detail::AddNoiseAt(K, noise, conditional_indices_);
    return K;
}

std::unordered_set<int> Matern::GetConditionalIndices() const { return conditional_indices_; }

void Matern::SetConditionalIndices(std::unordered_set<int> indices) {
    conditional_indices_ = std::move(indices);
}

std::shared_ptr<Hyperparameters> Matern::GetHyperparameters() const {
    return std::make_shared<MaternHyperparams>(hyperparameters_);
}

std::shared_ptr<Hyperparameters> Matern::GetHpLowerBounds() const {
    return std::make_shared<MaternHyperparams>(hp_lower_bounds_);
}

std::shared_ptr<Hyperparameters> Matern::GetHpUpperBounds() const {
    return std::make_shared<MaternHyperparams>(hp_upper_bounds_);
}

void Matern::SetHyperparameters(std::shared_ptr<Hyperparameters> hyperparameters) {
    hyperparameters_ = CastToMatern(hyperparameters);
}

void Matern::SetHpLowerBounds(std::shared_ptr<Hyperparameters> lower_bounds) {
    hp_lower_bounds_ = CastToMatern(lower_bounds);
}

void Matern::SetHpUpperBounds(std::shared_ptr<Hyperparameters> upper_bounds) {
    hp_upper_bounds_ = CastToMatern(upper_bounds);
}

std::vector<double> Matern::GetOptimizationParams() const { return ParamsVector(hyperparameters_); }

std::vector<double> Matern::GetOptLowerBounds() const { return ParamsVector(hp_lower_bounds_); }

std::vector<double> Matern::GetOptUpperBounds() const { return ParamsVector(hp_upper_bounds_); }

void Matern::ApplyParams(const std::vector<double>& params) {
    if (params.size() != 3)
        throw std::invalid_argument("Matern::ApplyParams(): parameter vector must have size 3");
    hyperparameters_.signal_stdv = params[0];
    hyperparameters_.lengthscale = params[1];
    hyperparameters_.noise_stdv = params[2];
}

Eigen::MatrixXd Matern::OptimizationKernelFunc(const std::vector<double>& params,
                                               const Eigen::VectorXd& x) const {
    const Eigen::Index n = x.size();
    if (n == 0) return Eigen::MatrixXd(0, 0);
    const double s = params.at(param_index_.at("signal_stdv"));
    const double l = params.at(param_index_.at("lengthscale"));
    const double noise = params.at(param_index_.at("noise_stdv"));
    Eigen::MatrixXd K = SignalCovariance(x, s, l);
    detail::AddNoise(K, noise);
    return K;
}

std::vector<Eigen::MatrixXd> Matern::OptimizationKernelDerivatives(
    const std::vector<double>& params, const Eigen::VectorXd& x) const {
    const Eigen::Index n = x.size();
    if (n == 0) return std::vector<Eigen::MatrixXd>(params.size());
    const int is = param_index_.at("signal_stdv");
    const int il = param_index_.at("lengthscale");
    const int in = param_index_.at("noise_stdv");
    const double s = params.at(is);
    const double l = params.at(il);
    const double noise = params.at(in);
    auto D = detail::DerivativeMatrices(params.size(), n, {is, il});
    SignalCovarianceDerivatives(x, s, l, D[is], D[il]);
    D[in].diagonal().setConstant(noise + noise);
    return D;
}

}  // namespace gaussian_process::kernel
