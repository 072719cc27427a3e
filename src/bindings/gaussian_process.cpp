#include "bindings/bindings.hpp"
#include "bindings/vector_views.hpp"

#include "gaussian_process/gaussian_process.hpp"
#include "gaussian_process/kernel/hyperparameters.hpp"
#include "gaussian_process/kernel/kernel.hpp"
#include "gaussian_process/kernel/matern.hpp"
#include "gaussian_process/kernel/matern_extended.hpp"
#include "gaussian_process/kernel/squared_exponential.hpp"

#include <pybind11/eigen.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace zuvex::bindings {

namespace {

namespace gk = gaussian_process::kernel;
namespace gp = gaussian_process;
using HpPtr = std::shared_ptr<gk::Hyperparameters>;

// The kernel objects that keep the kernel fields valid: a model holds the kernel object of
// its kernel and that of its record's kernel_, a record that owns its value that of its
// kernel_. Each field holds its own, which an assignment of the field replaces, so the model
// and the record keep alive exactly the kernels they refer to now; the keeper's death
// releases the rest. A field is known by its address, not by its owner's class: an object of
// a Python class deriving from both GaussianProcess and HpOptimizationMeta has three kernel
// fields. (pybind11's keep_alive would add a reference at every assignment and drop none
// before the keeper dies.)
using KernelField = gk::Kernel**;

struct HeldKernels;

// By keeper. The interpreter lock guards it; it is never destroyed, since keepers may be
// released after static destruction at exit.
std::unordered_map<PyObject*, HeldKernels*>& held_kernels() {
    static auto* held = new std::unordered_map<PyObject*, HeldKernels*>();
    return *held;
}

// One per keeper, which keeps it (links.hpp): released when the keeper is deallocated.
struct HeldKernels final : KeptObjects {
    explicit HeldKernels(PyObject* keeper) : keeper(keeper) {}
    ~HeldKernels() override {
        auto it = held_kernels().find(keeper);
        if (it != held_kernels().end() && it->second == this) held_kernels().erase(it);
    }

    int traverse(visitproc visit, void* arg) const override {
        for (const auto& entry : fields) Py_VISIT(entry.second.ptr());
        return 0;
    }

    // The keeper is garbage: its fields are emptied, as assigning None does, before their
    // kernels go, which breaks every cycle through a kernel field. Only the fields of a keeper
    // that owns its value lie in it; a view's would lie in an owner that may live on.
    void clear() override {
        if (!reinterpret_cast<py::detail::instance*>(keeper)->owned) return;
        std::unordered_map<KernelField, py::object> released;
        released.swap(fields);
        for (const auto& entry : released) *entry.first = nullptr;
    }

    PyObject* keeper;
    std::unordered_map<KernelField, py::object> fields;  // those that refer to a kernel
};

// Makes the keeper hold kernel (a kernel object or None) for field and returns what it held
// for it before, for the caller to drop once the field refers to the new kernel: releasing a
// kernel may run code that reads the field.
py::object hold_kernel(py::handle keeper, gk::Kernel*& field, py::object kernel) {
    auto& all = held_kernels();
    auto it = all.find(keeper.ptr());
    if (it == all.end()) {
        if (kernel.is_none()) return py::none();
        auto held = std::make_unique<HeldKernels>(keeper.ptr());
        it = all.emplace(keeper.ptr(), held.get()).first;
        keep_alive(keeper, std::move(held));
    }
    auto& fields = it->second->fields;
    auto entry = fields.find(&field);
    if (entry == fields.end()) {
        if (!kernel.is_none()) fields.emplace(&field, std::move(kernel));
        return py::none();
    }
    py::object previous = std::exchange(entry->second, std::move(kernel));
    if (entry->second.is_none()) fields.erase(entry);
    return previous;
}

// The kernel object a field refers to (its own Python object, which its keeper holds), or None.
py::object object_of(gk::Kernel* kernel) {
    return kernel != nullptr ? py::cast(kernel, py::return_value_policy::reference) : py::none();
}

// The object that keeps alive the kernel of a record's kernel_: the record itself when it
// owns its value, else the model it was read from through hp_opt_meta, which is the
// keep-alive patient of that record object. So the kernel outlives the short-lived record
// object and lives as long as the model refers to it. A checked receiver: it is read as an
// instance.
template <typename Class>
py::handle keeper_of(const Receiver<Class>& receiver) {
    py::handle self = receiver.object;
    if (reinterpret_cast<py::detail::instance*>(self.ptr())->owned) return self;
    std::vector<PyObject*> patients;
    py::detail::with_internals([&](py::detail::internals& internals) {
        auto it = internals.patients.find(self.ptr());
        if (it != internals.patients.end()) patients = it->second;
    });
    for (PyObject* patient : patients)
        if (py::isinstance<gp::GaussianProcess>(patient)) return patient;
    return self;
}

// Same length: overwrite in place, so that arrays read earlier show the new values. Another
// length replaces the buffer; arrays read earlier keep the old one (vector_views.hpp).
template <typename Vec>
void assign_vector(Vec& field, Vec value) {
    if (value.size() == field.size()) {
        field = value;
        return;
    }
    retire_viewed_buffer(field);
    field.swap(value);
}

// A vector field as a read-only array view of the field (getter) and a copying setter.
template <typename Class, typename Vec>
void def_vector_field(ExclusiveClass<Class>& cls, const char* name, Vec Class::*field) {
    cls.def_property(
        name, [field](const Class& self) { return FieldView<Vec>{&(self.*field)}; },
        [field](Class& self, Vec value) { assign_vector(self.*field, std::move(value)); });
}

// A kernel reference: reading gives the kernel's own Python object (or None) and does not
// tie it to the reader; assigning makes the keeper hold the kernel's object for the field,
// and assigning None (the one place where a class argument may be None) empties the field.
template <typename Class>
void def_kernel_field(ExclusiveClass<Class>& cls, const char* name, gk::Kernel* Class::*field) {
    cls.def_property(
        name,
        py::cpp_function([field](const Class& self) { return self.*field; },
                         py::return_value_policy::reference, py::is_method(cls)),
        py::cpp_function(
            [field](Receiver<Class> self, std::optional<Receiver<gk::Kernel>> kernel) {
                py::object previous = hold_kernel(
                    keeper_of(self), self.value.*field,
                    kernel ? py::reinterpret_borrow<py::object>(kernel->object) : py::none());
                self.value.*field = kernel ? &kernel->value : nullptr;
            },
            py::is_method(cls), py::is_setter()));
}

// The record and index methods every kernel class registers for itself, in this order;
// each calls the virtual operation, so the object's dynamic class decides.
template <typename Class>
void def_record_methods(Class& cls) {
    cls.def("get_hyperparameters", &gk::Kernel::GetHyperparameters)
        .def("get_hp_lower_bounds", &gk::Kernel::GetHpLowerBounds)
        .def("get_hp_upper_bounds", &gk::Kernel::GetHpUpperBounds)
        .def("set_hyperparameters", &gk::Kernel::SetHyperparameters)
        .def("set_hp_lower_bounds", &gk::Kernel::SetHpLowerBounds)
        .def("set_hp_upper_bounds", &gk::Kernel::SetHpUpperBounds)
        .def("get_conditional_indices", &gk::Kernel::GetConditionalIndices);
}

// The classes of this area, created in registration order before any member is added, so
// that every signature names the Python classes (a type registered after a function that
// takes or returns it would appear there under its C++ name).
struct Classes {
    ExclusiveClass<gp::HpOptimizationMeta> meta;
    ExclusiveClass<gp::GaussianProcess> model;
    SharedClass<gk::Kernel> kernel;
    SharedClass<gk::Hyperparameters> hyperparameters;
    SharedClass<gk::SEHyperparams, gk::Hyperparameters> se_hyperparams;
    SharedClass<gk::MaternHyperparams, gk::Hyperparameters> matern_hyperparams;
    SharedClass<gk::MaternExtendedHyperparams, gk::MaternHyperparams> extended_hyperparams;
    SharedClass<gk::Matern, gk::Kernel> matern;
    SharedClass<gk::SquaredExponential, gk::Kernel> squared_exponential;
    SharedClass<gk::MaternExtended, gk::Matern> matern_extended;
    py::enum_<gk::MaternSmoothness> smoothness;

    explicit Classes(py::module_& m)
        : meta(m, "HpOptimizationMeta"),
          model(m, "GaussianProcess"),
          kernel(m, "Kernel"),
          hyperparameters(m, "Hyperparameters"),
          se_hyperparams(m, "SEHyperparams"),
          matern_hyperparams(m, "MaternHyperparams"),
          extended_hyperparams(m, "MaternExtendedHyperparams"),
          matern(m, "Matern"),
          squared_exponential(m, "SquaredExponential"),
          matern_extended(m, "MaternExtended"),
          smoothness(m, "MaternSmoothness", py::custom_type_setup(&make_collectable)) {}
};

// The model and its optimisation record own their values exclusively. A model keeps alive
// the kernels its kernel and its record's kernel_ refer to; a record that owns its value
// keeps alive the kernel of its kernel_.
void bind_model_classes(Classes& c) {
    // Their kernel fields are assigned after they are made, and a record read from a model
    // holds it through pybind11's reference_internal.
    track_every_instance(c.meta);
    track_every_instance(c.model);
    c.meta.def(py::init<>())
        .def_readwrite("iter", &gp::HpOptimizationMeta::iter)
        .def_readwrite("running_max", &gp::HpOptimizationMeta::running_max)
        .def_readwrite("optim_progress_intervall",
                       &gp::HpOptimizationMeta::optim_progress_intervall)
        .def_readwrite("progress_output", &gp::HpOptimizationMeta::progress_output)
        // nlopt::algorithm has no Python type: reading and assigning raise TypeError.
        .def_readwrite("algo", &gp::HpOptimizationMeta::algo);
    def_vector_field(c.meta, "y_", &gp::HpOptimizationMeta::y_);
    def_vector_field(c.meta, "x_", &gp::HpOptimizationMeta::x_);
    def_kernel_field(c.meta, "kernel_", &gp::HpOptimizationMeta::kernel_);

    // py::init's own form (a new-style constructor given the instance's value slot), so that
    // the new model holds the kernel for both fields that the constructor points at it. It
    // holds them before the instance takes the value, so that the instance never refers to a
    // kernel that nothing holds; a failed construction holds nothing for the fields of the
    // value it drops, and leaves an unusable object.
    c.model
        .def(
            "__init__",
            [](py::detail::value_and_holder& v_h, Eigen::VectorXd x, Eigen::VectorXd y,
               Eigen::Matrix<int, -1, 1> conditional_indices, Receiver<gk::Kernel> kernel) {
                py::handle self(reinterpret_cast<PyObject*>(v_h.inst));
                auto object = py::reinterpret_borrow<py::object>(kernel.object);
                auto model = std::make_unique<gp::GaussianProcess>(
                    std::move(x), std::move(y), std::move(conditional_indices), kernel.value);
                hold_kernel(self, model->kernel, object);
                try {
                    hold_kernel(self, model->hp_opt_meta.kernel_, object);
                } catch (...) {
                    hold_kernel(self, model->kernel, py::none());
                    throw;
                }
                v_h.value_ptr() = model.release();
            },
            py::detail::is_new_style_constructor(), py::arg("x"), py::arg("y"),
            py::arg("conditional_indices"), py::arg("kernel"))
        .def("log_marginal_likelihood",
             py::overload_cast<>(&gp::GaussianProcess::LogMarginalLikelihood, py::const_))
        .def("optimize", &gp::GaussianProcess::OptimizeHyperparameters,
             py::arg("progress_output") = true)
        .def("get_posterior", &gp::GaussianProcess::GetPosteriorGP);
    def_vector_field(c.model, "x", &gp::GaussianProcess::x);
    def_vector_field(c.model, "y", &gp::GaussianProcess::y);
    def_vector_field(c.model, "conditional_indices", &gp::GaussianProcess::conditional_indices);
    def_kernel_field(c.model, "kernel", &gp::GaussianProcess::kernel);
    c.model.def_property(
        "hp_opt_meta",
        [](gp::GaussianProcess& self) -> gp::HpOptimizationMeta& { return self.hp_opt_meta; },
        [](Receiver<gp::GaussianProcess> self, const gp::HpOptimizationMeta& record) {
            gp::HpOptimizationMeta& target = self.value.hp_opt_meta;
            if (&record == &target) return;
            py::object previous =
                hold_kernel(self.object, target.kernel_, object_of(record.kernel_));
            assign_vector(target.y_, Eigen::VectorXd(record.y_));
            assign_vector(target.x_, Eigen::VectorXd(record.x_));
            target.iter = record.iter;
            target.running_max = record.running_max;
            target.optim_progress_intervall = record.optim_progress_intervall;
            target.progress_output = record.progress_output;
            target.algo = record.algo;
            target.kernel_ = record.kernel_;
        },
        kMemberView);
}

// Kernels and records share ownership with the library; records handed to a kernel are
// copied by it, so no object here keeps another alive.
void bind_kernel_classes(Classes& c) {
    c.se_hyperparams
        .def(py::init<double, double, double>(), py::arg("signal_stdv"), py::arg("lengthscale"),
             py::arg("noise_stdv"))
        .def_readwrite("signal_stdv", &gk::SEHyperparams::signal_stdv)
        .def_readwrite("lengthscale", &gk::SEHyperparams::lengthscale)
        .def_readwrite("noise_stdv", &gk::SEHyperparams::noise_stdv);

    c.matern_hyperparams
        .def(py::init<double, double, double, gk::MaternSmoothness>(), py::arg("signal_stdv"),
             py::arg("lengthscale"), py::arg("noise_stdv"), py::arg("nu"))
        .def_readwrite("signal_stdv", &gk::MaternHyperparams::signal_stdv)
        .def_readwrite("lengthscale", &gk::MaternHyperparams::lengthscale)
        .def_readwrite("noise_stdv", &gk::MaternHyperparams::noise_stdv)
        // By value: every read is a new MaternSmoothness, never a view of the field.
        .def_property(
            "nu", [](const gk::MaternHyperparams& hp) { return hp.nu; },
            [](gk::MaternHyperparams& hp, gk::MaternSmoothness nu) { hp.nu = nu; });

    c.extended_hyperparams
        .def(py::init<double, double, double, gk::MaternSmoothness, std::vector<double>>(),
             py::arg("signal_stdv"), py::arg("lengthscale"), py::arg("noise_stdv"), py::arg("nu"),
             py::arg("override_noise_stdv"))
        .def_readwrite("override_noise_stdv", &gk::MaternExtendedHyperparams::override_noise_stdv);

    c.matern.def(py::init<HpPtr, HpPtr, HpPtr, Eigen::VectorXi>(), py::arg("hyperparameters"),
                 py::arg("lower_bounds"), py::arg("upper_bounds"), py::arg("conditional_indices"));
    def_record_methods(c.matern);  // no set_conditional_indices on Matern

    c.squared_exponential.def(py::init<HpPtr, HpPtr, HpPtr, Eigen::VectorXi>(),
                              py::arg("hyperparameters"), py::arg("lower_bounds"),
                              py::arg("upper_bounds"), py::arg("conditional_indices"));
    def_record_methods(c.squared_exponential);
    c.squared_exponential.def("set_conditional_indices", &gk::Kernel::SetConditionalIndices);

    c.matern_extended.def(py::init<HpPtr, HpPtr, HpPtr, Eigen::VectorXi, Eigen::VectorXi>(),
                          py::arg("hyperparameters"), py::arg("lower_bounds"),
                          py::arg("upper_bounds"), py::arg("conditional_indices"),
                          py::arg("override_conditional_indices"));
    def_record_methods(c.matern_extended);
    c.matern_extended.def("set_conditional_indices", &gk::Kernel::SetConditionalIndices);
}

// pybind11's enumeration takes any object as the receiver of __repr__, __str__ and name, and
// the class-level __members__ and __doc__ take any object as their class: a foreign one
// fails inside with AttributeError. Each is wrapped so that its receiver is checked first
// and anything else raises TypeError; the texts stay pybind11's.
template <typename Enum>
void check_enum_receivers(py::enum_<Enum>& cls) {
    auto on_checked_receiver = [&cls](py::object original, const char* name) {
        return py::cpp_function(
            [original](Receiver<Enum> self) -> py::str { return original(self.object); },
            py::name(name), py::is_method(cls), py::pos_only());
    };
    for (const char* name : {"__repr__", "__str__"})
        cls.attr(name) = on_checked_receiver(cls.attr(name), name);
    cls.def_property_readonly("name", on_checked_receiver(cls.attr("name").attr("fget"), "name"));

    auto* type = reinterpret_cast<PyTypeObject*>(cls.ptr());
    const py::object own = cls.attr("__dict__");
    const py::handle property_type(reinterpret_cast<PyObject*>(&PyProperty_Type));
    for (const char* name : {"__members__", "__doc__"}) {
        // __doc__ is a property only where pybind11 lists the members in it.
        if (!py::isinstance(own[name], property_type)) continue;
        py::object original = own[name].attr("fget");
        std::string what = std::string(type->tp_name) + "." + name;
        cls.def_property_readonly_static(
            name, [original, type, what](py::handle owner) -> py::object {
                if (!PyType_Check(owner.ptr()) ||
                    !PyType_IsSubtype(reinterpret_cast<PyTypeObject*>(owner.ptr()), type))
                    throw py::type_error(what +
                                         " is read from its class, not from an object of type '" +
                                         Py_TYPE(owner.ptr())->tp_name + "'");
                return original(owner);
            });
    }
}

void bind_matern_smoothness(py::enum_<gk::MaternSmoothness>& smoothness) {
    smoothness.value("NU_0_5", gk::NU_0_5)
        .value("NU_1_5", gk::NU_1_5)
        .value("NU_2_5", gk::NU_2_5)
        .export_values();
    check_enum_receivers(smoothness);
    // pybind11's enum answers False for any operand that is neither the enum nor an exact
    // int (NU_1_5 == 1.0, == numpy.int64(1)), which also breaks a dict lookup under 1.0
    // although the hash is that of the int. Compare as the int does, whatever the operand,
    // and answer with a bool as before.
    auto compare_as_int = [&smoothness](const char* name, int op) {
        smoothness.attr(name) = py::cpp_function(
            [op](gk::MaternSmoothness self, const py::object& other) {
                const int result = PyObject_RichCompareBool(
                    py::int_(static_cast<std::uint32_t>(self)).ptr(), other.ptr(), op);
                if (result < 0) throw py::error_already_set();
                return result == 1;
            },
            py::name(name), py::is_method(smoothness), py::arg("other"), py::pos_only());
    };
    compare_as_int("__eq__", Py_EQ);
    compare_as_int("__ne__", Py_NE);
}

}  // namespace

void bind_gaussian_process(py::module_& m) {
    Classes classes(m);
    bind_model_classes(classes);
    bind_kernel_classes(classes);
    bind_matern_smoothness(classes.smoothness);
}

}  // namespace zuvex::bindings
