// Top module of the tuning tree: the record header options COMMAND_ID and
// LENGTH followed by the echo-canceller parameter module.
#pragma once

#include <string>

#include "tuning_framework/tunable_module.h"

namespace tunable {

class KeaAECTuning : public TunableModule {
 public:
  KeaAECTuning(const std::string& instanceName, const std::string& value);
  ~KeaAECTuning() override;

 private:
  void Initialize();
};

}  // namespace tunable
