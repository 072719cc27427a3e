#include "gaussian_process/gaussian_process.hpp"

#include <algorithm>
#include <cstdio>
#include <cmath>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>

#include "gaussian_process/hyperparameter_search.hpp"
#include "numerical_methods/constants.hpp"
#include "random_vector/cholesky.hpp"
#include "random_vector/marginal_conditional.hpp"
#include "random_vector/multivariate_normal.hpp"

namespace gaussian_process {

namespace {

using zuvex::numerical_methods::kLog2Pi;
using zuvex::numerical_methods::kInfinity;
constexpr char kLikelihood[] = "GaussianProcess::LogMarginalLikelihood()";

kernel::Kernel& RequireKernel(kernel::Kernel* k, const std::string& where, const char* field) {
    if (k == nullptr) throw std::invalid_argument(where + ": " + field + " is not set");
    return *k;
}

void RequireSameLength(Eigen::Index a, Eigen::Index b, const std::string& where, const char* name_a,
                       const char* name_b) {
    if (a != b)
        throw std::invalid_argument(where + ": " + name_a + " has " + std::to_string(a) +
                                    " entries but " + name_b + " has " + std::to_string(b));
}

// Every operation that gathers x at conditional_indices checks the model's invariants first.
// Repeated indices are harmless to the likelihood (a repeated observation) but break the
// conditioning of the posterior, which asks for distinct ones.
void CheckObservations(const GaussianProcess& gp, const std::string& where, bool distinct) {
    RequireSameLength(gp.conditional_indices.size(), gp.y.size(), where, "conditional_indices",
                      "y");
    const Eigen::Index n = gp.x.size();
    std::vector<bool> seen(distinct ? static_cast<std::size_t>(n) : 0, false);
    for (const int index : gp.conditional_indices) {
        if (index < 0 || index >= n)
            throw std::out_of_range(where + ": conditional index " + std::to_string(index) +
                                    " is outside x of size " + std::to_string(n));
        if (distinct) {
            if (seen[static_cast<std::size_t>(index)])
                throw std::invalid_argument(where + ": conditional index " + std::to_string(index) +
                                            " is repeated");
            seen[static_cast<std::size_t>(index)] = true;
        }
    }
}

// The kernel of a trial evaluation, given as an argument, with the data it is evaluated on.
const kernel::Kernel& RequireTrial(kernel::Kernel* k, const Eigen::VectorXd& inputs,
                                   const Eigen::VectorXd& outputs) {
    const kernel::Kernel& checked = RequireKernel(k, kLikelihood, "kernel");
    RequireSameLength(inputs.size(), outputs.size(), kLikelihood, "inputs", "outputs");
    return checked;
}

// lml = −½ yᵀα − ½ log|K| − (n/2) log 2π, with ½ log|K| = Σ log L(i,i) for K = L·Lᵀ.
double LmlValue(const Eigen::MatrixXd& L, const Eigen::VectorXd& y, const Eigen::VectorXd& alpha) {
    double data_fit = 0.0;
    for (Eigen::Index i = 0; i < alpha.size(); ++i) data_fit += (-0.5 * y[i]) * alpha[i];
    const int n = static_cast<int>(y.size());
    double half_log_det = 0.0;
    for (int i = 0; i < n; ++i) half_log_det += std::log(L(i, i));
    return (data_fit - half_log_det) - n * 0.5 * kLog2Pi;
}

// α = Lᵀ \ (L \ y), each solve through a full-pivoting QR of the factor.
double LmlByQr(const std::vector<double>& params, const Eigen::VectorXd& inputs,
               const Eigen::VectorXd& outputs, const kernel::Kernel& k) {
    const Eigen::MatrixXd K = k.OptimizationKernelFunc(params, inputs);
    const auto factor = zuvex::random_vector::CholeskyFactor(K);
    if (!factor) return -kInfinity;  // K is not positive definite (a zero length scale: NaN)
    const Eigen::MatrixXd& L = *factor;
    const Eigen::VectorXd z = Eigen::FullPivHouseholderQR<Eigen::MatrixXd>(L).solve(outputs);
    const Eigen::VectorXd alpha =
        Eigen::FullPivHouseholderQR<Eigen::MatrixXd>(L.transpose()).solve(z);
    return LmlValue(L, outputs, alpha);
}

void RequireFinite(const Eigen::VectorXd& v, const std::string& where, const char* name) {
    for (Eigen::Index i = 0; i < v.size(); ++i) {
        if (!std::isfinite(v[i])) {
            std::ostringstream message;
            message << where << ": the outputs " << name << " must be finite, but entry " << i
                    << " is " << v[i];
            throw std::invalid_argument(message.str());
        }
    }
}

// The noise, relative to the signal, that keeps the covariance of data without noise positive
// definite: its smallest eigenvalue is then at least 1e-10 of the largest variance.
constexpr double kNoiseForDataWithoutNoise = 1e-5;

// NLopt's own checks of the bounds and the start, with its messages, made before the search's
// variables replace the kernel's.
void CheckStart(const std::vector<double>& start, const Bounds& bounds) {
    if (bounds.lower.size() != start.size() || bounds.upper.size() != start.size())
        throw std::invalid_argument("dimension mismatch");
    for (std::size_t i = 0; i < start.size(); ++i) {
        const double lo = bounds.lower[i], x = start[i], hi = bounds.upper[i];
        if (lo > hi || x < lo || x > hi) {
            char message[160];
            std::snprintf(message, sizeof message, "bounds %d fail %g <= %g <= %g",
                          static_cast<int>(i), lo, x, hi);
            throw std::invalid_argument(message);
        }
    }
}

// The objective NLopt maximises: the likelihood at the kernel's parameters for a point of the
// search, its gradient in the search's variables, and the point and value in the run's record.
struct SearchObjective {
    HpOptimizationMeta& meta;
    const SearchSpace& space;
    FitRecord& record;

    static double Evaluate(const std::vector<double>& t, std::vector<double>& grad, void* data) {
        SearchObjective& self = *static_cast<SearchObjective*>(data);
        const std::vector<double> params = self.space.Params(t);
        const double value = GaussianProcess::lml_objective_func(params, grad, &self.meta);
        self.record.Add(params, value);
        self.space.ToSearchGradient(params, grad);
        return value;
    }
};

// The name of entry i of a kernel's optimisation vector.
std::string ParameterName(std::size_t i) {
    static const char* const kNames[] = {"signal_stdv", "lengthscale", "noise_stdv"};
    return i < 3 ? kNames[i] : "override_noise_stdv[" + std::to_string(i - 3) + "]";
}

// What to change where a fit cannot climb from its best point. Entries 2 on are noise standard
// deviations; a covariance singular next to the best point has one of them, or the length
// scale, near 0.
std::string Advice(const FitRecord& record, const Bounds& bounds) {
    if (!record.SingularNearby())
        return "its line search failed right after the likelihood last rose: set the "
               "hyperparameters to that point and fit again";
    const std::vector<double>& p = record.best().params;
    std::ostringstream advice;
    advice << "next to it the covariance of the observed points is singular";
    const double noise_floor = p.empty() ? 0.0 : kNoiseForDataWithoutNoise * std::abs(p[0]);
    std::vector<std::size_t> low;
    for (std::size_t i = 2; i < p.size(); ++i)
        if (bounds.lower[i] < noise_floor) low.push_back(i);
    if (!low.empty()) {
        advice << ", as little or no noise makes it: raise the lower bound of ";
        for (std::size_t j = 0; j < low.size(); ++j)
            advice << (j == 0 ? "" : j + 1 == low.size() ? " and of " : ", of ")
                   << ParameterName(low[j]) << " from " << bounds.lower[low[j]];
        advice << " to 1e-5 of signal_stdv (" << noise_floor << ") or more";
    } else if (p.size() >= 2 && !(bounds.lower[1] > 0.0)) {
        advice << " or not a number, as a length scale near 0 makes it: raise the lower bound of "
                  "lengthscale above 0";
    } else {
        advice << ": narrow the bounds of the parameters to keep them from it";
    }
    return advice.str();
}

// Whether the likelihood at the run's point is resolved to the fit's tolerance: its two forms,
// by QR solves with the Cholesky factor and by the factor's inverse, agree to it there. Where
// the covariance is nearly singular, rounding sets them apart.
bool Resolved(const HpOptimizationMeta& meta, const FitRun& run) {
    const double solved = LmlByQr(run.params, meta.x_, meta.y_, *meta.kernel_);
    return std::abs(solved - run.value) <= kFitTolerance * std::abs(run.value);
}

// One run of the optimiser from start, in the search's variables, to the best point it found.
// NLopt's verdict of failure or roundoff ends a converged fit there; where it is stuck, the run
// raises what the fit cannot do. What the objective raised, and NLopt's other errors, pass as
// NLopt raises them.
FitRun Fit(HpOptimizationMeta& meta, const std::vector<double>& start, const Bounds& bounds,
           const std::string& where) {
    CheckStart(start, bounds);
    const SearchSpace space(bounds, start);
    FitRecord record(space);
    SearchObjective objective{meta, space, record};
    nlopt::opt optimiser(meta.algo, static_cast<unsigned>(start.size()));
    optimiser.set_lower_bounds(space.search_bounds().lower);
    optimiser.set_upper_bounds(space.search_bounds().upper);
    optimiser.set_ftol_rel(kFitTolerance);
    optimiser.set_max_objective(&SearchObjective::Evaluate, &objective);
    std::vector<double> t = space.start();
    double best = 0.0;
    try {
        optimiser.optimize(t, best);
    } catch (const std::runtime_error&) {
        // An exception of the objective arrives as a failure too, but after a forced stop.
        const nlopt::result result = optimiser.last_optimize_result();
        if (record.evaluations() == 0 ||
            (result != nlopt::FAILURE && result != nlopt::ROUNDOFF_LIMITED))
            throw;
        // Nothing finite to start from: the caller says why.
        if (!std::isfinite(record.best().value)) return record.best();
        // A search that met a singular covariance next to its best point has reached the edge of
        // what rounding lets it compute. It ends there where the likelihood at that point is
        // still resolved to the fit's tolerance, and is stuck where rounding swamps it.
        const bool at_the_edge = record.SingularNearby() && Resolved(meta, record.best());
        if (!record.Converged() && !at_the_edge) {
            if (result == nlopt::ROUNDOFF_LIMITED) throw;
            std::ostringstream message;
            message << where << ": nlopt failure: the fit could not climb from a log marginal "
                    << "likelihood of " << record.best().value << " at (";
            for (std::size_t i = 0; i < record.best().params.size(); ++i)
                message << (i ? ", " : "") << record.best().params[i];
            message << ") after " << record.evaluations()
                    << " evaluations, so the kernel keeps its start values; "
                    << Advice(record, bounds);
            throw std::runtime_error(message.str());
        }
        return record.best();
    }
    return {space.Params(t), best};
}

}  // namespace

GaussianProcess::GaussianProcess(Eigen::VectorXd x_in, Eigen::VectorXd y_in,
                                 Eigen::Matrix<int, -1, 1> conditional_indices_in,
                                 kernel::Kernel& k)
    : y(std::move(y_in)),
      x(std::move(x_in)),
      conditional_indices(std::move(conditional_indices_in)),
      kernel(&k) {
    // Nothing is validated here; an index outside x leaves that entry of x_ at 0.
    hp_opt_meta.x_ = Eigen::VectorXd::Zero(conditional_indices.size());
    for (Eigen::Index i = 0; i < conditional_indices.size(); ++i) {
        const int index = conditional_indices[i];
        if (index >= 0 && index < x.size()) hp_opt_meta.x_[i] = x[index];
    }
    hp_opt_meta.y_ = y;
    hp_opt_meta.kernel_ = &k;
}

double GaussianProcess::LogMarginalLikelihood() const {
    const kernel::Kernel& k = RequireKernel(kernel, kLikelihood, "kernel");
    CheckObservations(*this, kLikelihood, false);
    const Eigen::VectorXd xc = x(conditional_indices);
    return LmlByQr(k.GetOptimizationParams(), xc, y, k);
}

double GaussianProcess::LogMarginalLikelihood(const std::vector<double>& params,
                                              const Eigen::VectorXd& inputs,
                                              const Eigen::VectorXd& outputs,
                                              kernel::Kernel* kernel) {
    return LmlByQr(params, inputs, outputs, RequireTrial(kernel, inputs, outputs));
}

double GaussianProcess::LogMarginalLikelihood(const std::vector<double>& params,
                                              std::vector<double>& grad,
                                              const Eigen::VectorXd& inputs,
                                              const Eigen::VectorXd& outputs,
                                              kernel::Kernel* kernel) {
    const kernel::Kernel& k = RequireTrial(kernel, inputs, outputs);
    const Eigen::MatrixXd K = k.OptimizationKernelFunc(params, inputs);
    const auto factor = zuvex::random_vector::CholeskyFactor(K);
    if (!factor) {
        std::fill(grad.begin(), grad.end(), 0.0);
        return -kInfinity;
    }
    const Eigen::MatrixXd& L = *factor;
    const Eigen::Index n = L.rows();
    const Eigen::MatrixXd L_inv = L.inverse();
    // K⁻¹ = (L⁻¹)ᵀ·L⁻¹ as a symmetric rank update: half the products of a general one, and
    // an exactly symmetric result.
    Eigen::MatrixXd K_inv = Eigen::MatrixXd::Zero(n, n);
    K_inv.selfadjointView<Eigen::Lower>().rankUpdate(L_inv.transpose());
    K_inv.triangularView<Eigen::StrictlyUpper>() = K_inv.transpose();
    const Eigen::VectorXd alpha = K_inv * outputs;
    const std::vector<Eigen::MatrixXd> D = k.OptimizationKernelDerivatives(params, inputs);
    RequireSameLength(static_cast<Eigen::Index>(grad.size()), static_cast<Eigen::Index>(D.size()),
                      kLikelihood, "the gradient", "the kernel's derivative list");
    for (const Eigen::MatrixXd& d : D)
        if (d.size() != 0 && (d.rows() != n || d.cols() != n))
            throw std::invalid_argument(std::string(kLikelihood) +
                                        ": a derivative matrix of the kernel is not " +
                                        std::to_string(n) + " x " + std::to_string(n));
    // ∂lml/∂θ_j = ½ tr((α·αᵀ − K⁻¹)·∂K/∂θ_j). A is symmetric, so
    // Σ_i Σ_k A(i,k)·D(k,i) = Σ_i Σ_k A(k,i)·D(k,i) runs down contiguous columns of both.
    Eigen::MatrixXd A = alpha * alpha.transpose();
    A -= K_inv;
    for (std::size_t j = 0; j < D.size(); ++j)
        grad[j] = (D[j].cols() == 0 || n == 0) ? 0.0 : 0.5 * A.cwiseProduct(D[j]).sum();
    return LmlValue(L, outputs, alpha);
}

void GaussianProcess::OptimizeHyperparameters(bool progress_output) {
    const std::string where = "GaussianProcess::OptimizeHyperparameters()";
    kernel::Kernel& k = RequireKernel(kernel, where, "kernel");
    RequireKernel(hp_opt_meta.kernel_, where, "hp_opt_meta.kernel_");
    RequireSameLength(hp_opt_meta.x_.size(), hp_opt_meta.y_.size(), where, "hp_opt_meta.x_",
                      "hp_opt_meta.y_");
    // Every likelihood of outputs that are not finite is NaN: nothing to maximise.
    RequireFinite(hp_opt_meta.y_, where, "hp_opt_meta.y_");
    // The remainder test of the progress lines needs a positive interval.
    if (progress_output && hp_opt_meta.optim_progress_intervall <= 0)
        throw std::invalid_argument(
            where + ": hp_opt_meta.optim_progress_intervall must be positive, got " +
            std::to_string(hp_opt_meta.optim_progress_intervall));
    // Also without the report, which reads them: an index outside x left a placeholder 0 in
    // hp_opt_meta.x_, and the fit would run on it.
    CheckObservations(*this, where, false);

    hp_opt_meta.progress_output = progress_output;
    std::vector<double> params = k.GetOptimizationParams();
    // ApplyParams refuses a vector of the wrong length (an extended kernel with a repeated
    // override position) only after the whole fit; the start vector, which leaves the kernel as
    // it is, meets the same refusal before anything runs.
    k.ApplyParams(params);
    const Bounds bounds{k.GetOptLowerBounds(), k.GetOptUpperBounds()};
    const FitRun run = Fit(hp_opt_meta, params, bounds, where);
    // An objective of -inf with a zero gradient gives the optimiser nothing to climb: it stops
    // at its start vector and reports success.
    if (!std::isfinite(run.value))
        throw std::invalid_argument(
            where +
            ": no evaluation gave a finite log marginal likelihood, so the kernel keeps its start "
            "values; usually the covariance of the observed points is not positive definite "
            "there, from a repeated input without noise, a length scale of 0 or an input that is "
            "not finite");
    k.ApplyParams(run.params);

    if (progress_output) {
        std::cout << "Optimization terminated @ "
                  << "iteration " << hp_opt_meta.iter << std::endl;
        std::cout << "Optimized Hyperparameters: ";
        for (const double v : k.GetOptimizationParams()) std::cout << v << " ";
        std::cout << "\nOptimized log maginal likelihood: " << LogMarginalLikelihood() << std::endl;
    }
}

double GaussianProcess::lml_objective_func(const std::vector<double>& params,
                                           std::vector<double>& grad, void* data) {
    const std::string where = "GaussianProcess::lml_objective_func()";
    if (data == nullptr) throw std::invalid_argument(where + ": no HpOptimizationMeta given");
    HpOptimizationMeta& meta = *static_cast<HpOptimizationMeta*>(data);
    const double value = grad.empty()
                             ? LogMarginalLikelihood(params, meta.x_, meta.y_, meta.kernel_)
                             : LogMarginalLikelihood(params, grad, meta.x_, meta.y_, meta.kernel_);
    if (value > meta.running_max) meta.running_max = value;
    if (meta.progress_output) {
        if (meta.optim_progress_intervall <= 0)
            throw std::invalid_argument(where + ": optim_progress_intervall must be positive");
        if (meta.iter % meta.optim_progress_intervall == 0) {
            std::cout << "Iteration " << meta.iter << ": " << meta.running_max << std::endl;
            std::cout << "\tx: ";
            for (const double v : params) std::cout << v << " ";
            std::cout << std::endl;
        }
    }
    // Wraps at the 32-bit limit instead of overflowing (a counter set near it from Python).
    meta.iter = static_cast<int>(static_cast<unsigned>(meta.iter) + 1u);
    return value;
}

std::tuple<std::vector<double>, std::vector<double>> GaussianProcess::GetPosteriorGP() const {
    const std::string where = "GaussianProcess::GetPosteriorGP()";
    const kernel::Kernel& k = RequireKernel(kernel, where, "kernel");
    CheckObservations(*this, where, true);
    // Means of outputs that are not finite are NaN.
    RequireFinite(y, where, "y");

    // Prior over all inputs, conditioned on the observed ones: mean K_rc K_cc⁻¹ y, covariance
    // K_rr − K_rc K_cc⁻¹ K_cr.
    Eigen::MatrixXd K = k.KernelFunc(x);
    zuvex::random_vector::MultivariateNormal prior(Eigen::VectorXd::Zero(x.size()), std::move(K));
    const zuvex::random_vector::MultivariateNormal posterior = [&] {
        try {
            return zuvex::random_vector::getConditional(std::move(prior), conditional_indices, '=',
                                                        y);
        } catch (const zuvex::random_vector::NotPositiveDefinite&) {
            throw std::invalid_argument(
                where +
                ": the covariance of the observed points is not positive definite: without noise, "
                "inputs that repeat or lie close together for the length scale make it singular, "
                "and a length scale of 0 or an input that is not finite makes it NaN; noise on "
                "the observed points is the usual remedy");
        }
    }();

    const int m = static_cast<int>(x.size()) - static_cast<int>(y.size());
    std::vector<double> means(static_cast<std::size_t>(m));
    std::vector<double> sds(static_cast<std::size_t>(m));
    for (int i = 0; i < m; ++i) {
        means[static_cast<std::size_t>(i)] = posterior.mu[i];
        // Where the variance vanishes (at an observed input without noise) rounding may leave it
        // below 0; a variance cannot be negative.
        const double variance = posterior.K(i, i);
        sds[static_cast<std::size_t>(i)] = variance < 0.0 ? 0.0 : std::sqrt(variance);
    }
    return {std::move(means), std::move(sds)};
}

}  // namespace gaussian_process
