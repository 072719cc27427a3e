#pragma once

// Every library class registered with the module, so that each binding source sees the
// same caster for it (see CheckedCaster in bindings.hpp).

#include "gaussian_process/gaussian_process.hpp"
#include "gaussian_process/kernel/hyperparameters.hpp"
#include "gaussian_process/kernel/kernel.hpp"
#include "gaussian_process/kernel/matern.hpp"
#include "gaussian_process/kernel/matern_extended.hpp"
#include "gaussian_process/kernel/squared_exponential.hpp"
#include "random_variable/arithmetic.hpp"
#include "random_variable/compound_distribution.hpp"
#include "random_variable/normal_distribution.hpp"
#include "random_variable/random_variable.hpp"
#include "random_vector/multivariate_normal.hpp"

ZUVEX_CHECKED_CASTER(zuvex::random_variable::NormalDistribution)
ZUVEX_CHECKED_CASTER(zuvex::random_variable::CompoundDistribution<zuvex::random_variable::NormalDistribution,
                                                                 zuvex::random_variable::NormalDistribution>)
ZUVEX_CHECKED_CASTER(zuvex::random_variable::CompoundDistribution<double, zuvex::random_variable::NormalDistribution>)
ZUVEX_CHECKED_CASTER(zuvex::random_variable::CompoundDistribution<zuvex::random_variable::NormalDistribution, double>)
ZUVEX_CHECKED_CASTER(zuvex::random_variable::NormalRandomVariable)
ZUVEX_CHECKED_CASTER(zuvex::random_variable::NormalNormalRandomVariable)
ZUVEX_CHECKED_CASTER(zuvex::random_variable::ConstantNormalRandomVariable)
ZUVEX_CHECKED_CASTER(zuvex::random_variable::NormalConstantRandomVariable)
ZUVEX_CHECKED_CASTER(zuvex::random_vector::MultivariateNormal)
ZUVEX_CHECKED_CASTER(gaussian_process::HpOptimizationMeta)
ZUVEX_CHECKED_CASTER(gaussian_process::GaussianProcess)
ZUVEX_CHECKED_CASTER(gaussian_process::kernel::Hyperparameters)
ZUVEX_CHECKED_CASTER(gaussian_process::kernel::SEHyperparams)
ZUVEX_CHECKED_CASTER(gaussian_process::kernel::MaternHyperparams)
ZUVEX_CHECKED_CASTER(gaussian_process::kernel::MaternExtendedHyperparams)
ZUVEX_CHECKED_CASTER(gaussian_process::kernel::Kernel)
ZUVEX_CHECKED_CASTER(gaussian_process::kernel::Matern)
ZUVEX_CHECKED_CASTER(gaussian_process::kernel::SquaredExponential)
ZUVEX_CHECKED_CASTER(gaussian_process::kernel::MaternExtended)

// The enumeration's own caster, with the same check: MaternSmoothness.__new__ gives an object
// whose value pybind11 would allocate on first use and never set, so int(), value, hash and
// a record's nu would read uninitialised memory; None would reach them as a null pointer.
namespace pybind11::detail {
template <>
class type_caster<gaussian_process::kernel::MaternSmoothness>
    : public type_caster_enum_type<gaussian_process::kernel::MaternSmoothness> {
public:
    bool load(handle src, bool convert) {
        return zuvex::bindings::admits_instance(src) && type_caster_enum_type::load(src, convert);
    }
};
}  // namespace pybind11::detail

// Index vectors. pybind11's Eigen caster converts with NumPy's forcecast, which wraps an
// int64 2**32 + 1 to 1 and truncates 1.7 to 1, so an index out of range would silently
// read another component. This caster takes integers (and integral floats) that an int32
// holds as they are, raises OverflowError for other integers and refuses the rest; results
// go back as int32 arrays exactly as pybind11's own Eigen caster returns them.
#include <pybind11/eigen.h>

namespace zuvex::bindings {

// Fills out from a 1-D or (n, 1) array-like. False if src is no such array of integers;
// throws std::overflow_error for an integer outside int32.
bool load_index_vector(py::handle src, bool convert, Eigen::Matrix<int, -1, 1>& out);

}  // namespace zuvex::bindings

namespace pybind11::detail {

template <>
struct type_caster<Eigen::Matrix<int, -1, 1>> {
    using Type = Eigen::Matrix<int, -1, 1>;
    using props = EigenProps<Type>;

    bool load(handle src, bool convert) { return zuvex::bindings::load_index_vector(src, convert, value); }

    // The return side is pybind11's own (eigen/matrix.h): by value a new array, by
    // reference a view.
    static handle cast(Type&& src, return_value_policy, handle parent) {
        return cast_impl(&src, return_value_policy::move, parent);
    }
    static handle cast(const Type&& src, return_value_policy, handle parent) {
        return cast_impl(&src, return_value_policy::move, parent);
    }
    static handle cast(Type& src, return_value_policy policy, handle parent) {
        return cast_impl(&src, lvalue_policy(policy), parent);
    }
    static handle cast(const Type& src, return_value_policy policy, handle parent) {
        return cast_impl(&src, lvalue_policy(policy), parent);
    }
    static handle cast(Type* src, return_value_policy policy, handle parent) { return cast_impl(src, policy, parent); }
    static handle cast(const Type* src, return_value_policy policy, handle parent) {
        return cast_impl(src, policy, parent);
    }

    static constexpr auto name = props::descriptor;

    operator Type*() { return &value; }
    operator Type&() { return value; }
    operator Type&&() && { return std::move(value); }
    template <typename T>
    using cast_op_type = movable_cast_op_type<T>;

private:
    static return_value_policy lvalue_policy(return_value_policy policy) {
        return policy == return_value_policy::automatic || policy == return_value_policy::automatic_reference
                   ? return_value_policy::copy
                   : policy;
    }

    template <typename CType>
    static handle cast_impl(CType* src, return_value_policy policy, handle parent) {
        switch (policy) {
            case return_value_policy::take_ownership:
            case return_value_policy::automatic:
                return eigen_encapsulate<props>(src);
            case return_value_policy::move:
                return eigen_encapsulate<props>(new CType(std::move(*src)));
            case return_value_policy::copy:
                return eigen_array_cast<props>(*src);
            case return_value_policy::reference:
            case return_value_policy::automatic_reference:
                return eigen_ref_array<props>(*src);
            case return_value_policy::reference_internal:
                return eigen_ref_array<props>(*src, parent);
            default:
                throw cast_error("unhandled return_value_policy: should not happen!");
        }
    }

    Type value;
};

}  // namespace pybind11::detail
