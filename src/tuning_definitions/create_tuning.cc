/*
 * Builds the tree through the top module's constructor, which adds its children.
 */
#include "tuning_definitions/create_tuning.h"

#include "tuning_definitions/kea_aec_tuning.h"

namespace tunable {

TunableModule* CreateTuning(const std::string& name) {
  return new KeaAECTuning(name, "on");
}

}  // namespace tunable
