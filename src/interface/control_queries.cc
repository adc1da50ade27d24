// The control interface's queries: its version, a stream's statistics and
// its latency.
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "interface/preproc_handle.h"
#include "interface/stream_control.h"
#include "tamvox/preproc_control.h"

// The record crosses the C interface: fields are only ever added at the end.
static_assert(offsetof(TamvoxPreProcStatistics, size) == 0);
static_assert(offsetof(TamvoxPreProcStatistics, version) == 4);
static_assert(offsetof(TamvoxPreProcStatistics, frames) == 8);
static_assert(offsetof(TamvoxPreProcStatistics, far_near_ld) == 16);
static_assert(offsetof(TamvoxPreProcStatistics, band_ratio_mean) == 20);
static_assert(offsetof(TamvoxPreProcStatistics, echo_reduction_db) == 24);
static_assert(offsetof(TamvoxPreProcStatistics, recoveries) == 28);
static_assert(offsetof(TamvoxPreProcStatistics, suppression_level) == 32);
static_assert(offsetof(TamvoxPreProcStatistics, reference_delay) == 36);
static_assert(offsetof(TamvoxPreProcStatistics, reference_delay_estimate) == 40);
static_assert(offsetof(TamvoxPreProcStatistics, delay_tracking) == 44);
static_assert(offsetof(TamvoxPreProcStatistics, reference_mode) == 48);
static_assert(offsetof(TamvoxPreProcStatistics, clock_skew_ppm) == 52);
static_assert(offsetof(TamvoxPreProcStatistics, clock_skew_estimate_ppm) == 56);
static_assert(offsetof(TamvoxPreProcStatistics, skew_tracking) == 60);
static_assert(offsetof(TamvoxPreProcStatistics, double_talk) == 64);
static_assert(sizeof(TamvoxPreProcStatistics) == 72);  // 68 bytes of fields, aligned to 8

namespace {

// size and version: what every caller's record holds.
constexpr uint32_t kStatisticsHeaderBytes = 8;

}  // namespace

extern "C" {

TAMVOX_EXPORT uint32_t TamvoxPreProcControlVersion(void) {
  return TAMVOX_PREPROC_CONTROL_VERSION;
}

TAMVOX_EXPORT int32_t TamvoxPreProcGetStatistics(PreProcHandle* handle,
                                                 TamvoxPreProcStatistics* out, uint32_t outBytes) {
  if (!tamvox::IsReady(handle) || out == nullptr || outBytes < kStatisticsHeaderBytes) {
    return PreProcInvalidArgument;
  }
  TamvoxPreProcStatistics record = handle->control->Statistics(handle->module->GetStatistics());
  const uint32_t bytes = std::min<uint32_t>(outBytes, sizeof record);
  record.size = bytes;
  // An older caller's record is a prefix of this one.
  std::memcpy(out, &record, bytes);
  return PreProcOk;
}

TAMVOX_EXPORT int32_t TamvoxPreProcGetLatency(PreProcHandle* handle, uint32_t* samples) {
  if (!tamvox::IsReady(handle) || samples == nullptr) return PreProcInvalidArgument;
  // A block that switches the canceller off passes the capture through.
  const uint32_t canceller = handle->module->IsEnabled() ? tamvox::kCancellerLatencySamples : 0;
  *samples = canceller + handle->control->LaterStageLatency();
  return PreProcOk;
}

}  // extern "C"
