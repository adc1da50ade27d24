/*
 * Drives the exported functions for the control tests and builds their input. A Handle owns one
 * initialized handle from construction to destruction and feeds it interleaved 16-bit input one
 * frame per call, so state carries over from one Run to the next. EchoInput makes the signals and
 * TreeBlock the parameter blocks.
 */
#include "control_stream.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "tuning_definitions/create_tuning.h"
#include "tuning_paths/item_paths.h"

namespace preproc_test {

Handle::Handle(int captureChannels, int referenceChannels)
    : stream(captureChannels, referenceChannels),
      captures(captureChannels),
      references(referenceChannels) {
  EXPECT_EQ(TamvoxPreProcInitialize(&handle, &stream.desc), PreProcOk);
}

Handle::~Handle() {
  if (handle != nullptr) {
    EXPECT_EQ(TamvoxPreProcRelease(handle), PreProcOk);
  }
}

Signal Handle::Run(const Signal& input, std::size_t first, std::size_t count) {
  const std::size_t width = static_cast<std::size_t>(captures + references);
  Signal output(count * kFrame);
  for (std::size_t f = 0; f < count; ++f) {
    // `first` counts frames, so the offset is scaled by frame length and channel count. at()
    // throws if a frame would start past the end of the input.
    PreProcBuffer buffer{0, 0, &input.at((first + f) * kFrame * width)};
    EXPECT_EQ(TamvoxPreProcProcess(handle, &buffer, &output[f * kFrame]), PreProcOk)
        << "frame " << first + f;
  }
  return output;
}

Signal EchoInput(int captureChannels, int referenceChannels, std::size_t frames, unsigned seed) {
  const std::size_t n = frames * kFrame;
  std::vector<Signal> reference;
  for (int r = 0; r < referenceChannels; ++r) {
    reference.push_back(Noise(n, seed + 10 + static_cast<unsigned>(r), 8000));
  }
  std::vector<Signal> capture;
  for (int c = 0; c < captureChannels; ++c) {
    const Signal nearEnd = Noise(n, seed + 20 + static_cast<unsigned>(c), 60);
    // Each capture channel hears the echo at its own delay: 12, 17, 22 samples and so on.
    const std::size_t delay = 12 + 5 * static_cast<std::size_t>(c);
    Signal channel(n);
    for (std::size_t i = 0; i < n; ++i) {
      int echo = 0;
      if (i >= delay) {
        for (const Signal& r : reference) echo += r[i - delay];
        // Half the mean of the references: peaks of 8000 give at most 4000, which fits 16 bits
        // with the noise added.
        echo = echo / (2 * referenceChannels);
      }
      channel[i] = static_cast<std::int16_t>(echo + nearEnd[i]);
    }
    capture.push_back(channel);
  }
  return Interleave(capture, reference);
}

Block TreeBlock(const std::vector<const char*>& settings) {
  struct TreeDeleter {
    void operator()(tunable::TunableModule* tree) const { tree->Destroy(); }
  };
  std::unique_ptr<tunable::TunableModule, TreeDeleter> tree(tunable::CreateTuning("default"));
  // Settings apply in order to a default tree, so an empty list gives the default block.
  for (const char* setting : settings) {
    const tuning_paths::Assignment assignment = tuning_paths::ParseAssignment(setting);
    tuning_paths::ApplyValue(tuning_paths::ResolvePath(*tree, assignment.path), assignment.value);
  }
  return tuning_paths::SerializeBlock(*tree);
}

}  // namespace preproc_test
