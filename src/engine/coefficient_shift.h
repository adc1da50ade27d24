// Moving the filters' learnt state when the reference in front of the
// engine jumps by whole filterbank hops (a clock-skew resampler that slips,
// a reference delay that moves): the taps and the delay lines shift by the
// same number of sub-blocks, so the echo estimate carries on instead of the
// filters starting again.
#pragma once

#include "engine/engine_state.h"

namespace tamvox::engine {

// Between two frames: the reference the engine sees from now on is held back
// `hops` sub-blocks more (fewer for a negative count). Each active band's
// taps move `hops` earlier (tap k takes tap k + hops), its delay line holds
// the samples `hops` further back, and its window energy is summed again.
// What no longer has a source is zero: the taps past the end, and for a
// negative count the newest line samples, which the engine never analysed.
// |hops| at or beyond a band's length clears its taps and line.
void shift_filter_state(AecEngineState* state, int hops);

}  // namespace tamvox::engine
