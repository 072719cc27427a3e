// Floor for the product density: 844 normal-density evaluations in C++ at the very points
// the single 211-point pass of one Pdf of X*Y evaluates (X ~ N(1, 0.5), Y ~ N(2, 1), z = 0.7).
// Prints the seconds per 844 evaluations and their number. Built and run by
// bench_random_variables.py.
#include <chrono>
#include <cstdio>
#include <vector>

#include "numerical_methods/shared_integrators.hpp"
#include "random_variable/arithmetic.hpp"
#include "random_variable/evaluate_pdf.hpp"

using namespace zuvex::random_variable;
namespace nm = zuvex::numerical_methods;

int main() {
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
    std::printf("%.9g %zu\n", floor, xs.size() + ys.size());
    return 0;
}
