#include "gaussian_process/gaussian_process.hpp"

#include <algorithm>
#include <cstdio>
#include <exception>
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

// The likelihood and its gradient, with K⁻¹ from the inverse of the Cholesky factor. Where
// `rounding` is given, it receives how far the data term ½yᵀα lies from ½‖L⁻¹y‖² by
// substitution with the factor, relative to the value: the rounding that a badly conditioned
// covariance leaves in the likelihood, and as far as its form by QR solves lies from it.
double LmlAndGradient(const std::vector<double>& params, std::vector<double>& grad,
                      const Eigen::VectorXd& inputs, const Eigen::VectorXd& outputs,
                      const kernel::Kernel& k, double* rounding) {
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
    const double value = LmlValue(L, outputs, alpha);
    if (rounding != nullptr) {
        const double substituted = L.triangularView<Eigen::Lower>().solve(outputs).squaredNorm();
        const double apart = std::abs(0.5 * (substituted - outputs.dot(alpha)));
        *rounding = apart == 0.0 ? 0.0 : apart / std::abs(value);  // none without observations
    }
    return value;
}

// lml_objective_func's evaluation, with the rounding of a value that has a gradient (0 for one
// without) where `rounding` is given.
double Objective(HpOptimizationMeta& meta, const std::vector<double>& params,
                 std::vector<double>& grad, double* rounding) {
    if (rounding != nullptr) *rounding = 0.0;
    const double value =
        grad.empty() ? GaussianProcess::LogMarginalLikelihood(params, meta.x_, meta.y_,
                                                              meta.kernel_)
                     : LmlAndGradient(params, grad, meta.x_, meta.y_,
                                      RequireTrial(meta.kernel_, meta.x_, meta.y_), rounding);
    if (value > meta.running_max) meta.running_max = value;
    if (meta.progress_output) {
        if (meta.optim_progress_intervall <= 0)
            throw std::invalid_argument(
                "GaussianProcess::lml_objective_func(): optim_progress_intervall must be positive");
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

// The name of entry i of a kernel's optimisation vector.
std::string ParameterName(std::size_t i) {
    static const char* const kNames[] = {"signal_stdv", "lengthscale", "noise_stdv"};
    return i < 3 ? kNames[i] : "override_noise_stdv[" + std::to_string(i - 3) + "]";
}

// NLopt's own checks of the bounds and the start, with its messages, made before the search's
// variables replace the kernel's; a bound or start that is not a number is named first.
void CheckStart(const std::vector<double>& start, const Bounds& bounds, const std::string& where) {
    if (bounds.lower.size() != start.size() || bounds.upper.size() != start.size())
        throw std::invalid_argument("dimension mismatch");
    for (std::size_t i = 0; i < start.size(); ++i) {
        for (const auto& [what, v] : {std::pair{"the start value", start[i]},
                                      std::pair{"the lower bound", bounds.lower[i]},
                                      std::pair{"the upper bound", bounds.upper[i]}})
            if (std::isnan(v))
                throw std::invalid_argument(where + ": " + what + " of " + ParameterName(i) +
                                            " is nan");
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
// search, and its gradient in the search's variables. Once the search has met a likelihood that
// rounding leaves meaningful, it sees none where rounding swamps it, as where the covariance is
// singular; the fit's record keeps only meaningful values.
struct SearchObjective {
    HpOptimizationMeta& meta;
    const SearchSpace& space;
    FitRecord& record;

    static double Evaluate(const std::vector<double>& t, std::vector<double>& grad, void* data) {
        SearchObjective& self = *static_cast<SearchObjective*>(data);
        std::vector<double> params = self.space.Params(t);
        double rounding = 0.0;
        double value = Objective(self.meta, params, grad, &rounding);
        const bool meaningful = rounding <= kMeaningful;
        // Until the search has met a meaningful value it follows what it finds, to climb out.
        if (!meaningful && std::isfinite(self.record.best().value)) {
            value = -kInfinity;
            std::fill(grad.begin(), grad.end(), 0.0);
        }
        self.space.ToSearchGradient(params, grad);
        self.record.Add({t, std::move(params), meaningful ? value : -kInfinity, grad});
        return value;
    }
};

// What to change where L-BFGS cannot climb from the best point although a step there rises:
// it stalls on a parameter it searches as it is, or follows a gradient that is not the
// likelihood's.
std::string Advice(const SearchSpace& space, std::size_t dimension) {
    std::vector<std::size_t> unscaled;
    for (std::size_t i = 0; i < dimension; ++i)
        if (!space.by_logarithm(i)) unscaled.push_back(i);
    if (unscaled.empty())
        return "its gradient there does not vanish, yet no step along it rises: the kernel's "
               "derivatives do not match its covariance";
    std::ostringstream advice;
    advice << "L-BFGS stalls on a parameter it cannot search by its logarithm: bound ";
    for (std::size_t j = 0; j < unscaled.size(); ++j)
        advice << (j == 0 ? "" : j + 1 == unscaled.size() ? " and " : ", ")
               << ParameterName(unscaled[j]);
    advice << " below by 0 or more, and above by a finite value";
    return advice.str();
}

// Whether the fit's best point is a maximum within the bounds: along no search variable that
// they leave free does the gradient there promise a rise, over its end step, of more than
// the fit's tolerance. An algorithm without gradients leaves NLopt's verdict.
bool AtMaximum(const SearchSpace& space, const FitPoint& best) {
    return space.Rise(best.t, best.grad) <= kFitTolerance * std::abs(best.value);
}

// Whether the end step along one free search variable from the best point, evaluated by
// the objective, rises by more than the fit's tolerance. Where L-BFGS stops short along a
// gradient that promises a rise, this tells whether the rise is there: where no step rises,
// rounding has spoilt the gradient, and the point is a maximum; where one does, the fit goes on
// from it.
bool StepRises(SearchObjective& objective, const SearchSpace& space, const FitRecord& record) {
    const FitPoint base = record.best();
    std::vector<double> grad(base.grad.size());
    for (std::size_t i = 0; i < base.t.size(); ++i) {
        const double step = space.EndStep(i, base.t[i]);
        for (const double to : {base.t[i] - step, base.t[i] + step}) {
            if (!(to >= space.search_bounds().lower[i] && to <= space.search_bounds().upper[i]))
                continue;
            std::vector<double> t = base.t;
            t[i] = to;
            const double value = SearchObjective::Evaluate(t, grad, &objective);
            if (value - base.value > kFitTolerance * std::abs(base.value)) return true;
        }
    }
    return false;
}

// The fit of the kernel's parameters from start, in the search's variables, to the best point
// it found. Where NLopt's L-BFGS stops short of a maximum, the fit goes on afresh from a step
// that rises, a few times at most. Where it still stops short, it ends at the edge of a
// singular covariance that it met there, and raises what the fit cannot do elsewhere. What the
// objective raised, NLopt's other errors, and a roundoff-limited run that is stuck pass as NLopt
// raises them.
FitPoint Fit(HpOptimizationMeta& meta, const std::vector<double>& start, const Bounds& bounds,
             const std::string& where) {
    CheckStart(start, bounds, where);
    const SearchSpace space(bounds, start);
    FitRecord record;
    SearchObjective objective{meta, space, record};
    std::vector<double> t = space.start();
    std::exception_ptr roundoff;
    for (int run = 0;; ++run) {
        record.Restart();
        nlopt::opt optimiser(meta.algo, static_cast<unsigned>(start.size()));
        optimiser.set_lower_bounds(space.search_bounds().lower);
        optimiser.set_upper_bounds(space.search_bounds().upper);
        optimiser.set_ftol_rel(kFitTolerance);
        optimiser.set_max_objective(&SearchObjective::Evaluate, &objective);
        double value = 0.0;
        roundoff = nullptr;
        try {
            optimiser.optimize(t, value);
        } catch (const std::runtime_error&) {
            // An exception of the objective arrives as NLopt's too, but after a forced stop.
            const nlopt::result result = optimiser.last_optimize_result();
            if (result != nlopt::FAILURE && result != nlopt::ROUNDOFF_LIMITED) throw;
            if (result == nlopt::ROUNDOFF_LIMITED) roundoff = std::current_exception();
        }
        // Nothing finite to start from: the caller says why.
        if (!std::isfinite(record.best().value)) return record.best();
        if (AtMaximum(space, record.best())) return record.best();
        if (run == kRestarts) break;
        if (!StepRises(objective, space, record)) return record.best();
        t = record.best().t;
    }
    const FitPoint& best = record.best();
    // The last run went on from the best point: a covariance it met singular, or a likelihood
    // lost to rounding, lies next to that point, at an edge the fit climbs along. It ends there.
    if (record.not_finite_in_run() > 0) return best;
    if (roundoff) std::rethrow_exception(roundoff);
    std::ostringstream message;
    message << where << ": nlopt failure: the fit could not climb from a log marginal "
            << "likelihood of " << best.value << " at (";
    for (std::size_t i = 0; i < best.params.size(); ++i)
        message << (i ? ", " : "") << best.params[i];
    message << ") after " << record.evaluations()
            << " evaluations, so the kernel keeps its start values; " << Advice(space, start.size());
    throw std::runtime_error(message.str());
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
    // The likelihood of outputs that are not finite is NaN.
    RequireFinite(y, kLikelihood, "y");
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
    return LmlAndGradient(params, grad, inputs, outputs, RequireTrial(kernel, inputs, outputs),
                          nullptr);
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
    // The report's likelihood reads the model's outputs; refused after the fit, the kernel
    // would have changed.
    if (progress_output) RequireFinite(y, where, "y");

    hp_opt_meta.progress_output = progress_output;
    std::vector<double> params = k.GetOptimizationParams();
    // ApplyParams refuses a vector of the wrong length (an extended kernel with a repeated
    // override position) only after the whole fit; the start vector, which leaves the kernel as
    // it is, meets the same refusal before anything runs.
    k.ApplyParams(params);
    const Bounds bounds{k.GetOptLowerBounds(), k.GetOptUpperBounds()};
    const FitPoint run = Fit(hp_opt_meta, params, bounds, where);
    // An objective of -inf with a zero gradient gives the optimiser nothing to climb: it stops
    // at its start vector and reports success.
    if (!std::isfinite(run.value))
        throw std::invalid_argument(
            where +
            ": no evaluation gave a finite log marginal likelihood that rounding leaves "
            "meaningful, so the kernel keeps its start values; usually the covariance of the "
            "observed points is singular or nearly so there, from inputs that repeat or lie close "
            "together without noise, a length scale of 0 or an input that is not finite");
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
    if (data == nullptr)
        throw std::invalid_argument(
            "GaussianProcess::lml_objective_func(): no HpOptimizationMeta given");
    return Objective(*static_cast<HpOptimizationMeta*>(data), params, grad, nullptr);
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
