// Times KernelFunc and OptimizationKernelDerivatives of one kernel in-process (neither is
// offered to Python). Usage: kernel_timer KERNEL N, KERNEL one of nu05 nu15 nu25 se.
// Prints "KernelFunc <seconds>" and "OptimizationKernelDerivatives <seconds>", best per-call
// time of several repeats.

#include "gaussian_process/kernel/matern.hpp"
#include "gaussian_process/kernel/squared_exponential.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace gk = gaussian_process::kernel;

namespace {

// Each timed call stores one element of its result here; the volatile store keeps the compiler
// from dropping the kernel evaluation as unused.
volatile double sink;

// Doubles the batch size from 1 until one batch lasts at least 0.2 s, then times five batches of
// that size and returns the smallest per-call time; if 64 calls first reach 0.2 s, each repeat's
// time is divided by 64.
template <typename F>
double PerCall(F&& f) {
    using clock = std::chrono::steady_clock;
    int number = 1;
    for (;;) {  // like timeit's autorange: enough calls for 0.2 s
        const auto t0 = clock::now();
        for (int k = 0; k < number; ++k) f();
        if (std::chrono::duration<double>(clock::now() - t0).count() >= 0.2) break;
        number *= 2;
    }
    double best = 1e300;
    for (int repeat = 0; repeat < 5; ++repeat) {
        const auto t0 = clock::now();
        for (int k = 0; k < number; ++k) f();
        best = std::min(best, std::chrono::duration<double>(clock::now() - t0).count() / number);
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    // Exit status 2 when the kernel name or N is not given.
    if (argc != 3) return 2;
    const std::string name = argv[1];
    const int n = std::atoi(argv[2]);
    const double s = 1.3, l = 0.8, noise = 0.25;
    // N points evenly spread over [0, 10]: N = 5 gives 0, 2.5, 5, 7.5, 10; all lists the indices 0
    // to N-1 and is passed to each kernel's constructor.
    const Eigen::VectorXd x = Eigen::VectorXd::LinSpaced(n, 0.0, 10.0);
    const Eigen::VectorXi all = Eigen::VectorXi::LinSpaced(n, 0, n - 1);
    std::shared_ptr<gk::Kernel> kernel;
    if (name == "se") {
        auto hp = std::make_shared<gk::SEHyperparams>(s, l, noise);
        kernel = std::make_shared<gk::SquaredExponential>(hp, hp, hp, all);
    } else {
        // Any name other than se, nu05 and nu15 falls through to NU_2_5.
        const gk::MaternSmoothness nu = name == "nu05"   ? gk::NU_0_5
                                        : name == "nu15" ? gk::NU_1_5
                                                         : gk::NU_2_5;
        auto hp = std::make_shared<gk::MaternHyperparams>(s, l, noise, nu);
        kernel = std::make_shared<gk::Matern>(hp, hp, hp, all);
    }
    // Fetched once, outside the timed lambdas, so only the derivative call is timed.
    const std::vector<double> params = kernel->GetOptimizationParams();
    // Reads the element at row n-1, column 0 of the returned matrix.
    std::printf("KernelFunc %.9g\n", PerCall([&] { sink = kernel->KernelFunc(x)(n - 1, 0); }));
    std::printf("OptimizationKernelDerivatives %.9g\n", PerCall([&] {
                    sink = kernel->OptimizationKernelDerivatives(params, x)[1](n - 1, 0);
                }));
    return 0;
}
