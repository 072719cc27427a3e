#include "gaussian_process/kernel/hyperparameters.hpp"
#include "gaussian_process/kernel/matern.hpp"
#include "gaussian_process/kernel/matern_extended.hpp"
#include "gaussian_process/kernel/squared_exponential.hpp"

#include "kernel_records.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <typeinfo>

namespace {

using namespace gaussian_process::kernel;
namespace rec = kernel_records;
using ::testing::ElementsAre;
using ::testing::StrEq;
using ::testing::ThrowsMessage;

constexpr const char* kMaternName = "N16gaussian_process6kernel17MaternHyperparamsE";
constexpr const char* kExtendedName = "N16gaussian_process6kernel25MaternExtendedHyperparamsE";
constexpr const char* kSEName = "N16gaussian_process6kernel13SEHyperparamsE";

std::string CastMessage(const std::string& context, const char* expected, const char* actual) {
    return "Failed to cast in " + context + ". Expected type: " + expected +
           ", actual type: " + actual;
}

TEST(Records, ConstructorOrderDiffersFromFieldOrder) {
    const SEHyperparams se(1, 2, 3);
    EXPECT_EQ(se.signal_stdv, 1);
    EXPECT_EQ(se.lengthscale, 2);
    EXPECT_EQ(se.noise_stdv, 3);
    const MaternExtendedHyperparams ext(1, 2, 3, NU_2_5, {4, 5});
    EXPECT_EQ(ext.signal_stdv, 1);
    EXPECT_EQ(ext.lengthscale, 2);
    EXPECT_EQ(ext.noise_stdv, 3);
    EXPECT_EQ(ext.nu, NU_2_5);
    EXPECT_THAT(ext.override_noise_stdv, ElementsAre(4, 5));
}

TEST(CheckedHyperparamsCast, SharesTheRecordWithoutCopying) {
    const std::shared_ptr<Hyperparameters> record = rec::Extended(1, 2, 3, NU_0_5, {4});
    {
        const auto as_matern = CheckedHyperparamsCast<MaternHyperparams>(record, "");
        EXPECT_EQ(as_matern.get(), record.get());
        EXPECT_EQ(record.use_count(), 2);
    }
    EXPECT_EQ(record.use_count(), 1);
    EXPECT_EQ(CheckedHyperparamsCast<MaternExtendedHyperparams>(record, "x").get(), record.get());
}

TEST(CheckedHyperparamsCast, MangledNamesAreThePlatformOnes) {
    EXPECT_STREQ(typeid(MaternHyperparams).name(), kMaternName);
    EXPECT_STREQ(typeid(MaternExtendedHyperparams).name(), kExtendedName);
    EXPECT_STREQ(typeid(SEHyperparams).name(), kSEName);
}

TEST(CheckedHyperparamsCast, EmptyRecordThrowsBadTypeid) {
    EXPECT_THROW(CheckedHyperparamsCast<SEHyperparams>(nullptr, "ctx"), std::bad_typeid);
}

// Each row: an operation handed a record of the wrong class, and the exact message.
struct WrongRecordCase {
    std::string name;
    std::function<void()> call;
    std::string message;
};

void PrintTo(const WrongRecordCase& c, std::ostream* os) { *os << c.name; }

class WrongRecord : public ::testing::TestWithParam<WrongRecordCase> {};

TEST_P(WrongRecord, IsRefusedWithContextAndBothTypeNames) {
    EXPECT_THAT(GetParam().call, ThrowsMessage<std::runtime_error>(StrEq(GetParam().message)));
}

const auto kM = [] { return rec::Matern(1, 1, 0.1, NU_1_5); };
const auto kX = [] { return rec::Extended(1, 1, 0.1, NU_1_5, {0.2}); };
const auto kS = [] { return rec::SE(1, 1, 0.1); };
const Eigen::VectorXi kIdx = rec::Indices({0});
const Eigen::VectorXi kPos = rec::Indices({0});

INSTANTIATE_TEST_SUITE_P(
    Table, WrongRecord,
    ::testing::Values(
        WrongRecordCase{"Matern_ctor_SE_upper_bounds",
                        [] { Matern k(kM(), kM(), kS(), kIdx); },
                        CastMessage("", kMaternName, kSEName)},
        WrongRecordCase{"Matern_set_SE", [] { Matern(kM(), kM(), kM(), kIdx).SetHpLowerBounds(kS()); },
                        CastMessage("", kMaternName, kSEName)},
        WrongRecordCase{"SE_ctor_Matern", [] { SquaredExponential k(kM(), kS(), kS(), kIdx); },
                        CastMessage("", kSEName, kMaternName)},
        WrongRecordCase{"SE_set_extended",
                        [] { SquaredExponential(kS(), kS(), kS(), kIdx).SetHyperparameters(kX()); },
                        CastMessage("", kSEName, kExtendedName)},
        // The Matern part casts first, with the empty context.
        WrongRecordCase{"Extended_ctor_SE", [] { MaternExtended k(kX(), kS(), kX(), kIdx, kPos); },
                        CastMessage("", kMaternName, kSEName)},
        WrongRecordCase{"Extended_ctor_hyperparameters",
                        [] { MaternExtended k(kM(), kX(), kX(), kIdx, kPos); },
                        CastMessage("zuvex::kernel::MaternExtendedKernel(): hyperparameters_",
                                    kExtendedName, kMaternName)},
        WrongRecordCase{"Extended_ctor_lower_bounds",
                        [] { MaternExtended k(kX(), kM(), kX(), kIdx, kPos); },
                        CastMessage("zuvex::kernel::MaternExtendedKernel(): hp_lower_bounds_",
                                    kExtendedName, kMaternName)},
        WrongRecordCase{"Extended_ctor_upper_bounds",
                        [] { MaternExtended k(kX(), kX(), kM(), kIdx, kPos); },
                        CastMessage("zuvex::kernel::MaternExtendedKernel(): hp_upper_bounds_",
                                    kExtendedName, kMaternName)},
        WrongRecordCase{"Extended_set_Matern",
                        [] { MaternExtended(kX(), kX(), kX(), kIdx, kPos).SetHpUpperBounds(kM()); },
                        CastMessage("", kExtendedName, kMaternName)}),
    [](const auto& info) { return info.param.name; });

TEST(WrongRecord, FailedSetKeepsPreviousValues) {
    MaternExtended k(kX(), kX(), kX(), kIdx, kPos);
    const auto before = k.GetOptimizationParams();
    EXPECT_THROW(k.SetHyperparameters(rec::Matern(5, 5, 5, NU_0_5)), std::runtime_error);
    EXPECT_THROW(k.SetHyperparameters(nullptr), std::bad_typeid);
    EXPECT_EQ(k.GetOptimizationParams(), before);
}

TEST(Records, ExtendedRecordServesAMaternKernelAsItsFourFields) {
    Matern k(rec::Extended(1, 2, 3, NU_2_5, {7, 8}), kM(), kM(), kIdx);
    const auto hp = k.GetHyperparameters();
    EXPECT_EQ(typeid(*hp), typeid(MaternHyperparams));
    EXPECT_EQ(std::static_pointer_cast<MaternHyperparams>(hp)->nu, NU_2_5);
    EXPECT_THAT(k.GetOptimizationParams(), ElementsAre(1, 2, 3));
}

TEST(Records, NonFiniteAndNegativeValuesAreStoredUnchanged) {
    SquaredExponential k(rec::SE(-1, 0, INFINITY), kS(), kS(), kIdx);
    EXPECT_THAT(k.GetOptimizationParams(), ElementsAre(-1, 0, INFINITY));
    // A zero length scale: 0/0 on the diagonal, as plain arithmetic gives.
    EXPECT_TRUE(std::isnan(k.KernelFunc(rec::Points({1}))(0, 0)));
}

}  // namespace
