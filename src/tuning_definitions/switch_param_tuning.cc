/*
 * Builds a module around one two-state enumeration, which is filled before the module takes it
 * over.
 */
#include "tuning_definitions/switch_param_tuning.h"

#include "tuning_framework/tunable_enumeration.h"

namespace tunable {

SwitchParamTuning::SwitchParamTuning(const std::string& instanceName, const std::string& value)
    : TunableModule(0, "SwitchParam", instanceName, value) {
  Initialize();
  SetDefaults();
}

SwitchParamTuning::~SwitchParamTuning() = default;

void SwitchParamTuning::Initialize() {
  auto* state = new TunableEnumeration("value", "on");
  try {
    state->AddLiteral("off", 0);
    state->AddLiteral("on", 3);
  } catch (...) {
    // Nothing owns the enumeration yet, so it has to be freed here when AddLiteral throws.
    state->Destroy();
    throw;
  }
  AddEnumeration(state);
}

}  // namespace tunable
