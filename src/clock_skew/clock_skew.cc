/*
 * Steers a resampler that stretches or squeezes the reference frame by frame, using either a fixed
 * skew or the estimator's. Each frame goes through ProcessFrame first and, after the canceller,
 * through Observe, which closes the loop by updating the skew that the next ProcessFrame applies.
 * Setters change only the settings; the resampler starts or stops at the next ProcessFrame, when
 * Wanted() differs from `running`. Allocate must come before the rest, since kernel, estimator and
 * lines share its one block.
 */
#include "clock_skew/clock_skew.h"

#include <cmath>
#include <limits>
#include <new>

#include "platform/locked_pages.h"

namespace tamvox {

ClockSkew::~ClockSkew() {
  platform::release_locked_pages(locked);
}

void ClockSkew::Allocate(std::uint32_t referenceChannels) {
  const std::uint64_t bytes =
      sizeof(Locked) + sizeof(float) * clock_skew::skew_line_floats(referenceChannels);
  void* memory = platform::allocate_locked_pages(bytes);
  if (memory == nullptr) throw std::bad_alloc();
  // Released only once the new block is there, so a throw above leaves the old one in use.
  platform::release_locked_pages(locked);
  locked = new (memory) Locked;
  channels = referenceChannels;
  fixedSkew = 0.0;
  tracking = false;
  running = false;
  clock_skew::build_fractional_kernel(locked->kernel);
  clock_skew::reset_skew_estimator(locked->estimator);
  clock_skew::reset_skew_resampler(resampler, reinterpret_cast<float*>(locked + 1), channels);
}

// While tracking, `engaged` stays set until the estimator is reset, so a skew drifting back
// through 0 does not stop the stage.
bool ClockSkew::Wanted() const noexcept {
  return tracking ? locked->estimator.engaged : fixedSkew != 0.0;
}

double ClockSkew::AppliedSkew() const noexcept {
  if (!tracking) return fixedSkew;
  return locked->estimator.engaged ? locked->estimator.skew : 0.0;
}

int ClockSkew::ProcessFrame(float* reference) noexcept {
  const bool wanted = Wanted();
  int hops = 0;
  if (wanted != running) {
    if (wanted) {
      // From the start delay on: the reference comes that much later.
      clock_skew::reset_skew_resampler(resampler, resampler.lines, channels);
      hops = static_cast<int>(clock_skew::kSkewStartDelay) / kSkewHopSamples;
    } else {
      // Rounded to whole hops: a delay of 21.3 samples is 2.66 hops and reports -3.
      hops = -static_cast<int>(std::lround(resampler.delay / kSkewHopSamples));
    }
    running = wanted;
  }
  if (!running) return hops;
  clock_skew::resample_frame(resampler, locked->kernel, AppliedSkew(), reference);
  if (resampler.lastSlip != 0) {
    hops += resampler.lastSlip / kSkewHopSamples;
    clock_skew::forget_filter_copy(locked->estimator);
  }
  return hops;
}

void ClockSkew::Observe(const engine::AecEngineState* filters) noexcept {
  if (!tracking || filters == nullptr) return;
  clock_skew::observe_filters(locked->estimator, *filters);
}

void ClockSkew::ForgetFilters() noexcept {
  clock_skew::forget_filter_copy(locked->estimator);
}

void ClockSkew::SetSkew(float ppm) noexcept {
  tracking = false;
  fixedSkew = static_cast<double>(ppm) * 1e-6;
}

void ClockSkew::SetTracking(bool on) noexcept {
  if (on && !tracking) {
    // From the skew set, with the loop closed; from none, measuring first.
    clock_skew::reset_skew_estimator(locked->estimator, fixedSkew, fixedSkew != 0.0);
  } else if (!on && tracking) {
    // Read while `tracking` is still true; afterwards AppliedSkew would return the old fixed
    // value. Not yet engaged, this gives 0.
    fixedSkew = AppliedSkew();
  }
  tracking = on;
}

void ClockSkew::Restart() noexcept {
  clock_skew::reset_skew_resampler(resampler, resampler.lines, channels);
  clock_skew::reset_skew_estimator(locked->estimator);
  // The canceller starts again too: the stage starts with it, at its start
  // delay, without a jump to report.
  running = Wanted();
}

float ClockSkew::SkewPpm() const noexcept {
  return static_cast<float>(AppliedSkew() * 1e6);
}

// Tracking begun from a set skew also gives NaN until enough intervals are measured, though
// SkewPpm already reports that skew.
float ClockSkew::EstimatePpm() const noexcept {
  if (!tracking || !clock_skew::skew_estimated(locked->estimator)) {
    return std::numeric_limits<float>::quiet_NaN();
  }
  return static_cast<float>(locked->estimator.skew * 1e6);
}

}  // namespace tamvox
