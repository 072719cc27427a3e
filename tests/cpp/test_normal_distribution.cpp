#include "numerical_methods/constants.hpp"
#include "random_variable/arithmetic.hpp"
#include "random_variable/logic_assertions.hpp"
#include "random_variable/normal_distribution.hpp"
#include "test_support.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <functional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <unordered_set>
#include <utility>

namespace {

using test_support::RowName;
using ::testing::StrEq;
using ::testing::ThrowsMessage;
using zuvex::numerical_methods::kInfinity;
using zuvex::numerical_methods::kNaN;
using zuvex::numerical_methods::kPi;
using zuvex::numerical_methods::kSqrtTwo;
using zuvex::random_variable::LogicAssertions;
using zuvex::random_variable::NormalDistribution;
using zuvex::random_variable::NormalRandomVariable;
using zuvex::random_variable::ProbabilityDistribution;

// Reference values from the integral of the density and the complementary error function
// (erfc keeps the lower tail exact where 1 + erf would cancel).
struct NormalCase {
    double mean, stddev, x, pdf, cdf;
};

double RefPdf(double m, double s, double x) {
    return std::exp(-0.5 * std::pow((x - m) / s, 2)) / (s * std::sqrt(2.0 * kPi));
}
double RefCdf(double m, double s, double x) { return 0.5 * std::erfc(-(x - m) / (s * kSqrtTwo)); }

void PrintTo(const NormalCase& c, std::ostream* os) {
    *os << "N(" << c.mean << ", " << c.stddev << ") at " << c.x;
}

class NormalClosedForms : public ::testing::TestWithParam<NormalCase> {};

TEST_P(NormalClosedForms, PdfAndCdfMatchIndependentValues) {
    const auto& c = GetParam();
    const NormalDistribution d(c.mean, c.stddev);
    EXPECT_NEAR(d.Pdf(c.x), c.pdf, 1e-15 * std::max(1.0, c.pdf));
    EXPECT_NEAR(d.Cdf(c.x), c.cdf, 2e-16 * 8);
}

INSTANTIATE_TEST_SUITE_P(
    Table, NormalClosedForms,
    ::testing::Values(
        // tabulated values of the standard normal
        NormalCase{0, 1, 0, 0.3989422804014327, 0.5},
        NormalCase{0, 1, 1, 0.24197072451914337, 0.8413447460685429},
        NormalCase{0, 1, -1.96, 0.05844094433345147, 0.024997895148220435},
        NormalCase{1, 2, 2, 0.17603266338214976, 0.6914624612740131},
        NormalCase{1, 2, 1, RefPdf(1, 2, 1), 0.5},
        NormalCase{-3, 0.25, -2.5, RefPdf(-3, 0.25, -2.5), RefCdf(-3, 0.25, -2.5)},
        NormalCase{10, 5, -4, RefPdf(10, 5, -4), RefCdf(10, 5, -4)}));

TEST(NormalDistribution, TailsTendToZeroAndOne) {
    const NormalDistribution d(0, 1);
    EXPECT_EQ(d.Pdf(kInfinity), 0.0);
    EXPECT_EQ(d.Cdf(-kInfinity), 0.0);
    EXPECT_EQ(d.Cdf(kInfinity), 1.0);
}

struct TailCase {
    const char* name;
    std::function<double()> value;
    double expected;  // SciPy's, good to some 1e-13 this far out
};

void PrintTo(const TailCase& c, std::ostream* os) { *os << c.name; }

class NormalTails : public ::testing::TestWithParam<TailCase> {};

// Tails and interval masses keep their digits where 1 + erf, or a difference of two
// probabilities near 1, would leave nothing; a reversed interval holds none.
TEST_P(NormalTails, KeepTheirDigitsFarOut) {
    const auto& c = GetParam();
    EXPECT_NEAR(c.value(), c.expected, 1e-12 * c.expected);
}

const NormalDistribution kStandard(0, 1), kNarrow(3, 0.5), kShiftedWide(10, 2);

INSTANTIATE_TEST_SUITE_P(
    Table, NormalTails,
    ::testing::Values(
        // Non-regression: Cdf as 1 + erf was 2 % off at -8 sigma and 0 from -8.3 sigma on.
        TailCase{"CdfFarLeft", [] { return kStandard.Cdf(-30); }, 4.906713927147908e-198},
        TailCase{"CdfAtMinus9", [] { return kStandard.Cdf(-9); }, 1.1285884059538324e-19},
        TailCase{"CdfAtMinus8", [] { return kStandard.Cdf(-8); }, 6.22096057427174e-16},
        TailCase{"CdfNearTheUnderflow", [] { return kStandard.Cdf(-37.5); },
                 4.605353009581954e-308},
        TailCase{"CdfOfShiftedWide", [] { return kShiftedWide.Cdf(-26); }, 9.740948918936876e-73},
        TailCase{"LowerFarLeft", [] { return kStandard.LowerTail(-30); }, 4.906713927147908e-198},
        TailCase{"UpperFarRight", [] { return kStandard.UpperTail(10); }, 7.61985302416047e-24},
        TailCase{"LowerOfNarrow", [] { return kNarrow.LowerTail(1); }, 3.167124183311986e-05},
        TailCase{"UpperOfNarrow", [] { return kNarrow.UpperTail(1); }, 0.9999683287581669},
        TailCase{"MassFarRight", [] { return kStandard.Mass(9, 10); }, 1.1285122074235907e-19},
        TailCase{"MassFarLeft", [] { return kStandard.Mass(-10, -9); }, 1.1285122074235907e-19},
        TailCase{"MassAcrossTheMean", [] { return kStandard.Mass(-1, 2); }, 0.8185946141203637},
        TailCase{"MassFarRightOfNarrow", [] { return kNarrow.Mass(8, 8.5); }, 7.61966195820302e-24},
        TailCase{"MassOfReversedInterval", [] { return kStandard.Mass(2, 1); }, 0.0}),
    RowName());

// Down to 1.41 sigma below the mean, where it keeps its digits, Cdf is the closed form
// 0.5 (1 + erf((x - mu) / (sqrt(2) sigma))) bit for bit.
TEST(NormalDistribution, CdfIsTheErfClosedFormAboveTheLowerTail) {
    for (const auto& [mean, stddev] : {std::pair{0.0, 1.0}, {1.0, 2.0}, {-3.0, 0.25}}) {
        const NormalDistribution d(mean, stddev);
        for (double k : {-1.41, -1.2, -0.7, -0.1, 0.0, 0.3, 1.0, 2.5, 6.0, 40.0}) {
            const double x = mean + k * stddev;
            EXPECT_EQ(d.Cdf(x), 0.5 * (1.0 + std::erf((x - mean) / (kSqrtTwo * stddev))))
                << "N(" << mean << ", " << stddev << ") at " << x;
        }
    }
    EXPECT_EQ(NormalDistribution(0, 1).Cdf(1), 0.5 * (1.0 + std::erf(1.0 / kSqrtTwo)));
    EXPECT_EQ(NormalDistribution(1, 2).Cdf(1), 0.5);
}

// ---- every scale ------------------------------------------------------------------------------

// N(mu, s) for s = 5 2^k and mu = -3 s, made as each closed form makes it; every x = mu + z s
// below is then exact, so the density is phi(z) / s and the distribution function Phi(z) at
// every k, here in long double, whose exponent reaches past the doubles'.
struct Maker {
    const char* name;
    std::function<NormalDistribution(double s)> make;
};

void PrintTo(const Maker& m, std::ostream* os) { *os << m.name; }

const Maker kMakers[] = {
    {"Direct", [](double s) { return NormalDistribution(-3 * s, s); }},
    // 3^2 + 4^2 = 5^2: the sum's sqrt, or hypot, is exact.
    {"Sum",
     [](double s) {
         const double unit = s / 5;
         const NormalRandomVariable x{NormalDistribution(-3 * s, 3 * unit)},
             y{NormalDistribution(0, 4 * unit)};
         return (x + y).pdist;
     }},
    {"Scaled", [](double s) { return (s * NormalRandomVariable{NormalDistribution(-3, 1)}).pdist; }},
};

class NormalAtEveryScale : public ::testing::TestWithParam<std::tuple<Maker, int>> {};

// Non-regression: sigma^2 underflowed below 1.5e-154 and overflowed above 1.3e154, so that the
// density was NaN at sigma 1e-200 and 1e160, and 65 % off in between; a sum's sqrt(a^2 + b^2)
// did the same (a point mass, or a distribution function of 0.5 everywhere); sqrt(2) sigma lost
// digits or overflowed in the distribution function; and exp(-z^2 / 2) underflowed where a
// small sigma brings the density back into the doubles (z = 45).
TEST_P(NormalAtEveryScale, IsTheStandardNormalScaled) {
    const auto& [maker, k] = GetParam();
    const double s = 5 * std::ldexp(1.0, k);
    const NormalDistribution d = maker.make(s);
    const long double root_two_pi = std::sqrt(2.0L * 3.14159265358979323846264338327950288L);
    for (double z : {0.0, 1.0, -2.5, 6.0, -20.0, 37.0, 45.0}) {
        const double x = (z - 3) * s;
        if (!std::isfinite(x)) continue;
        const long double pdf = std::exp(-0.5L * z * z) / (root_two_pi * 5 * std::ldexp(1.0L, k));
        if (pdf >= DBL_MIN && pdf <= DBL_MAX) {
            EXPECT_NEAR(d.Pdf(x), static_cast<double>(pdf), 1e-15 * static_cast<double>(pdf))
                << "z = " << z;
        }
        const double cdf = static_cast<double>(0.5L * std::erfc(-z / std::sqrt(2.0L)));
        if (cdf >= DBL_MIN) {
            EXPECT_NEAR(d.Cdf(x), cdf, 5e-16 * std::max(1.0, z * z) * cdf) << "z = " << z;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Scales, NormalAtEveryScale,
    ::testing::Combine(::testing::ValuesIn(kMakers),
                       ::testing::Values(-1070, -1040, -1000, -700, -515, -511, 0, 510, 515, 700,
                                         1000, 1020)),
    [](const auto& info) {
        const int k = std::get<1>(info.param);
        return std::string(std::get<0>(info.param).name) + (k < 0 ? "Minus" : "") +
               std::to_string(std::abs(k));
    });

TEST(NormalDistribution, MomentGeneratingFunction) {
    EXPECT_DOUBLE_EQ(NormalDistribution(0, 1).Mgf(0), 1.0);
    EXPECT_DOUBLE_EQ(NormalDistribution(1, 2).Mgf(1), std::exp(3.0));
    EXPECT_DOUBLE_EQ(NormalDistribution(-1, 0.5).Mgf(2), std::exp(-2.0 + 0.5));
}

// The exponent is t mu + 0.5 sigma^2 t^2 with both squares formed first; for these values
// multiplying 0.5 sigma sigma t t left to right ends one ulp away.
TEST(NormalDistribution, MomentGeneratingFunctionSquaresFirst) {
    for (const auto& [sigma, t] : {std::pair{0.2, 3.6}, {0.4, 3.1}, {0.6, 1.3}}) {
        EXPECT_EQ(NormalDistribution(0.25, sigma).Mgf(t),
                  std::exp(t * 0.25 + 0.5 * (sigma * sigma) * (t * t)))
            << sigma << ", " << t;
    }
}

TEST(NormalDistribution, CharacteristicFunction) {
    const auto at0 = NormalDistribution(3, 2).Cf(0);
    EXPECT_EQ(at0.real(), 1.0);
    EXPECT_EQ(at0.imag(), 0.0);
    const auto standard = NormalDistribution(0, 1).Cf(1);
    EXPECT_DOUBLE_EQ(standard.real(), std::exp(-0.5));
    EXPECT_EQ(standard.imag(), 0.0);
    const auto shifted = NormalDistribution(1, 1).Cf(1);
    EXPECT_DOUBLE_EQ(shifted.real(), std::exp(-0.5) * std::cos(1.0));
    EXPECT_DOUBLE_EQ(shifted.imag(), std::exp(-0.5) * std::sin(1.0));
}

TEST(NormalDistribution, OperandsOfDirectDistributionAndOfCopies) {
    const NormalDistribution direct(0, 1);
    EXPECT_EQ(direct.get_pd_operands(), std::make_tuple(nullptr, nullptr));

    const NormalDistribution a(1, 1), b(2, 1);
    const NormalDistribution derived(3, std::sqrt(2.0), &a, &b);
    const NormalDistribution copy = derived;
    const ProbabilityDistribution& through_interface = copy;
    // A copy refers to the same operands but is itself another object.
    EXPECT_EQ(through_interface.get_pd_operands(),
              std::make_tuple(static_cast<const ProbabilityDistribution*>(&a),
                              static_cast<const ProbabilityDistribution*>(&b)));
    EXPECT_EQ(copy.mean, 3.0);
    EXPECT_EQ(copy.stddev, std::sqrt(2.0));
    // Another object to the repeated-variable walk: beside its source in one graph it repeats
    // nothing of its own; only the operands they share repeat.
    const NormalDistribution direct_copy = direct;
    const NormalDistribution direct_and_copy(0, std::sqrt(2.0), &direct, &direct_copy);
    const NormalDistribution derived_and_copy(6, 2, &derived, &copy);
    std::unordered_set<const ProbabilityDistribution*> seen;
    EXPECT_FALSE(LogicAssertions::has_repeating_random_variable(&direct_and_copy, seen));
    seen.clear();
    EXPECT_TRUE(LogicAssertions::has_repeating_random_variable(&derived_and_copy, seen));
}

struct NoDistributionCase {
    const char* name;
    double stddev;
    const char* message;
};

void PrintTo(const NoDistributionCase& c, std::ostream* os) { *os << c.name; }

class NoDistribution : public ::testing::TestWithParam<NoDistributionCase> {};

// Non-regression: stddev -1 gave the density -0.399, and an infinite one the distribution
// function 0.5 at every finite point. Such a stddev is stored, as given, but every evaluation
// that depends on it refuses it, at every point; Mgf and Cf see only its square.
TEST_P(NoDistribution, EvaluationsRefuseTheStandardDeviation) {
    const auto& c = GetParam();
    const NormalDistribution d(2, c.stddev);
    EXPECT_TRUE(d.stddev == c.stddev || (std::isnan(d.stddev) && std::isnan(c.stddev)));
    const auto refused = ThrowsMessage<std::invalid_argument>(StrEq(c.message));
    for (double x : {2.0, -1.0, kInfinity, kNaN}) {
        EXPECT_THAT([&] { d.Pdf(x); }, refused) << x;
        EXPECT_THAT([&] { d.Cdf(x); }, refused) << x;
        EXPECT_THAT([&] { d.LowerTail(x); }, refused) << x;
        EXPECT_THAT([&] { d.UpperTail(x); }, refused) << x;
    }
    EXPECT_THAT([&] { d.Mass(-1, 1); }, refused);
    EXPECT_THAT([&] { d.RequireStddev(); }, refused);
    EXPECT_EQ(NormalDistribution(2, -1).Mgf(1), NormalDistribution(2, 1).Mgf(1));
}

INSTANTIATE_TEST_SUITE_P(
    Stddevs, NoDistribution,
    ::testing::Values(
        NoDistributionCase{"MinusOne", -1.0,
                           "NormalDistribution: the standard deviation must be finite and positive "
                           "or 0, got -1"},
        NoDistributionCase{"Tiny", -1e-300,
                           "NormalDistribution: the standard deviation must be finite and positive "
                           "or 0, got -1e-300"},
        NoDistributionCase{"MinusInfinity", -kInfinity,
                           "NormalDistribution: the standard deviation must be finite and positive "
                           "or 0, got -inf"},
        NoDistributionCase{"NaN", kNaN,
                           "NormalDistribution: the standard deviation must be finite and positive "
                           "or 0, got nan"},
        NoDistributionCase{"Infinity", kInfinity,
                           "NormalDistribution: the standard deviation must be finite and positive "
                           "or 0, got inf"}),
    RowName());

// stddev 0 (-0 too) is all probability at the mean: the limits of the normal density and
// distribution function as stddev goes to 0, the density +inf at the mean and 0 elsewhere, the
// distribution function 0 below it and 1 at and above it; NaN at NaN, as for any stddev.
// Non-regression: the density was NaN everywhere and the distribution function NaN at the mean.
TEST(NormalDistribution, ZeroStddevIsAPointMass) {
    for (const double zero : {0.0, -0.0}) {
        const NormalDistribution d(1.5, zero);
        EXPECT_EQ(d.Pdf(1.5), kInfinity);
        for (double x : {1.4999999999999998, 1.5000000000000002, -kInfinity, kInfinity, -3.0}) {
            EXPECT_EQ(d.Pdf(x), 0.0) << x;
        }
        for (double x : {-kInfinity, -3.0, 1.4999999999999998}) EXPECT_EQ(d.Cdf(x), 0.0) << x;
        for (double x : {1.5, 1.5000000000000002, kInfinity}) EXPECT_EQ(d.Cdf(x), 1.0) << x;
        EXPECT_TRUE(std::isnan(d.Pdf(kNaN)));
        EXPECT_TRUE(std::isnan(d.Cdf(kNaN)));
        EXPECT_EQ(d.LowerTail(1.5), 1.0);
        EXPECT_EQ(d.UpperTail(1.5), 0.0);
        EXPECT_EQ(d.Mass(1, 2), 1.0);
        EXPECT_EQ(d.Mass(1.5, 2), 0.0);
    }
    const NormalDistribution at_infinity(kInfinity, 0);
    EXPECT_EQ(at_infinity.Pdf(kInfinity), kInfinity);
    EXPECT_EQ(at_infinity.Cdf(kInfinity), 1.0);
    EXPECT_EQ(at_infinity.Cdf(1e308), 0.0);
}

}  // namespace
