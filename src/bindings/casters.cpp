/*
 * Converts Python values for the module's casters: admits_instance screens an object before a
 * class caster loads it, and load_index_vector turns a 1-D or (n, 1) array-like into an Eigen int
 * vector. Index loading switches on the NumPy dtype kind and widens each element to int64, uint64
 * or long double, or reads object elements one at a time, then checks each against the int32 range
 * before narrowing. A fraction, a NaN or a non-numeric element makes the load fail so that
 * overload resolution goes on, while an integer outside int32 throws std::overflow_error.
 */
#include "bindings/bindings.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>

namespace zuvex::bindings {

namespace {

[[noreturn]] void throw_does_not_fit(const std::string& value) {
    throw std::overflow_error("index " + value + " does not fit in a 32-bit integer");
}

bool fits_int32(long long v) {
    return v >= std::numeric_limits<int>::min() && v <= std::numeric_limits<int>::max();
}

// An integral float that int32 holds; false for a fraction or NaN; throws beyond int32.
bool integral_to_int(long double v, int& out) {
    // NaN and 2.5 return false; an infinity passes this test and reaches the range check, which
    // throws.
    if (std::isnan(v) || (std::isfinite(v) && v != std::floor(v))) return false;
    if (!(v >= std::numeric_limits<int>::min() && v <= std::numeric_limits<int>::max())) {
        std::ostringstream text;
        // Fixed notation with no decimals prints 3e9 as 3000000000.
        text.precision(0);
        text << std::fixed << v;
        throw_does_not_fit(text.str());
    }
    out = static_cast<int>(v);
    return true;
}

// One element of an object array: a Python integer (or anything with __index__) or a float.
bool object_to_int(py::handle item, int& out) {
    // Covers int, bool and any object with __index__; if __index__ raises, the error is cleared
    // and the element is refused.
    if (PyIndex_Check(item.ptr())) {
        auto index = py::reinterpret_steal<py::object>(PyNumber_Index(item.ptr()));
        if (!index) {
            PyErr_Clear();
            return false;
        }
        int overflow = 0;
        const long long v = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
        // The overflow flag catches values beyond long long; fits_int32 catches those between
        // int32 and long long.
        if (overflow != 0 || !fits_int32(v)) throw_does_not_fit(py::str(index));
        out = static_cast<int>(v);
        return true;
    }
    if (PyFloat_Check(item.ptr())) return integral_to_int(PyFloat_AS_DOUBLE(item.ptr()), out);
    return false;
}

template <typename T>
auto contiguous_as(const py::array& a) {
    // Converts with forcecast into a C-contiguous array of T, which yields null when NumPy cannot
    // convert.
    return py::array_t<T, py::array::c_style | py::array::forcecast>::ensure(a);
}

}  // namespace

bool admits_instance(py::handle src) {
    if (src.is_none()) return false;
    // all_type_info, not get_type_info, which refuses a Python class with several registered
    // bases: pybind11 loads such an instance from the base the caster asks for.
    if (!src || py::detail::all_type_info(Py_TYPE(src.ptr())).empty()) return true;
    auto* inst = reinterpret_cast<py::detail::instance*>(src.ptr());
    // Every value slot is checked, because an instance whose class has several registered bases
    // has one slot per base.
    for (auto vh : py::detail::values_and_holders(inst)) {
        if (!holds_value(vh))
            throw py::type_error(std::string(Py_TYPE(src.ptr())->tp_name) +
                                 " instance holds no value: __init__ was never called");
    }
    return true;
}

bool load_index_vector(py::handle src, bool convert, Eigen::Matrix<int, -1, 1>& out) {
    using Props = py::detail::EigenProps<Eigen::Matrix<int, -1, 1>>;
    // Without conversion, only an array whose dtype is int is accepted.
    if (!convert && !py::isinstance<py::array_t<int>>(src)) return false;
    auto buf = py::array::ensure(src);
    if (!buf || buf.ndim() < 1 || buf.ndim() > 2) return false;
    const auto fits = Props::conformable(buf);
    if (!fits) return false;
    const auto n = static_cast<py::ssize_t>(fits.rows);
    // A conformable (n, 1) array becomes one of shape (n,), so that each branch below reads n
    // elements in order.
    auto flat = buf.reshape({n});

    Eigen::Matrix<int, -1, 1> values(n);
    switch (flat.dtype().kind()) {
        // Booleans are read as 0 and 1 through int64.
        case 'b':
        case 'i': {
            auto a = contiguous_as<std::int64_t>(flat);
            if (!a) return false;
            for (py::ssize_t i = 0; i < n; ++i) {
                if (!fits_int32(a.data()[i])) throw_does_not_fit(std::to_string(a.data()[i]));
                values[i] = static_cast<int>(a.data()[i]);
            }
            break;
        }
        case 'u': {
            auto a = contiguous_as<std::uint64_t>(flat);
            if (!a) return false;
            for (py::ssize_t i = 0; i < n; ++i) {
                // Unsigned values cannot be negative, so only the upper bound is checked.
                if (a.data()[i] > static_cast<std::uint64_t>(std::numeric_limits<int>::max()))
                    throw_does_not_fit(std::to_string(a.data()[i]));
                values[i] = static_cast<int>(a.data()[i]);
            }
            break;
        }
        case 'f': {
            // long double holds every float16, float32 and float64 value exactly.
            auto a = contiguous_as<long double>(flat);
            if (!a) return false;
            for (py::ssize_t i = 0; i < n; ++i)
                if (!integral_to_int(a.data()[i], values[i])) return false;
            break;
        }
        case 'O': {
            py::ssize_t i = 0;
            for (py::handle item : flat)
                if (!object_to_int(item, values[i++])) return false;
            break;
        }
        default:  // complex, strings, dates, records
            return false;
    }
    // out is written only once every element has converted; a failed load leaves it untouched.
    out = std::move(values);
    return true;
}

}  // namespace zuvex::bindings
