// Selection between the plain engine path and the optimised one. Both give
// bit-identical output and state; the plain path is the reference that the
// optimised kernels are tested against.
#pragma once

namespace tamvox::engine {

enum class KernelMode {
  plain,               // the per-sub-block reference implementation
  optimised,           // block-batched driver with the best kernels this CPU runs
  optimised_portable,  // block-batched driver with portable C++ kernels
  optimised_sse2,      // block-batched driver with the SSE2 kernels (x86-64 builds)
  optimised_neon,      // block-batched driver with the NEON kernels (aarch64 builds)
  optimised_avx2,      // block-batched driver with the AVX2 kernels, also where AVX-512 runs
  optimised_avx512,    // block-batched driver with the AVX-512 kernels (x86-64 Linux builds)
};
// One mode a kernel set: kernel_registry.cc lists them (kernel_sets()).

// Process-wide; takes effect at the next frame of every engine. The default
// is KernelMode::optimised.
void set_kernel_mode(KernelMode mode);
KernelMode kernel_mode();

// Name of the kernel set that KernelMode::optimised uses on this CPU
// ("avx512", "avx2", "sse2", "neon" or "portable").
const char* optimised_kernel_name();

// Whether this build runs the mode's own kernels. A mode whose kernels the
// build or CPU lacks (optimised_sse2 outside x86-64, optimised_neon outside
// aarch64, optimised_avx2 without AVX2) runs the portable ones.
bool kernel_mode_available(KernelMode mode);

// What the mode runs, as benchmarks print it: "plain", or the name of the
// kernel set (the portable one's where the mode's own is missing).
const char* kernel_mode_name(KernelMode mode);

}  // namespace tamvox::engine
