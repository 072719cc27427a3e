#pragma once

#include "gaussian_process/kernel/hyperparameters.hpp"
#include "gaussian_process/kernel/kernel.hpp"

#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace gaussian_process::kernel {

namespace detail {

template <typename Record>
constexpr bool kHasOverrides = std::is_base_of_v<MaternExtendedHyperparams, Record>;

// [signal_stdv, lengthscale, noise_stdv], then an extended record's override_noise_stdv.
template <typename Record>
std::vector<double> ParamsVector(const Record& hp) {
    std::vector<double> params{hp.signal_stdv, hp.lengthscale, hp.noise_stdv};
    if constexpr (kHasOverrides<Record>)
        params.insert(params.end(), hp.override_noise_stdv.begin(), hp.override_noise_stdv.end());
    return params;
}

}  // namespace detail

// Contexts of the constructor's three casts, for the message of a record of the wrong class.
struct CastContexts {
    const char* hyperparameters = "";
    const char* lower_bounds = "";
    const char* upper_bounds = "";
};

// The part of a kernel that keeps its three records, all of class Record: current values,
// lower and upper bounds. It implements the Kernel operations that only copy them in and out,
// so that every kernel shares them. Base is Kernel, or the kernel that a family extends, whose
// records these then hide.
template <typename Record, typename Base = Kernel>
class RecordKeeping : public Base {
public:
    std::shared_ptr<Hyperparameters> GetHyperparameters() const override {
        return std::make_shared<Record>(hyperparameters_);
    }
    std::shared_ptr<Hyperparameters> GetHpLowerBounds() const override {
        return std::make_shared<Record>(hp_lower_bounds_);
    }
    std::shared_ptr<Hyperparameters> GetHpUpperBounds() const override {
        return std::make_shared<Record>(hp_upper_bounds_);
    }
    // The cast refuses a record of another class before anything is written.
    void SetHyperparameters(std::shared_ptr<Hyperparameters> hyperparameters) override {
        hyperparameters_ = Cast(hyperparameters, "");
    }
    void SetHpLowerBounds(std::shared_ptr<Hyperparameters> lower_bounds) override {
        hp_lower_bounds_ = Cast(lower_bounds, "");
    }
    void SetHpUpperBounds(std::shared_ptr<Hyperparameters> upper_bounds) override {
        hp_upper_bounds_ = Cast(upper_bounds, "");
    }
    std::vector<double> GetOptimizationParams() const override {
        return detail::ParamsVector(hyperparameters_);
    }
    std::vector<double> GetOptLowerBounds() const override {
        return detail::ParamsVector(hp_lower_bounds_);
    }
    std::vector<double> GetOptUpperBounds() const override {
        return detail::ParamsVector(hp_upper_bounds_);
    }

protected:
    // Base is built first, from base_args; then the three records are cast in argument order,
    // so a wrong record is reported for the first wrong argument.
    template <typename... BaseArgs>
    RecordKeeping(const CastContexts& contexts,
                  const std::shared_ptr<Hyperparameters>& hyperparameters,
                  const std::shared_ptr<Hyperparameters>& lower_bounds,
                  const std::shared_ptr<Hyperparameters>& upper_bounds, BaseArgs&&... base_args)
        : Base(std::forward<BaseArgs>(base_args)...),
          hyperparameters_(Cast(hyperparameters, contexts.hyperparameters)),
          hp_lower_bounds_(Cast(lower_bounds, contexts.lower_bounds)),
          hp_upper_bounds_(Cast(upper_bounds, contexts.upper_bounds)) {}

    // ApplyParams of a kernel whose vector must have `size` entries: any other length throws
    // std::invalid_argument(message) and changes nothing.
    void StoreParams(const std::vector<double>& params, std::size_t size, const char* message) {
        if (params.size() != size) throw std::invalid_argument(message);
        hyperparameters_.signal_stdv = params[0];
        hyperparameters_.lengthscale = params[1];
        hyperparameters_.noise_stdv = params[2];
        if constexpr (detail::kHasOverrides<Record>)
            hyperparameters_.override_noise_stdv.assign(params.begin() + 3, params.end());
    }

    Record hyperparameters_;
    Record hp_lower_bounds_;
    Record hp_upper_bounds_;

private:
    static Record Cast(const std::shared_ptr<Hyperparameters>& record, const std::string& context) {
        return *CheckedHyperparamsCast<Record>(record, context);
    }
};

}  // namespace gaussian_process::kernel
