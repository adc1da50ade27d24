// Factory of the canceller's default tuning tree.
#pragma once

#include <string>

#include "tuning_framework/tunable_module.h"

namespace tunable {

// A new KeaAECTuning(name, "on"); the name is only the top module's instance
// name. The caller owns the tree and frees it with Destroy(). Running out of
// memory throws std::bad_alloc.
TunableModule* CreateTuning(const std::string& name);

}  // namespace tunable
