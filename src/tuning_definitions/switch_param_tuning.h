// Switch module: one enumeration "value" ("off" 0, "on" 3) whose word turns
// the canceller on or off; the module's value text selects its state.
#pragma once

#include <string>

#include "tuning_framework/tunable_module.h"

namespace tunable {

class SwitchParamTuning : public TunableModule {
 public:
  SwitchParamTuning(const std::string& instanceName, const std::string& value);
  ~SwitchParamTuning() override;

 private:
  void Initialize();
};

}  // namespace tunable
