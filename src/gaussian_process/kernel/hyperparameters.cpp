/*
 * Builds the hyperparameter records and defines the checked down-cast from the shared base record,
 * explicitly instantiated for the three record classes. The constructors take signal before length
 * and noise. The fields are declared with lengthscale first, and they are independent, so the
 * initialisation order is harmless.
 */
#include "gaussian_process/kernel/hyperparameters.hpp"

#include <stdexcept>
#include <typeinfo>
#include <utility>

namespace gaussian_process::kernel {

SEHyperparams::SEHyperparams(double signal, double length, double noise)
    : lengthscale(length), noise_stdv(noise), signal_stdv(signal) {}

MaternHyperparams::MaternHyperparams(double signal, double length, double noise,
                                     MaternSmoothness smoothness)
    : lengthscale(length), noise_stdv(noise), signal_stdv(signal), nu(smoothness) {}

MaternExtendedHyperparams::MaternExtendedHyperparams(double signal, double length, double noise,
                                                     MaternSmoothness smoothness,
                                                     std::vector<double> override_noise)
    : MaternHyperparams(signal, length, noise, smoothness),
      override_noise_stdv(std::move(override_noise)) {}

namespace {

// Some ABIs mark types of internal linkage with a leading '*'; it is not part of the name.
std::string TypeName(const std::type_info& type) {
    const char* name = type.name();
    // name + 1 skips the marker; the returned std::string copies the rest.
    return name[0] == '*' ? name + 1 : name;
}

}  // namespace

template <typename T>
std::shared_ptr<T> CheckedHyperparamsCast(const std::shared_ptr<Hyperparameters>& record,
                                          const std::string& context) {
    // On success the result shares ownership with record. A null record yields a null cast and
    // falls through to the typeid below.
    if (auto cast = std::dynamic_pointer_cast<T>(record)) return cast;
    // typeid of a null polymorphic glvalue throws std::bad_typeid, which reports the empty record.
    const std::type_info& actual = typeid(*record.get());
    // Names come from std::type_info::name, so their spelling depends on the compiler's ABI.
    throw std::runtime_error("Failed to cast in " + context + ". Expected type: " +
                             TypeName(typeid(T)) + ", actual type: " + TypeName(actual));
}

// Needed because the template is defined only here; a cast to any other class would fail to link.
template std::shared_ptr<SEHyperparams> CheckedHyperparamsCast<SEHyperparams>(
    const std::shared_ptr<Hyperparameters>&, const std::string&);
template std::shared_ptr<MaternHyperparams> CheckedHyperparamsCast<MaternHyperparams>(
    const std::shared_ptr<Hyperparameters>&, const std::string&);
template std::shared_ptr<MaternExtendedHyperparams>
CheckedHyperparamsCast<MaternExtendedHyperparams>(const std::shared_ptr<Hyperparameters>&,
                                                  const std::string&);

}  // namespace gaussian_process::kernel
