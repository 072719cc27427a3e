#pragma once

#include <limits>

// The core's numerical constants, each written here alone.
namespace zuvex::numerical_methods {

inline constexpr double kInfinity = std::numeric_limits<double>::infinity();
inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
inline constexpr double kMax = std::numeric_limits<double>::max();
// The smallest normal double: below it a double keeps fewer digits.
inline constexpr double kMinNormal = std::numeric_limits<double>::min();
// The gap between 1 and the next double, twice the largest relative rounding of one operation.
inline constexpr double kEpsilon = std::numeric_limits<double>::epsilon();
// Its square root, 2^-26: Boost's default tolerance and the one the Gauss-Kronrod rules use.
inline constexpr double kRootEpsilon = 1.4901161193847656e-08;

// The doubles nearest pi, 2 pi, sqrt(2) and log(2).
inline constexpr double kPi = 3.141592653589793;
inline constexpr double kTwoPi = 6.283185307179586;
inline constexpr double kSqrtTwo = 1.4142135623730951;
inline constexpr double kLn2 = 0.6931471805599453;
// ln 2 in two parts, the high one with 32 bits so that its products with integers below 2^21
// are exact; together they are ln 2 to some 1e-26.
inline constexpr double kLn2High = 6.93147180369123816490e-01;
inline constexpr double kLn2Low = 1.90821492927058770002e-10;
// std::sqrt(kTwoPi) and std::log(kTwoPi), the values the densities compute with: each is one
// ulp below the double nearest sqrt(2 pi) or log(2 pi).
inline constexpr double kSqrtTwoPi = 2.5066282746310002;
inline constexpr double kLog2Pi = 1.8378770664093453;

}  // namespace zuvex::numerical_methods
