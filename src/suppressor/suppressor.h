// Operations of the residual-echo suppressor: free functions on the record of
// suppressor_state.h. Grouped by the source unit that implements them.
#pragma once

#include "suppressor/suppressor_state.h"

namespace tamvox::suppressor {

// suppressor_state.cc: allocation, reset, levels.
SuppressorState* create_suppressor();  // locked and at level 0; null when no block was had
void release_suppressor(SuppressorState* state);  // null is ignored
// Back to the state after create, keeping the level in effect.
void reset_suppressor(SuppressorState* state);
// Back to the state of a suppressor just created and given the requested
// level: the next frame starts the stage as from level 0.
void restart_suppressor(SuppressorState* state);
// 0 (off) .. kMaxLevel; false for another level (nothing changed). The level
// takes effect at the next frame.
bool set_suppression_level(SuppressorState* state, int level);
// The level that is or will be in effect.
int suppression_level(const SuppressorState* state);
// True when the next frame must run through suppress_frame: a level is on or
// a switch to or from level 0 is under way. Level 0 with nothing pending
// needs no call at all.
bool suppressor_running(const SuppressorState* state);
// True when the stage judged a hop of the last frame double talk (a talker
// present with the far end); false while no level is in effect.
bool suppressor_double_talk(const SuppressorState* state);
// Samples the stage delays its output by after the next frame: kAddedDelay
// while a level is on (or requested), else 0.
int suppressor_delay(const SuppressorState* state);
// Frame boundaries of a level switch, called by suppress_frame: the start
// takes a requested level and begins the transition a switch to or from
// level 0 needs; the end closes a transition whose frame has run.
void begin_level_change(SuppressorState* state);
void end_level_change(SuppressorState* state);

// suppressor_frame.cc: one 10 ms frame in place.
//   output     160 mono samples of the canceller's output, replaced by the
//              stage's output.
//   capture    the capture that went into the canceller, `channels`
//              interleaved floats per sample frame (channel-averaged here),
//              or null when the canceller did not run (no echo estimate).
//   reference  the reference, `reference_channels` interleaved floats per
//              sample frame, or null (taken as silent).
void suppress_frame(SuppressorState* state, float* output, const float* capture, int channels,
                    const float* reference, int reference_channels);

// spectral_gain.cc: the per-bin work of one hop on the spectra in the state:
// trackers, residual-echo estimate, gain, comfort noise.
void update_spectral_gain(SuppressorState* state, bool far_active);

}  // namespace tamvox::suppressor
