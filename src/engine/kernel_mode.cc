// The process-wide kernel selection.
#include "engine/kernel_mode.h"

#include <atomic>

#include "engine/engine_state.h"
#include "engine/fast_kernels.h"
#include "engine/frame_drivers.h"
#include "engine/kernel_registry.h"

namespace tamvox::engine {
namespace {

// Holds one atomic mode for the whole process and turns it into the call of a frame driver. A
// frame loads the mode once; plain mode, or a block length outside 1 to 5, returns false.
// Otherwise the registry resolves the mode to a kernel set, whose kernels run the frame.
std::atomic<KernelMode> selected_mode{KernelMode::optimised};

// The set a mode runs: its own, else the portable one.
const KernelSet& running_set(KernelMode mode) {
  const KernelSet* set = kernel_set_for(mode);
  // Null comes back for KernelMode::plain too, so callers deal with plain before they ask for a
  // set.
  return set != nullptr ? *set : kernel_sets().back();
}

}  // namespace

void set_kernel_mode(KernelMode mode) {
  selected_mode.store(mode, std::memory_order_relaxed);
}

KernelMode kernel_mode() {
  return selected_mode.load(std::memory_order_relaxed);
}

bool run_optimised_frame(AecEngineState* state) {
  const KernelMode mode = kernel_mode();
  // False is returned before the state is touched, so process_engine_frame() can run its plain
  // loop on the same frame.
  if (mode == KernelMode::plain || state->b_len < 1 || state->b_len > 5) return false;
  const KernelSet& set = running_set(mode);
  set.run_frame(state, set.kernels());
  return true;
}

bool run_optimised_separate_frame(AecEngineState* lead, AecEngineState* const* filters,
                                  int references) {
  const KernelMode mode = kernel_mode();
  if (mode == KernelMode::plain || lead->b_len < 1 || lead->b_len > 5) return false;
  const KernelSet& set = running_set(mode);
  run_separate_frame_batched(lead, filters, references, set.kernels());
  return true;
}

const char* optimised_kernel_name() {
  return best_kernel_set().name;
}

bool kernel_mode_available(KernelMode mode) {
  return mode == KernelMode::plain || kernel_set_for(mode) != nullptr;
}

const char* kernel_mode_name(KernelMode mode) {
  return mode == KernelMode::plain ? "plain" : running_set(mode).name;
}

}  // namespace tamvox::engine
