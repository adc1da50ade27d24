/*
 * Condenses per-frame canceller statistics into two short texts. Add keeps an entry for each
 * change of delay and a skew estimate about every five seconds, and DelayText and SkewText format
 * what has gathered so far. Add expects times in rising order.
 */
#include "tracking_timeline.h"

#include <cmath>
#include <cstdio>

namespace aec_tool {
namespace {

std::string Format(const char* format, double a, double b = 0.0) {
  char text[64];
  const int used = std::snprintf(text, sizeof text, format, a, b);
  return std::string(text, static_cast<std::size_t>(used > 0 ? used : 0));
}

constexpr std::size_t kShownMoves = 6;
constexpr std::size_t kShownSkews = 6;

}  // namespace

void TrackingTimeline::Add(double time_s, const CancellerStatistics& s) {
  const double delay_ms = s.reference_delay * 1000.0 / kSampleRate;
  // Nothing is stored while the delay is still 0. The first move also puts in an entry for time 0,
  // so front() is the starting delay and the entries after it are the moves.
  if (delays_.empty() ? delay_ms != 0.0 : delays_.back().second != delay_ms) {
    if (delays_.empty()) delays_.emplace_back(0.0, 0.0);
    delays_.emplace_back(time_s, delay_ms);
  }
  last_time_s_ = time_s;
  last_skew_ppm_ = s.clock_skew_ppm;
  estimated_ = !std::isnan(s.clock_skew_estimate_ppm);
  if (estimated_) {
    last_estimate_ppm_ = s.clock_skew_estimate_ppm;
    if (!first_estimate_s_) first_estimate_s_ = time_s;
  }
  // The schedule moves on even when there is no estimate, so that sample is left out, not made up
  // later.
  if (time_s >= next_sample_s_) {
    if (estimated_) skews_.emplace_back(time_s, s.clock_skew_estimate_ppm);
    next_sample_s_ += kSkewSampleSeconds;
  }
}

std::string TrackingTimeline::DelayText() const {
  if (delays_.empty()) return {};
  std::string text = "delay tracked: " + Format("%.1f ms", delays_.front().second);
  // One more than kShownMoves, for the starting entry. Ten moves make 11 entries: 7 are shown and
  // "4 moves more" follows.
  const std::size_t shown = std::min(delays_.size(), kShownMoves + 1);
  for (std::size_t k = 1; k < shown; ++k) {
    text += Format(", %.1f ms from %.1f s", delays_[k].second, delays_[k].first);
  }
  if (delays_.size() > shown) {
    text += ", " + std::to_string(delays_.size() - shown) + " moves more, " +
            Format("%.1f ms at the end", delays_.back().second);
  }
  return text;
}

std::string TrackingTimeline::SkewText() const {
  if (!first_estimate_s_) {
    if (last_skew_ppm_ == 0.0f) return {};
    return Format("clock skew %.1f ppm (set)", last_skew_ppm_);
  }
  std::string text =
      Format("clock skew %.1f ppm (estimated from %.1f s", last_skew_ppm_, *first_estimate_s_);
  // At most kShownSkews samples, spread over the run.
  const std::size_t step = (skews_.size() + kShownSkews - 1) / kShownSkews;
  for (std::size_t k = step > 0 ? step - 1 : 0; k < skews_.size() && step > 0; k += step) {
    text += Format("; %.1f at %.0f s", skews_[k].second, skews_[k].first);
  }
  return text + ")";
}

}  // namespace aec_tool
