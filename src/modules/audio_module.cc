// Base behaviours of the module interfaces.
#include "modules/audio_module.h"

#include "platform/result_codes.h"

namespace tamvox {

int IBaseAudioModule::SetParameters(const std::int16_t* /*block*/, std::uint64_t /*size*/) {
  return kModuleOk;
}

int IBaseAudioModule::ReservedOperation() {
  return kModuleOk;
}

const float* IBaseAudioModule::GetStatistics() const {
  return nullptr;
}

void IBaseAudioModule::SetReferenceProvider(ReferenceProvider* /*provider*/) {}

std::int32_t IBaseAudioModule::NotImplementedOperation(std::uint32_t /*request*/, void* /*data*/) {
  return platform::kENotImpl;
}

}  // namespace tamvox
