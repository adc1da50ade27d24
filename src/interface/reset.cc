// TamvoxPreProcReset: a stream back to its state right after Initialize,
// with the parameters and the suppression level it has now.
#include "interface/preproc_handle.h"
#include "interface/stream_control.h"
#include "tamvox/preproc_control.h"

extern "C" TAMVOX_EXPORT int32_t TamvoxPreProcReset(PreProcHandle* handle) {
  if (!tamvox::IsReady(handle)) return PreProcInvalidArgument;
  handle->module->Reset();
  handle->control->Restart();
  return PreProcOk;
}
