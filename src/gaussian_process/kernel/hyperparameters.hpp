#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace gaussian_process::kernel {

// Smoothness nu of a Matern kernel: 1/2, 3/2 and 5/2.
enum MaternSmoothness : std::uint32_t { NU_0_5 = 0, NU_1_5 = 1, NU_2_5 = 2 };

// Common base so that records of every kernel family travel as one shared type and are told
// apart at run time. The same record classes hold current values and optimisation bounds.
class Hyperparameters {
public:
    virtual ~Hyperparameters() = default;
};

// Nothing is validated: signs, ranges and sizes are the caller's business.
class SEHyperparams : public Hyperparameters {
public:
    SEHyperparams(double signal, double length, double noise);

    double lengthscale;
    double noise_stdv;
    double signal_stdv;
};

class MaternHyperparams : public Hyperparameters {
public:
    MaternHyperparams(double signal, double length, double noise, MaternSmoothness smoothness);

    double lengthscale;
    double noise_stdv;
    double signal_stdv;
    // Stored with bound records too, where it bounds nothing.
    MaternSmoothness nu;
};

class MaternExtendedHyperparams : public MaternHyperparams {
public:
    MaternExtendedHyperparams(double signal, double length, double noise,
                              MaternSmoothness smoothness, std::vector<double> override_noise);

    // Per-point noise standard deviations that replace noise_stdv at selected points.
    std::vector<double> override_noise_stdv;
};

// Down-cast of a shared record to the class T a kernel needs, sharing the record's
// ownership. Throws std::runtime_error naming `context` and both mangled type names for a
// record of another class, and std::bad_typeid for an empty record. Instantiated for
// SEHyperparams, MaternHyperparams and MaternExtendedHyperparams.
template <typename T>
std::shared_ptr<T> CheckedHyperparamsCast(const std::shared_ptr<Hyperparameters>& record,
                                          const std::string& context);

}  // namespace gaussian_process::kernel
