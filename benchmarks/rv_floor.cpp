// Floor for the product density: 844 normal-density evaluations in C++ at the very points
// one Pdf of X*Y evaluates, and the number of Pdf calls one Cdf of it makes at each point
// given on the command line. Built and run by bench_random_variables.py.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "numerical_methods/shared_integrators.hpp"
#include "random_variable/arithmetic.hpp"
#include "random_variable/evaluate_pdf.hpp"

using namespace zuvex::random_variable;
namespace nm = zuvex::numerical_methods;

// Counts the Pdf calls that Cdf makes through the virtual call.
struct CountedProduct : CompoundDistribution<NormalDistribution, NormalDistribution> {
    using CompoundDistribution::CompoundDistribution;
    double Pdf(double z) const override { return ++calls, CompoundDistribution::Pdf(z); }
    mutable long calls = 0;
};

int main(int argc, char** argv) {
    const NormalRandomVariable X(NormalDistribution(1.0, 0.5)), Y(NormalDistribution(2.0, 1.0));
    const ProbabilityDistribution& fx = X.pdist;
    const ProbabilityDistribution& fy = Y.pdist;
    const double z = 0.7;

    std::vector<double> xs, ys;
    arithmetic::evaluate_pdf::random_variable_operation(
        z, arithmetic::MULTIPLY, [&](double x) { return xs.push_back(x), fx.Pdf(x); },
        [&](double y) { return ys.push_back(y), fy.Pdf(y); }, nm::kNormalNormalPdfIntegrator);

    volatile double sink = 0;
    constexpr int kRepeats = 20000;
    const auto t0 = std::chrono::steady_clock::now();
    for (int r = 0; r < kRepeats; ++r) {
        double s = 0;
        for (size_t i = 0; i < xs.size(); ++i) s += fx.Pdf(xs[i]) + fy.Pdf(ys[i]);
        sink = sink + s;
    }
    const double floor =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / kRepeats;

    std::printf("%.9g %zu", floor, xs.size() + ys.size());
    for (int i = 1; i < argc; ++i) {
        const CountedProduct product(&X.pdist, &Y.pdist, arithmetic::MULTIPLY);
        product.Cdf(std::atof(argv[i]));
        std::printf(" %ld", product.calls);
    }
    std::printf("\n");
    return 0;
}
