#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "numerical_methods/constants.hpp"
#include "numerical_methods/gauss_kronrod.hpp"
#include "numerical_methods/piecewise.hpp"
#include "test_support.hpp"

namespace {

using namespace zuvex::numerical_methods;
using ::testing::AllOf;
using ::testing::EndsWith;
using ::testing::StartsWith;
using ::testing::ThrowsMessage;
using namespace test_support;

double StdNormal(double x) { return std::exp(-0.5 * x * x) / std::sqrt(2.0 * kPi); }
double Phi(double x) { return 0.5 * std::erfc(-x / kSqrtTwo); }

struct Bounds {
    double a, b, expected;
};

void PrintTo(const Bounds& c, std::ostream* os) { *os << "[" << c.a << ", " << c.b << "]"; }

class GaussKronrodNormal : public ::testing::TestWithParam<Bounds> {};

// The 211-point rule resolves the Gaussian to rounding, so 1e-12 holds with margin.
TEST_P(GaussKronrodNormal, IntegratesDensity) {
    const auto [a, b, expected] = GetParam();
    EXPECT_NEAR(GaussKronrod().Integrate(StdNormal, a, b), expected, 1e-12);
}

INSTANTIATE_TEST_SUITE_P(Bounds, GaussKronrodNormal,
                         ::testing::Values(Bounds{-kInfinity, 0.0, 0.5},
                                           Bounds{-kInfinity, 1.0, Phi(1.0)},
                                           Bounds{-kInfinity, kInfinity, 1.0},
                                           Bounds{0.0, kInfinity, 0.5},
                                           Bounds{-1.0, 2.0, Phi(2.0) - Phi(-1.0)},
                                           // Boost takes a lower bound at -max as infinite.
                                           Bounds{-kMax, 0.0, 0.5}));

struct BadBounds {
    double a, b;
    const char* message_end;
};

void PrintTo(const BadBounds& c, std::ostream* os) { *os << "[" << c.a << ", " << c.b << "]"; }

class GaussKronrodBadBounds : public ::testing::TestWithParam<BadBounds> {};

// Refused on every Boost release, Debian's 1.74 included, with the library's own wording.
TEST_P(GaussKronrodBadBounds, RaiseLibraryDomainError) {
    const BadBounds& c = GetParam();
    EXPECT_THAT([&] { GaussKronrod().Integrate(StdNormal, c.a, c.b); },
                ThrowsMessage<std::domain_error>(
                    AllOf(StartsWith("Error in function boost::math::quadrature::gauss_kronrod"),
                          EndsWith(c.message_end))));
}

// CheckBounds raises the very error of Integrate, word for word, and evaluates nothing.
TEST_P(GaussKronrodBadBounds, CheckBoundsRaisesTheSameWithoutEvaluating) {
    const BadBounds& c = GetParam();
    std::string expected;
    try {
        GaussKronrod().Integrate(StdNormal, c.a, c.b);
    } catch (const std::domain_error& e) {
        expected = e.what();
    }
    EXPECT_THAT([&] { GaussKronrod::CheckBounds(c.a, c.b); },
                ThrowsMessage<std::domain_error>(::testing::StrEq(expected)));
}

TEST(GaussKronrod, CheckBoundsAcceptsWhatIntegrateAccepts) {
    for (const auto& [a, b] : {std::pair{-kInfinity, 0.0},
                               {-kInfinity, kInfinity},
                               {0.0, kInfinity},
                               {-1.0, 2.0},
                               {-kMax, 0.0}}) {
        EXPECT_NO_THROW(GaussKronrod::CheckBounds(a, b)) << a << " " << b;
    }
}

constexpr const char* kWrongOrder =
    "Arguments to integrate are in wrong order; integration over [a,b] must have b > a.";
constexpr const char* kNotSensible =
    "The domain of integration is not sensible; please check the bounds.";

INSTANTIATE_TEST_SUITE_P(
    Bounds, GaussKronrodBadBounds,
    ::testing::Values(BadBounds{1.0, 1.0, kWrongOrder}, BadBounds{2.0, 1.0, kWrongOrder},
                      // The largest double is finite: reversed, it is out of order too.
                      BadBounds{kMax, 1.0, kWrongOrder}, BadBounds{1.0, -kMax, kWrongOrder},
                      BadBounds{kMax, -kMax, kWrongOrder},
                      BadBounds{-kInfinity, -kInfinity, kNotSensible},
                      BadBounds{kInfinity, 1.0, kNotSensible},
                      BadBounds{kInfinity, kInfinity, kNotSensible},
                      BadBounds{kNaN, 1.0, kNotSensible}, BadBounds{0.0, kNaN, kNotSensible}));

// |sin| has kinks everywhere, so every pass misses the tolerance: the depth limit alone
// decides the count, 1 + 2 + 4 passes of 211 points.
TEST(GaussKronrod, StopsAfterTwoLevelsOfHalving) {
    int calls = 0;
    GaussKronrod().Integrate(
        [&](double x) {
            ++calls;
            return std::abs(std::sin(50.0 * x));
        },
        0.0, 10.0);
    EXPECT_EQ(calls, 7 * 211);
}

TEST(GaussKronrod, ExceptionsOfTheIntegrandPassThrough) {
    auto throwing = [](double) -> double { throw std::out_of_range("from f"); };
    EXPECT_THROW(GaussKronrod().Integrate(throwing, 0.0, 1.0), std::out_of_range);
    EXPECT_THROW(GaussKronrod().Integrate(std::function<double(double)>(), 0.0, 1.0),
                 std::bad_function_call);
}

TEST(MappedGaussKronrod, IgnoresBoundsAndEvaluatesExactly422Times) {
    int calls = 0;
    auto counted = [&](double x) {
        ++calls;
        return StdNormal(x);
    };
    const MappedGaussKronrod rule;
    const double whole = rule.Integrate(counted, 0.0, 0.0);
    EXPECT_EQ(calls, 422);
    EXPECT_NEAR(whole, 1.0, 1e-12);
    for (const auto& [a, b] : {std::pair{-kInfinity, kInfinity}, {3.0, -3.0}, {kNaN, kNaN}}) {
        EXPECT_EQ(rule.Integrate(StdNormal, a, b), whole);
    }
    EXPECT_THROW(rule.Integrate(std::function<double(double)>(), 0, 1), std::bad_function_call);
}

TEST(MappedGaussKronrod, MapDomainFoldsBothHalvesOfTheLine) {
    // Not symmetric, so a swapped or dropped half shows.
    auto f = [](double x) { return x * x + x + 1.0; };
    const auto g = MappedGaussKronrod::MapDomain(f);
    EXPECT_DOUBLE_EQ(g(1.0), 2.0 * f(0.0));
    EXPECT_DOUBLE_EQ(g(0.5), 4.0 * (f(1.0) + f(-1.0)));
    EXPECT_DOUBLE_EQ(g(0.25), 16.0 * (f(3.0) + f(-3.0)));
}

// A narrow peak that one pass over [0, 1] only glimpses is refined to the tolerance; a jump,
// which takes some fifty halvings to pin down, stops at the budget, every pass counted.
TEST(PiecewiseGaussKronrod, RefinesToTheToleranceOrStopsAtTheBudget) {
    auto peak = [](double x) { return StdNormal((x - 0.3) / 1e-3) / 1e-3; };
    const std::function<double(double)> f = peak;
    PiecewiseGaussKronrod narrow;
    narrow.Add(f, 0.0, 1.0);
    EXPECT_GT(std::abs(narrow.Sum() - 1.0), 1e-6);
    narrow.Refine(1e-12, 10000);
    EXPECT_NEAR(narrow.Sum(), 1.0, 1e-12);
    EXPECT_LE(narrow.Error(), 1e-12);

    long calls = 0;
    const std::function<double(double)> jump = [&calls](double x) {
        ++calls;
        return x < 1.0 / 3.0 ? 1.0 : 0.0;
    };
    PiecewiseGaussKronrod rough;
    rough.Add(jump, 0.0, 1.0);
    rough.Refine(1e-15, 3000);
    EXPECT_LE(calls, 3000);
    EXPECT_GT(calls, 3000 - 422);
}

TEST(GaussKronrod, ShortPassIsOne61PointPass) {
    int calls = 0;
    const std::function<double(double)> counted = [&](double x) { return ++calls, StdNormal(x); };
    const Estimate e = GaussKronrod::ShortPass(counted, -1.0, 2.0);
    EXPECT_EQ(calls, 61);
    EXPECT_NEAR(e.value, Phi(2.0) - Phi(-1.0), 1e-15);
    EXPECT_LE(e.error, 1e-14);
}

double Cauchy(double x) { return 1.0 / (kPi * (1.0 + x * x)); }
// Density of X^3 for X standard normal: unbounded at 0.
double Cube(double z) {
    const double r = std::cbrt(z);
    return StdNormal(r) / (3.0 * r * r);
}
// N(1000, 0.1): a peak the nodes find only where the landmarks bracket it.
double NarrowFar(double x) { return StdNormal((x - 1000.0) / 0.1) / 0.1; }

struct LineCase {
    const char* name;
    double (*f)(double);
    std::vector<double> points;
    double cut, below;  // the mass at or below cut
};

void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class AddLine : public ::testing::TestWithParam<LineCase> {};

double LineIntegral(const std::function<double(double)>& f, const std::vector<double>& points) {
    PiecewiseGaussKronrod pieces;
    pieces.AddLine(f, points);
    pieces.Refine(1e-13, 10000);
    return pieces.Sum();
}

// Heavy tails, a singularity at 0 and a narrow peak far out, to 2e-12 of their closed forms
// (the narrow peak's own arithmetic, x - 1000 near 1000, is good to some 1e-12): the whole
// mass, and the mass up to a cut that the points include, where the integrand jumps to 0.
TEST_P(AddLine, ReachesSingularitiesTailsAndFarPeaks) {
    const auto& c = GetParam();
    EXPECT_NEAR(LineIntegral(c.f, c.points), 1.0, 2e-12);
    std::vector<double> with_cut = c.points;
    with_cut.push_back(c.cut);
    const auto below = [&c](double y) { return y <= c.cut ? c.f(y) : 0.0; };
    EXPECT_NEAR(LineIntegral(below, with_cut), c.below, 2e-12);
}

INSTANTIATE_TEST_SUITE_P(
    Densities, AddLine,
    ::testing::Values(
        LineCase{"CauchyFarRight", Cauchy, {1.0}, 1000.0, 0.5 + std::atan(1000.0) / kPi},
        LineCase{"CauchyFarLeft", Cauchy, {1.0}, -1000.0, 0.5 + std::atan(-1000.0) / kPi},
        LineCase{"CubeAcrossItsSingularity", Cube, {-27.0, 27.0}, 8.0, Phi(2.0)},
        LineCase{"CubeNextToItsSingularity", Cube, {-27.0, 27.0}, -1e-6, Phi(-0.01)},
        LineCase{"NarrowPeakAtItsLandmark", NarrowFar, {999.7, 1000.0, 1000.3}, 1000.0, 0.5},
        LineCase{"NarrowPeakPastIt", NarrowFar, {999.7, 1000.0, 1000.3}, 1000.1, Phi(1.0)}),
    RowName());

// A density of size 1e-200 with a narrow peak far from its landmarks' centre: the relative
// target is met where an absolute one would stop at once, the bounds are ignored, and the
// budget holds whether or not the target does.
TEST(PiecewiseLine, MeetsARelativeTargetWithinItsBudget) {
    const auto tiny = [](double x) { return 1e-200 * NarrowFar(x); };
    long calls = 0;
    const std::function<double(double)> counted = [&](double x) { return ++calls, tiny(x); };
    const PiecewiseLine rule({1000.0}, 1e-12, 20000);
    EXPECT_NEAR(rule.Integrate(counted, 0.0, 0.0) / 1e-200, 1.0, 1e-12);
    EXPECT_LE(calls, 20000);
    EXPECT_EQ(rule.Integrate(tiny, 5.0, -5.0), rule.Integrate(tiny, -kInfinity, kInfinity));

    calls = 0;
    const std::function<double(double)> jump = [&](double x) {
        return ++calls, x > 0.5 && x < 1.0 / 3.0 + 0.5 ? 1.0 : 0.0;
    };
    PiecewiseLine(std::vector<double>{1.0}, 1e-15, 3000).Integrate(jump, 0.0, 0.0);
    EXPECT_LE(calls, 3000);
}

}  // namespace
