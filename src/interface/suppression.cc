// TamvoxPreProcSetSuppression: the residual-echo suppression level of a
// stream.
#include "interface/preproc_handle.h"
#include "interface/stream_control.h"
#include "tamvox/preproc_control.h"

extern "C" TAMVOX_EXPORT int32_t TamvoxPreProcSetSuppression(PreProcHandle* handle,
                                                             uint32_t level) {
  if (!tamvox::IsReady(handle)) return PreProcInvalidArgument;
  // Off is the only level this build has: the output is the canceller's.
  if (level != 0) return PreProcUnsupported;
  handle->control->suppressionLevel = level;
  return PreProcOk;
}
