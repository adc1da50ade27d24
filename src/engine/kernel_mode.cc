// The process-wide kernel selection and the choice of kernel set for the CPU.
#include "engine/kernel_mode.h"

#include <atomic>

#include "engine/fast_kernels.h"

namespace tamvox::engine {
namespace {

std::atomic<KernelMode> selected_mode{KernelMode::optimised};

}  // namespace

void set_kernel_mode(KernelMode mode) {
  selected_mode.store(mode, std::memory_order_relaxed);
}

KernelMode kernel_mode() {
  return selected_mode.load(std::memory_order_relaxed);
}

bool run_optimised_frame(AecEngineState* state) {
  const KernelMode mode = kernel_mode();
  if (mode == KernelMode::plain || state->b_len < 1 || state->b_len > 5) return false;
  const FastKernels* avx2 = mode == KernelMode::optimised ? avx2_kernels() : nullptr;
  process_engine_frame_batched(state, avx2 != nullptr ? *avx2 : portable_kernels());
  return true;
}

const char* optimised_kernel_name() {
  const FastKernels* avx2 = avx2_kernels();
  return avx2 != nullptr ? avx2->name : portable_kernels().name;
}

}  // namespace tamvox::engine
