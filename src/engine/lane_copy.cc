// The lane-per-band copy (lane_copy.h): its lanes and stops, and the moves
// between the records and the copy (lane_copy_moves.h).
#include "engine/lane_copy.h"

#include <algorithm>
#include <cstring>

#include "engine/lane_copy_moves.h"

namespace tamvox::engine {

// Spreads the bands' coefficient and delay-line records over separate real and imaginary planes,
// one lane a band, and gathers the coefficients back. A load calls set_up_planar() first, because
// the moves index by the lanes and the first entry it sets. The band-by-band store reads the lanes
// kept in the copy, so it must follow a load with the same layout. Delay-line history goes one way
// only, into the copy.
bool is_six_bands(const AecEngineState* state) {
  return state->active_bands[0] == 1 && state->active_bands[1] == 5;
}

PlanarJob set_up_planar(const AecEngineState* state, const BandLayout& layout, PlanarCopy& copy,
                        int& taps) {
  PlanarJob job{};
  taps = 0;
  for (int i = 0; i < layout.count; ++i) {
    // With one real band ahead of them, complex bands 1 to 5 take lanes 0 to 4, and the real band
    // takes lane 5.
    copy.lane[i] = layout.group[i] == 1 ? i - state->active_bands[0] : lane_copy::kRealLane;
    const int n = layout.length[i];
    if (n > taps) taps = n;
    bool seen = n == 0;
    for (int b = 0; b < job.stop_count; ++b) seen = seen || job.stops[b] == n;
    if (!seen) job.stops[job.stop_count++] = n;
  }
  std::sort(job.stops, job.stops + job.stop_count);
  // Stop indices can be given only after the sort. Lengths 64, 32, 64, 0 collect as 64, 32, sort
  // to 32, 64, and give stops 1, 0, 1, -1.
  for (int i = 0; i < layout.count; ++i) {
    copy.stop[i] = -1;
    for (int b = 0; b < job.stop_count; ++b) {
      if (job.stops[b] == layout.length[i]) copy.stop[i] = b;
    }
  }
  // With 20 sub-blocks this is 19: history tap k then sits at entry 19 + k.
  copy.first = state->band_state->subblocks_per_frame - 1;
  job.coef_re = copy.coef_re;
  job.coef_im = copy.coef_im;
  job.line_re = copy.line_re;
  job.line_im = copy.line_im;
  job.first = copy.first;
  job.sums = copy.sums;
  return job;
}

PlanarJob load_planar(const AecEngineState* state, const BandLayout& layout, PlanarCopy& copy) {
  if (is_six_bands(state)) return lane_copy::load_six_bands(state, layout, copy);
  // Otherwise the copy is cleared and filled band by band.
  int taps;
  const PlanarJob job = set_up_planar(state, layout, copy, taps);
  const AecBandState* bs = state->band_state;
  lane_copy::clear_entries(copy.line_re, copy.first + 1);
  lane_copy::clear_entries(copy.line_im, copy.first + 1);
  // The loop below writes just n taps of a band, so shorter bands and unused lanes keep these
  // zeros up to the longest band.
  lane_copy::clear_entries(copy.coef_re, taps);
  lane_copy::clear_entries(copy.coef_im, taps);
  lane_copy::clear_entries(copy.line_re + kPlanarLanes * (copy.first + 1), taps);
  lane_copy::clear_entries(copy.line_im + kPlanarLanes * (copy.first + 1), taps);
  for (int i = 0; i < layout.count; ++i) {
    const int n = layout.length[i];
    const int lane = copy.lane[i];
    const float* w = bs->coef_store + layout.coef_offset[i];
    const float* newest = bs->line_pos[i];  // where block 0's sample goes
    float* history_re = copy.line_re + kPlanarLanes * copy.first + lane;
    float* history_im = copy.line_im + kPlanarLanes * copy.first + lane;
    if (layout.group[i] == 1) {
      for (int k = 0; k < n; ++k) {
        copy.coef_re[kPlanarLanes * k + lane] = w[2 * k];
        copy.coef_im[kPlanarLanes * k + lane] = w[2 * k + 1];
      }
      // Starts at 1 because tap 0 is block 0's own sample, still to come. Older pairs lie lower in
      // the record: tap 3 is read from newest[-6] and newest[-5].
      for (int k = 1; k < n; ++k) {
        history_re[kPlanarLanes * k] = newest[-2 * k];
        history_im[kPlanarLanes * k] = newest[-2 * k + 1];
      }
    } else {
      for (int k = 0; k < n; ++k) copy.coef_re[kPlanarLanes * k + lane] = w[k];
      for (int k = 1; k < n; ++k) history_re[kPlanarLanes * k] = newest[-k];
    }
  }
  return job;
}

void store_planar(AecEngineState* state, const BandLayout& layout, const PlanarCopy& copy) {
  if (is_six_bands(state)) {
    lane_copy::store_six_bands(state, layout, copy);
    return;
  }
  AecBandState* bs = state->band_state;
  for (int i = 0; i < layout.count; ++i) {
    const int n = layout.length[i];
    const int lane = copy.lane[i];
    float* w = bs->coef_store + layout.coef_offset[i];
    if (layout.group[i] == 1) {
      for (int k = 0; k < n; ++k) {
        w[2 * k] = copy.coef_re[kPlanarLanes * k + lane];
        w[2 * k + 1] = copy.coef_im[kPlanarLanes * k + lane];
      }
    } else {
      // A real band has one float a tap, so its imaginary plane is left out.
      for (int k = 0; k < n; ++k) w[k] = copy.coef_re[kPlanarLanes * k + lane];
    }
  }
}

}  // namespace tamvox::engine
