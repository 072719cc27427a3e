/*
 * Tests the hyperparameter records and the checked cast that every kernel applies to the records
 * it is given. Records come from the kernel_records helpers and are handed to Matern,
 * SquaredExponential and MaternExtended kernels. One table checks that each record of the wrong
 * class is refused with an exact runtime_error message naming the context and both type names.
 * Another checks that a kernel's three record slots (values, lower bounds, upper bounds) are read
 * and written independently. The remaining tests pin constructor argument order, shared ownership
 * of the cast result, null input and the storage of unusual values.
 */
#include "gaussian_process/kernel/hyperparameters.hpp"
#include "gaussian_process/kernel/matern.hpp"
#include "gaussian_process/kernel/matern_extended.hpp"
#include "gaussian_process/kernel/squared_exponential.hpp"

#include "kernel_records.hpp"
#include "numerical_methods/constants.hpp"
#include "test_support.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

namespace {

using namespace gaussian_process::kernel;
namespace rec = kernel_records;
using ::testing::ElementsAre;
using ::testing::StrEq;
using ::testing::ThrowsMessage;
using zuvex::numerical_methods::kInfinity;
using namespace test_support;

// Expected typeid(...).name() strings for the three record classes; MangledNamesAreThePlatformOnes
// compares them on the running platform, so a failure there also accounts for failures in the
// message table below.
constexpr const char* kMaternName = "N16gaussian_process6kernel17MaternHyperparamsE";
constexpr const char* kExtendedName = "N16gaussian_process6kernel25MaternExtendedHyperparamsE";
constexpr const char* kSEName = "N16gaussian_process6kernel13SEHyperparamsE";

// Builds the exact text a failed cast is expected to carry, in the order context, expected type,
// actual type; with an empty context it reads "Failed to cast in . Expected type: ...".
std::string CastMessage(const std::string& context, const char* expected, const char* actual) {
    return "Failed to cast in " + context + ". Expected type: " + expected +
           ", actual type: " + actual;
}

// Pins which constructor argument lands in which field, so reordering the fields in a record
// declaration cannot silently swap values.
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

// The cast result shares ownership with its argument: inside the block the count is 2 (record plus
// as_matern), and it drops back to 1 when as_matern goes out of scope. An extended record casts
// both to its Matern base and to its own class, whatever the context string.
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

// If this test fails, the expected messages in the WrongRecord table fail too, since they are
// built from these constants.
TEST(CheckedHyperparamsCast, MangledNamesAreThePlatformOnes) {
    EXPECT_STREQ(typeid(MaternHyperparams).name(), kMaternName);
    EXPECT_STREQ(typeid(MaternExtendedHyperparams).name(), kExtendedName);
    EXPECT_STREQ(typeid(SEHyperparams).name(), kSEName);
}

// A null record is refused by typeid itself with std::bad_typeid, before any cast message is
// built.
TEST(CheckedHyperparamsCast, EmptyRecordThrowsBadTypeid) {
    EXPECT_THROW(CheckedHyperparamsCast<SEHyperparams>(nullptr, "ctx"), std::bad_typeid);
}

// Each row: an operation handed a record of the wrong class, and the exact message.
struct WrongRecordCase {
    std::string name;
    std::function<void()> call;
    std::string message;
};

// Names each row by its label in test output instead of printing the std::function.
void PrintTo(const WrongRecordCase& c, std::ostream* os) { *os << c.name; }

class WrongRecord : public ::testing::TestWithParam<WrongRecordCase> {};

// ThrowsMessage requires a std::runtime_error whose what() equals the row's message exactly, so a
// change in the context string or in either type name fails the row.
TEST_P(WrongRecord, IsRefusedWithContextAndBothTypeNames) {
    EXPECT_THAT(GetParam().call, ThrowsMessage<std::runtime_error>(StrEq(GetParam().message)));
}

// Each factory call returns a fresh record, so no two slots of a kernel share a record object.
const auto kM = [] { return rec::Matern(1, 1, 0.1, NU_1_5); };
const auto kX = [] { return rec::Extended(1, 1, 0.1, NU_1_5, {0.2}); };
const auto kS = [] { return rec::SE(1, 1, 0.1); };
// kIdx makes point 0 the only conditional index; kPos maps the single override value of kX to
// conditional position 0, that is, to point 0.
const Eigen::VectorXi kIdx = Idx({0});
const Eigen::VectorXi kPos = Idx({0});

// Rows cover constructors and setters of each family. Only the MaternExtended constructor's own
// checks carry a context naming the member. Setters and the Matern-level casts pass an empty
// context.
INSTANTIATE_TEST_SUITE_P(
    Table, WrongRecord,
    ::testing::Values(
        WrongRecordCase{"Matern_ctor_SE_upper_bounds", [] { Matern k(kM(), kM(), kS(), kIdx); },
                        CastMessage("", kMaternName, kSEName)},
        WrongRecordCase{"Matern_set_SE",
                        [] { Matern(kM(), kM(), kM(), kIdx).SetHpLowerBounds(kS()); },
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
    RowName());

// A refused SetHyperparameters leaves the optimization parameters exactly as before, whether it
// fails on the wrong class (runtime_error) or on null (bad_typeid). The test fails if any field is
// written before the refusal.
TEST(WrongRecord, FailedSetKeepsPreviousValues) {
    MaternExtended k(kX(), kX(), kX(), kIdx, kPos);
    const auto before = k.GetOptimizationParams();
    EXPECT_THROW(k.SetHyperparameters(rec::Matern(5, 5, 5, NU_0_5)), std::runtime_error);
    EXPECT_THROW(k.SetHyperparameters(nullptr), std::bad_typeid);
    EXPECT_EQ(k.GetOptimizationParams(), before);
}

// ---------------------------------------------------------------------------------------------
// The three records of a kernel kept apart: each kernel is built from three distinct records,
// so a getter or setter that reached another record's slot would show.

// The fields a record carries: [signal_stdv, lengthscale, noise_stdv, override_noise_stdv...]
// and nu (-1 for a squared-exponential record).
struct RecordFields {
    std::vector<double> values;
    int nu;
    // Compares the value vector exactly and the smoothness, so a slot that held the right numbers
    // with another record's nu still fails.
    bool operator==(const RecordFields& o) const { return values == o.values && nu == o.nu; }
};

void PrintTo(const RecordFields& f, std::ostream* os) {
    *os << "nu " << f.nu << ":";
    for (double v : f.values) *os << " " << v;
}

// Tries the squared-exponential class first and treats anything else as a Matern record; extended
// records also pass the Matern cast, and their overrides are appended after the three common
// fields. Only the three record classes are expected here.
RecordFields FieldsOf(const std::shared_ptr<Hyperparameters>& record) {
    if (const auto se = std::dynamic_pointer_cast<SEHyperparams>(record))
        return {{se->signal_stdv, se->lengthscale, se->noise_stdv}, -1};
    const auto m = std::dynamic_pointer_cast<MaternHyperparams>(record);
    RecordFields f{{m->signal_stdv, m->lengthscale, m->noise_stdv}, static_cast<int>(m->nu)};
    if (const auto x = std::dynamic_pointer_cast<MaternExtendedHyperparams>(record))
        f.values.insert(f.values.end(), x->override_noise_stdv.begin(),
                        x->override_noise_stdv.end());
    return f;
}

struct RecordSlotsCase {
    std::string name;
    // A record of the kernel's class whose every field is told apart by `base`.
    std::function<std::shared_ptr<Hyperparameters>(double base, MaternSmoothness nu)> record;
    // Builds a kernel from the values, lower-bound and upper-bound records, in that order.
    std::function<std::shared_ptr<Kernel>(std::shared_ptr<Hyperparameters> values,
                                          std::shared_ptr<Hyperparameters> lower,
                                          std::shared_ptr<Hyperparameters> upper)>
        make;
};

void PrintTo(const RecordSlotsCase& c, std::ostream* os) { *os << c.name; }

class RecordSlots : public ::testing::TestWithParam<RecordSlotsCase> {};

// Bases 1, 10 and 20 with smoothness 0.5, 1.5 and 2.5 give every field of every slot a distinct
// value, e.g. the Matern lower-bound slot holds 10, 11, 12 with NU_1_5. All three getters and flat
// parameter vectors are checked first. Then the slots are replaced one at a time, and all three
// are rechecked after each set.
TEST_P(RecordSlots, EachGetterAndSetterReachesItsOwnRecord) {
    const auto& record = GetParam().record;
    const auto kernel = GetParam().make(record(1, NU_0_5), record(10, NU_1_5), record(20, NU_2_5));
    struct Slot {
        // Member pointers to one slot's getter, setter and flat-vector accessor; calls through
        // them dispatch to the concrete kernel's overrides.
        std::shared_ptr<Hyperparameters> (Kernel::*get)() const;
        void (Kernel::*set)(std::shared_ptr<Hyperparameters>);
        std::vector<double> (Kernel::*params)() const;
    };
    // Each element is bound to a name before its member pointers are called: GCC's bounds
    // sanitizer misreads the index of a call made straight through slots[q].
    const Slot slots[] = {
        {&Kernel::GetHyperparameters, &Kernel::SetHyperparameters, &Kernel::GetOptimizationParams},
        {&Kernel::GetHpLowerBounds, &Kernel::SetHpLowerBounds, &Kernel::GetOptLowerBounds},
        {&Kernel::GetHpUpperBounds, &Kernel::SetHpUpperBounds, &Kernel::GetOptUpperBounds}};
    // What each slot should hold, updated entry by entry as slots are replaced.
    RecordFields expected[] = {FieldsOf(record(1, NU_0_5)), FieldsOf(record(10, NU_1_5)),
                               FieldsOf(record(20, NU_2_5))};
    const auto expect_slots = [&](const char* after) {
        for (int q = 0; q < 3; ++q) {
            const Slot& slot = slots[q];
            // The flat vector is compared with values only, so nu is checked through the getter
            // alone.
            EXPECT_EQ(FieldsOf(((*kernel).*slot.get)()), expected[q]) << "slot " << q << after;
            EXPECT_EQ(((*kernel).*slot.params)(), expected[q].values) << "slot " << q << after;
        }
    };
    expect_slots(" as constructed");
    // Setting one slot changes that slot alone.
    for (int q = 0; q < 3; ++q) {
        // Bases 100, 110 and 120 differ from each other and from the construction bases, so a set
        // that also wrote another slot would show.
        const auto replacement = record(100 + 10 * q, NU_2_5);
        const Slot& slot = slots[q];
        ((*kernel).*slot.set)(replacement);
        expected[q] = FieldsOf(replacement);
        expect_slots((" after setting slot " + std::to_string(q)).c_str());
    }
}

// The squared-exponential factory ignores nu. The extended factory adds one override of b + 3,
// which kPos maps to point 0.
INSTANTIATE_TEST_SUITE_P(
    Table, RecordSlots,
    ::testing::Values(
        RecordSlotsCase{
            "Matern",
            [](double b, MaternSmoothness nu) { return rec::Matern(b, b + 1, b + 2, nu); },
            [](auto v, auto lo, auto hi) { return std::make_shared<Matern>(v, lo, hi, kIdx); }},
        RecordSlotsCase{"SquaredExponential",
                        [](double b, MaternSmoothness) { return rec::SE(b, b + 1, b + 2); },
                        [](auto v, auto lo, auto hi) {
                            return std::make_shared<SquaredExponential>(v, lo, hi, kIdx);
                        }},
        RecordSlotsCase{"MaternExtended",
                        [](double b, MaternSmoothness nu) {
                            return rec::Extended(b, b + 1, b + 2, nu, {b + 3});
                        },
                        [](auto v, auto lo, auto hi) {
                            return std::make_shared<MaternExtended>(v, lo, hi, kIdx, kPos);
                        }}),
    RowName());

// An extended record is accepted by a plain Matern kernel through its Matern base. The kernel then
// reports a plain MaternHyperparams that keeps nu and drops the overrides 7 and 8.
TEST(Records, ExtendedRecordServesAMaternKernelAsItsFourFields) {
    Matern k(rec::Extended(1, 2, 3, NU_2_5, {7, 8}), kM(), kM(), kIdx);
    const auto hp = k.GetHyperparameters();
    EXPECT_EQ(typeid(*hp), typeid(MaternHyperparams));
    EXPECT_EQ(std::static_pointer_cast<MaternHyperparams>(hp)->nu, NU_2_5);
    EXPECT_THAT(k.GetOptimizationParams(), ElementsAre(1, 2, 3));
}

// Construction does not check the values: a negative signal, a zero length scale and an infinite
// noise are stored exactly as given.
TEST(Records, NonFiniteAndNegativeValuesAreStoredUnchanged) {
    SquaredExponential k(rec::SE(-1, 0, kInfinity), kS(), kS(), kIdx);
    EXPECT_THAT(k.GetOptimizationParams(), ElementsAre(-1, 0, kInfinity));
    // A zero length scale: 0/0 on the diagonal, as plain arithmetic gives.
    EXPECT_TRUE(std::isnan(k.KernelFunc(Vec({1}))(0, 0)));
}

}  // namespace
