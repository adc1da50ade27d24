// Taking a parameter block into a ready handle: the whole block is checked
// first, so that a refused block changes nothing.
#pragma once

#include <cstdint>

#include "interface/preproc_handle.h"

namespace tamvox {

// `words`: one whole block of 323 words. Answers PreProcOk, or the parser's
// record code (30..49) for a refused block, which is then not applied.
std::int32_t ApplyParameterBlock(PreProcHandle& handle, const std::int16_t* words) noexcept;

}  // namespace tamvox
