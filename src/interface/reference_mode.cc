// TamvoxPreProcSetReferenceMode: whether a stream's reference channels are
// cancelled through their mean or each through its own filters.
#include <cstdint>

#include "interface/preproc_handle.h"
#include "modules/kea_aec.h"
#include "tamvox/preproc_control.h"

static_assert(TAMVOX_PREPROC_REFERENCE_MIX == static_cast<uint32_t>(tamvox::ReferenceMode::mix));
static_assert(TAMVOX_PREPROC_REFERENCE_SEPARATE ==
              static_cast<uint32_t>(tamvox::ReferenceMode::separate));

extern "C" TAMVOX_EXPORT int32_t TamvoxPreProcSetReferenceMode(PreProcHandle* handle,
                                                               uint32_t mode) {
  if (!tamvox::IsReady(handle)) return PreProcInvalidArgument;
  if (mode != TAMVOX_PREPROC_REFERENCE_MIX && mode != TAMVOX_PREPROC_REFERENCE_SEPARATE) {
    return PreProcUnsupported;
  }
  // Initialize builds the module as the multi-channel canceller, always.
  static_cast<tamvox::KeaAEC*>(handle->module)
      ->SetReferenceMode(static_cast<tamvox::ReferenceMode>(mode));
  return PreProcOk;
}
