#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/math/special_functions/bessel.hpp>

#include <cmath>
#include <deque>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <vector>

#include "numerical_methods/constants.hpp"
#include "numerical_methods/shared_integrators.hpp"
#include "random_variable/arithmetic.hpp"
#include "random_variable/evaluate_pdf.hpp"
#include "random_variable/logic_assertions.hpp"
#include "random_variable/operation_meaning.hpp"
#include "test_support.hpp"

namespace {

using namespace zuvex::random_variable;
using namespace zuvex::random_variable::arithmetic;
using evaluate_pdf::left_const_operation;
using evaluate_pdf::random_variable_operation;
using evaluate_pdf::right_const_operation;
using Density = std::function<double(double)>;
using Pd = const ProbabilityDistribution*;
using namespace test_support;
using ::testing::StrEq;
using ::testing::ThrowsMessage;

using zuvex::numerical_methods::kInfinity;
using zuvex::numerical_methods::kNaN;
using zuvex::numerical_methods::kPi;
using zuvex::numerical_methods::kSqrtTwo;
const zuvex::numerical_methods::MappedGaussKronrod kLine;

double phi(double x) { return std::exp(-0.5 * x * x) / std::sqrt(2.0 * kPi); }
// N(1, 1): not symmetric about 0, so a root that is dropped or doubled shows.
double shifted(double x) { return phi(x - 1.0); }

// ---- evaluate_pdf: change of variable with a constant -------------------------------------

struct ConstCase {
    const char* name;
    std::function<double()> value;
    double expected;
};

void PrintTo(const ConstCase& c, std::ostream* os) { *os << c.name; }

class ConstantOperations : public ::testing::TestWithParam<ConstCase> {};

TEST_P(ConstantOperations, MatchTransformationOfTheDensity) {
    const auto& c = GetParam();
    const double v = c.value();
    if (std::isinf(c.expected)) {
        EXPECT_EQ(v, c.expected);
    } else {
        EXPECT_NEAR(v, c.expected, 1e-15 * std::max(1.0, std::abs(c.expected)));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Values, ConstantOperations,
    ::testing::Values(
        ConstCase{"LeftSubtract", [] { return left_const_operation(-1, SUBTRACT, 2, phi); },
                  phi(3)},
        ConstCase{"RightSubtract", [] { return right_const_operation(-1, SUBTRACT, phi, 2); },
                  phi(1)},
        ConstCase{"LeftAdd", [] { return left_const_operation(0.3, ADD, 2, shifted); },
                  right_const_operation(0.3, ADD, shifted, 2)},
        ConstCase{"LeftMultiply", [] { return left_const_operation(0.3, MULTIPLY, -2, shifted); },
                  right_const_operation(0.3, MULTIPLY, shifted, -2)},
        ConstCase{"LeftDivide", [] { return left_const_operation(4, DIVIDE, 2, phi); },
                  phi(0.5) * 2 / 16},
        ConstCase{"RightDivide", [] { return right_const_operation(4, DIVIDE, phi, 2); },
                  2 * phi(8)},
        ConstCase{"LeftPower", [] { return left_const_operation(8, POWER, 2, phi); },
                  phi(3) / (8 * std::log(2.0))},
        ConstCase{"FirstPower", [] { return right_const_operation(0, POWER, phi, 1); }, phi(0)},
        ConstCase{"OddPowerNegativeRoot",
                  [] { return right_const_operation(-8, POWER, shifted, 3); }, shifted(-2) / 12},
        ConstCase{"InversePower", [] { return right_const_operation(-2, POWER, shifted, -1); },
                  shifted(-0.5) / 4},
        // Both roots of an even power: for a non-symmetric f the density at -r counts too.
        ConstCase{"EvenPowerBothRoots", [] { return right_const_operation(4, POWER, shifted, 2); },
                  (shifted(2) + shifted(-2)) / 4},
        ConstCase{"EvenPowerSymmetric", [] { return right_const_operation(4, POWER, phi, 2); },
                  phi(2) / 2},
        ConstCase{"NegativeEvenPower", [] { return right_const_operation(4, POWER, shifted, -2); },
                  (shifted(0.5) + shifted(-0.5)) * 0.5 * std::pow(4.0, -1.5)},
        // Points where the formulas divide by zero or take log 0 or log 1: the limits.
        ConstCase{"ConstantOverXAtZero", [] { return left_const_operation(0, DIVIDE, 2, phi); }, 0},
        ConstCase{"ZeroOverXAtZero", [] { return left_const_operation(0, DIVIDE, 0, phi); },
                  kInfinity},
        ConstCase{"ZeroTimesXAwayFromZero",
                  [] { return left_const_operation(1, MULTIPLY, 0, phi); }, 0},
        ConstCase{"XTimesZeroAtZero", [] { return right_const_operation(0, MULTIPLY, phi, 0); },
                  kInfinity},
        ConstCase{"OneToTheXAtOne", [] { return left_const_operation(1, POWER, 1, phi); },
                  kInfinity},
        ConstCase{"OneToTheXElsewhere", [] { return left_const_operation(2, POWER, 1, phi); }, 0},
        ConstCase{"ZeroToTheXAtZero", [] { return left_const_operation(0, POWER, 0, phi); },
                  kInfinity},
        ConstCase{"ZeroToTheXElsewhere", [] { return left_const_operation(0.5, POWER, 0, phi); },
                  0},
        ConstCase{"BaseToTheXAtZero", [] { return left_const_operation(0, POWER, 2, phi); }, 0},
        ConstCase{"XToTheZeroAtOne", [] { return right_const_operation(1, POWER, phi, 0); },
                  kInfinity},
        ConstCase{"XToTheZeroElsewhere", [] { return right_const_operation(3, POWER, phi, 0); }, 0},
        ConstCase{"InversePowerAtZero", [] { return right_const_operation(0, POWER, phi, -1); }, 0},
        // Next to 0 the Jacobian overflows while the density underflows: the limit, not inf * 0.
        ConstCase{"ConstantOverXNextToZero",
                  [] { return left_const_operation(1e-200, DIVIDE, 2, phi); }, 0},
        ConstCase{"InversePowerNextToZero",
                  [] { return right_const_operation(1e-200, POWER, phi, -1); }, 0},
        ConstCase{"CubeAtZero", [] { return right_const_operation(0, POWER, phi, 3); }, kInfinity},
        ConstCase{"SquareAtZero", [] { return right_const_operation(0, POWER, phi, 2); },
                  kInfinity},
        ConstCase{"UnknownCodeLeft",
                  [] { return left_const_operation(1, static_cast<Operation>(5), 2, Density()); },
                  0},
        ConstCase{"UnknownCodeRight",
                  [] { return right_const_operation(1, static_cast<Operation>(5), Density(), 2); },
                  0}),
    RowName());

struct ErrorCase {
    const char* name;
    std::function<void()> call;
    const char* message;
};

void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

class ArithmeticDensityErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ArithmeticDensityErrors, ThrowLogicErrorWithItsMessage) {
    EXPECT_THAT(GetParam().call, ThrowsMessage<std::logic_error>(StrEq(GetParam().message)));
}

constexpr const char* kNotInteger = "Exponent must be an integer";
constexpr const char* kEven =
    "Pdf of random variable constructed with even exponent not defined for negative values";
constexpr const char* kNegativePoint =
    "Pdf of base with random variable exponent not defined for negative values";
constexpr const char* kRandomExponent = "Exponentiation of random variables not implemented";

INSTANTIATE_TEST_SUITE_P(
    Messages, ArithmeticDensityErrors,
    ::testing::Values(
        ErrorCase{"FractionalExponent", [] { right_const_operation(4, POWER, phi, 2.5); },
                  kNotInteger},
        ErrorCase{"NaNExponent", [] { right_const_operation(4, POWER, phi, kNaN); }, kNotInteger},
        ErrorCase{"ExponentBeyondInt32", [] { right_const_operation(4, POWER, phi, 3e9); },
                  kNotInteger},
        ErrorCase{"InfiniteExponent", [] { right_const_operation(4, POWER, phi, -kInfinity); },
                  kNotInteger},
        ErrorCase{"EvenExponentNegativePoint", [] { right_const_operation(-1, POWER, phi, 2); },
                  kEven},
        ErrorCase{"ZeroExponentNegativePoint", [] { right_const_operation(-1, POWER, phi, 0); },
                  kEven},
        ErrorCase{"NegativeBaseFirst", [] { left_const_operation(-1, POWER, -2, phi); },
                  "Negative base for random variable exponentiation"},
        ErrorCase{"PositiveBaseNegativePoint", [] { left_const_operation(-1, POWER, 2, phi); },
                  kNegativePoint},
        ErrorCase{"RandomExponent", [] { random_variable_operation(1, POWER, phi, phi, kLine); },
                  kRandomExponent},
        ErrorCase{"UnknownCode",
                  [] { random_variable_operation(1, static_cast<Operation>(5), phi, phi, kLine); },
                  "Operation not implemented"}),
    RowName());

// ---- evaluate_pdf: two random variables ----------------------------------------------------

// References: N(0, 2) for sum and difference, the Cauchy density for the ratio, K0(|z|)/pi
// for the product of two standard normals. One 211-point pass reaches 1e-12 on the smooth
// Gaussian convolutions and 1e-9 on the heavier-tailed ratio and product.
TEST(RandomVariableOperation, StandardNormalsAgainstClosedForms) {
    for (double z : {0.0, 0.7, -1.5, 3.0}) {
        const double sum = std::exp(-z * z / 4) / (2 * std::sqrt(kPi));
        EXPECT_NEAR(random_variable_operation(z, ADD, phi, phi, kLine), sum, 1e-12) << z;
        EXPECT_NEAR(random_variable_operation(z, SUBTRACT, phi, phi, kLine), sum, 1e-12) << z;
        EXPECT_NEAR(random_variable_operation(z, DIVIDE, phi, phi, kLine), 1 / (kPi * (1 + z * z)),
                    1e-9)
            << z;
    }
    EXPECT_NEAR(random_variable_operation(1, MULTIPLY, phi, phi, kLine),
                boost::math::cyl_bessel_k(0, 1.0) / kPi, 1e-9);
    EXPECT_NEAR(random_variable_operation(2, MULTIPLY, phi, phi, kLine),
                boost::math::cyl_bessel_k(0, 2.0) / kPi, 1e-9);
}

// X - Y against the closed form N(muX - muY): catches swapped arguments of g, which a
// symmetric pair hides.
TEST(RandomVariableOperation, DifferenceOfShiftedNormals) {
    auto g = [](double y) { return phi(y + 2.0); };  // N(-2, 1)
    const double z = 1.0;                            // X - Y ~ N(3, 2)
    EXPECT_NEAR(random_variable_operation(z, SUBTRACT, shifted, g, kLine),
                std::exp(-(z - 3) * (z - 3) / 4) / (2 * std::sqrt(kPi)), 1e-12);
}

TEST(RandomVariableOperation, EvaluatesEachDensity422Times) {
    int f_calls = 0, g_calls = 0;
    auto f = [&](double x) { return ++f_calls, phi(x); };
    auto g = [&](double x) { return ++g_calls, phi(x); };
    random_variable_operation(0.5, MULTIPLY, f, g,
                              zuvex::numerical_methods::kNormalNormalPdfIntegrator);
    EXPECT_EQ(f_calls, 422);
    EXPECT_EQ(g_calls, 422);
}

// ---- what each operation means --------------------------------------------------------------

struct MeaningCase {
    const char* name;
    Operation op;
    double a, b;
};

void PrintTo(const MeaningCase& c, std::ostream* os) { *os << c.name; }

class Meaning : public ::testing::TestWithParam<MeaningCase> {};

// The inverses give back the operand, their Jacobians are the derivatives of the inverses and
// the directions are those of the result, each against central differences of Apply.
TEST_P(Meaning, InversesJacobiansAndDirectionsAgreeWithApply) {
    const auto& c = GetParam();
    const OperationMeaning& m = *MeaningOf(c.op);
    const double z = m.Apply(c.a, c.b);
    // An even power gives back the positive root.
    const double a = m.EvenInLeft(c.b) ? std::abs(c.a) : c.a;
    EXPECT_NEAR(m.LeftGiven(c.b, z), a, 1e-12 * std::abs(a));
    const double h = 1e-6 * std::abs(z);
    const auto slope = [h](auto inverse) { return (inverse(h) - inverse(-h)) / (2 * h); };
    EXPECT_NEAR(m.LeftJacobian(c.b, z),
                std::abs(slope([&](double d) { return m.LeftGiven(c.b, z + d); })),
                1e-6 * m.LeftJacobian(c.b, z));
    const double da = 1e-6 * std::abs(c.a);
    EXPECT_EQ(m.FallsInLeft(c.a, c.b), m.Apply(c.a + da, c.b) < m.Apply(c.a - da, c.b));
    if (c.op == POWER && c.a < 0) return;  // b is an exponent of a negative base: no inverse
    EXPECT_NEAR(m.RightGiven(c.a, z), c.b, 1e-12 * std::abs(c.b));
    EXPECT_NEAR(m.RightJacobian(c.a, z),
                std::abs(slope([&](double d) { return m.RightGiven(c.a, z + d); })),
                1e-6 * m.RightJacobian(c.a, z));
    const double db = 1e-6 * std::abs(c.b);
    EXPECT_EQ(m.FallsInRight(c.a, c.b), m.Apply(c.a, c.b + db) < m.Apply(c.a, c.b - db));
}

INSTANTIATE_TEST_SUITE_P(Operations, Meaning,
                         ::testing::Values(MeaningCase{"Add", ADD, 1.5, -2.5},
                                           MeaningCase{"Subtract", SUBTRACT, 1.5, -2.5},
                                           MeaningCase{"MultiplyPositive", MULTIPLY, 1.5, 2.5},
                                           MeaningCase{"MultiplyNegative", MULTIPLY, -1.5, 2.5},
                                           MeaningCase{"MultiplyByNegative", MULTIPLY, 1.5, -2.5},
                                           MeaningCase{"Divide", DIVIDE, 1.5, 2.5},
                                           MeaningCase{"DivideNegative", DIVIDE, -1.5, 2.5},
                                           MeaningCase{"DivideByNegative", DIVIDE, 1.5, -2.5},
                                           MeaningCase{"OddPower", POWER, 1.5, 3},
                                           MeaningCase{"OddPowerNegative", POWER, -1.5, 3},
                                           MeaningCase{"NegativeOddPower", POWER, -1.5, -3},
                                           MeaningCase{"EvenPowerNegative", POWER, -1.5, 2},
                                           MeaningCase{"NegativeEvenPowerNegative", POWER, -1.5,
                                                       -2},
                                           MeaningCase{"PowerOfFraction", POWER, 0.5, 3}),
                         RowName());

// Even powers have a second preimage; the constants that make a result a point mass.
TEST(Meaning, EvenPowersAndPointMasses) {
    const OperationMeaning& power = *MeaningOf(POWER);
    EXPECT_TRUE(power.EvenInLeft(2));
    EXPECT_TRUE(power.EvenInLeft(-4));
    EXPECT_FALSE(power.EvenInLeft(3));
    EXPECT_EQ(power.ConstantWithLeft(1), 1.0);
    EXPECT_EQ(power.ConstantWithLeft(0), 0.0);
    EXPECT_EQ(power.ConstantWithRight(0), 1.0);
    EXPECT_EQ(power.ConstantWithLeft(2), std::nullopt);
    EXPECT_EQ(MeaningOf(MULTIPLY)->ConstantWithRight(0), 0.0);
    EXPECT_EQ(MeaningOf(DIVIDE)->ConstantWithLeft(0), 0.0);
    EXPECT_EQ(MeaningOf(DIVIDE)->ConstantWithRight(0), std::nullopt);
    EXPECT_EQ(MeaningOf(ADD)->ConstantWithLeft(0), std::nullopt);
    EXPECT_EQ(MeaningOf(static_cast<Operation>(5)), nullptr);
}

// ---- compound distributions ---------------------------------------------------------------

TEST(CompoundDistribution, DensitiesThroughTheOperands) {
    const NormalDistribution x(0, 1), y(0, 1), four(4, 0.5);
    EXPECT_NEAR((CompoundDistribution<NormalDistribution, double>(&x, 2, POWER).Pdf(1)),
                std::exp(-0.5) / std::sqrt(2 * kPi), 1e-15);
    EXPECT_NEAR((CompoundDistribution<NormalDistribution, double>(&x, 3, POWER).Pdf(-8)),
                phi(-2) / 12, 1e-15);
    EXPECT_NEAR((CompoundDistribution<double, NormalDistribution>(2, &four, DIVIDE).Pdf(0.5)),
                16 / std::sqrt(2 * kPi), 1e-14);
    EXPECT_NEAR(
        (CompoundDistribution<NormalDistribution, NormalDistribution>(&x, &y, DIVIDE).Pdf(1)),
        1 / (2 * kPi), 1e-9);
}

TEST(CompoundDistribution, CdfIsTheProbabilityBelowX) {
    const NormalDistribution x(0, 1), y(0, 1), shifted_x(0.5, 1);
    // Symmetric about 0, so half the mass lies below it, for all the Cauchy-like tails of X*Y.
    EXPECT_NEAR(
        (CompoundDistribution<NormalDistribution, NormalDistribution>(&x, &y, MULTIPLY).Cdf(0)),
        0.5, 1e-12);
    // X^3 <= 1 exactly when X <= 1; the density's infinite point 0 holds no probability.
    const CompoundDistribution<NormalDistribution, double> cube(&shifted_x, 3, POWER);
    EXPECT_EQ(cube.Pdf(0), kInfinity);
    EXPECT_NEAR(cube.Cdf(1), shifted_x.Cdf(1), 1e-12);
    EXPECT_NEAR(cube.Cdf(kInfinity), 1.0, 1e-12);
    // 2/X <= -1 exactly when -2 <= X < 0.
    EXPECT_NEAR((CompoundDistribution<double, NormalDistribution>(2, &x, DIVIDE).Cdf(-1)),
                x.Cdf(0) - x.Cdf(-2), 1e-12);
}

// Counts the Pdf calls that Cdf makes through the virtual call.
template <typename Compound>
struct CountedPdf : Compound {
    using Compound::Compound;
    double Pdf(double z) const override { return ++calls, Compound::Pdf(z); }
    mutable long calls = 0;
};

using NN = CompoundDistribution<NormalDistribution, NormalDistribution>;
using CN = CompoundDistribution<double, NormalDistribution>;
using NC = CompoundDistribution<NormalDistribution, double>;

struct CostCase {
    const char* name;
    std::function<long()> calls;  // Pdf calls of one Cdf
};

void PrintTo(const CostCase& c, std::ostream* os) { *os << c.name; }

class CdfCost : public ::testing::TestWithParam<CostCase> {};

// No distribution function integrates the density: that of a constant with a random variable
// is the probability of the preimage (it was the adaptive integral, up to 1688 Pdf calls, kept
// where it agreed with that probability), and that of two random variables the conditional
// integral of the operands' own densities and probabilities.
TEST_P(CdfCost, CallsNoDensity) { EXPECT_EQ(GetParam().calls(), 0); }

template <typename Compound, typename L, typename R>
std::function<long()> CallsOf(L left, R right, Operation op, double x) {
    return [=] {
        const CountedPdf<Compound> d(left, right, op);
        d.Cdf(x);
        return d.calls;
    };
}

const NormalDistribution kStd(0, 1), kStd2(0, 1), kA(1, 0.5), kB(2, 1), kC(3, 1), kD(5, 0.5),
    kWide(-0.3, 1);

INSTANTIATE_TEST_SUITE_P(
    Cases, CdfCost,
    ::testing::Values(CostCase{"CubeAt8", CallsOf<NC>(&kStd, 3.0, POWER, 8)},
                      CostCase{"CubeNearZero", CallsOf<NC>(&kStd, 3.0, POWER, 1e-300)},
                      CostCase{"ReciprocalAt07", CallsOf<CN>(2.0, &kD, DIVIDE, 0.7)},
                      CostCase{"ReciprocalNearZero", CallsOf<CN>(2.0, &kD, DIVIDE, 1e-300)},
                      CostCase{"Power99", CallsOf<NC>(&kWide, 99.0, POWER, -1e-6)},
                      CostCase{"ProductAt300", CallsOf<NN>(&kStd, &kStd2, MULTIPLY, 300)},
                      CostCase{"ProductFarRight", CallsOf<NN>(&kA, &kB, MULTIPLY, 1000)},
                      CostCase{"CauchyAt1000", CallsOf<NN>(&kStd, &kStd2, DIVIDE, 1000)},
                      CostCase{"QuotientAt50", CallsOf<NN>(&kC, &kD, DIVIDE, 50)}),
    RowName());

// A constant result: 0 below its point, 1 at and above it; non-finite bounds still raise.
TEST(CompoundCdf, PointMassesAreSteps) {
    const NormalDistribution x(1.5, 0.5);
    const CN zero_over(0, &x, DIVIDE), zero_times(0, &x, MULTIPLY);
    const NC times_zero(&x, 0, MULTIPLY);
    for (const ProbabilityDistribution* d : {Pd(&zero_over), Pd(&zero_times), Pd(&times_zero)}) {
        for (double below : {-1.0, -1e-300}) EXPECT_EQ(d->Cdf(below), 0.0) << below;
        for (double above : {0.0, 1e-300, 1.0, kInfinity}) EXPECT_EQ(d->Cdf(above), 1.0) << above;
        EXPECT_THROW(d->Cdf(kNaN), std::domain_error);
        EXPECT_THROW(d->Cdf(-kInfinity), std::domain_error);
    }
}

// What the adaptive integral of the density from -infinity to x raised for its bounds.
std::string BoundsError(double x) {
    try {
        zuvex::numerical_methods::GaussKronrod().Integrate(phi, -kInfinity, x);
    } catch (const std::domain_error& e) {
        return e.what();
    }
    return "";
}

struct CdfErrorCase {
    const char* name;
    std::function<void()> cdf;
    ThrowMatcher error;
};

void PrintTo(const CdfErrorCase& c, std::ostream* os) { *os << c.name; }

class ConstantCdfErrors : public ::testing::TestWithParam<CdfErrorCase> {};

// A constant with a random variable raises what the integral of its density from -infinity
// raised, in the same words: the bounds first, then what the density raises at the negative
// points that integral met, whatever x is. (From some 5e4 on the integral's nodes all lay above
// 0, so it raised nothing there: the function now raises there too.)
TEST_P(ConstantCdfErrors, AreThoseOfTheIntegralOfTheDensity) {
    EXPECT_THAT(GetParam().cdf, GetParam().error);
}

const NormalDistribution kX(0.5, 2);

ThrowMatcher Logic(const char* message) { return ThrowsMessage<std::logic_error>(StrEq(message)); }
ThrowMatcher Bounds(double x) { return ThrowsMessage<std::domain_error>(StrEq(BoundsError(x))); }

INSTANTIATE_TEST_SUITE_P(
    Inputs, ConstantCdfErrors,
    ::testing::Values(
        CdfErrorCase{"ReciprocalAtMinusInfinity", [] { CN(2, &kX, DIVIDE).Cdf(-kInfinity); },
                     Bounds(-kInfinity)},
        CdfErrorCase{"ReciprocalAtNaN", [] { CN(2, &kX, DIVIDE).Cdf(kNaN); }, Bounds(kNaN)},
        CdfErrorCase{"CubeAtNaN", [] { NC(&kX, 3, POWER).Cdf(kNaN); }, Bounds(kNaN)},
        CdfErrorCase{"SquareAtNaN", [] { NC(&kX, 2, POWER).Cdf(kNaN); }, Bounds(kNaN)},
        CdfErrorCase{"NegativeBaseAtMinusInfinity",
                     [] { CN(-2, &kX, POWER).Cdf(-kInfinity); }, Bounds(-kInfinity)},
        CdfErrorCase{"UnknownCodeAtNaN",
                     [] { CN(2, &kX, static_cast<Operation>(5)).Cdf(kNaN); }, Bounds(kNaN)},
        CdfErrorCase{"Square", [] { NC(&kX, 2, POWER).Cdf(4); }, Logic(kEven)},
        CdfErrorCase{"SquareAtInfinity", [] { NC(&kX, 2, POWER).Cdf(kInfinity); },
                     Logic(kEven)},
        CdfErrorCase{"SquareFarRight", [] { NC(&kX, 2, POWER).Cdf(1e10); }, Logic(kEven)},
        CdfErrorCase{"NegativeEvenPower", [] { NC(&kX, -2, POWER).Cdf(1); }, Logic(kEven)},
        CdfErrorCase{"ZeroPower", [] { NC(&kX, 0, POWER).Cdf(2); }, Logic(kEven)},
        CdfErrorCase{"FractionalExponent", [] { NC(&kX, 2.5, POWER).Cdf(1); },
                     Logic(kNotInteger)},

        CdfErrorCase{"ExponentBeyondInt32", [] { NC(&kX, 3e9, POWER).Cdf(1); },
                     Logic(kNotInteger)},
        CdfErrorCase{"BaseToTheX", [] { CN(2, &kX, POWER).Cdf(4); }, Logic(kNegativePoint)},
        CdfErrorCase{"BaseToTheXFarRight", [] { CN(2, &kX, POWER).Cdf(1e10); },
                     Logic(kNegativePoint)},
        CdfErrorCase{"HalfToTheXAtInfinity", [] { CN(0.5, &kX, POWER).Cdf(kInfinity); },
                     Logic(kNegativePoint)},
        CdfErrorCase{"OneToTheX", [] { CN(1, &kX, POWER).Cdf(2); }, Logic(kNegativePoint)},
        CdfErrorCase{"ZeroToTheX", [] { CN(0, &kX, POWER).Cdf(2); }, Logic(kNegativePoint)},
        CdfErrorCase{"NegativeBase", [] { CN(-2, &kX, POWER).Cdf(4); },
                     Logic("Negative base for random variable exponentiation")}),
    RowName());

// A code without arithmetic has density 0 everywhere, and so probability 0 below every x.
TEST(CompoundCdf, UnknownCodesAreZero) {
    const Operation unknown = static_cast<Operation>(5);
    for (double x : {-1e308, -1.0, 0.0, 3.0, kInfinity}) {
        EXPECT_EQ(CN(2, &kX, unknown).Cdf(x), 0.0) << x;
        EXPECT_EQ(NC(&kX, 2, unknown).Cdf(x), 0.0) << x;
    }
}

TEST(CompoundDistribution, FailuresOfDensityAndIntegration) {
    const NormalDistribution x(0, 1), y(0, 1);
    const CompoundDistribution<NormalDistribution, NormalDistribution> power(&x, &y, POWER);
    EXPECT_THAT([&] { power.Pdf(1); }, ThrowsMessage<std::logic_error>(StrEq(kRandomExponent)));
    EXPECT_THAT([&] { power.Cdf(1); }, ThrowsMessage<std::logic_error>(StrEq(kRandomExponent)));
    const CompoundDistribution<NormalDistribution, double> square(&x, 2, POWER);
    EXPECT_THAT([&] { square.Pdf(-1); }, ThrowsMessage<std::logic_error>(StrEq(kEven)));
    const CompoundDistribution<double, NormalDistribution> ratio(2, &x, DIVIDE);
    EXPECT_EQ(ratio.Cdf(kInfinity), 1.0);
}

// Two random variables: Cdf raises what the integral of the density raised, in its words and
// order, without integrating: the bounds first, then the operation.
TEST(TwoRandomVariablesCdf, RaisesWhatTheIntegralOfTheDensityRaised) {
    namespace nm = zuvex::numerical_methods;
    const NormalDistribution x(0, 1), y(0, 1);
    const NN product(&x, &y, MULTIPLY), power(&x, &y, POWER),
        unknown(&x, &y, static_cast<Operation>(5));
    for (double bound : {-kInfinity, kNaN}) {
        std::string expected;
        try {
            nm::GaussKronrod().Integrate(phi, -kInfinity, bound);
        } catch (const std::domain_error& e) {
            expected = e.what();
        }
        ASSERT_FALSE(expected.empty());
        for (const NN* d : {&product, &power, &unknown}) {
            EXPECT_THAT([&] { d->Cdf(bound); }, ThrowsMessage<std::domain_error>(StrEq(expected)));
        }
    }
    EXPECT_THAT([&] { power.Cdf(1); }, ThrowsMessage<std::logic_error>(StrEq(kRandomExponent)));
    for (const std::function<void()>& call :
         std::vector<std::function<void()>>{[&] { unknown.Cdf(1); }, [&] { unknown.Pdf(1); }}) {
        EXPECT_THAT(call, ThrowsMessage<std::logic_error>(StrEq("Operation not implemented")));
    }
}

// The ratio density of two independent normals in closed form, its exponent
// written without cancellation.
double RatioDensity(double z, const NormalDistribution& x, const NormalDistribution& y) {
    const double mx = x.mean, sx = x.stddev, my = y.mean, sy = y.stddev;
    const double a = std::sqrt(z * z / (sx * sx) + 1 / (sy * sy));
    const double b = mx * z / (sx * sx) + my / (sy * sy);
    const double c = mx * mx / (sx * sx) + my * my / (sy * sy);
    const double lead =
        std::exp(-(mx - z * my) * (mx - z * my) / (2 * (sx * sx + z * z * sy * sy)));
    return b * lead / (a * a * a) / (std::sqrt(2 * kPi) * sx * sy) * std::erf(b / (a * kSqrtTwo)) +
           std::exp(-c / 2) / (a * a * kPi * sx * sy);
}

// Where the single pass is right (standard operands) its value stands bit for bit, also for
// sums and differences; where it misses the mass of narrow operands far from 1 (28.21 against
// 2.676), the refined value replaces it.
TEST(TwoRandomVariablesPdf, KeepsTheSinglePassWhereItIsRightAndReplacesItWhereNot) {
    namespace nm = zuvex::numerical_methods;
    const NormalDistribution x(0, 1), y(0, 1), shifted_y(-2, 1.5);
    for (const NormalDistribution* other : {&y, &shifted_y}) {
        for (Operation op : {ADD, SUBTRACT, DIVIDE, MULTIPLY}) {
            const auto f = [&](double v) { return x.Pdf(v); };
            const auto g = [&](double v) { return other->Pdf(v); };
            EXPECT_EQ(NN(&x, other, op).Pdf(0.7),
                      random_variable_operation(0.7, op, f, g, nm::kNormalNormalPdfIntegrator))
                << op;
        }
    }
    const NormalDistribution narrow(10, 0.1), narrow2(10, 0.1);
    const NN ratio(&narrow, &narrow2, DIVIDE);
    for (double z : {1.0, 0.97, 1.05}) {
        EXPECT_NEAR(ratio.Pdf(z), RatioDensity(z, narrow, narrow2), 1e-10 * RatioDensity(z, narrow, narrow2))
            << z;
    }
}

// Both densities are positive at 0, so the product's density has a pole there; a point that is
// not a number keeps the single pass's NaN.
TEST(TwoRandomVariablesPdf, PoleOfTheProductAndPointsWithoutDensity) {
    const NormalDistribution x(1, 0.5), y(2, 1);
    EXPECT_EQ(NN(&x, &y, MULTIPLY).Pdf(0), kInfinity);
    EXPECT_GT(NN(&x, &y, MULTIPLY).Pdf(1e-300), NN(&x, &y, MULTIPLY).Pdf(1e-8));
    EXPECT_TRUE(std::isfinite(NN(&x, &y, DIVIDE).Pdf(0)));
    EXPECT_EQ(NN(&x, &y, DIVIDE).Pdf(kInfinity), 0.0);
    EXPECT_TRUE(std::isnan(NN(&x, &y, MULTIPLY).Pdf(kNaN)));
}

struct PreimageCase {
    const char* name;
    std::function<double()> cdf;
    double expected;
};

void PrintTo(const PreimageCase& c, std::ostream* os) { *os << c.name; }

class ConstantCdf : public ::testing::TestWithParam<PreimageCase> {};

// Far in the tails the adaptive integral does not resolve these, and the normal probability
// of the preimage replaces it, rising or falling with X as the operation has it.
TEST_P(ConstantCdf, IsTheNormalProbabilityOfThePreimage) {
    EXPECT_NEAR(GetParam().cdf(), GetParam().expected, 1e-12 * GetParam().expected);
}

// P(X <= t) and P(X > t) for X ~ N(1, 1).
double Below(double t) { return 0.5 * std::erfc(-(t - 1) / kSqrtTwo); }
double Above(double t) { return 0.5 * std::erfc((t - 1) / kSqrtTwo); }
const NormalDistribution kOne(1, 1), kCentred(0, 1), kWideOne(1, 50), kNearZero(-5e-10, 1);

// P(lo < X < hi) for an interval narrow beside sigma: its width times the density at its
// centre, with the curvature's term; the next is of order ((hi - lo) / sigma)^4 smaller.
double NarrowMass(const NormalDistribution& d, double lo, double hi) {
    const double w = (hi - lo) / d.stddev, t = ((lo + hi) / 2 - d.mean) / d.stddev;
    return w * phi(t) * (1 + w * w * (t * t - 1) / 24);
}

INSTANTIATE_TEST_SUITE_P(
    Tails, ConstantCdf,
    ::testing::Values(
        PreimageCase{"XMinus3", [] { return NC(&kOne, 3, SUBTRACT).Cdf(-25); }, Below(-22)},
        PreimageCase{"XPlus3", [] { return NC(&kOne, 3, ADD).Cdf(-25); }, Below(-28)},
        PreimageCase{"XOverMinus2", [] { return NC(&kOne, -2, DIVIDE).Cdf(15); }, Above(-30)},
        PreimageCase{"XTimesHalf", [] { return NC(&kOne, 0.5, MULTIPLY).Cdf(-15); }, Below(-30)},
        PreimageCase{"TwoMinusX", [] { return CN(2, &kOne, SUBTRACT).Cdf(-30); }, Above(32)},
        PreimageCase{"MinusThreeX", [] { return CN(-3, &kOne, MULTIPLY).Cdf(90); }, Above(-30)},
        PreimageCase{"XCubed", [] { return NC(&kOne, 3, POWER).Cdf(-27000); }, Below(-30)},
        // Decreasing on each side of 0: X^-1 <= 1e-300 exactly when X < 0 or X >= 1e300.
        PreimageCase{"XInverse", [] { return NC(&kOne, -1, POWER).Cdf(1e-300); }, Below(0)},
        // Non-regression: a preimage narrow beside sigma next to 0 was the difference of two
        // probabilities near 1/2: 3.1e-8, 4.1e-5 and 4.9e-3 off in the first three.
        PreimageCase{"OneOverXAtMinus1e9", [] { return CN(1, &kCentred, DIVIDE).Cdf(-1e9); },
                     NarrowMass(kCentred, -1e-9, 0)},
        PreimageCase{"OneOverXAtMinus1e12", [] { return CN(1, &kCentred, DIVIDE).Cdf(-1e12); },
                     NarrowMass(kCentred, -1e-12, 0)},
        PreimageCase{"OneOverWideXAtMinus1e12",
                     [] { return CN(1, &kWideOne, DIVIDE).Cdf(-1e12); },
                     NarrowMass(kWideOne, -1e-12, 0)},
        PreimageCase{"MinusThreeOverXFarLeft", [] { return CN(-3, &kOne, DIVIDE).Cdf(-1e300); },
                     NarrowMass(kOne, 0, 3e-300)},
        PreimageCase{"XToTheMinusThreeFarLeft", [] { return NC(&kOne, -3, POWER).Cdf(-1e24); },
                     NarrowMass(kOne, -1e-8, 0)},
        // Across the mean: 1 - P(X <= lo) - P(X > hi) cancelled the same way.
        PreimageCase{"AcrossTheMean", [] { return CN(1e-6, &kNearZero, DIVIDE).Cdf(-1e3); },
                     NarrowMass(kNearZero, -1e-9, 0)}),
    RowName());

class ConstantDensityAtEveryScale : public ::testing::TestWithParam<ConstCase> {};

// The density times the Jacobian, where either leaves the doubles while their product does not.
// Non-regression: |c| / z^2 overflowed or underflowed ((1e-300 / X) at 1e-300 was inf, (1e300 / X)
// at 1e300 was 0), or lost digits; so did 1 / (z log c) at subnormal z and |z|^(1/c - 1).
TEST_P(ConstantDensityAtEveryScale, KeepsItsDigits) {
    EXPECT_NEAR(GetParam().value(), GetParam().expected, 1e-13 * GetParam().expected);
}

// Operands whose preimages below are exact (powers of two), or wide enough not to feel their
// rounding.
const NormalDistribution kHuge600(std::ldexp(1.0, 600), std::ldexp(1.0, 599)),
    kHuge500(std::ldexp(1.0, 500), std::ldexp(1.0, 499)), kVeryWide(1, 1e12);

INSTANTIATE_TEST_SUITE_P(
    Extremes, ConstantDensityAtEveryScale,
    ::testing::Values(
        ConstCase{"TinyOverX",
                  [] { return CN(std::ldexp(1.0, -1000), &kOne, DIVIDE).Pdf(std::ldexp(1.0, -999)); },
                  std::ldexp(phi(-0.5), 998)},
        ConstCase{"HugeOverX",
                  [] { return CN(std::ldexp(1.0, 1000), &kOne, DIVIDE).Pdf(std::ldexp(1.0, 1000)); },
                  std::ldexp(phi(0), -1000)},
        // z^2 is subnormal while the Jacobian is a normal double.
        ConstCase{"ConstantOverXAtItself", [] { return CN(1e-160, &kOne, DIVIDE).Pdf(1e-160); },
                  phi(0) / 1e-160},
        ConstCase{"TinyBaseToTheX", [] { return CN(1e-300, &kVeryWide, POWER).Pdf(1e-321); },
                  static_cast<double>(phi(0) / 1e12L /
                                      (static_cast<long double>(1e-321) *
                                       -std::log(static_cast<long double>(1e-300))))},
        ConstCase{"XToTheMinusOne",
                  [] { return NC(&kHuge600, -1, POWER).Pdf(std::ldexp(1.0, -600)); },
                  std::ldexp(phi(0), 601)},
        // Both roots of an even power.
        ConstCase{"XToTheMinusTwo",
                  [] { return NC(&kHuge500, -2, POWER).Pdf(std::ldexp(1.0, -1000)); },
                  std::ldexp(phi(0) + phi(4), 1000)}),
    RowName());

template <typename T>
class CompoundInstances : public ::testing::Test {};

using Instances = ::testing::Types<CompoundDistribution<NormalDistribution, NormalDistribution>,
                                   CompoundDistribution<double, NormalDistribution>,
                                   CompoundDistribution<NormalDistribution, double>>;
TYPED_TEST_SUITE(CompoundInstances, Instances);

template <typename T>
T Side(const NormalDistribution& d, double c) {
    if constexpr (std::is_same_v<T, double>) {
        return c;
    } else {
        return &d;
    }
}

// A constant side has no operand distribution.
template <typename T>
Pd ExpectedOperand(const NormalDistribution& d) {
    return std::is_same_v<T, double> ? nullptr : &d;
}

TYPED_TEST(CompoundInstances, OperandsAndUnsupportedTransforms) {
    const NormalDistribution x(0, 1), y(2, 3);
    const TypeParam d(Side<decltype(TypeParam::left_operand)>(x, 2.0),
                      Side<decltype(TypeParam::right_operand)>(y, 3.0), MULTIPLY);
    const auto [l, r] = static_cast<const ProbabilityDistribution&>(d).get_pd_operands();
    EXPECT_EQ(l, ExpectedOperand<decltype(TypeParam::left_operand)>(x));
    EXPECT_EQ(r, ExpectedOperand<decltype(TypeParam::right_operand)>(y));
    EXPECT_THAT([&] { d.Mgf(0); },
                ThrowsMessage<std::logic_error>(
                    StrEq("Moment generating function not implemented for CompoundDistribution")));
    EXPECT_THAT([&] { d.Cf(0); },
                ThrowsMessage<std::logic_error>(
                    StrEq("Characteristic function not implemented for CompoundDistribution")));
}

// ---- arithmetic -----------------------------------------------------------------------------

class Arithmetic : public ::testing::Test {
protected:
    NormalRandomVariable X{NormalDistribution(1, 2)};
    NormalRandomVariable Y{NormalDistribution(3, 4)};
};

struct ClosedForm {
    const char* name;
    std::function<NormalRandomVariable(const NormalRandomVariable&, const NormalRandomVariable&)>
        op;
    double mean, stddev;
    bool left_is_x, right_is_y, right_is_x;
};

TEST_F(Arithmetic, ClosedFormsAndTheirOperands) {
    const std::vector<ClosedForm> cases = {
        {"X+Y", [](auto& x, auto& y) { return x + y; }, 4, std::sqrt(20.0), true, true, false},
        {"X-Y", [](auto& x, auto& y) { return x - y; }, -2, std::sqrt(20.0), true, true, false},
        {"X+1", [](auto& x, auto&) { return x + 1.0; }, 2, 2, true, false, false},
        {"1+X", [](auto& x, auto&) { return 1.0 + x; }, 2, 2, false, false, true},
        {"5-X", [](auto& x, auto&) { return 5.0 - x; }, 4, 2, false, false, true},
        {"X-5", [](auto& x, auto&) { return x - 5.0; }, -4, 2, true, false, false},
        {"3X", [](auto& x, auto&) { return 3.0 * x; }, 3, 6, false, false, true},
        {"X(-3)", [](auto& x, auto&) { return x * -3.0; }, -3, 6, true, false, false},
        {"X/(-2)", [](auto& x, auto&) { return x / -2.0; }, -0.5, 1, true, false, false},
        {"X/4", [](auto& x, auto&) { return x / 4.0; }, 0.25, 0.5, true, false, false},
    };
    for (const auto& c : cases) {
        const auto r = c.op(X, Y);
        EXPECT_DOUBLE_EQ(r.pdist.mean, c.mean) << c.name;
        EXPECT_DOUBLE_EQ(r.pdist.stddev, c.stddev) << c.name;
        const Pd left = c.left_is_x ? &X.pdist : nullptr;
        const Pd right = c.right_is_y ? &Y.pdist : c.right_is_x ? &X.pdist : nullptr;
        EXPECT_EQ(r.pdist.get_pd_operands(), std::make_tuple(left, right)) << c.name;
    }
}

TEST_F(Arithmetic, CompoundsReferToTheOperands) {
    const auto product = X * Y;
    EXPECT_EQ(product.pdist.left_operand, &X.pdist);
    EXPECT_EQ(product.pdist.right_operand, &Y.pdist);
    EXPECT_EQ(product.pdist.operation, MULTIPLY);
    EXPECT_EQ((X / Y).pdist.operation, DIVIDE);
    EXPECT_EQ(pow(X, Y).pdist.operation, POWER);
    const auto ratio = 2.0 / X;
    EXPECT_EQ(ratio.pdist.left_operand, 2.0);
    EXPECT_EQ(ratio.pdist.right_operand, &X.pdist);
    EXPECT_EQ(ratio.pdist.operation, DIVIDE);
    EXPECT_EQ(pow(2.0, X).pdist.operation, POWER);
    const auto square = pow(X, 2.0);
    EXPECT_EQ(square.pdist.left_operand, &X.pdist);
    EXPECT_EQ(square.pdist.right_operand, 2.0);
}

constexpr const char* kRepeat =
    "Error: Repeating random variable in compound expression detected. Arithmetic with "
    "correlated random variables not implemented. Try using constant expressions instead, "
    "e.g. X+X -> 2*X.";

TEST_F(Arithmetic, RepeatedVariablesAreRefused) {
    const std::vector<std::function<void()>> refused = {
        [&] { X + X; },         [&] { X - X; },         [&] { X * X; },
        [&] { X / X; },         [&] { pow(X, X); },     [&] { (X + Y) - X; },
        [&] { (2.0 * X) + X; }, [&] { (X + 1.0) * X; }, [&] { (X + Y) * (Y + 1.0); },
    };
    for (size_t i = 0; i < refused.size(); ++i)
        EXPECT_THAT(refused[i], ThrowsMessage<std::logic_error>(StrEq(kRepeat))) << i;
}

TEST_F(Arithmetic, CopiesAreOtherVariablesButCarryTheirOperands) {
    const NormalRandomVariable copy_of_x(X.pdist);
    EXPECT_NO_THROW(copy_of_x + X);
    const auto sum = X + Y;
    const NormalRandomVariable copy_of_sum(sum.pdist);
    EXPECT_THAT([&] { copy_of_sum + sum; }, ThrowsMessage<std::logic_error>(StrEq(kRepeat)));
    // Compounds with a constant skip the test.
    EXPECT_NO_THROW(2.0 / copy_of_sum);
    EXPECT_NO_THROW(pow(copy_of_sum, 2.0));
}

// ---- operands without a distribution, and point masses ---------------------------------------

struct OperationCase {
    const char* name;
    // The operation with the operand under test b, and a valid random variable a.
    std::function<void(const NormalRandomVariable& a, const NormalRandomVariable& b)> apply;
    bool compound;
};

void PrintTo(const OperationCase& c, std::ostream* os) { *os << c.name; }

class EveryOperation : public ::testing::TestWithParam<OperationCase> {
protected:
    NormalRandomVariable A{NormalDistribution(1, 2)};
};

// Non-regression: X + Y with stddevs -1 and 1 was N(., sqrt(2)), a valid-looking normal, and
// 2 * X of stddev -1 was N(., 2); with an infinite one, I * Y and Y * I gave different
// probabilities. Every operation refuses such an operand, on either side.
TEST_P(EveryOperation, RefusesAnOperandWithoutDistribution) {
    for (const auto& [stddev, shown] :
         {std::pair{-1.0, "-1"}, std::pair{kNaN, "nan"}, std::pair{kInfinity, "inf"}}) {
        const NormalRandomVariable B{NormalDistribution(3, stddev)};
        const std::string message =
            std::string("NormalDistribution: the standard deviation must be finite and positive "
                        "or 0, got ") +
            shown;
        EXPECT_THAT([&] { GetParam().apply(A, B); },
                    ThrowsMessage<std::invalid_argument>(StrEq(message)))
            << stddev;
    }
}

// An operand whose mean is not finite has no density either: its mass lies at infinity, or
// nowhere. Non-regression: with A = N(nan, 1), (A * B).Cdf(inf) was 0; with an infinite mean,
// A * B was 0 below every point where B * A was P(B < 0). The closed forms keep such a mean.
TEST_P(EveryOperation, CompoundsAloneRefuseAMeanThatIsNotFinite) {
    for (const auto& [mean, shown] :
         {std::pair{kNaN, "nan"}, std::pair{kInfinity, "inf"}, std::pair{-kInfinity, "-inf"}}) {
        const NormalRandomVariable B{NormalDistribution(mean, 1)};
        if (GetParam().compound) {
            EXPECT_THAT([&] { GetParam().apply(A, B); },
                        ThrowsMessage<std::invalid_argument>(StrEq(
                            std::string("CompoundDistribution: a random operand's mean must be "
                                        "finite, got ") +
                            shown)));
        } else {
            EXPECT_NO_THROW(GetParam().apply(A, B)) << shown;
        }
    }
}

// A point mass (stddev 0) has no density: products, quotients and powers refuse it, while the
// closed forms stay meaningful (their values below).
TEST_P(EveryOperation, CompoundsAloneRefuseAPointMass) {
    const NormalRandomVariable Q{NormalDistribution(2, 0)};
    if (GetParam().compound) {
        EXPECT_THAT([&] { GetParam().apply(A, Q); },
                    ThrowsMessage<std::invalid_argument>(
                        StrEq("CompoundDistribution: a random operand has standard deviation 0, "
                              "a point mass without density; use its mean as a constant")));
    } else {
        EXPECT_NO_THROW(GetParam().apply(A, Q));
    }
}

using NRV = NormalRandomVariable;

INSTANTIATE_TEST_SUITE_P(
    Operations, EveryOperation,
    ::testing::Values(
        OperationCase{"APlusB", [](const NRV& a, const NRV& b) { a + b; }, false},
        OperationCase{"BPlusA", [](const NRV& a, const NRV& b) { b + a; }, false},
        OperationCase{"AMinusB", [](const NRV& a, const NRV& b) { a - b; }, false},
        OperationCase{"BMinusA", [](const NRV& a, const NRV& b) { b - a; }, false},
        OperationCase{"ConstantPlusB", [](const NRV&, const NRV& b) { 2.0 + b; }, false},
        OperationCase{"BPlusConstant", [](const NRV&, const NRV& b) { b + 2.0; }, false},
        OperationCase{"ConstantMinusB", [](const NRV&, const NRV& b) { 2.0 - b; }, false},
        OperationCase{"BMinusConstant", [](const NRV&, const NRV& b) { b - 2.0; }, false},
        OperationCase{"ConstantTimesB", [](const NRV&, const NRV& b) { 2.0 * b; }, false},
        OperationCase{"BTimesConstant", [](const NRV&, const NRV& b) { b * 2.0; }, false},
        OperationCase{"BOverConstant", [](const NRV&, const NRV& b) { b / 2.0; }, false},
        OperationCase{"ATimesB", [](const NRV& a, const NRV& b) { a * b; }, true},
        OperationCase{"BTimesA", [](const NRV& a, const NRV& b) { b * a; }, true},
        OperationCase{"AOverB", [](const NRV& a, const NRV& b) { a / b; }, true},
        OperationCase{"BOverA", [](const NRV& a, const NRV& b) { b / a; }, true},
        OperationCase{"APowerB", [](const NRV& a, const NRV& b) { pow(a, b); }, true},
        OperationCase{"BPowerA", [](const NRV& a, const NRV& b) { pow(b, a); }, true},
        OperationCase{"ConstantOverB", [](const NRV&, const NRV& b) { 2.0 / b; }, true},
        OperationCase{"ConstantPowerB", [](const NRV&, const NRV& b) { pow(2.0, b); }, true},
        OperationCase{"BPowerConstant", [](const NRV&, const NRV& b) { pow(b, 3.0); }, true}),
    RowName());

// Sums, differences and scalings with a point mass Q are the normals they should be: Q shifts
// the other operand, and scaling keeps a point mass one.
TEST_F(Arithmetic, ClosedFormsWithAPointMass) {
    const NRV Q{NormalDistribution(3, 0)};
    const std::vector<std::pair<NRV, std::pair<double, double>>> cases = {
        {X + Q, {4, 2}}, {Q - X, {2, 2}}, {Q + 1.0, {4, 0}}, {2.0 * Q, {6, 0}},
        {Q / -4.0, {-0.75, 0}}, {0.0 * X, {0, 0}}, {X * 0.0, {0, 0}},
    };
    for (const auto& [result, expected] : cases) {
        EXPECT_EQ(result.pdist.mean, expected.first);
        EXPECT_EQ(result.pdist.stddev, expected.second);
    }
    EXPECT_EQ((X + Q).pdist.Cdf(4), 0.5);
    EXPECT_EQ((Q + 1.0).pdist.Cdf(4), 1.0);
    EXPECT_EQ((Q + 1.0).pdist.Pdf(4), kInfinity);
}

// No result of a NaN constant is a distribution. Non-regression: (nan / X).Cdf was 1 at every
// x. An infinite constant keeps its limit: inf / X is -inf where X < 0 and +inf where X > 0.
TEST_F(Arithmetic, CompoundsRefuseANaNConstant) {
    const auto refused = ThrowsMessage<std::invalid_argument>(
        StrEq("CompoundDistribution: the constant must be a number, got nan"));
    EXPECT_THAT([&] { kNaN / X; }, refused);
    EXPECT_THAT([&] { pow(kNaN, X); }, refused);
    EXPECT_THAT([&] { pow(X, kNaN); }, refused);
    EXPECT_EQ((kInfinity / X).pdist.Cdf(3), X.pdist.LowerTail(0));
}

// A closed form whose result no double describes raises at the operation. Non-regression: X / 0
// was N(inf, inf) silently, and N(0, 1.5e308) + N(0, 1.5e308) a distribution function of 0.5 at
// every finite point. Infinite constants keep their limits.
TEST_F(Arithmetic, ClosedFormsRefuseResultsBeyondTheDoubles) {
    const auto stddev = [](const char* shown) {
        return ThrowsMessage<std::invalid_argument>(
            StrEq(std::string("NormalDistribution: the standard deviation must be finite and "
                              "positive or 0, got ") +
                  shown));
    };
    const NRV wide{NormalDistribution(0, 1.5e308)}, wide2{NormalDistribution(0, 1.5e308)},
        far{NormalDistribution(1e308, 1)}, far2{NormalDistribution(1e308, 1)};
    EXPECT_THAT([&] { X / 0.0; }, stddev("inf"));
    EXPECT_THAT([&] { 1e200 * NRV{NormalDistribution(0, 1e200)}; }, stddev("inf"));
    EXPECT_THAT([&] { wide + wide2; }, stddev("inf"));
    EXPECT_THAT([&] { X * kNaN; }, stddev("nan"));
    EXPECT_THAT([&] { far + far2; }, ThrowsMessage<std::invalid_argument>(
                                         StrEq("NormalDistribution: the mean of the result overflows")));
    const auto shrunk = X / kInfinity;
    EXPECT_EQ(std::make_pair(shrunk.pdist.mean, shrunk.pdist.stddev), std::make_pair(0.0, 0.0));
    const auto shifted = X + kInfinity;
    EXPECT_EQ(std::make_pair(shifted.pdist.mean, shifted.pdist.stddev), std::make_pair(kInfinity, 2.0));
}

// ---- the repeated-variable walk ---------------------------------------------------------------

// The walk as first defined: recursive pre-order, left subtree before right.
bool RecursiveReference(Pd d, std::unordered_set<Pd>& seen, std::vector<Pd>& order) {
    if (d == nullptr) return false;
    if (!seen.insert(d).second) return true;
    order.push_back(d);
    const auto [l, r] = d->get_pd_operands();
    return RecursiveReference(l, seen, order) || RecursiveReference(r, seen, order);
}

TEST(HasRepeatingRandomVariable, SameAnswerAndSameVisitsAsTheRecursiveWalk) {
    const NormalDistribution a(0, 1), b(0, 1), c(0, 1);
    const NormalDistribution ab(0, 1, &a, &b), bc(0, 1, &b, &c), ac(0, 1, &a, &c);
    const NormalDistribution tree(0, 1, &ab, &c), diamond(0, 1, &ab, &bc),
        left_only(0, 1, &ac, nullptr);
    const NormalDistribution deep_repeat(0, 1, &tree, &ac);
    for (Pd d : {Pd(&a), Pd(&tree), Pd(&diamond), Pd(&left_only), Pd(&deep_repeat)}) {
        std::unordered_set<Pd> seen, seen_ref;
        std::vector<Pd> order;
        const bool expected = RecursiveReference(d, seen_ref, order);
        EXPECT_EQ(LogicAssertions::has_repeating_random_variable(d, seen), expected);
        // Stopping at the first repeat leaves exactly the distributions met before it.
        EXPECT_EQ(seen, seen_ref);
        EXPECT_EQ(LogicAssertions::reaches_a_distribution_twice(d), expected);
        EXPECT_EQ(LogicAssertions::reaches_a_distribution_twice(d, 1), expected);  // by the set
    }
    std::unordered_set<Pd> seen;
    EXPECT_FALSE(LogicAssertions::has_repeating_random_variable(nullptr, seen));
    EXPECT_TRUE(seen.empty());
}

// A chain far deeper than any call stack would allow one frame per link.
TEST(HasRepeatingRandomVariable, WalksVeryLongChainsWithoutRecursion) {
    constexpr int kLinks = 300000;
    std::deque<NormalDistribution> chain;
    chain.emplace_back(0, 1);
    const NormalDistribution* bottom = &chain.back();
    for (int i = 0; i < kLinks; ++i) chain.emplace_back(0, 1, &chain.back(), nullptr);
    std::unordered_set<Pd> seen;
    EXPECT_FALSE(LogicAssertions::has_repeating_random_variable(&chain.back(), seen));
    EXPECT_EQ(seen.size(), chain.size());
    const NormalDistribution top(0, 1, &chain.back(), bottom);
    seen.clear();
    EXPECT_TRUE(LogicAssertions::has_repeating_random_variable(&top, seen));
    EXPECT_FALSE(LogicAssertions::reaches_a_distribution_twice(&chain.back()));
    EXPECT_TRUE(LogicAssertions::reaches_a_distribution_twice(&top));
}

// 60 diamonds in a row, each node the sum of the one below twice: reached once per path, the
// bottom is reached 2^60 times. Past its limit the sorted walk leaves it to the set.
TEST(HasRepeatingRandomVariable, AGraphThatSharesMuchIsLeftToTheSet) {
    std::deque<NormalDistribution> nodes;
    nodes.emplace_back(0, 1);
    for (int i = 0; i < 60; ++i) nodes.emplace_back(0, 1, &nodes.back(), &nodes.back());
    EXPECT_TRUE(LogicAssertions::reaches_a_distribution_twice(&nodes.back()));
}

}  // namespace
