// The process-wide kernel selection and the choice of kernel set for the CPU.
#include "engine/kernel_mode.h"

#include <atomic>

#include "engine/fast_kernels.h"
#include "engine/frame_drivers.h"

namespace tamvox::engine {
namespace {

std::atomic<KernelMode> selected_mode{KernelMode::optimised};

// Null for a mode whose own kernels this build lacks.
const FastKernels* mode_kernels(KernelMode mode) {
  switch (mode) {
    case KernelMode::optimised:
      return &best_kernels();
    case KernelMode::optimised_sse2:
      return sse2_kernels();
    case KernelMode::optimised_neon:
      return neon_kernels();
    case KernelMode::optimised_avx2:
      return avx2_kernels();
    default:
      return &portable_kernels();
  }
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
  if (mode == KernelMode::plain || state->b_len < 1 || state->b_len > 5) return false;
  const FastKernels* kernels = mode_kernels(mode);
#if defined(__x86_64__) && !defined(_WIN32)
  if (kernels != nullptr && kernels == avx512_kernels()) {
    run_frame_batched_avx512(state, *kernels);
    return true;
  }
#endif
  run_frame_batched(state, kernels != nullptr ? *kernels : portable_kernels());
  return true;
}

const char* optimised_kernel_name() {
  return best_kernels().name;
}

bool kernel_mode_available(KernelMode mode) {
  return mode == KernelMode::plain || mode_kernels(mode) != nullptr;
}

}  // namespace tamvox::engine
