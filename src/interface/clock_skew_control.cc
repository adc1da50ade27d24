// TamvoxPreProcSetClockSkew and TamvoxPreProcSetSkewTracking, and the frame
// loop's clock-skew stage: the resampler in front of the canceller, set by
// hand or tracked.
#include <cmath>

#include "engine/coefficient_shift.h"
#include "interface/clock_skew_stage.h"
#include "interface/echo_reduction_meter.h"
#include "interface/preproc_handle.h"
#include "interface/stream_control.h"
#include "modules/kea_aec.h"
#include "modules/kea_single_channel_aec.h"
#include "tamvox/preproc_control.h"

// The setter below checks its argument only against the ppm limit, so the build stops if that
// limit, scaled to a ratio, differs from the resampler's own.
static_assert(TAMVOX_PREPROC_MAX_CLOCK_SKEW_PPM * 1e-6 == tamvox::clock_skew::kSkewLimit);

namespace tamvox {
namespace {

KeaAEC& Canceller(const PreProcHandle& handle) { return handle.control->EditableCanceller(); }

}  // namespace

TrackingView TrackingViewOf(const PreProcHandle& handle) noexcept {
  TrackingView view;
  view.stageDelay = handle.control->clockSkew.DelaySamples();
  view.reductionDb = handle.control->cancellerMeter.ReductionDb();
  const KeaSingleChannelAEC* first = Canceller(handle).Channel(0);
  const engine::AecEngineState* filters = first != nullptr ? first->Engine() : nullptr;
  // Without an engine on channel 0 the view carries only the delay and the reduction; reachSamples
  // stays as constructed.
  if (filters == nullptr) return view;
  // The direct path must lie inside every band's taps.
  int taps = 0;
  const int active = filters->active_bands[0] + filters->active_bands[1] + filters->active_bands[2];
  for (int i = 0; i < active; ++i) {
    const int n = filters->nr_coeffs[i];
    // Keeps the shortest positive length, with 0 meaning none found yet: lengths 12, 0, 8 give 12,
    // then 12, then 8. If no band has taps, the reach comes out as 0.
    if (n > 0 && (taps == 0 || n < taps)) taps = n;
  }
  view.reachSamples = static_cast<std::uint32_t>(taps) * kSkewHopSamples;
  return view;
}

void ClockSkewBeforeCanceller(PreProcHandle& handle, int delayHops) noexcept {
  StreamControl& control = *handle.control;
  // The resampler runs on every frame, and its move is added to the delay line's so that each
  // channel is shifted once by the net amount: moves of 2 and -1 shift the filters by 1.
  const int hops = delayHops + control.clockSkew.ProcessFrame(
                                   reinterpret_cast<float*>(handle.referenceFloatBuffer->data));
  if (hops == 0) return;
  if (delayHops != 0) control.clockSkew.ForgetFilters();
  // Every channel's filters follow the reference's jump.
  KeaAEC& canceller = Canceller(handle);
  for (int c = 0; c < canceller.GetInputChannelCount(); ++c) {
    KeaSingleChannelAEC* channel = canceller.Channel(c);
    engine::AecEngineState* filters = channel != nullptr ? channel->Engine() : nullptr;
    if (filters != nullptr) engine::shift_filter_state(filters, hops);
  }
}

void ClockSkewAfterCanceller(PreProcHandle& handle) noexcept {
  StreamControl& control = *handle.control;
  // The meter takes frames only while one of the trackers is on, so the reduction read by
  // TrackingViewOf gains no new frames while both are off.
  if (control.referenceDelay.Tracking() || control.clockSkew.Tracking()) {
    const int n = TAMVOX_PREPROC_FRAME_SAMPLES;
    const int captures = handle.captureFormat.channels;
    const int references = handle.referenceFormat.channels;
    control.cancellerMeter.AddFrame(
        MeanSquare(reinterpret_cast<const float*>(handle.captureFloatBuffer->data), n * captures),
        MeanSquare(reinterpret_cast<const float*>(handle.referenceFloatBuffer->data),
                   n * references),
        MeanSquare(reinterpret_cast<const float*>(handle.moduleOutputBuffer->data), n * captures),
        Canceller(handle).IsEnabled() ? kCancellerLatencySamples : 0);
  }
  if (!control.clockSkew.Tracking()) return;
  const KeaAEC& canceller = Canceller(handle);
  const KeaSingleChannelAEC* first = canceller.IsEnabled() ? canceller.Channel(0) : nullptr;
  // Only channel 0 is observed. A disabled canceller or an absent engine is passed as null, so
  // Observe is still called on every tracked frame.
  control.clockSkew.Observe(first != nullptr ? first->Engine() : nullptr);
}

}  // namespace tamvox

extern "C" TAMVOX_EXPORT int32_t TamvoxPreProcSetClockSkew(PreProcHandle* handle, float ppm) {
  // IsReady comes first because the handle is dereferenced below. The finite test is needed
  // because a NaN compares false with the limit and would pass the range check; the limit itself
  // is accepted with either sign.
  if (!tamvox::IsReady(handle) || !std::isfinite(ppm) ||
      std::fabs(ppm) > TAMVOX_PREPROC_MAX_CLOCK_SKEW_PPM) {
    return PreProcInvalidArgument;
  }
  handle->control->clockSkew.SetSkew(ppm);
  return PreProcOk;
}

extern "C" TAMVOX_EXPORT int32_t TamvoxPreProcSetSkewTracking(PreProcHandle* handle, uint32_t on) {
  if (!tamvox::IsReady(handle)) return PreProcInvalidArgument;
  handle->control->clockSkew.SetTracking(on != 0);
  return PreProcOk;
}
