// The engine's own binary32 log2 and exp2, correctly rounded (round to
// nearest, ties to even) for every input, so that the engine's output does
// not depend on the C library or the processor it runs on.
#pragma once

namespace tamvox::engine {

// log2(x): -inf at +-0, NaN below 0 and for NaN, +inf at +inf.
float log2_rounded(float x);

// 2^x: +inf from 128 up, +0 at -150 and below, NaN for NaN.
float exp2_rounded(float x);

}  // namespace tamvox::engine
