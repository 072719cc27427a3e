#include "gaussian_process/gaussian_process.hpp"
#include "gaussian_process/hyperparameter_search.hpp"
#include "gaussian_process/kernel/matern.hpp"
#include "gaussian_process/kernel/matern_extended.hpp"
#include "gaussian_process/kernel/squared_exponential.hpp"
#include "numerical_methods/constants.hpp"
#include "sklearn_lml_values.hpp"
#include "test_support.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <cmath>
#include <functional>
#include <iostream>
#include <limits>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <vector>

namespace {

using Eigen::MatrixXd;
using Eigen::VectorXd;
using gaussian_process::GaussianProcess;
using gaussian_process::HpOptimizationMeta;
using gaussian_process::SearchSpace;
namespace gk = gaussian_process::kernel;
using Indices = Eigen::Matrix<int, -1, 1>;
using namespace test_support;
using ::testing::StartsWith;
using ::testing::ThrowsMessage;

using zuvex::numerical_methods::kInfinity;
using zuvex::numerical_methods::kLog2Pi;

std::unique_ptr<gk::Kernel> MakeMatern(double s, double l, double n, gk::MaternSmoothness nu,
                                       Indices observed) {
    return std::make_unique<gk::Matern>(
        std::make_shared<gk::MaternHyperparams>(s, l, n, nu),
        std::make_shared<gk::MaternHyperparams>(0.05, 0.05, 0.01, nu),
        std::make_shared<gk::MaternHyperparams>(10.0, 10.0, 2.0, nu), observed);
}
std::unique_ptr<gk::Kernel> MakeSE(double s, double l, double n, Indices observed) {
    return std::make_unique<gk::SquaredExponential>(
        std::make_shared<gk::SEHyperparams>(s, l, n),
        std::make_shared<gk::SEHyperparams>(0.05, 0.05, 0.01),
        std::make_shared<gk::SEHyperparams>(10.0, 10.0, 2.0), observed);
}
// own[k] is the noise of the observed point at position positions[k] of `observed`.
std::unique_ptr<gk::Kernel> MakeExtended(double s, double l, double n, gk::MaternSmoothness nu,
                                         std::vector<double> own, Indices observed,
                                         Indices positions) {
    const auto record = [&](double a, double b, double c, double o) {
        return std::make_shared<gk::MaternExtendedHyperparams>(a, b, c, nu,
                                                               std::vector<double>(own.size(), o));
    };
    return std::make_unique<gk::MaternExtended>(
        std::make_shared<gk::MaternExtendedHyperparams>(s, l, n, nu, own),
        record(0.05, 0.05, 0.01, 0.01), record(10.0, 10.0, 2.0, 2.0), observed, positions);
}

// Captures std::cout for the lifetime of the object.
class CoutCapture {
public:
    CoutCapture() : old_(std::cout.rdbuf(buffer_.rdbuf())) {}
    ~CoutCapture() { std::cout.rdbuf(old_); }
    std::string str() const { return buffer_.str(); }

private:
    std::ostringstream buffer_;
    std::streambuf* old_;
};

// Six inputs, four observed out of order; the data of the likelihood and posterior tests.
struct Data {
    VectorXd x = Vec({0.0, 0.4, 1.1, 1.5, 2.3, 3.0});
    Indices observed = Idx({4, 0, 2, 5});
    VectorXd y = Vec({0.7, -0.3, 1.2, 0.1});
};

using KernelFactory = std::function<std::unique_ptr<gk::Kernel>(Indices)>;
struct KernelCase {
    const char* name;
    KernelFactory make;
    sklearn_lml::Reference reference;  // at signal 1.3, length scale 0.8, noise 0.1
};

void PrintTo(const KernelCase& c, std::ostream* os) { *os << c.name; }

const KernelFactory kMatern05 = [](Indices o) { return MakeMatern(1.3, 0.8, 0.1, gk::NU_0_5, o); };
const KernelFactory kMatern15 = [](Indices o) { return MakeMatern(1.3, 0.8, 0.1, gk::NU_1_5, o); };
const KernelFactory kMatern25 = [](Indices o) { return MakeMatern(1.3, 0.8, 0.1, gk::NU_2_5, o); };
const KernelFactory kSquaredExponential = [](Indices o) { return MakeSE(1.3, 0.8, 0.1, o); };

struct GradientCase {
    const char* name;
    KernelFactory make;
};

void PrintTo(const GradientCase& c, std::ostream* os) { *os << c.name; }

class LikelihoodGradient : public ::testing::TestWithParam<GradientCase> {};

TEST_P(LikelihoodGradient, MatchesCentralDifferences) {
    Data d;
    const auto kernel = GetParam().make(d.observed);
    GaussianProcess gp(d.x, d.y, d.observed, *kernel);
    const std::vector<double> p = kernel->GetOptimizationParams();
    std::vector<double> grad(p.size());
    const double value = GaussianProcess::LogMarginalLikelihood(p, grad, gp.hp_opt_meta.x_,
                                                                gp.hp_opt_meta.y_, kernel.get());
    // Same value as the QR form up to rounding: α is computed through K⁻¹ instead.
    EXPECT_NEAR(value, gp.LogMarginalLikelihood(), 1e-12 * std::abs(value));
    for (std::size_t j = 0; j < p.size(); ++j) {
        // Central differences with h = 1e-5: truncation error O(h²) ~ 1e-10 relative.
        const double h = 1e-5 * p[j];
        std::vector<double> up = p, down = p;
        up[j] += h;
        down[j] -= h;
        const double fd = (GaussianProcess::LogMarginalLikelihood(up, gp.hp_opt_meta.x_,
                                                                  gp.hp_opt_meta.y_, kernel.get()) -
                           GaussianProcess::LogMarginalLikelihood(
                               down, gp.hp_opt_meta.x_, gp.hp_opt_meta.y_, kernel.get())) /
                          (2 * h);
        EXPECT_NEAR(grad[j], fd, 1e-6 * std::max(1.0, std::abs(fd))) << "parameter " << j;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Kernels, LikelihoodGradient,
    ::testing::Values(
        GradientCase{"Matern05", kMatern05}, GradientCase{"Matern15", kMatern15},
        GradientCase{"Matern25", kMatern25},
        GradientCase{"SquaredExponential", kSquaredExponential},
        // Own noises for the points at positions 3 and 1 (x = 3.0 and 0.0): entries 3 and 4.
        GradientCase{
            "MaternExtended",
            [](Indices o) {
                return MakeExtended(1.3, 0.8, 0.1, gk::NU_2_5, {0.3, 0.05}, o, Idx({3, 1}));
            }}),
    RowName());

class LikelihoodByKernel : public ::testing::TestWithParam<KernelCase> {};

TEST_P(LikelihoodByKernel, ValueAndGradientEqualScikitLearn) {
    Data d;
    const auto kernel = GetParam().make(d.observed);
    GaussianProcess gp(d.x, d.y, d.observed, *kernel);
    std::vector<double> grad(3);
    const double value = GaussianProcess::LogMarginalLikelihood(
        kernel->GetOptimizationParams(), grad, gp.hp_opt_meta.x_, gp.hp_opt_meta.y_, kernel.get());
    const sklearn_lml::Reference& ref = GetParam().reference;
    // The same 4 x 4 matrix factorised by LAPACK there and Eigen here: both agree to rounding,
    // and the values were written with all 17 digits.
    EXPECT_NEAR(value, ref.value, 1e-12 * std::abs(ref.value));
    EXPECT_NEAR(gp.LogMarginalLikelihood(), ref.value, 1e-12 * std::abs(ref.value));
    for (int j = 0; j < 3; ++j)
        EXPECT_NEAR(grad[j], ref.gradient[j], 1e-11 * std::abs(ref.gradient[j])) << j;
}

TEST_P(LikelihoodByKernel, MemberFormEqualsStaticFormBitForBit) {
    Data d;
    const auto kernel = GetParam().make(d.observed);
    GaussianProcess gp(d.x, d.y, d.observed, *kernel);
    EXPECT_EQ(gp.LogMarginalLikelihood(), GaussianProcess::LogMarginalLikelihood(
                                              kernel->GetOptimizationParams(), gp.hp_opt_meta.x_,
                                              gp.hp_opt_meta.y_, kernel.get()));
}

TEST_P(LikelihoodByKernel, MatchesEquationWithIndependentFactorisation) {
    // -½ yᵀK⁻¹y - ½ log det K - n/2 log 2π, with K⁻¹ and det K from an LU factorisation.
    Data d;
    const auto kernel = GetParam().make(d.observed);
    GaussianProcess gp(d.x, d.y, d.observed, *kernel);
    const MatrixXd K =
        kernel->OptimizationKernelFunc(kernel->GetOptimizationParams(), gp.hp_opt_meta.x_);
    const Eigen::PartialPivLU<MatrixXd> lu(K);
    const double expected =
        -0.5 * d.y.dot(lu.solve(d.y)) - 0.5 * std::log(lu.determinant()) - 2 * kLog2Pi;
    // K is well conditioned here (noise 0.1, signal 1): agreement to 1e-12 relative.
    EXPECT_NEAR(gp.LogMarginalLikelihood(), expected, 1e-12 * std::abs(expected));
    // Doubling the outputs multiplies the data-fit term by four.
    GaussianProcess doubled(d.x, 2 * d.y, d.observed, *kernel);
    const double fit = -0.5 * d.y.dot(lu.solve(d.y));
    EXPECT_NEAR(doubled.LogMarginalLikelihood(), expected + 3 * fit, 1e-12 * std::abs(expected));
}

INSTANTIATE_TEST_SUITE_P(Kernels, LikelihoodByKernel,
                         ::testing::Values(KernelCase{"Matern05", kMatern05, sklearn_lml::kLmlNu05},
                                           KernelCase{"Matern15", kMatern15, sklearn_lml::kLmlNu15},
                                           KernelCase{"Matern25", kMatern25, sklearn_lml::kLmlNu25},
                                           KernelCase{"SquaredExponential", kSquaredExponential,
                                                      sklearn_lml::kLmlSquaredExponential}),
                         RowName());

TEST(Likelihood, OneObservationClosedForm) {
    const double s = 1.5, n = 0.5, y0 = 0.8, k = s * s + n * n;
    const auto kernel = MakeMatern(s, 0.7, n, gk::NU_2_5, Idx({0}));
    GaussianProcess gp(Vec({0.3, 2.0}), Vec({y0}), Idx({0}), *kernel);
    const double expected = -0.5 * y0 * y0 / k - 0.5 * std::log(k) - 0.5 * kLog2Pi;
    EXPECT_NEAR(gp.LogMarginalLikelihood(), expected, 1e-15);
    std::vector<double> grad(3);
    GaussianProcess::LogMarginalLikelihood({s, 0.7, n}, grad, gp.hp_opt_meta.x_, gp.hp_opt_meta.y_,
                                           kernel.get());
    const double c = 0.5 * (y0 * y0 / (k * k) - 1 / k);
    EXPECT_NEAR(grad[0], c * 2 * s, 1e-15);
    EXPECT_EQ(grad[1], 0.0);  // one point: the correlation does not depend on the length scale
    EXPECT_NEAR(grad[2], c * 2 * n, 1e-15);
}

TEST(Likelihood, NoObservationsIsZero) {
    const auto kernel = MakeMatern(1.0, 1.0, 0.1, gk::NU_1_5, Idx({}));
    GaussianProcess gp(Vec({0.0, 1.0}), VectorXd(0), Indices(0), *kernel);
    EXPECT_EQ(gp.LogMarginalLikelihood(), 0.0);
    std::vector<double> grad(3, 7.0);
    EXPECT_EQ(GaussianProcess::LogMarginalLikelihood({1.0, 1.0, 0.1}, grad, gp.hp_opt_meta.x_,
                                                     gp.hp_opt_meta.y_, kernel.get()),
              0.0);
    EXPECT_EQ(grad, std::vector<double>(3, 0.0));
}

TEST(Model, ConstructorFillsTheRecordInIndexOrderAndAssignmentsChangeOneCopy) {
    const auto kernel = MakeMatern(1.0, 1.0, 0.1, gk::NU_1_5, Idx({2, 0}));
    GaussianProcess gp(Vec({10.0, 11.0, 12.0}), Vec({1.0, 2.0}), Idx({2, 0}), *kernel);
    EXPECT_EQ(gp.hp_opt_meta.x_, Vec({12.0, 10.0}));
    EXPECT_EQ(gp.hp_opt_meta.y_, Vec({1.0, 2.0}));
    EXPECT_EQ(gp.hp_opt_meta.kernel_, kernel.get());
    EXPECT_EQ(gp.hp_opt_meta.iter, 0);
    EXPECT_EQ(gp.hp_opt_meta.running_max, -kInfinity);
    EXPECT_EQ(gp.hp_opt_meta.optim_progress_intervall, 100);
    EXPECT_TRUE(gp.hp_opt_meta.progress_output);
    EXPECT_EQ(gp.hp_opt_meta.algo, nlopt::LD_LBFGS);

    const double before = gp.LogMarginalLikelihood();
    gp.x = Vec({10.0, 11.0, 15.0});
    EXPECT_NE(gp.LogMarginalLikelihood(), before);
    EXPECT_EQ(gp.hp_opt_meta.x_, Vec({12.0, 10.0}));
}

// Broken invariants, a missing kernel or a bad interval: each operation refuses before it
// reads outside an array or changes anything.
struct BrokenCase {
    const char* name;
    std::function<void(GaussianProcess&)> break_model;
    std::function<void(GaussianProcess&)> operation;
    ThrowMatcher refusal;  // the class of the exception the operation throws
};

void PrintTo(const BrokenCase& c, std::ostream* os) { *os << c.name; }

const ThrowMatcher kInvalidArgument = ::testing::Throws<std::invalid_argument>();
const ThrowMatcher kOutOfRange = ::testing::Throws<std::out_of_range>();

class BrokenModel : public ::testing::TestWithParam<BrokenCase> {};

TEST_P(BrokenModel, RefusesAndLeavesStateUnchanged) {
    const auto kernel = MakeMatern(1.0, 1.0, 0.1, gk::NU_1_5, Idx({0, 2}));
    GaussianProcess gp(Vec({0.0, 1.0, 2.0}), Vec({0.5, -0.5}), Idx({0, 2}), *kernel);
    gp.hp_opt_meta.progress_output = false;
    GetParam().break_model(gp);
    CoutCapture out;
    const std::function<void()> operation = [&] { GetParam().operation(gp); };
    EXPECT_THAT(operation, GetParam().refusal);
    EXPECT_EQ(kernel->GetOptimizationParams(), (std::vector<double>{1.0, 1.0, 0.1}));
    EXPECT_EQ(gp.hp_opt_meta.iter, 0);
    EXPECT_FALSE(gp.hp_opt_meta.progress_output);
    EXPECT_EQ(out.str(), "");
}

const auto kLml = [](GaussianProcess& gp) { gp.LogMarginalLikelihood(); };
const auto kPosterior = [](GaussianProcess& gp) { gp.GetPosteriorGP(); };
const auto kOptimize = [](GaussianProcess& gp) { gp.OptimizeHyperparameters(true); };
const auto kOptimizeQuiet = [](GaussianProcess& gp) { gp.OptimizeHyperparameters(false); };
const auto kShortY = [](GaussianProcess& gp) { gp.y = Vec({0.5}); };
const auto kIndexOutside = [](GaussianProcess& gp) { gp.conditional_indices = Idx({0, 3}); };
const auto kNegativeIndex = [](GaussianProcess& gp) { gp.conditional_indices = Idx({-1, 2}); };
const auto kRepeatedIndex = [](GaussianProcess& gp) { gp.conditional_indices = Idx({2, 2}); };
const auto kNoKernel = [](GaussianProcess& gp) { gp.kernel = nullptr; };
const auto kNoRecordKernel = [](GaussianProcess& gp) { gp.hp_opt_meta.kernel_ = nullptr; };
const auto kRecordLengths = [](GaussianProcess& gp) { gp.hp_opt_meta.x_ = Vec({0.0}); };
const auto kZeroInterval = [](GaussianProcess& gp) { gp.hp_opt_meta.optim_progress_intervall = 0; };
const auto kNegativeInterval = [](GaussianProcess& gp) {
    gp.hp_opt_meta.optim_progress_intervall = -3;
};

INSTANTIATE_TEST_SUITE_P(
    Safety, BrokenModel,
    ::testing::Values(
        BrokenCase{"LmlShortY", kShortY, kLml, kInvalidArgument},
        BrokenCase{"LmlIndexOutside", kIndexOutside, kLml, kOutOfRange},
        BrokenCase{"LmlNegativeIndex", kNegativeIndex, kLml, kOutOfRange},
        BrokenCase{"LmlNoKernel", kNoKernel, kLml, kInvalidArgument},
        BrokenCase{"PosteriorShortY", kShortY, kPosterior, kInvalidArgument},
        BrokenCase{"PosteriorIndexOutside", kIndexOutside, kPosterior, kOutOfRange},
        BrokenCase{"PosteriorRepeatedIndex", kRepeatedIndex, kPosterior, kInvalidArgument},
        BrokenCase{"PosteriorNoKernel", kNoKernel, kPosterior, kInvalidArgument},
        BrokenCase{"OptimizeNoKernel", kNoKernel, kOptimizeQuiet, kInvalidArgument},
        BrokenCase{"OptimizeNoRecordKernel", kNoRecordKernel, kOptimizeQuiet, kInvalidArgument},
        BrokenCase{"OptimizeRecordLengths", kRecordLengths, kOptimizeQuiet, kInvalidArgument},
        BrokenCase{"OptimizeZeroInterval", kZeroInterval, kOptimize, kInvalidArgument},
        BrokenCase{"OptimizeNegativeInterval", kNegativeInterval, kOptimize, kInvalidArgument},
        // Checked before the fit also without the report that reads them.
        BrokenCase{"OptimizeQuietShortY", kShortY, kOptimizeQuiet, kInvalidArgument},
        BrokenCase{"OptimizeQuietIndexOutside", kIndexOutside, kOptimizeQuiet, kOutOfRange},
        BrokenCase{"OptimizeQuietNegativeIndex", kNegativeIndex, kOptimizeQuiet, kOutOfRange},
        // The final report reads the model's own likelihood.
        BrokenCase{"OptimizeReportIndexOutside", kIndexOutside, kOptimize, kOutOfRange}),
    RowName());

TEST(Safety, RepeatedIndexIsARepeatedObservationForTheLikelihood) {
    const auto kernel = MakeMatern(1.0, 1.0, 0.1, gk::NU_1_5, Idx({}));
    GaussianProcess gp(Vec({0.0, 1.0}), Vec({0.5, 0.4}), Idx({1, 1}), *kernel);
    EXPECT_TRUE(std::isfinite(gp.LogMarginalLikelihood()));
}

TEST(Safety, StaticFormsRefuseMismatchedSizes) {
    const auto kernel = MakeMatern(1.0, 1.0, 0.1, gk::NU_1_5, Idx({}));
    const VectorXd x = Vec({0.0, 1.0}), y = Vec({1.0});
    const std::vector<double> p{1.0, 1.0, 0.1};
    EXPECT_THROW(GaussianProcess::LogMarginalLikelihood(p, x, y, kernel.get()),
                 std::invalid_argument);
    std::vector<double> short_grad(2);
    EXPECT_THROW(
        GaussianProcess::LogMarginalLikelihood(p, short_grad, x, Vec({1.0, 2.0}), kernel.get()),
        std::invalid_argument);
    EXPECT_THROW(GaussianProcess::LogMarginalLikelihood(p, x, Vec({1.0, 2.0}), nullptr),
                 std::invalid_argument);
}

TEST(Safety, CounterWrapsInsteadOfOverflowing) {
    const auto kernel = MakeMatern(1.0, 1.0, 0.1, gk::NU_1_5, Idx({0}));
    GaussianProcess gp(Vec({0.0}), Vec({0.5}), Idx({0}), *kernel);
    gp.hp_opt_meta.iter = std::numeric_limits<int>::max();
    gp.hp_opt_meta.progress_output = false;
    std::vector<double> grad;
    GaussianProcess::lml_objective_func({1.0, 1.0, 0.1}, grad, &gp.hp_opt_meta);
    EXPECT_EQ(gp.hp_opt_meta.iter, std::numeric_limits<int>::min());
}

// Not positive definite: two equal inputs without noise, or a zero length scale (NaN on the
// diagonal). The likelihood is -inf with a zero gradient; the posterior refuses, and the fit,
// whose optimiser stops at once, refuses after its progress lines and keeps the start vector.
struct SingularCase {
    const char* name;
    double lengthscale, noise;
    std::vector<double> x;
};

void PrintTo(const SingularCase& c, std::ostream* os) { *os << c.name; }

class NotPositiveDefinite : public ::testing::TestWithParam<SingularCase> {};

TEST_P(NotPositiveDefinite, LikelihoodIsMinusInfinityAndPosteriorAndFitRefuse) {
    const SingularCase& c = GetParam();
    const Indices observed = Idx({0, 1});
    // Lower bounds of 0, so that the start vector lies within the bounds.
    const auto record = [](double l, double n) {
        return std::make_shared<gk::MaternHyperparams>(1.0, l, n, gk::NU_1_5);
    };
    const auto kernel = std::make_unique<gk::Matern>(
        record(c.lengthscale, c.noise), record(0.0, 0.0),
        std::make_shared<gk::MaternHyperparams>(10.0, 10.0, 2.0, gk::NU_1_5), observed);
    GaussianProcess gp(Vec(c.x), Vec({0.3, 0.3}), observed, *kernel);
    EXPECT_EQ(gp.LogMarginalLikelihood(), -kInfinity);
    std::vector<double> grad(3, 7.0);
    EXPECT_EQ(
        GaussianProcess::LogMarginalLikelihood(kernel->GetOptimizationParams(), grad,
                                               gp.hp_opt_meta.x_, gp.hp_opt_meta.y_, kernel.get()),
        -kInfinity);
    EXPECT_EQ(grad, std::vector<double>(3, 0.0));
    EXPECT_THAT([&] { gp.GetPosteriorGP(); },
                ThrowsMessage<std::invalid_argument>(StartsWith(
                    "GaussianProcess::GetPosteriorGP(): the covariance of the observed points is "
                    "not positive definite")));

    const std::vector<double> start = kernel->GetOptimizationParams();
    CoutCapture out;
    EXPECT_THAT([&] { gp.OptimizeHyperparameters(true); },
                ThrowsMessage<std::invalid_argument>(
                    StartsWith("GaussianProcess::OptimizeHyperparameters(): no evaluation gave a "
                               "finite log marginal likelihood that rounding leaves meaningful")));
    EXPECT_EQ(kernel->GetOptimizationParams(), start);
    EXPECT_EQ(gp.hp_opt_meta.iter, 1);
    EXPECT_EQ(gp.hp_opt_meta.running_max, -kInfinity);
    std::ostringstream params;
    for (const double v : start) params << v << " ";
    EXPECT_EQ(out.str(), "Iteration 0: -inf\n\tx: " + params.str() + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Covariance, NotPositiveDefinite,
    ::testing::Values(SingularCase{"RepeatedInputsNoNoise", 1.0, 0.0, {0.5, 0.5, 2.0}},
                      SingularCase{"ZeroLengthscale", 0.0, 0.1, {0.0, 1.0, 2.0}}),
    RowName());

TEST(Optimize, ImprovesTheLikelihoodAppliesTheBestVectorAndCountsAcrossRuns) {
    Data d;
    const auto kernel = MakeMatern(1.0, 0.3, 0.5, gk::NU_2_5, d.observed);
    GaussianProcess gp(d.x, d.y, d.observed, *kernel);
    const double start = gp.LogMarginalLikelihood();
    CoutCapture out;
    gp.OptimizeHyperparameters(false);
    EXPECT_EQ(out.str(), "");
    EXPECT_FALSE(gp.hp_opt_meta.progress_output);
    EXPECT_GT(gp.LogMarginalLikelihood(), start);
    EXPECT_EQ(gp.LogMarginalLikelihood(), gp.hp_opt_meta.running_max);
    const int first_run = gp.hp_opt_meta.iter;
    EXPECT_GT(first_run, 1);
    gp.OptimizeHyperparameters(false);
    EXPECT_GT(gp.hp_opt_meta.iter, first_run);
}

// Without observations the likelihood is 0 at every parameter: the fit ends at its start.
TEST(Optimize, AFitWithoutObservationsEndsAtItsStart) {
    const auto kernel = MakeMatern(1.0, 0.3, 0.5, gk::NU_2_5, Idx({}));
    GaussianProcess gp(Vec({0.0, 1.0}), Vec({}), Idx({}), *kernel);
    gp.OptimizeHyperparameters(false);
    EXPECT_EQ(kernel->GetOptimizationParams(), (std::vector<double>{1.0, 0.3, 0.5}));
    EXPECT_EQ(gp.hp_opt_meta.running_max, 0.0);
}

TEST(Optimize, ProgressLinesAtEveryIntervalAndTheFinalReport) {
    Data d;
    const auto kernel = MakeMatern(1.0, 0.3, 0.5, gk::NU_2_5, d.observed);
    GaussianProcess gp(d.x, d.y, d.observed, *kernel);
    gp.hp_opt_meta.optim_progress_intervall = 1;
    std::ostringstream first;
    first << "Iteration 0: " << gp.LogMarginalLikelihood() << "\n\tx: 1 0.3 0.5 \n";
    CoutCapture out;
    gp.OptimizeHyperparameters(true);
    const std::string text = out.str();
    EXPECT_EQ(text.rfind(first.str(), 0), 0u) << text;
    std::ostringstream report;
    const std::vector<double> p = kernel->GetOptimizationParams();
    report << "Optimization terminated @ iteration " << gp.hp_opt_meta.iter
           << "\nOptimized Hyperparameters: " << p[0] << " " << p[1] << " " << p[2]
           << " \nOptimized log maginal likelihood: " << gp.LogMarginalLikelihood() << "\n";
    ASSERT_GE(text.size(), report.str().size());
    EXPECT_EQ(text.substr(text.size() - report.str().size()), report.str());
    // Two lines per evaluation, three of the report.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2 * gp.hp_opt_meta.iter + 3);
}

// One parameter s and K = s²·(1 + ε·u)·I, where u in [0, 1) is a hash of the bits of s: a
// likelihood whose every value carries a rounding of relative size ε, as a badly conditioned
// covariance gives near its optimum, s² = yᵀy / n. NLopt's line search cannot climb through it
// and ends the fit there with a failure. After `throw_at` evaluations it raises; above
// `singular_above` the covariance is not positive definite; its derivative has the sign given.
class RoundingKernel : public gk::Kernel {
public:
    explicit RoundingKernel(double epsilon, long throw_at = -1, double singular_above = kInfinity,
                            double gradient_sign = 1.0)
        : epsilon_(epsilon),
          throw_at_(throw_at),
          singular_above_(singular_above),
          gradient_sign_(gradient_sign) {}

    Eigen::MatrixXd KernelFunc(Eigen::VectorXd x) const override {
        return OptimizationKernelFunc({s_}, x);
    }
    std::unordered_set<int> GetConditionalIndices() const override { return {}; }
    void SetConditionalIndices(std::unordered_set<int>) override {}
    std::shared_ptr<gk::Hyperparameters> GetHyperparameters() const override { return nullptr; }
    std::shared_ptr<gk::Hyperparameters> GetHpLowerBounds() const override { return nullptr; }
    std::shared_ptr<gk::Hyperparameters> GetHpUpperBounds() const override { return nullptr; }
    void SetHyperparameters(std::shared_ptr<gk::Hyperparameters>) override {}
    void SetHpLowerBounds(std::shared_ptr<gk::Hyperparameters>) override {}
    void SetHpUpperBounds(std::shared_ptr<gk::Hyperparameters>) override {}
    std::vector<double> GetOptimizationParams() const override { return {s_}; }
    std::vector<double> GetOptLowerBounds() const override { return {0.1}; }
    std::vector<double> GetOptUpperBounds() const override { return {10.0}; }
    void ApplyParams(const std::vector<double>& params) override { s_ = params[0]; }
    Eigen::MatrixXd OptimizationKernelFunc(const std::vector<double>& params,
                                           const Eigen::VectorXd& x) const override {
        if (++calls_ == throw_at_) throw std::runtime_error("the kernel broke");
        const double s = params[0];
        if (s > singular_above_) return -Eigen::MatrixXd::Identity(x.size(), x.size());
        return Eigen::MatrixXd::Identity(x.size(), x.size()) * (s * s * (1.0 + epsilon_ * U(s)));
    }
    std::vector<Eigen::MatrixXd> OptimizationKernelDerivatives(
        const std::vector<double>& params, const Eigen::VectorXd& x) const override {
        return {Eigen::MatrixXd::Identity(x.size(), x.size()) * (gradient_sign_ * 2.0 * params[0])};
    }

private:
    // splitmix64 of the bits of s, as a double in [0, 1).
    static double U(double s) {
        std::uint64_t b;
        std::memcpy(&b, &s, sizeof b);
        b += 0x9e3779b97f4a7c15ull;
        b = (b ^ (b >> 30)) * 0xbf58476d1ce4e5b9ull;
        b = (b ^ (b >> 27)) * 0x94d049bb133111ebull;
        b ^= b >> 31;
        return static_cast<double>(b >> 11) * 0x1p-53;
    }

    double epsilon_;
    long throw_at_;
    double singular_above_;
    double gradient_sign_;
    mutable long calls_ = 0;
    double s_ = 1.0;
};

struct RoundingData {
    VectorXd x = Vec({0.0, 1.0, 2.0, 3.0});
    VectorXd y = Vec({1.0, -2.0, 0.5, 1.5});
    Indices observed = Idx({0, 1, 2, 3});
    double optimum = std::sqrt(y.squaredNorm() / 4.0);
};

// The evaluations NLopt makes before it fails on the rounding kernel, given the objective alone
// in the fit's variables (log s).
long EvaluationsUntilNloptFails(const RoundingData& d) {
    RoundingKernel kernel(0.1);
    GaussianProcess gp(d.x, d.y, d.observed, kernel);
    gp.hp_opt_meta.progress_output = false;
    const SearchSpace space({kernel.GetOptLowerBounds(), kernel.GetOptUpperBounds()},
                            kernel.GetOptimizationParams());
    struct Objective {
        const SearchSpace& space;
        HpOptimizationMeta& meta;
        static double Evaluate(const std::vector<double>& t, std::vector<double>& grad,
                               void* data) {
            const Objective& self = *static_cast<const Objective*>(data);
            const std::vector<double> params = self.space.Params(t);
            const double value = GaussianProcess::lml_objective_func(params, grad, &self.meta);
            self.space.ToSearchGradient(params, grad);
            return value;
        }
    } objective{space, gp.hp_opt_meta};
    nlopt::opt optimiser(nlopt::LD_LBFGS, 1);
    optimiser.set_lower_bounds(space.search_bounds().lower);
    optimiser.set_upper_bounds(space.search_bounds().upper);
    optimiser.set_ftol_rel(1e-6);
    optimiser.set_max_objective(&Objective::Evaluate, &objective);
    std::vector<double> t = space.start();
    double best = 0.0;
    EXPECT_THROW(optimiser.optimize(t, best), std::runtime_error);
    EXPECT_EQ(optimiser.last_optimize_result(), nlopt::FAILURE);
    return gp.hp_opt_meta.iter;
}

TEST(Optimize, AFitThatNloptEndsAsFailedAtItsOptimumEndsThereWithTheReport) {
    RoundingData d;
    const long evaluations = EvaluationsUntilNloptFails(d);
    RoundingKernel kernel(0.1);
    GaussianProcess gp(d.x, d.y, d.observed, kernel);
    CoutCapture out;
    gp.OptimizeHyperparameters(true);
    const double s = kernel.GetOptimizationParams()[0];
    // A rounding of 10 % of the covariance moves the likelihood's maximum by up to about
    // sqrt(0.1 / 2), 22 %, and the vector applied is the best evaluated.
    EXPECT_NEAR(s, d.optimum, 0.25 * d.optimum);
    EXPECT_DOUBLE_EQ(gp.LogMarginalLikelihood(), gp.hp_opt_meta.running_max);
    EXPECT_EQ(gp.hp_opt_meta.iter, evaluations);
    std::ostringstream report;
    report << "Optimization terminated @ iteration " << gp.hp_opt_meta.iter
           << "\nOptimized Hyperparameters: " << s
           << " \nOptimized log maginal likelihood: " << gp.LogMarginalLikelihood() << "\n";
    const std::string text = out.str();
    ASSERT_GE(text.size(), report.str().size());
    EXPECT_EQ(text.substr(text.size() - report.str().size()), report.str());
}

// The likelihood rises towards the optimum s = 1.37, but above s = 1.2 the covariance is
// singular. Its values are exact, so the fit ends at that edge, where NLopt's line search
// fails, with the report, as scikit-learn's does where its factorisation fails.
TEST(Optimize, AFitStoppedByASingularCovarianceWhereItsLikelihoodIsExactEndsAtTheEdge) {
    RoundingData d;
    RoundingKernel kernel(0.0, -1, 1.2);
    GaussianProcess gp(d.x, d.y, d.observed, kernel);
    CoutCapture out;
    gp.OptimizeHyperparameters(true);
    const double s = kernel.GetOptimizationParams()[0];
    EXPECT_LE(s, 1.2);
    EXPECT_GT(s, 1.2 * 0.99);
    EXPECT_NE(out.str().find("Optimization terminated @ iteration "), std::string::npos);
}

// An exception of the objective stops NLopt, which raises in its place; it is no verdict on the
// fit, even where the evaluations before it had converged.
TEST(Optimize, AnExceptionOfTheObjectivePassesAsNloptsAlsoAfterTheFitConverged) {
    RoundingData d;
    RoundingKernel kernel(0.1, EvaluationsUntilNloptFails(d));
    GaussianProcess gp(d.x, d.y, d.observed, kernel);
    CoutCapture out;
    EXPECT_THAT([&] { gp.OptimizeHyperparameters(false); },
                ThrowsMessage<std::runtime_error>("nlopt failure"));
    EXPECT_EQ(kernel.GetOptimizationParams(), std::vector<double>{1.0});
    EXPECT_EQ(out.str(), "");
}

// A derivative of the wrong sign sends L-BFGS down from s = 5 (a likelihood of -10.26, where
// -6.93 is reached at s = 1.369); its line search fails, and the fit ended there as converged.
// Neither a fresh start nor the edge of a singular covariance explains it: the fit raises.
TEST(Optimize, AFitWhoseGradientHasTheWrongSignRaisesAndLeavesTheKernel) {
    RoundingData d;
    RoundingKernel kernel(0.0, -1, kInfinity, -1.0);
    kernel.ApplyParams({5.0});
    GaussianProcess gp(d.x, d.y, d.observed, kernel);
    ASSERT_NEAR(gp.LogMarginalLikelihood(), -10.26, 5e-3);
    CoutCapture out;
    EXPECT_THAT([&] { gp.OptimizeHyperparameters(true); },
                ThrowsMessage<std::runtime_error>(::testing::AllOf(
                    StartsWith("GaussianProcess::OptimizeHyperparameters(): nlopt failure: the "
                               "fit could not climb from a log marginal likelihood of -10.26"),
                    ::testing::EndsWith("so the kernel keeps its start values; its gradient "
                                        "there does not vanish, yet no step along it rises: the "
                                        "kernel's derivatives do not match its covariance"))));
    EXPECT_EQ(kernel.GetOptimizationParams(), std::vector<double>{5.0});
    EXPECT_EQ(out.str().find("Optimization terminated"), std::string::npos);
}

// Whether no step of 1e-3 in one parameter's logarithm, within the bounds, raises the likelihood
// by more than `tolerance` of its value: a maximum. A parameter at 0 steps to 1e-3 of the
// signal.
void ExpectAMaximum(gk::Kernel& kernel, const VectorXd& x, const VectorXd& y,
                    double tolerance = 1e-5) {
    const std::vector<double> best = kernel.GetOptimizationParams();
    const double value = GaussianProcess::LogMarginalLikelihood(best, x, y, &kernel);
    const std::vector<double> lower = kernel.GetOptLowerBounds();
    const std::vector<double> upper = kernel.GetOptUpperBounds();
    for (std::size_t i = 0; i < best.size(); ++i) {
        for (const double step : {-1e-3, 1e-3}) {
            std::vector<double> moved = best;
            moved[i] = best[i] == 0.0 ? (step > 0 ? 1e-3 * best[0] : 0.0) : best[i] * std::exp(step);
            if (moved[i] < lower[i] || moved[i] > upper[i]) continue;  // a direction left free
            const double gain = GaussianProcess::LogMarginalLikelihood(moved, x, y, &kernel) - value;
            EXPECT_LE(gain, tolerance * std::abs(value)) << "parameter " << i << ", step " << step;
        }
    }
}

// Data without noise, every input observed: f at the inputs given, or at n inputs 5·uᵖ for u
// even on [0, 1].
struct NoiseFree {
    VectorXd x, y;
    Indices observed;

    NoiseFree(VectorXd inputs, const std::function<double(double)>& f)
        : x(std::move(inputs)), y(x.unaryExpr(f)), observed(Indices::LinSpaced(x.size(), 0, x.size() - 1)) {}
    NoiseFree(int n, double power, const std::function<double(double)>& f)
        : NoiseFree(VectorXd::NullaryExpr(n, [&](Eigen::Index i) {
                        return 5.0 * std::pow(i / (n - 1.0), power);
                    }),
                    f) {}
};

double Kink(double x) { return std::abs(x - 2.0) - 1.0; }

// A kernel from scikit-learn's start (1, 1, 0.1), or another noise, with its bounds, (0.01,
// 0.01, noise_lower) to (100, 100, 10): the squared exponential, or a Matern kernel of
// smoothness nu.
std::unique_ptr<gk::Kernel> SklearnStart(double noise_lower, const Indices& observed,
                                         std::optional<gk::MaternSmoothness> nu = std::nullopt,
                                         double start_noise = 0.1) {
    const std::vector<std::vector<double>> records{
        {1.0, 1.0, start_noise}, {0.01, 0.01, noise_lower}, {100.0, 100.0, 10.0}};
    if (!nu)
        return std::make_unique<gk::SquaredExponential>(
            std::make_shared<gk::SEHyperparams>(records[0][0], records[0][1], records[0][2]),
            std::make_shared<gk::SEHyperparams>(records[1][0], records[1][1], records[1][2]),
            std::make_shared<gk::SEHyperparams>(records[2][0], records[2][1], records[2][2]),
            observed);
    const auto matern = [&](const std::vector<double>& r) {
        return std::make_shared<gk::MaternHyperparams>(r[0], r[1], r[2], *nu);
    };
    return std::make_unique<gk::Matern>(matern(records[0]), matern(records[1]), matern(records[2]),
                                        observed);
}

// 20 inputs bunched towards 0 (5·Beta(0.6, 1.4)) of |x - 2| - 1, the squared exponential with a
// noise bounded by [0, 10]. Searched as it is, the noise crept towards 0 in steps whose gains
// fell below NLopt's relative tolerance, and the fit returned at 76.95 as a success, its length
// scale's gradient still large; with a bound of 1e-5 it reaches 104.03.
TEST(Optimize, AFitWithANoiseBoundOfZeroSearchesItsLogarithmAndEndsAtTheMaximum) {
    const NoiseFree d(Vec({0.004109415356402614, 0.030353547339753064, 0.04478364841296773,
                           0.07561711187372862,  0.07731579809387967,  0.12370269677379334,
                           0.1774929549038558,   0.1975937648281817,   0.3407144781788475,
                           0.5781576114226149,   0.604599845676444,    0.6602628786709742,
                           0.7363305069972839,   1.1924971786969034,   1.1962576543117411,
                           1.26126870530133,     1.3980920875664582,   2.3965932778394627,
                           2.5612959895865446,   4.257327768652664}),
                      Kink);
    const auto kernel = SklearnStart(0.0, d.observed);
    GaussianProcess gp(d.x, d.y, d.observed, *kernel);
    gp.OptimizeHyperparameters(false);
    EXPECT_GE(gp.LogMarginalLikelihood(), 104.03);
}

// 30 even inputs of sin x, Matern 5/2, the noise bounded below by -0.001: below 0 there is no
// logarithm, and the noise is searched as it is. NLopt ends the first run at 109.91, its
// relative tolerance met while the gradient still rises; a fresh start from there reaches the
// maximum.
TEST(Optimize, AFitThatStopsShortOfAMaximumGoesOnFromItsBestPoint) {
    const NoiseFree d(30, 1.0, [](double x) { return std::sin(x); });
    const auto kernel = SklearnStart(-1e-3, d.observed, gk::NU_2_5);
    GaussianProcess gp(d.x, d.y, d.observed, *kernel);
    gp.OptimizeHyperparameters(false);
    EXPECT_GT(gp.LogMarginalLikelihood(), 120.0);
    ExpectAMaximum(*kernel, d.x, d.y);
}

// 60 even inputs of sin 1.3x + 0.3x, the squared exponential, the noise bounded by 1e-5: the fit
// ends with the signal at its upper bound 100 and the noise at its lower one, where the
// covariance's condition number nears 1e16. Its gradient there is rounding: it promises a rise
// along the length scale that no step has, and L-BFGS, afresh or not, finds none. No step
// rising, the fit ends there.
TEST(Optimize, AFitWhoseGradientIsRoundingEndsWhereNoStepRises) {
    const NoiseFree d(60, 1.0, [](double x) { return std::sin(1.3 * x) + 0.3 * x; });
    const auto kernel = SklearnStart(1e-5, d.observed);
    GaussianProcess gp(d.x, d.y, d.observed, *kernel);
    gp.OptimizeHyperparameters(false);
    EXPECT_EQ(kernel->GetOptimizationParams()[0], 100.0);
    ExpectAMaximum(*kernel, d.x, d.y);
}

// 20 inputs bunched towards 0 (5u³) of |x - 2| - 1, the squared exponential, the noise bounded by
// 1e-8: the likelihood rises as the noise falls, into covariances so badly conditioned that its
// last digits are rounding. The fit ended where its two forms, by QR solves and by the factor's
// inverse, lay 53 % apart (77.1 and 162.7), at the luckiest of those roundings. It ends where
// the likelihood is still meaningful.
TEST(Optimize, AFitThatClimbsIntoRoundingEndsWhereTheLikelihoodIsMeaningful) {
    const NoiseFree d(20, 3.0, Kink);
    const auto kernel = SklearnStart(1e-8, d.observed);
    GaussianProcess gp(d.x, d.y, d.observed, *kernel);
    gp.OptimizeHyperparameters(false);
    std::vector<double> grad(3);
    const double by_inverse = GaussianProcess::LogMarginalLikelihood(
        kernel->GetOptimizationParams(), grad, d.x, d.y, kernel.get());
    EXPECT_NEAR(gp.LogMarginalLikelihood(), by_inverse, 1e-3 * std::abs(by_inverse));
}

// The same from a start whose likelihood is already rounding: 20 even inputs of sin x, a noise
// of 1e-9. The search follows what it finds until it meets a meaningful likelihood, and ends
// above the start; seeing none at all, it stopped there.
TEST(Optimize, AFitFromALikelihoodLostToRoundingClimbsOut) {
    const NoiseFree d(20, 1.0, [](double x) { return std::sin(x); });
    const auto kernel = SklearnStart(0.0, d.observed, std::nullopt, 1e-9);
    GaussianProcess gp(d.x, d.y, d.observed, *kernel);
    const double start = gp.LogMarginalLikelihood();
    gp.OptimizeHyperparameters(false);
    EXPECT_GT(gp.LogMarginalLikelihood(), start + 10.0);
}

// 40 even inputs of sin x from a length scale of 2 and a noise of 3e-8: every likelihood the
// search finds is rounding, and none is a result. The fit raises and keeps its start.
TEST(Optimize, AFitThatMeetsNoMeaningfulLikelihoodRaisesAndLeavesTheKernel) {
    const NoiseFree d(40, 1.0, [](double x) { return std::sin(x); });
    const auto kernel = SklearnStart(0.0, d.observed, std::nullopt, 3e-8);
    kernel->ApplyParams({1.0, 2.0, 3e-8});
    GaussianProcess gp(d.x, d.y, d.observed, *kernel);
    ASSERT_TRUE(std::isfinite(gp.LogMarginalLikelihood()));
    EXPECT_THAT([&] { gp.OptimizeHyperparameters(false); },
                ThrowsMessage<std::invalid_argument>(
                    StartsWith("GaussianProcess::OptimizeHyperparameters(): no evaluation gave a "
                               "finite log marginal likelihood that rounding leaves meaningful")));
    EXPECT_EQ(kernel->GetOptimizationParams(), (std::vector<double>{1.0, 2.0, 3e-8}));
}

// The fit's variables for a signal bounded by [0.01, 100], a noise by [0, 10] and a parameter
// by [-1, 1]: log s, log n above a floor of 1e-14 that stands for 0, and the third as it is.
SearchSpace ThreeBounds(std::vector<double> start) {
    return SearchSpace({{0.01, 0.0, -1.0}, {100.0, 10.0, 1.0}}, std::move(start));
}

TEST(SearchSpace, LogarithmsAboveAFloorForZeroExactStartAndBounds) {
    // 3's logarithm rounds so that its exponential is not 3 again.
    ASSERT_NE(std::exp(std::log(3.0)), 3.0);
    const double floor = std::log(1e-15 * 10.0);
    const SearchSpace space = ThreeBounds({3.0, 3.0, 0.5});
    EXPECT_EQ(space.start(), (std::vector<double>{std::log(3.0), std::log(3.0), 0.5}));
    EXPECT_EQ(space.search_bounds().lower, (std::vector<double>{std::log(0.01), floor, -1.0}));
    EXPECT_EQ(space.search_bounds().upper,
              (std::vector<double>{std::log(100.0), std::log(10.0), 1.0}));
    EXPECT_EQ(space.Params(space.start()), (std::vector<double>{3.0, 3.0, 0.5}));
    EXPECT_EQ(space.Params({std::log(0.01), floor, -1.0}), (std::vector<double>{0.01, 0.0, -1.0}));
    EXPECT_EQ(space.Params({std::log(100.0), std::log(10.0), 1.0}),
              (std::vector<double>{100.0, 10.0, 1.0}));
    EXPECT_EQ(space.Params({std::log(2.0), floor + 1.0, 0.25}),
              (std::vector<double>{std::exp(std::log(2.0)), std::exp(floor + 1.0), 0.25}));
    std::vector<double> grad{2.0, 3.0, 4.0};
    space.ToSearchGradient({0.5, 0.0, 0.25}, grad);
    EXPECT_EQ(grad, (std::vector<double>{1.0, 0.0, 4.0}));  // ∂/∂log s = s ∂/∂s
    // A start of 0, or below the floor, is the floor itself, where the parameter is exactly it.
    EXPECT_EQ(ThreeBounds({1.0, 0.0, 0.0}).start()[1], floor);
    const SearchSpace tiny = ThreeBounds({1.0, 1e-20, 0.0});
    EXPECT_EQ(tiny.search_bounds().lower[1], std::log(1e-20));
    EXPECT_EQ(tiny.Params(tiny.start())[1], 1e-20);
}

// The rise that a step of 1e-4 in one search variable promises, by the gradient, where the
// bounds leave that variable free to step: the largest over the variables.
struct RiseCase {
    std::string name;
    std::vector<double> t, grad;
    double rise;
};

class SearchSpaceRise : public ::testing::TestWithParam<RiseCase> {};

TEST_P(SearchSpaceRise, AlongTheVariablesTheBoundsLeaveFree) {
    const SearchSpace space = ThreeBounds({1.0, 1.0, 0.5});
    const double rise = space.Rise(GetParam().t, GetParam().grad);
    if (std::isnan(GetParam().rise))
        EXPECT_TRUE(std::isnan(rise)) << rise;
    else
        EXPECT_DOUBLE_EQ(rise, GetParam().rise);
}

const double kLowerSignal = std::log(0.01), kUpperNoise = std::log(10.0);

INSTANTIATE_TEST_SUITE_P(
    Gradients, SearchSpaceRise,
    ::testing::Values(
        RiseCase{"Inside", {0.0, 0.0, 0.5}, {-2.0, 1.0, 0.0}, 2e-4},
        RiseCase{"DownAtTheLowerBound", {kLowerSignal, 0.0, 0.5}, {-2.0, 1.0, 0.0}, 1e-4},
        RiseCase{"UpAtTheLowerBound", {kLowerSignal, 0.0, 0.5}, {2.0, 1.0, 0.0}, 2e-4},
        RiseCase{"UpAtTheUpperBound", {0.0, kUpperNoise, 0.5}, {0.0, 3.0, 0.0}, 0.0},
        // One searched as it is steps by the same share of its value.
        RiseCase{"AsItIs", {0.0, 0.0, 0.5}, {0.0, 0.0, 4.0}, 2e-4},
        RiseCase{"NotANumber", {0.0, 0.0, 0.5}, {std::nan(""), 0.0, 0.0}, std::nan("")}),
    RowName());

// Data without noise at 200 even inputs on [0, 5], of |x - 2| - 1, from scikit-learn's start
// and bounds. Searching the parameters themselves, L-BFGS stopped at 725.00, a step of 1e-3 in
// a parameter's logarithm still gaining more than the tolerance; scikit-learn reaches 735.034
// from the same start.
TEST(Optimize, AFitOfDataWithoutNoiseEndsAtTheMaximumNotShortOfIt) {
    const NoiseFree d(200, 1.0, Kink);
    const auto kernel = SklearnStart(1e-5, d.observed);
    GaussianProcess gp(d.x, d.y, d.observed, *kernel);
    gp.OptimizeHyperparameters(false);
    EXPECT_GE(gp.LogMarginalLikelihood(), 735.034 * (1.0 - 1e-3));
    ExpectAMaximum(*kernel, d.x, d.y, 1e-6);
}

TEST(Optimize, StartOutsideTheBoundsIsRefusedAndLeavesTheKernel) {
    const auto kernel =
        MakeMatern(20.0, 1.0, 0.1, gk::NU_1_5, Idx({0}));  // signal above its bound 10
    GaussianProcess gp(Vec({0.0}), Vec({0.5}), Idx({0}), *kernel);
    CoutCapture out;
    EXPECT_THAT([&] { gp.OptimizeHyperparameters(true); },
                ::testing::ThrowsMessage<std::invalid_argument>(::testing::StartsWith("bounds ")));
    EXPECT_EQ(kernel->GetOptimizationParams(), (std::vector<double>{20.0, 1.0, 0.1}));
    EXPECT_EQ(out.str(), "");
}

TEST(Posterior, TwoInputsClosedForm) {
    const double s = 1.2, l = 0.9, y0 = 0.7;
    const auto kernel = MakeSE(s, l, 0.0, Idx({}));
    GaussianProcess gp(Vec({0.0, 0.5}), Vec({y0}), Idx({0}), *kernel);
    const double a = s * s, b = s * s * std::exp(-0.25 / (2 * l * l)), c = s * s;
    const auto [means, sds] = gp.GetPosteriorGP();
    ASSERT_EQ(means.size(), 1u);
    EXPECT_NEAR(means[0], b * y0 / a, 1e-14);
    EXPECT_NEAR(sds[0], std::sqrt(c - b * b / a),
                1e-7);  // cancellation in c - b²/a costs ~half the digits
}

TEST(Posterior, UnobservedInputsInAscendingOrderAgainstDirectSolve) {
    const VectorXd x = Vec({0.0, 0.7, 1.3, 2.1, 2.9});
    const Indices observed = Idx({3, 0});
    const VectorXd y = Vec({0.4, -0.8});
    const auto kernel = MakeMatern(1.1, 0.8, 0.2, gk::NU_1_5, observed);
    GaussianProcess gp(x, y, observed, *kernel);
    const auto [means, sds] = gp.GetPosteriorGP();
    ASSERT_EQ(means.size(), 3u);
    // The conditional mean and covariance by a Cholesky solve, for the inputs 1, 2, 4.
    const MatrixXd K = kernel->KernelFunc(x);
    const Indices rest = Idx({1, 2, 4});
    const MatrixXd Kcc = K(observed, observed), Krc = K(rest, observed);
    const Eigen::LLT<MatrixXd> llt(Kcc);
    const VectorXd mean = Krc * llt.solve(y);
    const MatrixXd cov = K(rest, rest) - Krc * llt.solve(Krc.transpose());
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(means[i], mean[i], 1e-12);
        EXPECT_NEAR(sds[i], std::sqrt(cov(i, i)), 1e-12);
    }
    // Linear in y: doubling the outputs doubles the means and keeps the deviations.
    gp.y = 2 * y;
    const auto [means2, sds2] = gp.GetPosteriorGP();
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(means2[i], 2 * means[i], 1e-12);
        EXPECT_NEAR(sds2[i], sds[i], 1e-12);
    }
}

TEST(Posterior, NoObservationsGiveThePriorAndAllObservedGiveNothing) {
    const auto kernel = MakeMatern(1.5, 1.0, 0.5, gk::NU_0_5, Idx({1}));
    GaussianProcess prior(Vec({0.0, 1.0}), VectorXd(0), Indices(0), *kernel);
    const auto [means, sds] = prior.GetPosteriorGP();
    EXPECT_EQ(means, (std::vector<double>{0.0, 0.0}));
    EXPECT_NEAR(sds[0], 1.5, 1e-15);
    EXPECT_NEAR(sds[1], std::sqrt(1.5 * 1.5 + 0.5 * 0.5),
                1e-15);  // input 1 carries the kernel's noise
    GaussianProcess full(Vec({0.0, 1.0}), Vec({0.1, 0.2}), Idx({1, 0}), *kernel);
    const auto [none_m, none_s] = full.GetPosteriorGP();
    EXPECT_TRUE(none_m.empty());
    EXPECT_TRUE(none_s.empty());
}

}  // namespace
