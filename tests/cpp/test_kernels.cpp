/*
 * Tests the three kernel families against reference values, finite differences and hand-worked
 * closed forms. MakeKernel factories delay construction until a test supplies the conditional
 * indices, and each factory gives bounds distinct from the values. Parameterised suites run shared
 * checks across families. They compare against the sklearn_reference matrices, check derivatives
 * against central differences of OptimizationKernelFunc, and cover empty inputs, wrong-length
 * trial vectors, ApplyParams and the copies returned by getters. The remaining tests pin Matern
 * evaluation details and how MaternExtended maps override positions to conditional indices and
 * then to points.
 */
#include "gaussian_process/kernel/matern.hpp"
#include "gaussian_process/kernel/matern_extended.hpp"
#include "gaussian_process/kernel/squared_exponential.hpp"

#include "kernel_records.hpp"
#include "sklearn_kernel_values.hpp"
#include "test_support.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <stdexcept>
#include <string>

namespace {

using namespace gaussian_process::kernel;
namespace rec = kernel_records;
using namespace test_support;
using ::testing::ElementsAre;
using ::testing::StrEq;
using ::testing::ThrowsMessage;

using MakeKernel = std::function<std::shared_ptr<Kernel>(const Eigen::VectorXi& conditional)>;

// Bounds are irrelevant to every evaluation; they are kept distinct from the values so a
// mix-up between the three records would show.
MakeKernel MaternKernel(MaternSmoothness nu, double s, double l, double noise) {
    // Captures by value, so the factory outlives its arguments and can be called repeatedly, each
    // call building a new kernel with fresh records.
    return [=](const Eigen::VectorXi& c) {
        return std::make_shared<Matern>(rec::Matern(s, l, noise, nu),
                                        rec::Matern(0.01, 0.02, 0.03, nu),
                                        rec::Matern(10, 20, 30, nu), c);
    };
}

// Same pattern as MaternKernel: bounds 0.01..0.03 and 10..30 stay apart from the values.
MakeKernel SEKernel(double s, double l, double noise) {
    return [=](const Eigen::VectorXi& c) {
        return std::make_shared<SquaredExponential>(rec::SE(s, l, noise), rec::SE(0.01, 0.02, 0.03),
                                                    rec::SE(10, 20, 30), c);
    };
}

// Overrides given as (position within the conditional indices, noise) pairs.
MakeKernel ExtendedKernel(MaternSmoothness nu, double s, double l, double noise,
                          std::vector<std::pair<int, double>> overrides) {
    // Splits the pairs into positions and values in the same order, so override k's noise belongs
    // to conditional position overrides[k].first. With no pairs both are empty and the kernel
    // carries no overrides.
    return [=](const Eigen::VectorXi& c) {
        std::vector<double> values;
        Eigen::VectorXi positions(static_cast<Eigen::Index>(overrides.size()));
        for (std::size_t k = 0; k < overrides.size(); ++k) {
            positions[static_cast<Eigen::Index>(k)] = overrides[k].first;
            values.push_back(overrides[k].second);
        }
        // One bound per override value keeps the bound records the same length as the value
        // record.
        const std::vector<double> lo(values.size(), 0.001), hi(values.size(), 5.0);
        return std::make_shared<MaternExtended>(rec::Extended(s, l, noise, nu, values),
                                                rec::Extended(0.01, 0.02, 0.03, nu, lo),
                                                rec::Extended(10, 20, 30, nu, hi), c, positions);
    };
}

// ---------------------------------------------------------------------------------------------
// Values and derivatives against scikit-learn (sklearn_kernel_values.py). Both sides compute
// the same closed forms along slightly different paths (scikit-learn scales x by 1/l before
// differencing), so entries differ by a few ulp of an exponent of order 10: 1e-12 relative.

struct SklearnCase {
    std::string name;
    MakeKernel make;
    // Points at a static reference table; the case does not own it.
    const sklearn_reference::Values* expected;
};

void PrintTo(const SklearnCase& c, std::ostream* os) { *os << c.name; }

// Checks the shape first and stops on a mismatch, so no entry outside the matrix is read. Each
// entry (i, j) is read from the row-major array at i * n + j and must lie within 1e-12 of the
// reference relative to its size; a reference entry of exactly 0 demands an exact match.
void ExpectMatrixNear(
    const Eigen::MatrixXd& actual,
    const std::array<double, sklearn_reference::kPoints * sklearn_reference::kPoints>& row_major,
    const char* what) {
    constexpr int n = sklearn_reference::kPoints;
    ASSERT_EQ(actual.rows(), n);
    ASSERT_EQ(actual.cols(), n);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            const double ref = row_major[static_cast<std::size_t>(i * n + j)];
            EXPECT_NEAR(actual(i, j), ref, 1e-12 * std::abs(ref))
                << what << " at " << i << "," << j;
        }
}

class SklearnReference : public ::testing::TestWithParam<SklearnCase> {};

TEST_P(SklearnReference, CovarianceAndDerivativesMatch) {
    using namespace sklearn_reference;
    const auto& c = GetParam();
    // Views the reference abscissae through a Map and copies them into an owned vector.
    const Eigen::VectorXd x = Eigen::Map<const Eigen::VectorXd>(kX.data(), kPoints);
    // Every point is conditional, so KernelFunc puts the noise on the whole diagonal, as the trial
    // covariance does.
    const auto kernel = c.make(AllIndices(kPoints));
    const std::vector<double> params{kSignal, kLength, kNoise};

    // The trial uses kSignal, kLength and kNoise, while KernelFunc uses the values stored by the
    // factory. Both match the same reference only if the table constructs each kernel with those
    // same values.
    ExpectMatrixNear(kernel->OptimizationKernelFunc(params, x), c.expected->K, "trial K");
    // With every point conditional, the covariance over all inputs carries the same noise.
    ExpectMatrixNear(kernel->KernelFunc(x), c.expected->K, "KernelFunc");
    const auto D = kernel->OptimizationKernelDerivatives(params, x);
    // One derivative matrix per trial entry, in the order signal, length scale, noise.
    ASSERT_EQ(D.size(), 3u);
    ExpectMatrixNear(D[0], c.expected->d_signal, "d/dsignal_stdv");
    ExpectMatrixNear(D[1], c.expected->d_length, "d/dlengthscale");
    ExpectMatrixNear(D[2], c.expected->d_noise, "d/dnoise_stdv");
}

INSTANTIATE_TEST_SUITE_P(
    Table, SklearnReference,
    ::testing::Values(SklearnCase{"Matern_nu_1_2", MaternKernel(NU_0_5, 1.3, 0.8, 0.25),
                                  &sklearn_reference::kNu05},
                      SklearnCase{"Matern_nu_3_2", MaternKernel(NU_1_5, 1.3, 0.8, 0.25),
                                  &sklearn_reference::kNu15},
                      SklearnCase{"Matern_nu_5_2", MaternKernel(NU_2_5, 1.3, 0.8, 0.25),
                                  &sklearn_reference::kNu25},
                      SklearnCase{"SquaredExponential", SEKernel(1.3, 0.8, 0.25),
                                  &sklearn_reference::kSquaredExponential},
                      // Without overrides the extended kernel is the Matern kernel.
                      SklearnCase{"MaternExtended_no_overrides_nu_1_2",
                                  ExtendedKernel(NU_0_5, 1.3, 0.8, 0.25, {}),
                                  &sklearn_reference::kNu05},
                      SklearnCase{"MaternExtended_no_overrides_nu_5_2",
                                  ExtendedKernel(NU_2_5, 1.3, 0.8, 0.25, {}),
                                  &sklearn_reference::kNu25}),
    RowName());

// ---------------------------------------------------------------------------------------------
// Every derivative matrix against central differences of OptimizationKernelFunc, over
// kernels, smoothness values and trial vectors.

struct TrialCase {
    std::string name;
    MakeKernel make;
    std::vector<double> params;
};

void PrintTo(const TrialCase& c, std::ostream* os) { *os << c.name; }

class TrialVectors : public ::testing::TestWithParam<TrialCase> {
protected:
    // Observed inputs with a repeated point and a close pair (r = 0 and small r).
    const Eigen::VectorXd x = Vec({0.0, 0.35, 1.1, 1.1, 2.4, -0.9, 0.37});
    // Built once per test instance from the row's factory, with every input index conditional.
    std::shared_ptr<Kernel> kernel = GetParam().make(AllIndices(x.size()));
};

TEST_P(TrialVectors, DerivativesMatchCentralDifferences) {
    const auto& params = GetParam().params;
    const auto D = kernel->OptimizationKernelDerivatives(params, x);
    // One matrix per trial entry, including one per override value for the extended rows.
    ASSERT_EQ(D.size(), params.size());
    for (std::size_t q = 0; q < params.size(); ++q) {
        // h ~ 1e-5 relative: truncation O(h^2) and rounding O(eps/h) stay below 1e-9 here;
        // the 1e-7 tolerance leaves margin and still catches any wrong factor or sign.
        const double h = 1e-5 * std::max(1.0, std::abs(params[q]));
        auto up = params, down = params;
        up[q] += h;
        down[q] -= h;
        const Eigen::MatrixXd fd =
            (kernel->OptimizationKernelFunc(up, x) - kernel->OptimizationKernelFunc(down, x)) /
            (2 * h);
        // The bound is relative to the largest finite-difference entry but never below 1e-7
        // absolute. An override derivative that touches a single diagonal entry is therefore not
        // held to a zero tolerance.
        EXPECT_LT((D[q] - fd).cwiseAbs().maxCoeff(), 1e-7 * std::max(1.0, fd.cwiseAbs().maxCoeff()))
            << "parameter " << q << "\nanalytic\n"
            << D[q] << "\nfinite differences\n"
            << fd;
    }
}

// Compared bit for bit, not within a tolerance, for the trial covariance, KernelFunc and every
// derivative.
TEST_P(TrialVectors, MatricesAreExactlySymmetric) {
    const auto& params = GetParam().params;
    const Eigen::MatrixXd K = kernel->OptimizationKernelFunc(params, x);
    EXPECT_EQ(K, K.transpose());
    EXPECT_EQ(kernel->KernelFunc(x), kernel->KernelFunc(x).transpose());
    for (const auto& d : kernel->OptimizationKernelDerivatives(params, x))
        EXPECT_EQ(d, d.transpose());
}

TEST_P(TrialVectors, DerivativeDiagonals) {
    // r = 0 on the diagonal: k(0) = 1 whatever the length scale, so dK/dl vanishes there.
    const auto& params = GetParam().params;
    const auto D = kernel->OptimizationKernelDerivatives(params, x);
    // The signal derivative of s^2 k(r) on the diagonal is 2s, because k(0) = 1 and the noise does
    // not depend on s; for s = 1.3 every diagonal entry must be exactly 2.6.
    EXPECT_EQ(D[0].diagonal(), Eigen::VectorXd::Constant(x.size(), 2 * params[0]));
    EXPECT_EQ(D[1].diagonal(), Eigen::VectorXd::Zero(x.size()));
}

// With every index conditional, the trial covariance at the stored values must equal KernelFunc
// exactly, so both paths must place the noise identically.
TEST_P(TrialVectors, TrialAtCurrentValuesWithAllConditionalEqualsKernelFunc) {
    const auto current = kernel->GetOptimizationParams();
    EXPECT_EQ(kernel->OptimizationKernelFunc(current, x), kernel->KernelFunc(x));
}

// Two trial vectors per plain family: the reference constants and one with a longer length scale
// and larger noise. The extended rows append one trial entry per override, and their positions lie
// within the seven conditional indices, e.g. {4, 0.5} puts 0.5 on point 4 and position 6 is the
// last input, 0.37.
INSTANTIATE_TEST_SUITE_P(
    Table, TrialVectors,
    ::testing::Values(
        TrialCase{"Matern_nu_1_2_a", MaternKernel(NU_0_5, 1, 1, 0.1), {1.3, 0.8, 0.25}},
        TrialCase{"Matern_nu_1_2_b", MaternKernel(NU_0_5, 1, 1, 0.1), {0.4, 3.5, 1.2}},
        TrialCase{"Matern_nu_3_2_a", MaternKernel(NU_1_5, 1, 1, 0.1), {1.3, 0.8, 0.25}},
        TrialCase{"Matern_nu_3_2_b", MaternKernel(NU_1_5, 1, 1, 0.1), {0.4, 3.5, 1.2}},
        TrialCase{"Matern_nu_5_2_a", MaternKernel(NU_2_5, 1, 1, 0.1), {1.3, 0.8, 0.25}},
        TrialCase{"Matern_nu_5_2_b", MaternKernel(NU_2_5, 1, 1, 0.1), {0.4, 3.5, 1.2}},
        TrialCase{"SquaredExponential_a", SEKernel(1, 1, 0.1), {1.3, 0.8, 0.25}},
        TrialCase{"SquaredExponential_b", SEKernel(1, 1, 0.1), {0.4, 3.5, 1.2}},
        TrialCase{"MaternExtended_nu_1_2",
                  ExtendedKernel(NU_0_5, 1, 1, 0.1, {{4, 0.5}, {1, 0.7}}),
                  {1.3, 0.8, 0.25, 0.6, 0.9}},
        TrialCase{"MaternExtended_nu_3_2",
                  ExtendedKernel(NU_1_5, 1, 1, 0.1, {{4, 0.5}, {1, 0.7}}),
                  {0.4, 3.5, 1.2, 0.05, 2.0}},
        TrialCase{"MaternExtended_nu_5_2",
                  ExtendedKernel(NU_2_5, 1, 1, 0.1, {{6, 0.5}, {0, 0.7}, {3, 0.2}}),
                  {1.3, 0.8, 0.25, 0.6, 0.9, 0.3}}),
    RowName());

// ---------------------------------------------------------------------------------------------
// Closed forms, empty inputs and refused trial vectors, over all kernel families.

struct FamilyCase {
    std::string name;
    MakeKernel make;  // signal_stdv 1.5, lengthscale 0.7, noise_stdv 0.2
    // The exact invalid_argument text ApplyParams raises for a vector of the wrong length.
    std::string apply_params_message;
};

void PrintTo(const FamilyCase& c, std::ostream* os) { *os << c.name; }

class Families : public ::testing::TestWithParam<FamilyCase> {};

TEST_P(Families, OnePointAndEqualInputs) {
    const auto& make = GetParam().make;
    // Point 0 conditional gives s^2 + noise^2 = 2.25 + 0.04; no conditional point gives s^2 alone.
    // Exact equality is used where no sum is rounded.
    EXPECT_DOUBLE_EQ(make(Idx({0}))->KernelFunc(Vec({0.3}))(0, 0), 1.5 * 1.5 + 0.2 * 0.2);
    EXPECT_EQ(make(Idx({}))->KernelFunc(Vec({0.3}))(0, 0), 1.5 * 1.5);
    // Equal inputs correlate fully; noise only on the diagonal of the conditional point.
    const Eigen::MatrixXd K = make(Idx({1}))->KernelFunc(Vec({0.3, 0.3}));
    EXPECT_EQ(K(0, 1), 1.5 * 1.5);
    EXPECT_EQ(K(0, 0), 1.5 * 1.5);
    EXPECT_DOUBLE_EQ(K(1, 1), 1.5 * 1.5 + 0.2 * 0.2);
}

// The duplicate 2 collapses in the set; -1 and 99 are kept but match no row of a three-point
// input, so only rows 0 and 2 get noise.
TEST_P(Families, ConditionalIndicesCollapseAndOutOfRangeOnesAreInert) {
    const auto kernel = GetParam().make(Idx({0, 2, 2, -1, 99}));
    EXPECT_EQ(kernel->GetConditionalIndices(), (std::unordered_set<int>{0, 2, -1, 99}));
    const Eigen::MatrixXd K = kernel->KernelFunc(Vec({0, 1, 2}));
    EXPECT_DOUBLE_EQ(K(0, 0), 1.5 * 1.5 + 0.2 * 0.2);
    EXPECT_EQ(K(1, 1), 1.5 * 1.5);
    EXPECT_DOUBLE_EQ(K(2, 2), 1.5 * 1.5 + 0.2 * 0.2);
    // The new set replaces the old one entirely, so afterwards only point 1 carries noise.
    kernel->SetConditionalIndices({1});
    EXPECT_EQ(kernel->GetConditionalIndices(), (std::unordered_set<int>{1}));
    EXPECT_EQ(kernel->KernelFunc(Vec({0, 1, 2})).diagonal(),
              Vec({1.5 * 1.5, 0.2 * 0.2 + 1.5 * 1.5, 1.5 * 1.5}));
}

TEST_P(Families, TrialNoiseOnEveryDiagonalEntry) {
    // KernelFunc adds noise at conditional indices only; the trial covariance everywhere.
    const auto kernel = GetParam().make(Idx({}));
    const Eigen::VectorXd x = Vec({0, 0.5, 2});
    const Eigen::MatrixXd K = kernel->KernelFunc(x);
    const Eigen::MatrixXd trial =
        kernel->OptimizationKernelFunc(kernel->GetOptimizationParams(), x);
    // Trial diagonal = KernelFunc diagonal + noise^2 on every entry; the strictly lower triangles
    // must agree exactly, and symmetry is checked elsewhere.
    EXPECT_EQ(trial.diagonal(), (K.diagonal().array() + 0.2 * 0.2).matrix());
    EXPECT_EQ(trial.triangularView<Eigen::StrictlyLower>().toDenseMatrix(),
              K.triangularView<Eigen::StrictlyLower>().toDenseMatrix());
}

TEST_P(Families, EmptyInputs) {
    const auto kernel = GetParam().make(Idx({0}));
    EXPECT_EQ(kernel->KernelFunc(Eigen::VectorXd()).size(), 0);
    // With no points the trial vector is never read, however short.
    EXPECT_EQ(kernel->OptimizationKernelFunc({}, Eigen::VectorXd()).size(), 0);
    // The number of derivative matrices follows the trial vector's length even with no points: {1,
    // 2} gives two 0x0 matrices, {} gives none.
    const auto D = kernel->OptimizationKernelDerivatives({1, 2}, Eigen::VectorXd());
    ASSERT_EQ(D.size(), 2u);
    EXPECT_EQ(D[0].size(), 0);
    EXPECT_TRUE(kernel->OptimizationKernelDerivatives({}, Eigen::VectorXd()).empty());
}

// With points present, a trial vector shorter than the three common fields throws
// std::out_of_range from both the covariance and the derivatives.
TEST_P(Families, ShortTrialVectorIsRefused) {
    const auto kernel = GetParam().make(Idx({0}));
    const Eigen::VectorXd x = Vec({0, 1});
    for (const std::vector<double>& short_params : {std::vector<double>{}, {1.0, 1.0}}) {
        EXPECT_THROW(kernel->OptimizationKernelFunc(short_params, x), std::out_of_range);
        EXPECT_THROW(kernel->OptimizationKernelDerivatives(short_params, x), std::out_of_range);
    }
}

// A fourth trial entry, beyond the three a kernel without overrides reads, gets an all-zero
// matrix. The noise derivative is 2 * 0.2 = 0.4 on every diagonal entry, whatever the conditional
// indices.
TEST_P(Families, ExtraTrialEntryGetsZeroMatrix) {
    const auto kernel = GetParam().make(Idx({0}));
    const auto D = kernel->OptimizationKernelDerivatives({1.5, 0.7, 0.2, 9.0}, Vec({0, 1}));
    ASSERT_EQ(D.size(), 4u);
    EXPECT_EQ(D[3], Eigen::MatrixXd::Zero(2, 2));
    EXPECT_EQ(D[2], 0.4 * Eigen::MatrixXd::Identity(2, 2));
}

// Sizes 2 and 4 are refused with the family's own message and leave the stored values untouched;
// reapplying the current vector changes nothing.
TEST_P(Families, ApplyParams) {
    const auto kernel = GetParam().make(Idx({0}));
    const auto before = kernel->GetOptimizationParams();
    ASSERT_THAT(before, ElementsAre(1.5, 0.7, 0.2));
    for (const std::vector<double>& wrong : {std::vector<double>{1, 2}, {1, 2, 3, 4}}) {
        EXPECT_THAT([&] { kernel->ApplyParams(wrong); },
                    ThrowsMessage<std::invalid_argument>(StrEq(GetParam().apply_params_message)));
        EXPECT_EQ(kernel->GetOptimizationParams(), before);
    }
    kernel->ApplyParams(before);
    EXPECT_EQ(kernel->GetOptimizationParams(), before);
    // Values beyond the bounds are stored unchecked; the bounds stay as they were.
    kernel->ApplyParams({-1, 100, 0});
    EXPECT_THAT(kernel->GetOptimizationParams(), ElementsAre(-1, 100, 0));
    EXPECT_THAT(kernel->GetOptLowerBounds(), ElementsAre(0.01, 0.02, 0.03));
    EXPECT_THAT(kernel->GetOptUpperBounds(), ElementsAre(10, 20, 30));
}

// Each getter call returns a new record of the same dynamic type. Editing that record changes
// neither the evaluation nor the stored values until it is passed back through SetHyperparameters.
TEST_P(Families, GettersReturnIndependentCopies) {
    const auto kernel = GetParam().make(Idx({0}));
    const auto a = kernel->GetHyperparameters();
    const auto b = kernel->GetHyperparameters();
    EXPECT_NE(a.get(), b.get());
    EXPECT_EQ(typeid(*a), typeid(*b));
    const Eigen::MatrixXd K = kernel->KernelFunc(Vec({0, 1}));
    // Both casts are tried, so the edit works for squared-exponential and Matern-based records
    // alike; an extended record passes the Matern cast.
    if (auto se = std::dynamic_pointer_cast<SEHyperparams>(a)) se->lengthscale = 50;
    if (auto m = std::dynamic_pointer_cast<MaternHyperparams>(a)) m->lengthscale = 50;
    EXPECT_EQ(kernel->KernelFunc(Vec({0, 1})), K);
    EXPECT_THAT(kernel->GetOptimizationParams(), ElementsAre(1.5, 0.7, 0.2));
    // Passed back, the changed copy takes effect.
    kernel->SetHyperparameters(a);
    EXPECT_THAT(kernel->GetOptimizationParams(), ElementsAre(1.5, 50, 0.2));
}

// The extended row has no overrides, so size 3 is still the only accepted length, though its
// message speaks of the override count.
INSTANTIATE_TEST_SUITE_P(
    Table, Families,
    ::testing::Values(
        FamilyCase{"Matern_nu_1_2", MaternKernel(NU_0_5, 1.5, 0.7, 0.2),
                   "Matern::ApplyParams(): parameter vector must have size 3"},
        FamilyCase{"Matern_nu_3_2", MaternKernel(NU_1_5, 1.5, 0.7, 0.2),
                   "Matern::ApplyParams(): parameter vector must have size 3"},
        FamilyCase{"Matern_nu_5_2", MaternKernel(NU_2_5, 1.5, 0.7, 0.2),
                   "Matern::ApplyParams(): parameter vector must have size 3"},
        FamilyCase{"SquaredExponential", SEKernel(1.5, 0.7, 0.2),
                   "SquaredExponential::ApplyParams(): parameter vector must have size 3"},
        FamilyCase{"MaternExtended_no_overrides", ExtendedKernel(NU_1_5, 1.5, 0.7, 0.2, {}),
                   "MaternExtended::ApplyParams(): parameter vector must have size 3 + number "
                   "of override noise data points"}),
    RowName());

// ---------------------------------------------------------------------------------------------
// Matern specifics.

TEST(MaternEval, ClosedForms) {
    const Matern half(rec::Matern(1, 1, 0, NU_0_5), rec::Matern(1, 1, 0, NU_0_5),
                      rec::Matern(1, 1, 0, NU_0_5), Idx({}));
    // For nu = 1/2 the correlation is exp(-r/l): r = 1, l = 1 gives e^-1. Its l-derivative,
    // (r/l^2) exp(-r/l), gives 2/0.25 * e^-4 = 8 e^-4 at r = 2, l = 0.5.
    EXPECT_DOUBLE_EQ(half.MaternEval(1, 1), std::exp(-1.0));
    EXPECT_DOUBLE_EQ(half.DerivativeMaternEval(2, 0.5), 8 * std::exp(-4.0));
    for (auto nu : {NU_0_5, NU_1_5, NU_2_5}) {
        const Matern k(rec::Matern(1, 1, 0, nu), rec::Matern(1, 1, 0, nu), rec::Matern(1, 1, 0, nu),
                       Idx({}));
        // At r = 0 every supported smoothness gives correlation exactly 1 and length-scale
        // derivative exactly 0.
        EXPECT_EQ(k.MaternEval(0, 0.7), 1.0) << nu;
        EXPECT_EQ(k.DerivativeMaternEval(0, 0.7), 0.0) << nu;
    }
}

// The matrices and MaternEval share one formula; what is left to check is how the matrices
// scale it, whose grouping decides the rounding: (s + s) k and (s * s) dk/dl, bit for bit.
TEST(Matern, DerivativeMatricesScaleTheEvaluationFunctions) {
    const Eigen::VectorXd x = Vec({0.0, 0.35, 1.1, 2.4, -0.9});
    const double s = 1.3, l = 0.8;
    for (auto nu : {NU_0_5, NU_1_5, NU_2_5}) {
        const Matern k(rec::Matern(1, 1, 0, nu), rec::Matern(1, 1, 0, nu), rec::Matern(1, 1, 0, nu),
                       Idx({}));
        // The trial noise 0.1 enters neither D[0] nor D[1], and no point is conditional.
        const auto D = k.OptimizationKernelDerivatives({s, l, 0.1}, x);
        for (int i = 0; i < x.size(); ++i)
            for (int j = 0; j < x.size(); ++j) {
                const double r = std::abs(x[i] - x[j]);
                EXPECT_EQ(D[0](i, j), k.MaternEval(r, l) * (s + s)) << nu;
                EXPECT_EQ(D[1](i, j), k.DerivativeMaternEval(r, l) * (s * s)) << nu;
            }
    }
}

TEST(Matern, UnsupportedSmoothnessFailsAtFirstEntryWithItsMessages) {
    // 7 is none of the enumerators the tests use; an empty input still returns a 0x0 matrix, since
    // no entry is evaluated.
    const auto bad = static_cast<MaternSmoothness>(7);
    const Matern k(rec::Matern(1, 1, 0.1, bad), rec::Matern(1, 1, 0, bad),
                   rec::Matern(1, 1, 0, bad), Idx({0}));
    const auto not_supported = StrEq("Smoothness parameter value not supported");
    const Eigen::VectorXd x = Vec({0, 1});
    EXPECT_EQ(k.KernelFunc(Eigen::VectorXd()).size(), 0);
    EXPECT_THAT([&] { k.KernelFunc(x); }, ThrowsMessage<std::invalid_argument>(not_supported));
    EXPECT_THAT(
        [&] {
            k.OptimizationKernelFunc({1, 1, 1}, x);
        },
        ThrowsMessage<std::invalid_argument>(not_supported));
    // The derivatives evaluate the correlation before its derivative at each entry.
    EXPECT_THAT(
        [&] {
            k.OptimizationKernelDerivatives({1, 1, 1}, x);
        },
        ThrowsMessage<std::invalid_argument>(not_supported));
    // The derivative function has a message of its own, distinct from the one the evaluation
    // raises.
    EXPECT_THAT([&] { k.DerivativeMaternEval(1, 1); },
                ThrowsMessage<std::invalid_argument>(StrEq("Unknown smoothness parameter")));
}

// Matern smoothness comes from the values record alone. Setting NU_2_5 on the lower bound leaves
// the nu = 1/2 entry e^-1 at r = 1. After SetHyperparameters with NU_1_5 the entry becomes the nu
// = 3/2 form (1 + sqrt 3) e^-sqrt 3.
TEST(Matern, SmoothnessFollowsSetHyperparametersButNotBounds) {
    Matern k(rec::Matern(1, 1, 0, NU_0_5), rec::Matern(0.1, 0.1, 0, NU_0_5),
             rec::Matern(9, 9, 9, NU_0_5), Idx({}));
    const Eigen::VectorXd x = Vec({0, 1});
    k.SetHpLowerBounds(rec::Matern(0.1, 0.1, 0, NU_2_5));
    EXPECT_DOUBLE_EQ(k.KernelFunc(x)(1, 0), std::exp(-1.0));
    k.SetHyperparameters(rec::Matern(1, 1, 0, NU_1_5));
    EXPECT_DOUBLE_EQ(k.KernelFunc(x)(1, 0), (1 + std::sqrt(3.0)) * std::exp(-std::sqrt(3.0)));
}

TEST(SquaredExponential, OneLengthscaleApart) {
    const auto k = SEKernel(2, 0.5, 0)(Idx({}));
    // s = 2, l = 0.5, r = 0.5: s^2 exp(-r^2 / (2 l^2)) = 4 e^-0.5.
    EXPECT_DOUBLE_EQ(k->KernelFunc(Vec({1, 1.5}))(0, 1), 4 * std::exp(-0.5));
    const auto D = k->OptimizationKernelDerivatives({2, 0.5, 0}, Vec({1, 1, 1.5}));
    EXPECT_EQ(D[1](0, 1), 0.0);  // equal inputs
    // d/dl = s^2 (r^2 / l^3) exp(-r^2 / (2 l^2)) = 4 * 0.25 / 0.125 * e^-0.5 = 8 e^-0.5.
    EXPECT_DOUBLE_EQ(D[1](0, 2), 4 * 0.25 / 0.125 * std::exp(-0.5));
}

// ---------------------------------------------------------------------------------------------
// Extended Matern bookkeeping.

class Bookkeeping : public ::testing::Test {
protected:
    // Observed points 4, 7, 9 of ten; overrides at positions 2 (point 9, value a) and
    // 0 (point 4, value b).
    static constexpr double s = 1.1, l = 0.9, noise = 0.3, a = 0.5, b = 0.7;
    MaternExtended kernel{rec::Extended(s, l, noise, NU_1_5, {a, b}),
                          rec::Extended(0.1, 0.1, 0.01, NU_1_5, {0.01, 0.01}),
                          rec::Extended(9, 9, 9, NU_1_5, {9, 9}), Idx({4, 7, 9}), Idx({2, 0})};
    // Ten evenly spaced points from 0 to 4.5 in steps of 0.5; observed lists points 4, 7 and 9 in
    // conditional order, so observed row k is conditional position k.
    const Eigen::VectorXd all = Eigen::VectorXd::LinSpaced(10, 0, 4.5);
    const Eigen::VectorXd observed = Vec({all[4], all[7], all[9]});
};

TEST_F(Bookkeeping, KernelFuncAddsEachPointsOwnNoise) {
    const Eigen::VectorXd diagonal = kernel.KernelFunc(all).diagonal();
    for (int i = 0; i < 10; ++i) {
        // Point 9 takes a^2, point 4 takes b^2, point 7 (no override) takes the common noise, and
        // the other points take nothing.
        const double extra = i == 9 ? a * a : i == 4 ? b * b : i == 7 ? noise * noise : 0.0;
        EXPECT_DOUBLE_EQ(diagonal[i], s * s + extra) << i;
    }
}

// Trial entries 3 and 4 are the override values in record order, so 0.4 goes to position 2 (row 2)
// and 0.6 to position 0 (row 0), while the common 0.2 reaches only row 1. Each noise derivative is
// twice its value on its single diagonal entry: 0.4, 0.8 and 1.2.
TEST_F(Bookkeeping, TrialCovarianceUsesObservedPositions) {
    const std::vector<double> params{s, l, 0.2, 0.4, 0.6};
    const Eigen::VectorXd diagonal = kernel.OptimizationKernelFunc(params, observed).diagonal();
    EXPECT_DOUBLE_EQ(diagonal[2], s * s + 0.4 * 0.4);
    EXPECT_DOUBLE_EQ(diagonal[0], s * s + 0.6 * 0.6);
    EXPECT_DOUBLE_EQ(diagonal[1], s * s + 0.2 * 0.2);
    const auto D = kernel.OptimizationKernelDerivatives(params, observed);
    EXPECT_EQ(D[2], Eigen::Vector3d(0, 0.4, 0).asDiagonal().toDenseMatrix());
    EXPECT_EQ(D[3], Eigen::Vector3d(0, 0, 0.8).asDiagonal().toDenseMatrix());
    EXPECT_EQ(D[4], Eigen::Vector3d(1.2, 0, 0).asDiagonal().toDenseMatrix());
}

// The flat vectors list the three common fields, then the overrides in record order. ApplyParams
// writes all five back, overrides included, and keeps nu. Four values are refused while two
// overrides exist.
TEST_F(Bookkeeping, ParameterVectorsAndApplyParams) {
    EXPECT_THAT(kernel.GetOptimizationParams(), ElementsAre(s, l, noise, a, b));
    EXPECT_THAT(kernel.GetOptLowerBounds(), ElementsAre(0.1, 0.1, 0.01, 0.01, 0.01));
    EXPECT_THAT(kernel.GetOptUpperBounds(), ElementsAre(9, 9, 9, 9, 9));
    kernel.ApplyParams({1, 2, 3, 4, 5});
    EXPECT_THAT(kernel.GetOptimizationParams(), ElementsAre(1, 2, 3, 4, 5));
    const auto hp =
        std::dynamic_pointer_cast<MaternExtendedHyperparams>(kernel.GetHyperparameters());
    ASSERT_TRUE(hp);
    EXPECT_EQ(hp->nu, NU_1_5);
    EXPECT_THAT(hp->override_noise_stdv, ElementsAre(4, 5));
    // GetParamsVector of the record gives the same flat order as GetOptimizationParams.
    EXPECT_THAT(GetParamsVector(*hp), ElementsAre(1, 2, 3, 4, 5));
    EXPECT_THROW(kernel.ApplyParams({1, 2, 3, 4}), std::invalid_argument);
}

// Override assignments stay tied to the points listed at construction: point 4 keeps b^2 after
// leaving the conditional set, while point 7 takes the common noise only while it is conditional.
TEST_F(Bookkeeping, OverrideOutlivesRemovalFromConditionalSet) {
    kernel.SetConditionalIndices({7, 9});
    const Eigen::VectorXd diagonal = kernel.KernelFunc(all).diagonal();
    EXPECT_DOUBLE_EQ(diagonal[4], s * s + b * b);  // no longer conditional, still overridden
    EXPECT_DOUBLE_EQ(diagonal[7], s * s + noise * noise);
    kernel.SetConditionalIndices({});
    EXPECT_EQ(kernel.KernelFunc(all)(7, 7), s * s);
}

// A record with one override shortens the parameter vector, but point 4 still refers to override
// 1, so a full KernelFunc throws. Points 0..3 include no overridden point and still evaluate.
TEST_F(Bookkeeping, ShorterOverrideListFailsInKernelFunc) {
    kernel.SetHyperparameters(rec::Extended(s, l, noise, NU_1_5, {a}));
    EXPECT_THAT(kernel.GetOptimizationParams(), ElementsAre(s, l, noise, a));
    // Point 4 refers to override 1, which no longer exists.
    EXPECT_THROW(kernel.KernelFunc(all), std::out_of_range);
    EXPECT_NO_THROW(kernel.KernelFunc(all.head(4)));
}

// Unlike plain Matern, MaternExtended keeps the smoothness it was built with. The getter reports
// NU_0_5 afterwards, yet all three matrices stay bit-identical to the NU_1_5 results.
TEST_F(Bookkeeping, LaterSmoothnessIsReportedButChangesNoEvaluation) {
    const Eigen::MatrixXd K = kernel.KernelFunc(all);
    const std::vector<double> params{s, l, 0.2, 0.4, 0.6};
    const Eigen::MatrixXd trial = kernel.OptimizationKernelFunc(params, observed);
    const auto D = kernel.OptimizationKernelDerivatives(params, observed);
    kernel.SetHyperparameters(rec::Extended(s, l, noise, NU_0_5, {a, b}));
    EXPECT_EQ(std::static_pointer_cast<MaternHyperparams>(kernel.GetHyperparameters())->nu, NU_0_5);
    EXPECT_EQ(kernel.KernelFunc(all), K);
    EXPECT_EQ(kernel.OptimizationKernelFunc(params, observed), trial);
    EXPECT_EQ(kernel.OptimizationKernelDerivatives(params, observed), D);
    // Not even an unsupported value takes effect once the kernel is built.
    kernel.SetHyperparameters(rec::Extended(s, l, noise, static_cast<MaternSmoothness>(9), {a, b}));
    EXPECT_EQ(kernel.KernelFunc(all), K);
}

// Both overrides point at conditional position 1, which is point 5. ApplyParams counts distinct
// positions (3 + 1 = 4), while GetOptimizationParams counts values (3 + 2 = 5).
TEST(MaternExtended, RepeatedPositionKeepsTheLaterValue) {
    // Positions [1, 1]: override 1 wins, override 0 enters no matrix.
    MaternExtended k(rec::Extended(1, 1, 0.1, NU_0_5, {0.5, 0.7}),
                     rec::Extended(0, 0, 0, NU_0_5, {0, 0}), rec::Extended(9, 9, 9, NU_0_5, {9, 9}),
                     Idx({3, 5}), Idx({1, 1}));
    const std::vector<double> params{1, 1, 0.1, 0.5, 0.7};
    const auto D = k.OptimizationKernelDerivatives(params, Vec({0, 1}));
    EXPECT_EQ(D[3], Eigen::MatrixXd::Zero(2, 2));
    EXPECT_EQ(D[4], Eigen::Vector2d(0, 1.4).asDiagonal().toDenseMatrix());
    // Point 5 of six takes the later value: 1 + 0.7^2.
    EXPECT_DOUBLE_EQ(k.KernelFunc(Vec({0, 0, 0, 0, 0, 0}))(5, 5), 1 + 0.7 * 0.7);
    // One distinct position: ApplyParams takes 4 values and refuses the 5 the kernel reports.
    ASSERT_EQ(k.GetOptimizationParams().size(), 5u);
    EXPECT_THROW(k.ApplyParams(k.GetOptimizationParams()), std::invalid_argument);
    k.ApplyParams({1, 1, 0.1, 0.9});
    EXPECT_THAT(k.GetOptimizationParams(), ElementsAre(1, 1, 0.1, 0.9));
}

// ApplyParams accepts 5 values here, since the two positions are distinct.
TEST(MaternExtended, PointListedTwiceKeepsBothPositions) {
    // Point 2 at positions 0 and 1, each overridden: the point takes the later value,
    // each observed position its own.
    MaternExtended k(rec::Extended(1, 1, 0.1, NU_0_5, {0.5, 0.7}),
                     rec::Extended(0, 0, 0, NU_0_5, {0, 0}), rec::Extended(9, 9, 9, NU_0_5, {9, 9}),
                     Idx({2, 2}), Idx({0, 1}));
    EXPECT_DOUBLE_EQ(k.KernelFunc(Vec({0, 0, 0}))(2, 2), 1 + 0.7 * 0.7);
    const Eigen::VectorXd diagonal =
        k.OptimizationKernelFunc({1, 1, 0.1, 0.5, 0.7}, Vec({0, 0})).diagonal();
    EXPECT_DOUBLE_EQ(diagonal[0], 1 + 0.5 * 0.5);
    EXPECT_DOUBLE_EQ(diagonal[1], 1 + 0.7 * 0.7);
    EXPECT_NO_THROW(k.ApplyParams({1, 1, 0.1, 0.5, 0.7}));
}

// Only as many positions as override values are used: the single value 0.5 goes to position 1
// (point 1), and the trailing 0 and 77 are never applied. Point 0 takes the common noise 0.1.
TEST(MaternExtended, ExtraOverridePositionsAreIgnored) {
    MaternExtended k(rec::Extended(1, 1, 0.1, NU_0_5, {0.5}), rec::Extended(0, 0, 0, NU_0_5, {0}),
                     rec::Extended(9, 9, 9, NU_0_5, {9}), Idx({0, 1}), Idx({1, 0, 77}));
    EXPECT_THAT(k.GetOptimizationParams(), ElementsAre(1, 1, 0.1, 0.5));
    EXPECT_DOUBLE_EQ(k.KernelFunc(Vec({0, 0}))(1, 1), 1 + 0.5 * 0.5);
    EXPECT_DOUBLE_EQ(k.KernelFunc(Vec({0, 0}))(0, 0), 1 + 0.1 * 0.1);
}

struct BadOverrideCase {
    const char* name;
    Eigen::VectorXi positions;  // for two override values and three conditional indices
    const char* message;
};

void PrintTo(const BadOverrideCase& c, std::ostream* os) { *os << c.name; }

class BadOverridePositions : public ::testing::TestWithParam<BadOverrideCase> {};

// The constructor refuses fewer positions than override values with kTooFew. It refuses a used
// position below 0, or at or beyond the three conditional indices, with kOutside. 3 is one past
// the end, and 9 is a point index rather than a position.
TEST_P(BadOverridePositions, AreRefusedBeforeAnyTableIsFilled) {
    const auto hp = rec::Extended(1, 1, 0.1, NU_1_5, {0.5, 0.7});
    EXPECT_THAT(
        [&] {
            MaternExtended k(hp, hp, hp, Idx({4, 7, 9}), GetParam().positions);
        },
        ThrowsMessage<std::invalid_argument>(StrEq(GetParam().message)));
}

constexpr const char* kTooFew =
    "MaternExtended(): override_conditional_indices must hold a position for every value of "
    "override_noise_stdv";
constexpr const char* kOutside =
    "MaternExtended(): override_conditional_indices holds a position outside conditional_indices";

INSTANTIATE_TEST_SUITE_P(
    Table, BadOverridePositions,
    ::testing::Values(BadOverrideCase{"none", Idx({}), kTooFew},
                      BadOverrideCase{"one_of_two", Idx({1}), kTooFew},
                      BadOverrideCase{"negative", Idx({0, -1}), kOutside},
                      BadOverrideCase{"one_past_the_end", Idx({3, 0}), kOutside},
                      BadOverrideCase{"point_index_not_position", Idx({1, 9}), kOutside}),
    RowName());

}  // namespace
