/* Compiled as C: the public headers are valid C, their tables have the
 * layout the host sees, and a C program links against the shared library. */
#include <stddef.h>
#include <stdio.h>

#include "tamvox/preproc.h"
#include "tamvox/preproc_control.h"
/* Valid C as well, though its functions are in the tuning library. */
#include "tamvox/preproc_tuning.h"

/* Pins the byte offsets of the structures a host fills in or reads while compiling, then makes a
   few calls that need no running stream. The offsets suit 8-byte pointers: inputFormat at 16 is
   followed by outputFormat at 24. A member moved, added or resized ahead of a pinned one stops the
   build instead of failing at run time. main hands its results to expect, which counts the
   failures, and that count decides the exit status. */
_Static_assert(offsetof(PreProcStreamDesc, reserved0) == 0, "reserved0");
_Static_assert(offsetof(PreProcStreamDesc, reserved1) == 8, "reserved1");
_Static_assert(offsetof(PreProcStreamDesc, inputFormat) == 16, "inputFormat");
_Static_assert(offsetof(PreProcStreamDesc, outputFormat) == 24, "outputFormat");
_Static_assert(offsetof(PreProcStreamDesc, reserved2) == 32, "reserved2");
_Static_assert(offsetof(PreProcStreamDesc, captureChannels) == 40, "captureChannels");
_Static_assert(offsetof(PreProcStreamDesc, framesPerCall) == 44, "framesPerCall");
_Static_assert(offsetof(PreProcStreamDesc, validationWord) == 48, "validationWord");
_Static_assert(offsetof(PreProcBuffer, reserved0) == 0, "buffer reserved0");
_Static_assert(offsetof(PreProcBuffer, reserved1) == 8, "buffer reserved1");
_Static_assert(offsetof(PreProcBuffer, data) == 16, "buffer data");
_Static_assert(offsetof(PreProcWaveFormat, wFormatTag) == 0, "wFormatTag");
_Static_assert(offsetof(PreProcWaveFormat, nChannels) == 2, "nChannels");
_Static_assert(offsetof(PreProcWaveFormat, nSamplesPerSec) == 4, "nSamplesPerSec");
_Static_assert(offsetof(PreProcWaveFormat, wBitsPerSample) == 14, "wBitsPerSample");
/* 18 bytes needs a packed structure: with a 4-byte aligned nSamplesPerSec the compiler would
   otherwise round the size up to 20. */
_Static_assert(sizeof(PreProcWaveFormat) == 18, "wave format size");
_Static_assert(offsetof(TamvoxPreProcStatistics, frames) == 8, "statistics frames");
_Static_assert(offsetof(TamvoxPreProcStatistics, echo_reduction_db) == 24, "echo_reduction_db");
_Static_assert(offsetof(TamvoxPreProcStatistics, reference_delay) == 36, "reference_delay");
_Static_assert(offsetof(TamvoxPreProcStatistics, reference_delay_estimate) == 40,
               "reference_delay_estimate");
_Static_assert(offsetof(TamvoxPreProcStatistics, delay_tracking) == 44, "delay_tracking");
_Static_assert(offsetof(TamvoxPreProcStatistics, reference_mode) == 48, "reference_mode");
_Static_assert(offsetof(TamvoxPreProcStatistics, clock_skew_ppm) == 52, "clock_skew_ppm");
_Static_assert(offsetof(TamvoxPreProcStatistics, skew_tracking) == 60, "skew_tracking");
_Static_assert(offsetof(TamvoxPreProcStatistics, double_talk) == 64, "double_talk");
/* Callers pass this size to TamvoxPreProcGetStatistics, so it is part of the interface as much as
   the offsets are. */
_Static_assert(sizeof(TamvoxPreProcStatistics) == 72, "statistics size");

static int failures = 0;

/* Returns after a failure instead of exiting, so one run reports every check that fails. */
static void expect(int condition, const char* what) {
  if (!condition) {
    fprintf(stderr, "failed: %s\n", what);
    ++failures;
  }
}

int main(void) {
  /* Two interleaved 16-bit channels make a 4-byte block, and 16000 blocks a second make 64000
     bytes. The description below names one of the two as capture, which leaves one for the
     reference. */
  PreProcWaveFormat input = {1, 2, 16000, 64000, 4, 16, 0};
  PreProcWaveFormat output = {1, 1, 16000, 32000, 2, 16, 0};
  PreProcStreamDesc desc = {0, 0, &input, &output, 0, 1, 1, 1};
  /* Starts at 0 so that a GetSize that answers Ok without writing fails the size check. */
  uint32_t size = 0;
  uint32_t value = 1;

  /* The macro comes from the header and the function from the library, so this fails when the two
     are out of step. */
  expect(TamvoxPreProcApiVersion() == TAMVOX_PREPROC_API_VERSION, "ApiVersion");
  expect(TamvoxPreProcGetVersion() == 1, "GetVersion");
  expect(TamvoxPreProcGetSize(&desc, &size) == PreProcOk, "GetSize result");
  expect(size == TAMVOX_PREPROC_HANDLE_SIZE, "GetSize size");
  expect(TamvoxPreProcGetSize(NULL, &size) == PreProcInvalidArgument, "GetSize null");
  expect(TamvoxPreProcGetConfig(NULL, 0, &value) == PreProcInvalidArgument, "GetConfig null");
  expect(TamvoxPreProcSetConfig(NULL, 0, 0) == PreProcInvalidArgument, "SetConfig null");
  expect(TamvoxPreProcControlVersion() == TAMVOX_PREPROC_CONTROL_VERSION, "ControlVersion");
  expect(TamvoxPreProcReset(NULL) == PreProcInvalidArgument, "Reset null");
  if (failures == 0) printf("C interface: ok\n");
  return failures == 0 ? 0 : 1;
}
