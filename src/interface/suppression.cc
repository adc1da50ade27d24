// TamvoxPreProcSetSuppression: the residual-echo suppression level of a
// stream.
#include "interface/preproc_handle.h"
#include "interface/stream_control.h"
#include "interface/suppressor_stage.h"
#include "tamvox/preproc_control.h"

extern "C" TAMVOX_EXPORT int32_t TamvoxPreProcSetSuppression(PreProcHandle* handle,
                                                             uint32_t level) {
  if (!tamvox::IsReady(handle)) return PreProcInvalidArgument;
  tamvox::StreamControl& control = *handle->control;
  tamvox::SuppressorStage* stage = control.suppressorStage;
  if (stage == nullptr || !stage->SetLevel(level)) return PreProcUnsupported;
  control.suppressionLevel = level;
  // In the frame loop's slot while it runs; a switch to 0 stays there for
  // its fade and then leaves (StreamControl::AfterMixDown).
  if (stage->Running()) control.suppressor = stage;
  return PreProcOk;
}
