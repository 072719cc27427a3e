#pragma once

// The casters of the module's own: a checked caster for every library class registered with
// the module, so that each binding source sees the same caster for it, the receiver caster,
// and the index-vector caster. Included by bindings.hpp.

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

namespace zuvex::bindings {

// Every registered class loads through this check first (CheckedCaster below, and the
// enumeration's caster):
// - None is refused, so that it fails overload resolution with TypeError wherever a class is
//   expected, the receiver of every method included. pybind11 would load it as a null
//   pointer in its converting pass, and a method bound from a member pointer would run with
//   a null `this`. A binding that means to take None says so with std::optional. (A
//   std::shared_ptr argument loads through pybind11's holder caster instead, where None
//   stays an empty pointer: the record arguments of the kernels are documented so.)
// - An instance made by T.__new__(T) without __init__ holds no value, yet pybind11 would
//   hand it on as an allocated but never constructed object: TypeError instead.
// Returns whether the caster may go on loading src.
bool admits_instance(py::handle src);

// Whether a value slot of an instance holds a constructed value: a view (owned == false)
// holds its value but no holder; an owning instance has both once __init__ ran.
inline bool holds_value(const py::detail::value_and_holder& vh) {
    return vh.value_ptr() != nullptr && (!vh.inst->owned || vh.holder_constructed());
}

template <typename T>
class CheckedCaster : public py::detail::type_caster_base<T> {
public:
    bool load(py::handle src, bool convert) {
        // Before loading: the base caster would allocate storage for a missing value.
        return admits_instance(src) && py::detail::type_caster_base<T>::load(src, convert);
    }
};

// An argument, mostly the receiver, of a binding that needs the Python object itself besides
// its value (to tie kept objects to it, or to hand it on). It loads through T's caster like
// any argument of type T, so a call with anything but a constructed T fails overload
// resolution before the binding reads the object.
template <typename T>
struct Receiver {
    py::handle object;
    T& value;
};

}  // namespace zuvex::bindings

#define ZUVEX_CHECKED_CASTER(...)                                                           \
    namespace pybind11::detail {                                                            \
    template <>                                                                             \
    class type_caster<__VA_ARGS__> : public zuvex::bindings::CheckedCaster<__VA_ARGS__> {}; \
    }

namespace pybind11::detail {
template <typename T>
class type_caster<zuvex::bindings::Receiver<T>> {
public:
    static constexpr auto name = make_caster<T>::name;

    bool load(handle src, bool convert) {
        if (!caster_.load(src, convert)) return false;
        src_ = src;
        return true;
    }

    template <typename>
    using cast_op_type = zuvex::bindings::Receiver<T>;
    explicit operator zuvex::bindings::Receiver<T>() { return {src_, cast_op<T&>(caster_)}; }

private:
    make_caster<T> caster_;
    handle src_;
};
}  // namespace pybind11::detail

ZUVEX_CHECKED_CASTER(zuvex::random_variable::NormalDistribution)
ZUVEX_CHECKED_CASTER(
    zuvex::random_variable::CompoundDistribution<zuvex::random_variable::NormalDistribution,
                                                 zuvex::random_variable::NormalDistribution>)
ZUVEX_CHECKED_CASTER(zuvex::random_variable::CompoundDistribution<
                     double, zuvex::random_variable::NormalDistribution>)
ZUVEX_CHECKED_CASTER(zuvex::random_variable::CompoundDistribution<
                     zuvex::random_variable::NormalDistribution, double>)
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

    bool load(handle src, bool convert) {
        return zuvex::bindings::load_index_vector(src, convert, value);
    }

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
    static handle cast(Type* src, return_value_policy policy, handle parent) {
        return cast_impl(src, policy, parent);
    }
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
        return policy == return_value_policy::automatic ||
                       policy == return_value_policy::automatic_reference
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
