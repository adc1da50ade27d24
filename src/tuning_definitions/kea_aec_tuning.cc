#include "tuning_definitions/kea_aec_tuning.h"

#include "tuning_definitions/acoustic_echo_canceler_tuning.h"
#include "tuning_framework/tunable_option.h"

namespace tunable {

KeaAECTuning::KeaAECTuning(const std::string& instanceName, const std::string& value)
    : TunableModule(255, "KeaAEC", instanceName, value) {
  Initialize();
  SetDefaults();
}

KeaAECTuning::~KeaAECTuning() = default;

void KeaAECTuning::Initialize() {
  // Record id of the echo-canceller parameters.
  class TunableOptionCOMMAND_ID final : public TunableOption {
   public:
    std::string GetName() const override { return "COMMAND_ID"; }
    int GetMin() const override { return 47; }
    int GetMax() const override { return 47; }
    int GetDefault() const override { return 47; }
    int GetTag() const override { return 254; }
  };
  // Byte length of the canceller payload that follows; a constant that has
  // to change together with the canceller's item list.
  class TunableOptionLENGTH final : public TunableOption {
   public:
    std::string GetName() const override { return "LENGTH"; }
    int GetMin() const override { return 642; }
    int GetMax() const override { return 642; }
    int GetDefault() const override { return 642; }
    int GetTag() const override { return 254; }
  };

  AddOption(new TunableOptionCOMMAND_ID);
  AddOption(new TunableOptionLENGTH);
  AddModule(new AcousticEchoCancelerTuning("Aec", "on"));
}

}  // namespace tunable
