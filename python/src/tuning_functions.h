// The tuning tree's text functions (include/tamvox/preproc_tuning.h) for
// tamvox.tuning: listings, XML entries, blocks built from settings and read
// back, record-code meanings.
#pragma once

#include <pybind11/pybind11.h>

namespace tamvox_python {

// Adds the functions to the compiled module.
void BindTuning(pybind11::module_& module);

}  // namespace tamvox_python
