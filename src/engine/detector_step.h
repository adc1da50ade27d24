// The double-talk detector's step rule, shared by the plain and the
// optimised step control.
#pragma once

// Its inline functions are static: the vector units (built with -mavx2 or
// -mavx512f) include this header, and an out-of-line copy of theirs must
// not stand in for the other units' (the linker keeps one of each inline
// function, and that one may be built for an instruction set the CPU lacks).

#include <algorithm>

#include "engine/engine_state.h"

namespace tamvox::engine {

// Maps band `band`'s step: into [st_step_min, st_step_max] for single talk
// (or always, for a band that aec_1_6 makes independent of the detector),
// cut by dt_step_mult for double talk, unchanged when both or neither hold.
// beta is the band's beta_track, span its band_ratio minus sfloor_track.
static inline float detector_step(const AecEngineState* state, int band, float step, bool active,
                                  float beta, float span, bool dependency) {
  const bool single_talk = active && beta > span * state->st_detector_sensitivity;
  const bool double_talk = active && span * state->dt_detector_sensitivity > beta;
  const bool independent = dependency && (state->dt_flag_dependency & (1u << band)) == 0;
  if (independent || (single_talk && !double_talk)) {
    return std::max(state->st_step_min, std::min(state->st_step_max, state->st_step_mult * step));
  }
  if (double_talk && !single_talk) return step * state->dt_step_mult;
  return step;
}

}  // namespace tamvox::engine
