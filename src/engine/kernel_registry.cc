// The list of kernel sets, best first. Built without any instruction set
// beyond the baseline: the CPU checks run here, before a set's own code may.
#include "engine/kernel_registry.h"

#include <array>
#include <cstddef>

#include "engine/fast_kernels.h"
#include "engine/frame_drivers.h"

namespace tamvox::engine {
namespace {

bool always() {
  return true;
}

#if defined(TAMVOX_HAVE_AVX2_KERNELS)
// The CPU model is filled in by a constructor; a caller that runs before it
// (another library's static initialiser) would otherwise read it empty.
bool cpu_has_avx2() {
  static const bool supported = (__builtin_cpu_init(), __builtin_cpu_supports("avx2") != 0);
  return supported;
}
#endif

#if defined(TAMVOX_HAVE_AVX512_KERNELS)
// The set also runs AVX2 kernels.
bool cpu_has_avx512() {
  static const bool supported =
      cpu_has_avx2() && (__builtin_cpu_init(), __builtin_cpu_supports("avx512f") != 0);
  return supported;
}
#endif

constexpr KernelSet kSets[] = {
#if defined(TAMVOX_HAVE_AVX512_KERNELS)
    {"avx512", KernelMode::optimised_avx512, cpu_has_avx512, avx512_kernel_table,
     run_frame_batched_avx512},
#endif
#if defined(TAMVOX_HAVE_AVX2_KERNELS)
    {"avx2", KernelMode::optimised_avx2, cpu_has_avx2, avx2_kernel_table, run_frame_batched_avx2},
#endif
#if defined(TAMVOX_HAVE_SSE2_KERNELS)
    // Every x86-64 processor has SSE2.
    {"sse2", KernelMode::optimised_sse2, always, sse2_kernel_table, run_frame_batched},
#endif
#if defined(TAMVOX_HAVE_NEON_KERNELS)
    // Every aarch64 processor has NEON.
    {"neon", KernelMode::optimised_neon, always, neon_kernel_table, run_frame_batched},
#endif
    // Last: every CPU runs it.
    {"portable", KernelMode::optimised_portable, always, portable_kernels, run_frame_batched},
};

}  // namespace

std::span<const KernelSet> kernel_sets() {
  return kSets;
}

const KernelSet& best_kernel_set() {
  static const KernelSet& best = []() -> const KernelSet& {
    for (const KernelSet& set : kSets) {
      if (set.cpu_runs()) return set;
    }
    return kSets[std::size(kSets) - 1];
  }();
  return best;
}

const KernelSet* kernel_set_for(KernelMode mode) {
  if (mode == KernelMode::optimised) return &best_kernel_set();
  for (const KernelSet& set : kSets) {
    if (set.mode == mode) return set.cpu_runs() ? &set : nullptr;
  }
  return nullptr;
}

}  // namespace tamvox::engine
