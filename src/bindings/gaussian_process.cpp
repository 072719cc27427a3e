#include "bindings/bindings.hpp"

namespace zuvex::bindings {

void bind_gaussian_process(py::module_& /*m*/) {}

}  // namespace zuvex::bindings
