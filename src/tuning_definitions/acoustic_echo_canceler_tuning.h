// Tuning module of the subband echo canceller: its serialised form is the
// payload of the canceller record (321 words).
#pragma once

#include <string>

#include "tuning_framework/tunable_module.h"

namespace tunable {

class AcousticEchoCancelerTuning : public TunableModule {
 public:
  AcousticEchoCancelerTuning(const std::string& instanceName, const std::string& value);
  ~AcousticEchoCancelerTuning() override;

 private:
  void Initialize();
};

}  // namespace tunable
