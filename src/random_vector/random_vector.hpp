#pragma once

#include <Eigen/Dense>

namespace zuvex::random_vector {

// A vector of real random variables with a joint distribution. Objects are always owned,
// copied and destroyed as their concrete class, never through this interface, so it
// declares no destructor.
class RandomVector {
public:
    // Joint probability density at the point x.
    virtual double joint_pdf(Eigen::VectorXd x) const = 0;
};

}  // namespace zuvex::random_vector
