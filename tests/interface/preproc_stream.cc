/*
 * Takes one library-allocated handle from Initialize through equal Process calls to Release,
 * giving other tests a plain run to compare with.
 */
#include "preproc_stream.h"

#include <gtest/gtest.h>

namespace preproc_test {

Signal RunStream(int captureChannels, int referenceChannels, const Signal& input,
                 int framesPerCall) {
  Stream stream(captureChannels, referenceChannels, framesPerCall);
  PreProcHandle* handle = nullptr;
  EXPECT_EQ(TamvoxPreProcInitialize(&handle, &stream.desc), PreProcOk);
  // EXPECT does not stop the function, so a missing handle has to end it here.
  if (handle == nullptr) return {};
  const std::size_t frameWidth = static_cast<std::size_t>(captureChannels + referenceChannels);
  const std::size_t perCall = static_cast<std::size_t>(framesPerCall) * kFrame;
  // Integer division drops an incomplete last call: 1000 samples in two channels at 160 per call
  // give 3 calls.
  const std::size_t calls = input.size() / frameWidth / perCall;
  Signal output(calls * perCall);
  for (std::size_t call = 0; call < calls; ++call) {
    PreProcBuffer buffer{0, 0, &input[call * perCall * frameWidth]};
    EXPECT_EQ(TamvoxPreProcProcess(handle, &buffer, &output[call * perCall]), PreProcOk);
  }
  EXPECT_EQ(TamvoxPreProcRelease(handle), PreProcOk);
  return output;
}

}  // namespace preproc_test
