#pragma once

// Read-only arrays that view a vector field of a bound object. All arrays of the field's
// current buffer share one base object, which keeps the field's owner alive. When the field
// moves to a buffer of another length, that base takes the old buffer over: arrays read
// earlier (and slices of them) go on showing the old values, and the buffer is freed with
// the last of them. A buffer that no array views is freed at once, so reassigning a field
// again and again holds no more than the live buffers.

#include "bindings/bindings.hpp"

#include <pybind11/eigen.h>

#include <memory>
#include <unordered_map>

namespace zuvex::bindings {

// Return this from a getter to hand out the field as such an array.
template <typename Vec>
struct FieldView {
    const Vec* field;
};

namespace views_detail {

template <typename Vec>
struct ViewedBuffer {
    const Vec* field;  // null once the field has moved to another buffer
    py::object owner;
    Vec retired;  // the buffer, once the field no longer uses it
    PyObject* base = nullptr;
};

// The base object of every field whose current buffer is viewed. The interpreter lock
// guards it; it is never destroyed, since bases may outlive static destruction at exit.
template <typename Vec>
std::unordered_map<const Vec*, ViewedBuffer<Vec>*>& viewed_fields() {
    static auto* fields = new std::unordered_map<const Vec*, ViewedBuffer<Vec>*>();
    return *fields;
}

template <typename Vec>
py::object base_of(py::handle owner, const Vec& field) {
    auto& fields = viewed_fields<Vec>();
    auto it = fields.find(&field);
    if (it != fields.end()) return py::reinterpret_borrow<py::object>(it->second->base);
    auto made = std::make_unique<ViewedBuffer<Vec>>(
        ViewedBuffer<Vec>{&field, py::reinterpret_borrow<py::object>(owner), Vec()});
    py::capsule base(made.get(), [](void* p) {
        std::unique_ptr<ViewedBuffer<Vec>> buffer(static_cast<ViewedBuffer<Vec>*>(p));
        if (buffer->field != nullptr) viewed_fields<Vec>().erase(buffer->field);
    });
    ViewedBuffer<Vec>* buffer = made.release();  // the capsule owns it now
    buffer->base = base.ptr();
    fields.emplace(&field, buffer);
    return base;
}

}  // namespace views_detail

// Call before the field moves to a buffer of another length: if arrays view the current
// buffer, it moves to their base and the field is left empty; otherwise nothing happens and
// the caller's replacement frees it.
template <typename Vec>
void retire_viewed_buffer(Vec& field) {
    auto& fields = views_detail::viewed_fields<Vec>();
    auto it = fields.find(&field);
    if (it == fields.end()) return;
    views_detail::ViewedBuffer<Vec>* buffer = it->second;
    fields.erase(it);
    buffer->field = nullptr;
    buffer->retired.swap(field);
}

}  // namespace zuvex::bindings

namespace pybind11::detail {

// The owner is the object the getter was called on (pybind11's parent of the result).
template <typename Vec>
struct type_caster<zuvex::bindings::FieldView<Vec>> {
    static constexpr auto name = make_caster<Vec>::name;

    static handle cast(zuvex::bindings::FieldView<Vec> view, return_value_policy, handle owner) {
        object base = zuvex::bindings::views_detail::base_of(owner, *view.field);
        return eigen_array_cast<EigenProps<Vec>>(*view.field, base, /*writeable=*/false);
    }
};

}  // namespace pybind11::detail
