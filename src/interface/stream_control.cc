/*
 * Runs what follows the canceller on each mono frame and keeps the stream's counters. AfterMixDown
 * passes the frame through the suppressor slot first and measures it afterwards, so the reported
 * echo reduction includes that stage. Statistics gathers one record from the meter, the canceller,
 * the delay line and the clock-skew block. Restart sets them back, apart from the canceller, whose
 * running count is only given a new baseline.
 */
#include "interface/stream_control.h"

#include "interface/suppressor_stage.h"
#include "modules/kea_aec.h"

namespace tamvox {

StreamControl::StreamControl(KeaAEC& canceller) noexcept
    : canceller(canceller), recoveryBase(canceller.RecoveryCount()) {}

StreamControl::~StreamControl() {
  delete suppressorStage;
}

void StreamControl::AfterMixDown(const LaterStageFrame& frame) noexcept {
  // Later stages: the residual-echo suppressor when one is enabled. Once it
  // is switched off and has faded out, it leaves the slot: level 0 costs
  // nothing.
  if (suppressor != nullptr) {
    suppressor->ProcessFrame(frame);
    // Tested after the frame has run, so the last frame of a fade is still processed; once the
    // slot is empty, LaterStageLatency below already answers 0 for this same frame.
    if (suppressorStage != nullptr && !suppressorStage->Running()) suppressor = nullptr;
  }

  const int n = TAMVOX_PREPROC_FRAME_SAMPLES;
  const std::uint32_t latency =
      (canceller.IsEnabled() ? kCancellerLatencySamples : 0) + LaterStageLatency();
  // Capture and reference are averaged over all their interleaved channels, while the output is
  // mono and has just n samples.
  meter.AddFrame(MeanSquare(frame.capture, n * frame.captureChannels),
                 MeanSquare(frame.reference, n * frame.referenceChannels),
                 MeanSquare(frame.output, n), latency);
  ++frames;
}

TamvoxPreProcStatistics StreamControl::Statistics(const float* moduleStatistics) const noexcept {
  TamvoxPreProcStatistics record{};
  record.size = sizeof record;
  record.version = 1;
  record.frames = frames;
  // Without module statistics both fields keep the zero from the record's initialisation.
  if (moduleStatistics != nullptr) {
    record.far_near_ld = moduleStatistics[0];
    record.band_ratio_mean = moduleStatistics[1];
  }
  record.echo_reduction_db = meter.ReductionDb();
  // Unsigned difference: right across a wrap of the canceller's count.
  record.recoveries = canceller.RecoveryCount() - recoveryBase;
  record.suppression_level = suppressionLevel;
  record.reference_delay = referenceDelay.Delay();
  record.reference_delay_estimate = referenceDelay.Estimate();
  record.delay_tracking = referenceDelay.Tracking() ? 1 : 0;
  record.reference_mode = static_cast<std::uint32_t>(canceller.GetReferenceMode());
  record.clock_skew_ppm = clockSkew.SkewPpm();
  record.clock_skew_estimate_ppm = clockSkew.EstimatePpm();
  record.skew_tracking = clockSkew.Tracking() ? 1 : 0;
  record.double_talk =
      suppressor != nullptr && suppressorStage != nullptr && suppressorStage->DoubleTalk() ? 1 : 0;
  return record;
}

void StreamControl::Restart() noexcept {
  frames = 0;
  // The canceller's count runs on across restarts, so the base moves instead: with a base of 7 and
  // a later count of 9, Statistics reports 2.
  recoveryBase = canceller.RecoveryCount();
  meter.Restart();
  referenceDelay.Restart();
  clockSkew.Restart();
  cancellerMeter.Restart();
  if (suppressor != nullptr) suppressor->Reset();
}

std::uint32_t StreamControl::LaterStageLatency() const noexcept {
  return suppressor != nullptr ? suppressor->LatencySamples() : 0;
}

}  // namespace tamvox
