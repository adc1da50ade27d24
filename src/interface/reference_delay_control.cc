// TamvoxPreProcSetReferenceDelay and TamvoxPreProcSetDelayTracking: the
// reference delay line in front of the canceller, set by hand or tracked.
#include "interface/preproc_handle.h"
#include "interface/stream_control.h"
#include "tamvox/preproc_control.h"

static_assert(TAMVOX_PREPROC_MAX_REFERENCE_DELAY == tamvox::kMaxReferenceDelay);

extern "C" TAMVOX_EXPORT int32_t TamvoxPreProcSetReferenceDelay(PreProcHandle* handle,
                                                                uint32_t samples) {
  if (!tamvox::IsReady(handle) || samples > TAMVOX_PREPROC_MAX_REFERENCE_DELAY) {
    return PreProcInvalidArgument;
  }
  handle->control->referenceDelay.SetDelay(samples);
  return PreProcOk;
}

extern "C" TAMVOX_EXPORT int32_t TamvoxPreProcSetDelayTracking(PreProcHandle* handle, uint32_t on) {
  if (!tamvox::IsReady(handle)) return PreProcInvalidArgument;
  handle->control->referenceDelay.SetTracking(on != 0);
  return PreProcOk;
}
