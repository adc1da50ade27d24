// The per-stream state that came with the control interface, in a block the
// handle owns (the handle's own size is fixed): the statistics' counters and
// echo-reduction meter, the suppression level, and the later stages that run
// on the mono frame. Allocated once at Initialize; nothing here allocates
// per frame.
#pragma once

#include <cstdint>

#include "clock_skew/clock_skew.h"
#include "interface/echo_reduction_meter.h"
#include "interface/later_stage.h"
#include "reference_delay/reference_delay.h"
#include "tamvox/preproc_control.h"

namespace tamvox {

class KeaAEC;
class SuppressorStage;

// The delay of the canceller's analysis and synthesis filterbank.
inline constexpr std::uint32_t kCancellerLatencySamples = 69;

class StreamControl {
 public:
  // `canceller` is the handle's module, which outlives this block.
  explicit StreamControl(KeaAEC& canceller) noexcept;
  ~StreamControl();
  StreamControl(const StreamControl&) = delete;
  StreamControl& operator=(const StreamControl&) = delete;

  // Called by the frame loop after the channels' mean is in `frame.output`:
  // runs the enabled later stages on it, then measures the frame.
  void AfterMixDown(const LaterStageFrame& frame) noexcept;

  // The statistics record as of now.
  TamvoxPreProcStatistics Statistics(const float* moduleStatistics) const noexcept;

  // The statistics start again; later stages go back to their start.
  void Restart() noexcept;

  // The delay the enabled later stages add, in 16 kHz samples.
  std::uint32_t LaterStageLatency() const noexcept;

  const KeaAEC* Canceller() const noexcept { return &canceller; }

  std::uint32_t suppressionLevel = 0;  // as set by TamvoxPreProcSetSuppression
  // The residual-echo suppressor's slot: null while suppression is off or
  // not built; run on every frame when set.
  LaterStage* suppressor = nullptr;
  // The residual-echo suppressor itself, built at Initialize; owned. The
  // slot above points at it while it runs.
  SuppressorStage* suppressorStage = nullptr;
  // In front of the canceller: the reference delay line and its tracker.
  ReferenceDelay referenceDelay;
  // Behind the delay line, on the float reference: the clock-skew resampler.
  ClockSkew clockSkew;
  // The canceller's own echo reduction, before any later stage, while a
  // tracker runs: whether its filters already hold the echo.
  EchoReductionMeter cancellerMeter;

  // The canceller Initialize built, for the stages that move its filters;
  // the handle's module may be another stage standing in for it.
  KeaAEC& EditableCanceller() const noexcept { return canceller; }

 private:
  KeaAEC& canceller;
  std::uint64_t frames = 0;
  std::uint32_t recoveryBase = 0;  // the canceller's count at the last restart
  EchoReductionMeter meter;
};

}  // namespace tamvox
