#include "bindings/bindings.hpp"

namespace zuvex::bindings {

void bind_random_vectors(py::module_& /*m*/) {}

}  // namespace zuvex::bindings
