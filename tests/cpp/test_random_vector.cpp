#include "numerical_methods/constants.hpp"
#include "random_vector/marginal_conditional.hpp"
#include "random_vector/multivariate_normal.hpp"
#include "scipy_logpdf_values.hpp"
#include "test_support.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace {

using Eigen::MatrixXd;
using Eigen::VectorXd;
using zuvex::random_vector::getConditional;
using zuvex::random_vector::getMarginal;
using zuvex::random_vector::IndexVector;
using zuvex::random_vector::MultivariateNormal;
using zuvex::random_vector::RandomVector;
using namespace test_support;
using ::testing::StrEq;
using ::testing::ThrowsMessage;

using zuvex::numerical_methods::kInfinity;
using zuvex::numerical_methods::kNaN;
using zuvex::numerical_methods::kPi;
using zuvex::numerical_methods::kTwoPi;

double Normal1(double mean, double var, double x) {
    return std::exp(-0.5 * (x - mean) * (x - mean) / var) / std::sqrt(2 * kPi * var);
}
// Bivariate normal with correlation rho, written out (no matrix algebra).
double Normal2(double s1, double s2, double rho, double x1, double x2) {
    const double z = x1 * x1 / (s1 * s1) - 2 * rho * x1 * x2 / (s1 * s2) + x2 * x2 / (s2 * s2);
    return std::exp(-z / (2 * (1 - rho * rho))) / (2 * kPi * s1 * s2 * std::sqrt(1 - rho * rho));
}

// Entries computed with a few additions and multiplications of values of order 1: a few
// ulps apart at most.
constexpr double kTight = 1e-14;

void ExpectMatrixNear(const MatrixXd& actual, const MatrixXd& expected, double tol) {
    ASSERT_EQ(actual.rows(), expected.rows());
    ASSERT_EQ(actual.cols(), expected.cols());
    for (Eigen::Index i = 0; i < actual.rows(); ++i) {
        for (Eigen::Index j = 0; j < actual.cols(); ++j) {
            EXPECT_NEAR(actual(i, j), expected(i, j), tol) << "entry (" << i << ", " << j << ")";
        }
    }
}

// --- joint density -----------------------------------------------------------------------

struct DensityCase {
    const char* name;
    VectorXd mu;
    MatrixXd K;
    VectorXd x;
    double det;  // expected K_det
    double pdf;  // expected joint_pdf(x); NaN: must be NaN; infinity: must be non-finite
};

void PrintTo(const DensityCase& c, std::ostream* os) { *os << c.name; }

class JointDensity : public ::testing::TestWithParam<DensityCase> {};

TEST_P(JointDensity, DeterminantInverseAndDensity) {
    const auto& c = GetParam();
    const MultivariateNormal d(c.mu, c.K);
    EXPECT_EQ(d.mu, c.mu);
    EXPECT_EQ(d.K, c.K);
    EXPECT_NEAR(d.K_det, c.det, kTight * std::abs(c.det));
    EXPECT_EQ(d.K_inv.rows(), c.K.rows());
    EXPECT_EQ(d.K_inv.cols(), c.K.cols());

    const RandomVector& through_interface = d;
    const double p = through_interface.joint_pdf(c.x);
    if (std::isnan(c.pdf)) {
        EXPECT_TRUE(std::isnan(p)) << p;
    } else if (std::isinf(c.pdf)) {
        EXPECT_FALSE(std::isfinite(p)) << p;
    } else {
        ExpectMatrixNear(d.K_inv * c.K, MatrixXd::Identity(c.K.rows(), c.K.cols()), kTight);
        EXPECT_NEAR(p, c.pdf, kTight * c.pdf);
    }
}

const MatrixXd kTri3 = Mat(3, 3, {2, 1, 0, 1, 2, 1, 0, 1, 2});  // det 4

INSTANTIATE_TEST_SUITE_P(
    Table, JointDensity,
    ::testing::Values(
        DensityCase{"empty", VectorXd(0), MatrixXd(0, 0), VectorXd(0), 1.0, 1.0},
        DensityCase{"n1", Vec({1}), Mat(1, 1, {4}), Vec({3}), 4.0,
                    std::exp(-0.5) / std::sqrt(8 * kPi)},
        DensityCase{"n2_identity", Vec({0, 0}), MatrixXd::Identity(2, 2), Vec({0, 0}), 1.0,
                    1 / (2 * kPi)},
        DensityCase{"n2_correlated", Vec({1, -1}), Mat(2, 2, {4, 1.2, 1.2, 1}), Vec({2, 0.5}),
                    4 - 1.44, Normal2(2, 1, 0.6, 1, 1.5)},
        // Eigenvalues 2 - sqrt2, 2, 2 + sqrt2; the density along the middle eigenvector
        // (1, 0, -1)/sqrt2 at distance sqrt2 has quadratic form 2 / 2 = 1.
        DensityCase{"n3", Vec({1, 2, 3}), kTri3, Vec({2, 2, 2}), 4.0,
                    std::exp(-0.5) / std::sqrt(std::pow(2 * kPi, 3) * 4)},
        // Block diagonal: the density factorises into a bivariate and two univariate ones.
        DensityCase{"n4_blocks", Vec({0, 0, 1, 2}),
                    Mat(4, 4, {4, 0, 0, 1.2, 0, 9, 0, 0, 0, 0, 0.25, 0, 1.2, 0, 0, 1}),
                    Vec({1, -2, 1.5, 2.5}), 9 * 0.25 * (4 - 1.44),
                    Normal2(2, 1, 0.6, 1, 0.5) * Normal1(0, 9, -2) * Normal1(1, 0.25, 1.5)},
        // The first pivot is zero, so the rows are interchanged once: the sign turns the
        // determinant negative and the square root of it is NaN.
        DensityCase{"row_interchange", Vec({0, 0}), Mat(2, 2, {0, 1, 1, 0}), Vec({0, 0}), -1.0,
                    kNaN},
        DensityCase{"singular", Vec({0, 0}), Mat(2, 2, {1, 1, 1, 1}), Vec({0, 0}), 0.0,
                    kInfinity}));

// --- determinants outside the double range -----------------------------------------------

// K = scale * blockdiag(B, ..., B), mu[i] = 0.25 (i % 7) - 0.75, x[i] = mu[i] + step ((i % 5) - 2):
// the construction of scipy_logpdf_values.py. B = [[1, 2], [2, 5]] makes every block's rows
// change places and gives it a negative pivot; an odd number of blocks leaves both odd.
struct BlockCase {
    const char* name;
    MatrixXd B;
    int blocks;
    double scale, step;
};

void PrintTo(const BlockCase& c, std::ostream* os) { *os << c.name; }

MultivariateNormal BlockDensity(const BlockCase& c, VectorXd& x) {
    const Eigen::Index b = c.B.rows(), n = b * c.blocks;
    MatrixXd K = MatrixXd::Zero(n, n);
    for (int k = 0; k < c.blocks; ++k) K.block(k * b, k * b, b, b) = c.scale * c.B;
    VectorXd mu(n);
    x.resize(n);
    for (Eigen::Index i = 0; i < n; ++i) {
        mu[i] = 0.25 * static_cast<double>(i % 7) - 0.75;
        x[i] = mu[i] + c.step * static_cast<double>(i % 5 - 2);
    }
    return MultivariateNormal(mu, K);
}

const MatrixXd kB1 = Mat(1, 1, {1});
const MatrixXd kB2 = Mat(2, 2, {1, 2, 2, 5});

struct LogDensityCase {
    BlockCase k;
    double logpdf;  // SciPy's
};

void PrintTo(const LogDensityCase& c, std::ostream* os) { *os << c.k.name; }

class DeterminantOutOfRange : public ::testing::TestWithParam<LogDensityCase> {};

TEST_P(DeterminantOutOfRange, DensityFollowsTheLogDeterminantAndKDetStaysThePlainProduct) {
    VectorXd x;
    const MultivariateNormal d = BlockDensity(GetParam().k, x);
    EXPECT_FALSE(std::isnormal(d.K_det)) << d.K_det;
    EXPECT_TRUE(d.K_det == 0.0 || d.K_det == kInfinity) << d.K_det;
    const double p = d.joint_pdf(x);
    ASSERT_TRUE(std::isnormal(p)) << p;
    // Log densities of some hundreds: LU pivots here, eigenvalues there, a few ulps of each
    // term apart.
    EXPECT_NEAR(std::log(p), GetParam().logpdf, 1e-12 * std::abs(GetParam().logpdf));
}

INSTANTIATE_TEST_SUITE_P(
    Table, DeterminantOutOfRange,
    ::testing::Values(
        LogDensityCase{{"diagonal_underflow", kB1, 200, 1e-4, 0.01},
                       scipy_logpdf::kDiagonalUnderflow},
        LogDensityCase{{"diagonal_overflow", kB1, 160, 100.0, 0.0},
                       scipy_logpdf::kDiagonalOverflow},
        LogDensityCase{{"blocks_underflow", kB2, 101, 1e-2, 0.05}, scipy_logpdf::kBlocksUnderflow},
        LogDensityCase{{"blocks_overflow", kB2, 101, 1e2, 3.0}, scipy_logpdf::kBlocksOverflow}));

// Where K_det is a normal double, and where K is singular (a zero pivot), the density is the
// plain formula of K_det and K_inv, to the bit.
class PlainFormula : public ::testing::TestWithParam<BlockCase> {};

TEST_P(PlainFormula, DensityIsBitForBitThatOfKDet) {
    VectorXd x;
    const MultivariateNormal d = BlockDensity(GetParam(), x);
    const VectorXd dx = x - d.mu;
    const double q = ((-0.5 * dx).transpose() * d.K_inv).dot(dx.transpose());
    double c = std::pow(kTwoPi, -static_cast<double>(x.size()) * 0.5);
    c = c / std::sqrt(d.K_det);
    const double expected = std::exp(q) * c;
    const double p = d.joint_pdf(x);
    if (std::isnan(expected)) {
        EXPECT_TRUE(std::isnan(p)) << p;
    } else {
        EXPECT_EQ(p, expected);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, PlainFormula,
    ::testing::Values(BlockCase{"n3", kTri3, 1, 1.0, 0.5},
                      // Determinants near the ends of the normal range: 1e-300, 1e-202, 300^120.
                      BlockCase{"diagonal_small_normal", kB1, 150, 1e-2, 0.01},
                      BlockCase{"blocks_small_normal", kB2, 101, 0.1, 0.05},
                      BlockCase{"diagonal_large_normal", kB1, 120, 300.0, 3.0},
                      // A zero pivot: det 0 by singularity, not by underflow.
                      BlockCase{"singular", Mat(2, 2, {1, 0, 0, 0}), 100, 1e-4, 0.01}));

// A K with an even number of negative eigenvalues has a positive determinant; it is no
// covariance, and its density is NaN wherever it is evaluated.
class NotACovariance : public ::testing::TestWithParam<BlockCase> {};

TEST_P(NotACovariance, DensityIsNaN) {
    VectorXd x;
    const MultivariateNormal d = BlockDensity(GetParam(), x);
    for (const VectorXd& at : {x, VectorXd(d.mu), VectorXd(d.mu.array() + 1.0)}) {
        EXPECT_TRUE(std::isnan(d.joint_pdf(at))) << d.joint_pdf(at);
    }
}

const MatrixXd kTwoNegative = Mat(3, 3, {-1, 0, 0, 0, -1, 0, 0, 0, 1});

INSTANTIATE_TEST_SUITE_P(
    Table, NotACovariance,
    ::testing::Values(
        // No row interchange: the pivots -1, -1.
        BlockCase{"minus_identity", Mat(2, 2, {-1, 0, 0, -1}), 1, 1.0, 0.5},
        // Eigenvalues 3 and -1 in each of two blocks, whose rows change places.
        BlockCase{"interchanged_pairs", Mat(2, 2, {1, 2, 2, 1}), 2, 1.0, 0.5},
        // The determinant leaves the double range as well (K_det is 0 or inf).
        BlockCase{"indefinite_underflow", kTwoNegative, 60, 1e-2, 0.01},
        BlockCase{"indefinite_overflow", kTwoNegative, 60, 100.0, 1.0}));

TEST(MultivariateNormal, CopyKeepsAllFieldsAndMoveTakesOnlyTheInverse) {
    MultivariateNormal original(Vec({1, 2, 3}), kTri3);
    const MultivariateNormal copy = original;
    EXPECT_EQ(copy.K, original.K);
    EXPECT_EQ(copy.mu, original.mu);
    EXPECT_EQ(copy.K_det, original.K_det);
    EXPECT_EQ(copy.K_inv, original.K_inv);

    const MultivariateNormal moved = std::move(original);
    EXPECT_EQ(moved.K_inv, copy.K_inv);
    EXPECT_EQ(moved.K_det, copy.K_det);
    // Constant members are copied by the move; only the inverse's storage changes hands.
    EXPECT_EQ(original.K, copy.K);    // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(original.mu, copy.mu);  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(original.K_det, copy.K_det);
    EXPECT_EQ(original.K_inv.size(), 0);
    EXPECT_EQ(moved.joint_pdf(Vec({2, 2, 2})), copy.joint_pdf(Vec({2, 2, 2})));
}

// Sizes that would make the factorisations or the density read outside mu, K or x.
struct SizeCase {
    int mu_size, K_rows, K_cols, x_size;
    const char* message;
};

void PrintTo(const SizeCase& c, std::ostream* os) {
    *os << "mu " << c.mu_size << ", K " << c.K_rows << " x " << c.K_cols << ", x " << c.x_size;
}

class MismatchedSizes : public ::testing::TestWithParam<SizeCase> {};

TEST_P(MismatchedSizes, ThrowInvalidArgumentNamingTheSizes) {
    const auto& c = GetParam();
    const VectorXd mu = VectorXd::Zero(c.mu_size);
    const MatrixXd K = MatrixXd::Identity(c.K_rows, c.K_cols);
    const VectorXd x = VectorXd::Zero(c.x_size);
    EXPECT_THAT([&] { MultivariateNormal(mu, K).joint_pdf(x); },
                ThrowsMessage<std::invalid_argument>(StrEq(c.message)));
}

INSTANTIATE_TEST_SUITE_P(
    Table, MismatchedSizes,
    ::testing::Values(
        SizeCase{2, 2, 3, 2, "MultivariateNormal: K must be square, but is 2 x 3"},
        SizeCase{0, 0, 1, 0, "MultivariateNormal: K must be square, but is 0 x 1"},
        SizeCase{3, 2, 2, 3, "MultivariateNormal: mu has 3 entries, but K is 2 x 2"},
        SizeCase{0, 1, 1, 0, "MultivariateNormal: mu has 0 entries, but K is 1 x 1"},
        SizeCase{2, 2, 2, 1, "MultivariateNormal::joint_pdf(): x has 1 entries, but mu has 2"},
        SizeCase{0, 0, 0, 1, "MultivariateNormal::joint_pdf(): x has 1 entries, but mu has 0"}));

// --- marginals ---------------------------------------------------------------------------

const MultivariateNormal kThree(Vec({1, 2, 3}), Mat(3, 3, {2, 1, 0.5, 1, 3, 0.25, 0.5, 0.25, 4}));

struct MarginalCase {
    std::vector<int> indices;
};

void PrintTo(const MarginalCase& c, std::ostream* os) {
    *os << ::testing::PrintToString(c.indices);
}

class Marginal : public ::testing::TestWithParam<MarginalCase> {};

TEST_P(Marginal, GathersTheListedComponentsInOrder) {
    const IndexVector idx = Idx(GetParam().indices);
    const MultivariateNormal m = getMarginal(kThree, idx);
    ASSERT_EQ(m.mu.size(), idx.size());
    for (Eigen::Index i = 0; i < idx.size(); ++i) {
        EXPECT_EQ(m.mu[i], kThree.mu[idx[i]]);
        for (Eigen::Index j = 0; j < idx.size(); ++j) {
            EXPECT_EQ(m.K(i, j), kThree.K(idx[i], idx[j]));
        }
    }
    EXPECT_NEAR(m.K_det, m.K.determinant(), kTight * 100);
}

INSTANTIATE_TEST_SUITE_P(Table, Marginal,
                         ::testing::Values(MarginalCase{{2, 0}}, MarginalCase{{1}},
                                           MarginalCase{{0, 1, 2}}, MarginalCase{{2, 1, 0}},
                                           MarginalCase{{1, 1}},  // equal rows: det 0
                                           MarginalCase{{}}));

TEST(Marginal, RepeatedIndexGivesSingularCovariance) {
    const MultivariateNormal m = getMarginal(kThree, Idx({1, 1}));
    EXPECT_EQ(m.K, MatrixXd::Constant(2, 2, 3.0));
    EXPECT_EQ(m.K_det, 0.0);
}

// --- conditionals ------------------------------------------------------------------------

struct ConditionalCase {
    const char* name;
    VectorXd mu;
    MatrixXd K;
    std::vector<int> c;
    MatrixXd value;
    VectorXd mean;  // expected
    MatrixXd cov;   // expected
};

void PrintTo(const ConditionalCase& c, std::ostream* os) { *os << c.name; }

class Conditional : public ::testing::TestWithParam<ConditionalCase> {};

TEST_P(Conditional, MatchesHandComputedSchurComplement) {
    const auto& c = GetParam();
    const MultivariateNormal input(c.mu, c.K);
    const MultivariateNormal r = getConditional(input, Idx(c.c), '=', c.value);
    // QR solves on well-conditioned blocks of order 1: a few ulps of the entries.
    ExpectMatrixNear(r.mu, c.mean, kTight * 10);
    ExpectMatrixNear(r.K, c.cov, kTight * 10);
    // The result is built by the constructor, so its determinant and inverse belong to K'.
    EXPECT_NEAR(r.K_det, c.cov.rows() == 0 ? 1.0 : c.cov.determinant(), kTight * 10);
}

const MatrixXd kTri4 = Mat(4, 4, {2, 1, 0, 0, 1, 2, 1, 0, 0, 1, 2, 1, 0, 0, 1, 2});

// One row a case.
// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Table, Conditional,
    ::testing::Values(
        ConditionalCase{"n2", Vec({0, 0}), Mat(2, 2, {1, 0.5, 0.5, 1}), {1}, Mat(1, 1, {1}),
                        Vec({0.5}), Mat(1, 1, {0.75})},
        ConditionalCase{"n3_middle", Vec({1, 2, 3}), kTri3, {1}, Mat(1, 1, {4}), Vec({2, 4}),
                        Mat(2, 2, {1.5, -0.5, -0.5, 1.5})},
        // Only value(0, 0) of these is read.
        ConditionalCase{"n3_extra_column", Vec({1, 2, 3}), kTri3, {1}, Mat(1, 2, {4, 9}),
                        Vec({2, 4}), Mat(2, 2, {1.5, -0.5, -0.5, 1.5})},
        ConditionalCase{"n3_extra_row", Vec({1, 2, 3}), kTri3, {1}, Mat(2, 1, {4, 7}),
                        Vec({2, 4}), Mat(2, 2, {1.5, -0.5, -0.5, 1.5})},
        // K_cc = 2 I; value row 0 observes component 3 and row 1 component 0; the result is
        // components 1 and 2 in that order.
        ConditionalCase{"n4_unsorted", Vec({1, 2, 3, 4}), kTri4, {3, 0}, Mat(2, 1, {6, 3}),
                        Vec({3, 4}), Mat(2, 2, {1.5, 1, 1, 1.5})},
        ConditionalCase{"n4_sorted", Vec({1, 2, 3, 4}), kTri4, {0, 3}, Mat(2, 1, {3, 6}),
                        Vec({3, 4}), Mat(2, 2, {1.5, 1, 1, 1.5})},
        ConditionalCase{"nothing_observed", Vec({1, 2, 3}), kTri3, {}, MatrixXd(0, 0),
                        Vec({1, 2, 3}), kTri3},
        ConditionalCase{"all_observed", Vec({1, 2, 3}), kTri3, {2, 0, 1}, Mat(3, 1, {1, 1, 1}),
                        VectorXd(0), MatrixXd(0, 0)}));
// clang-format on

// The Cholesky factorisation of the observed block stops at a pivot that is not positive, or
// runs through a NaN: no conditional is given.
struct ObservedBlockCase {
    const char* name;
    MatrixXd K;
    std::vector<int> c;
};

void PrintTo(const ObservedBlockCase& c, std::ostream* os) { *os << c.name; }

class ObservedBlockNotPositiveDefinite : public ::testing::TestWithParam<ObservedBlockCase> {};

TEST_P(ObservedBlockNotPositiveDefinite, ThrowsAndGivesNoConditional) {
    const auto& c = GetParam();
    const MultivariateNormal input(VectorXd::Zero(c.K.rows()), c.K);
    EXPECT_THAT(
        [&] {
            getConditional(input, Idx(c.c), '=',
                           MatrixXd::Ones(static_cast<Eigen::Index>(c.c.size()), 1));
        },
        ThrowsMessage<zuvex::random_vector::NotPositiveDefinite>(
            StrEq("getConditional(): the covariance of the observed components (K at "
                  "conditional_indices) is not positive definite")));
}

INSTANTIATE_TEST_SUITE_P(
    Table, ObservedBlockNotPositiveDefinite,
    ::testing::Values(
        // Formerly the rank-0 basic solution: the other component kept its distribution.
        ObservedBlockCase{"zero_variance", Mat(2, 2, {3, 0, 0, 0}), {1}},
        ObservedBlockCase{"nan_variance", Mat(2, 2, {kNaN, 0.5, 0.5, 1}), {0}},
        ObservedBlockCase{"indefinite", Mat(3, 3, {1, 2, 0, 2, 1, 0, 0, 0, 1}), {2, 0, 1}}));

TEST(Conditional, UnsupportedOperatorIsALogicError) {
    const MultivariateNormal input(Vec({1, 2, 3}), kTri3);
    for (const char op : {'>', '<', '\0'}) {
        EXPECT_THAT([&] { getConditional(input, Idx({1}), op, Mat(1, 1, {4})); },
                    ThrowsMessage<std::logic_error>(
                        StrEq("Error: Requested conditional operator not implemented for "
                              "multivariate normal distribution.")));
        EXPECT_THROW(getConditional(input, std::make_tuple(1, 1), op, Vec({4})), std::logic_error);
    }
}

TEST(Conditional, RangeFormIsTheIndexFormOverConsecutiveIndices) {
    const MultivariateNormal input(Vec({1, 2, 3, 4}), kTri4);
    for (const auto& [range, indices, value] :
         {std::make_tuple(std::make_tuple(1, 2), Idx({1, 2}), Vec({0.5, -1})),
          std::make_tuple(std::make_tuple(2, 2), Idx({2}), Vec({7})),
          std::make_tuple(std::make_tuple(0, 3), Idx({0, 1, 2, 3}), Vec({1, 2, 3, 4}))}) {
        const MultivariateNormal by_range = getConditional(input, range, '=', value);
        const MultivariateNormal by_index = getConditional(input, indices, '=', MatrixXd(value));
        EXPECT_EQ(by_range.mu, by_index.mu);
        EXPECT_EQ(by_range.K, by_index.K);
    }
}

TEST(Conditional, ReversedRangeIsRefusedBeforeTheOperator) {
    const MultivariateNormal input(Vec({1, 2, 3, 4}), kTri4);
    for (const char op : {'=', '>'}) {
        EXPECT_THAT([&] { getConditional(input, std::make_tuple(3, 2), op, Vec({})); },
                    ThrowsMessage<std::logic_error>(
                        StrEq("Error: Start index greater than end index for conditional range.")));
    }
}

// Input outside the data model that would read or write outside an array.
struct BadConditionalCase {
    const char* name;
    std::vector<int> c;
    MatrixXd value;
    ThrowMatcher thrown;  // exception class and message
};

void PrintTo(const BadConditionalCase& c, std::ostream* os) { *os << c.name; }

class BadConditional : public ::testing::TestWithParam<BadConditionalCase> {};

TEST_P(BadConditional, ThrowsNamingTheFault) {
    const auto& c = GetParam();
    const MultivariateNormal input(Vec({1, 2, 3}), kTri3);
    const std::function<void()> call = [&] { getConditional(input, Idx(c.c), '=', c.value); };
    EXPECT_THAT(call, c.thrown);
}

// One row a case.
// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Table, BadConditional,
    ::testing::Values(
        BadConditionalCase{"index_n", {0, 3}, Mat(2, 1, {1, 1}),
                           ThrowsMessage<std::out_of_range>(
                               StrEq("getConditional(): index 3 is outside [0, 3)"))},
        BadConditionalCase{"negative", {-1}, Mat(1, 1, {1}),
                           ThrowsMessage<std::out_of_range>(
                               StrEq("getConditional(): index -1 is outside [0, 3)"))},
        BadConditionalCase{
            "repeated", {1, 2, 1}, Mat(3, 1, {1, 1, 1}),
            ThrowsMessage<std::invalid_argument>(
                StrEq("getConditional(): index 1 is repeated in conditional_indices"))},
        BadConditionalCase{
            "short_value", {0, 2}, Mat(1, 1, {1}),
            ThrowsMessage<std::invalid_argument>(
                StrEq("getConditional(): value is 1 x 1, but needs 2 rows and a column"))},
        BadConditionalCase{
            "no_column", {0}, MatrixXd(1, 0),
            ThrowsMessage<std::invalid_argument>(
                StrEq("getConditional(): value is 1 x 0, but needs 1 rows and a column"))}));
// clang-format on

TEST(BadIndices, MarginalAndRangeFormRefuseIndicesOutsideTheVector) {
    const MultivariateNormal input(Vec({1, 2, 3}), kTri3);
    EXPECT_THAT(
        [&] {
            getMarginal(input, Idx({0, 3}));
        },
        ThrowsMessage<std::out_of_range>(StrEq("getMarginal(): index 3 is outside [0, 3)")));
    EXPECT_THROW(getMarginal(input, Idx({-2})), std::out_of_range);
    EXPECT_THROW(getMarginal(MultivariateNormal(VectorXd(0), MatrixXd(0, 0)), Idx({0})),
                 std::out_of_range);
    EXPECT_THAT(
        [&] {
            getConditional(input, std::make_tuple(1, 3), '=', Vec({1, 1, 1}));
        },
        ThrowsMessage<std::out_of_range>(StrEq("getConditional(): index 3 is outside [0, 3)")));
    // A range this wide must not be expanded into an index vector.
    EXPECT_THROW(getConditional(input,
                                std::make_tuple(std::numeric_limits<int>::min(),
                                                std::numeric_limits<int>::max()),
                                '=', Vec({})),
                 std::out_of_range);
}

}  // namespace
