// The kernel sets of the optimised path, in one list: the only place that
// names them. The best set's choice, the kernel modes, the names the
// benchmarks print and every test that runs all sets go through it. Adding
// a set is one entry in kernel_registry.cc (with its mode in kernel_mode.h
// and its table's declaration in fast_kernels.h) plus its kernel file and
// its line in CMakeLists.txt.
#pragma once

#include <span>

#include "engine/kernel_mode.h"

namespace tamvox::engine {

struct AecEngineState;
struct FastKernels;

// The optimised frame with a set's kernels (frame_drivers.h).
using FrameDriver = void (*)(AecEngineState* state, const FastKernels& kernels);

struct KernelSet {
  const char* name;  // "avx512", "avx2", ...: what tests and benchmarks print
  KernelMode mode;   // the mode that selects this set alone
  // Whether this CPU runs the set (the build has it, or it has no entry).
  bool (*cpu_runs)();
  // The set's kernels; call only where cpu_runs() is true.
  const FastKernels& (*kernels)();
  // The frame driver built for the set's instruction set.
  FrameDriver run_frame;
};

// The sets this build has, best first; the last is the portable set, which
// every CPU runs.
std::span<const KernelSet> kernel_sets();

// The best set of this build that this CPU runs.
const KernelSet& best_kernel_set();

// The set that `mode` selects: the best one for KernelMode::optimised, null
// for KernelMode::plain and for a set that this build lacks or this CPU
// cannot run.
const KernelSet* kernel_set_for(KernelMode mode);

}  // namespace tamvox::engine
