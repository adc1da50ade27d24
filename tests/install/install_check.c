/* Built against an installed Tamvox PreProc (through pkg-config or
 * find_package): one stream of one capture and one reference channel,
 * three frames of a tone with its echo, through the whole C interface. */
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "tamvox/preproc.h"

#define FRAMES 3
#define SAMPLES (FRAMES * TAMVOX_PREPROC_FRAME_SAMPLES)

static int check(const char* what, int32_t result, int32_t expected) {
  if (result == expected) return 0;
  fprintf(stderr, "%s returned %d, expected %d\n", what, (int)result, (int)expected);
  return 1;
}

int main(void) {
  PreProcWaveFormat input = {1, 2, 16000, 64000, 4, 16, 0};
  PreProcWaveFormat output = {1, 1, 16000, 32000, 2, 16, 0};
  PreProcStreamDesc desc;
  PreProcBuffer buffer;
  PreProcHandle* handle = NULL;
  static int16_t samples[SAMPLES * 2];
  static int16_t cleaned[SAMPLES];
  uint32_t size = 0;
  int failures = 0;
  int i;

  memset(&desc, 0, sizeof desc);
  desc.inputFormat = &input;
  desc.outputFormat = &output;
  desc.captureChannels = 1;
  desc.framesPerCall = FRAMES;
  desc.validationWord = 1;

  /* Capture first, then reference, in every sample frame. */
  for (i = 0; i < SAMPLES; ++i) {
    const double reference = 8000.0 * sin(2.0 * 3.14159265358979 * 440.0 * i / 16000.0);
    samples[2 * i + 1] = (int16_t)reference;
    samples[2 * i] = (int16_t)(0.5 * reference);
  }

  failures += check("TamvoxPreProcApiVersion", TamvoxPreProcApiVersion(), 1);
  failures += check("TamvoxPreProcGetSize", TamvoxPreProcGetSize(&desc, &size), PreProcOk);
  failures += check("handle size", (int32_t)size, TAMVOX_PREPROC_HANDLE_SIZE);
  failures += check("TamvoxPreProcInitialize", TamvoxPreProcInitialize(&handle, &desc), PreProcOk);
  if (handle != NULL) {
    memset(&buffer, 0, sizeof buffer);
    buffer.data = samples;
    failures +=
        check("TamvoxPreProcProcess", TamvoxPreProcProcess(handle, &buffer, cleaned), PreProcOk);
    failures += check("TamvoxPreProcRelease", TamvoxPreProcRelease(handle), PreProcOk);
  }
  if (failures == 0) printf("installed library: ok (%d samples cleaned)\n", SAMPLES);
  return failures == 0 ? 0 : 1;
}
