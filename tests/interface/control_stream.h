// A host's view of the control interface for the tests: a stream that owns
// its handle, an echo input that makes the canceller adapt, frame-by-frame
// runs, and parameter blocks built outside the library's control functions.
#pragma once

#include <cstdint>
#include <vector>

#include "preproc_stream.h"
#include "tamvox/preproc.h"
#include "tamvox/preproc_control.h"

namespace preproc_test {

using Block = std::vector<std::uint8_t>;

// A library-allocated handle for one frame per call, released at the end.
struct Handle {
  Stream stream;
  PreProcHandle* handle = nullptr;
  int captures;
  int references;

  Handle(int captureChannels, int referenceChannels);
  ~Handle();
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  // Processes frames [first, first + count) of `input` one call each and
  // returns their output; fails the test on any non-zero result.
  Signal Run(const Signal& input, std::size_t first, std::size_t count);
};

// `frames` frames of far-end noise on every reference channel and, on each
// capture channel, its echo (scaled, delayed by a few samples that differ by
// channel) over quiet near-end noise.
Signal EchoInput(int captureChannels, int referenceChannels, std::size_t frames, unsigned seed);

// The default tree with each "PATH=VALUE" applied, serialised: built with
// the tuning tree itself, not through the control interface.
Block TreeBlock(const std::vector<const char*>& settings);

// Longer filters than the default in every band.
inline const std::vector<const char*> kLongFilters = {
    "Aec.nr_coeffs_real=180",      "Aec.nr_coeffs_complex_1=160", "Aec.nr_coeffs_complex_2=160",
    "Aec.nr_coeffs_complex_3=160", "Aec.nr_coeffs_complex_4=160", "Aec.nr_coeffs_complex_5=160"};

}  // namespace preproc_test
