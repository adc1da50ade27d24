// The filters of one reference channel in separate reference mode: one
// locked block shaped as an engine, so that the delay-line, estimate, step
// and block-scaling units run on it as they run on an engine of its own.
#include <cstddef>
#include <new>

#include "engine/engine.h"
#include "platform/locked_pages.h"

namespace tamvox::engine {
namespace {

// One block: a reference's filters cost one allocation, not six.
struct ReferenceFilterBlock {
  AecEngineState state;
  AecBandState bands;
  AecWorkArea work;
  Filterbank bank;
  FilterbankSetup setup;  // written by reset_engine; the lead's stays the lead's
  ReferenceCoherence coherence;
};

}  // namespace

AecEngineState* create_reference_filters(Filterbank* lead_bank) {
  void* memory = platform::allocate_locked_pages(sizeof(ReferenceFilterBlock));
  if (memory == nullptr) return nullptr;
  // Zero-filled pages: the records are plain and start as zeros.
  auto* block = static_cast<ReferenceFilterBlock*>(memory);
  block->state.band_state = &block->bands;
  block->state.work = &block->work;
  block->state.filterbank = &block->bank;
  block->bank.setup = &block->setup;
  // The analysis scratch is the lead's: the frame driver analyses every
  // signal of the frame with it, one after another.
  block->bank.scratch = lead_bank->scratch;
  return &block->state;
}

ReferenceCoherence* reference_coherence(AecEngineState* filters) {
  return &reinterpret_cast<ReferenceFilterBlock*>(filters)->coherence;
}

std::size_t reference_filters_bytes() {
  return sizeof(ReferenceFilterBlock);
}

void release_reference_filters(AecEngineState* filters) {
  // The state is the block's first member.
  if (filters != nullptr) platform::release_locked_pages(filters);
}

void restart_reference_filters(const AecEngineState* lead, AecEngineState* filters,
                               int references) {
  AecBandState* bands = filters->band_state;
  AecWorkArea* work = filters->work;
  Filterbank* bank = filters->filterbank;
  *filters = *lead;
  filters->band_state = bands;
  filters->work = work;
  filters->filterbank = bank;
  reset_engine(filters);
  *reference_coherence(filters) = ReferenceCoherence{};
  if ((filters->sw_flag & kFlagPresetCoefficients) != 0) {
    const float divisor = static_cast<float>(references);
    for (float& w : bands->coef_store) w = w / divisor;
  }
}

}  // namespace tamvox::engine
