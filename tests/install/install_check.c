/* Built against an installed Tamvox PreProc (through pkg-config or
 * find_package): one stream of one capture and one reference channel,
 * three frames of a tone with its echo, through the whole C interface,
 * the control interface included. */
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "tamvox/preproc.h"
#include "tamvox/preproc_control.h"

/* Builds an interleaved tone and a half-level copy of it, then drives one stream from creation to
   release. The version, size and preset queries need no handle, while the calls that configure,
   process and report work on the one Initialize stores. Every result goes through a helper that
   returns 0 or 1, so a mismatch is printed, the run goes on, and the sum decides the exit status. */
#define FRAMES 3
/* Counts sample frames, not array elements: the two-channel input needs twice this many values,
   the mono output exactly this many. */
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
  uint32_t latency = 0;
  static uint8_t block[TAMVOX_PREPROC_PARAMETER_BLOCK_BYTES];
  TamvoxPreProcStatistics statistics;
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
    /* Peaks at 8000, so both casts stay within 16 bits and truncate toward zero: at i = 9 the tone
       is about 7999.01, stored as 7999, and the capture gets 3999. */
    const double reference = 8000.0 * sin(2.0 * 3.14159265358979 * 440.0 * i / 16000.0);
    samples[2 * i + 1] = (int16_t)reference;
    samples[2 * i] = (int16_t)(0.5 * reference);
  }

  failures += check("TamvoxPreProcApiVersion", TamvoxPreProcApiVersion(), 1);
  failures += check("TamvoxPreProcGetSize", TamvoxPreProcGetSize(&desc, &size), PreProcOk);
  failures += check("handle size", (int32_t)size, TAMVOX_PREPROC_HANDLE_SIZE);
  failures += check("TamvoxPreProcInitialize", TamvoxPreProcInitialize(&handle, &desc), PreProcOk);
  failures += check("TamvoxPreProcControlVersion", (int32_t)TamvoxPreProcControlVersion(), 1);
  /* From here size holds the length of the preset block instead of the handle size, and
     SetParameterBlock below takes it as the block's length. */
  failures += check("TamvoxPreProcGetPresetBlock",
                    TamvoxPreProcGetPresetBlock(TamvoxPreProcPresetName(0), block, sizeof block,
                                                &size),
                    PreProcOk);
  /* Stays NULL if Initialize stores nothing; the calls that need a stream are then skipped and the
     summary is still reached. */
  if (handle != NULL) {
    failures += check("TamvoxPreProcSetParameterBlock",
                      TamvoxPreProcSetParameterBlock(handle, block, size), PreProcOk);
    failures += check("TamvoxPreProcSetPreset", TamvoxPreProcSetPreset(handle, "default"),
                      PreProcOk);
    failures += check("TamvoxPreProcSetSuppression", TamvoxPreProcSetSuppression(handle, 0),
                      PreProcOk);
    failures += check("TamvoxPreProcGetLatency", TamvoxPreProcGetLatency(handle, &latency),
                      PreProcOk);
    failures += check("latency", (int32_t)latency, 69);
    memset(&buffer, 0, sizeof buffer);
    buffer.data = samples;
    failures +=
        check("TamvoxPreProcProcess", TamvoxPreProcProcess(handle, &buffer, cleaned), PreProcOk);
    failures += check("TamvoxPreProcGetStatistics",
                      TamvoxPreProcGetStatistics(handle, &statistics, sizeof statistics),
                      PreProcOk);
    /* The single Process call above counts as three frames, one for each of framesPerCall. */
    failures += check("frames", (int32_t)statistics.frames, FRAMES);
    failures += check("TamvoxPreProcReset", TamvoxPreProcReset(handle), PreProcOk);
    failures += check("TamvoxPreProcRelease", TamvoxPreProcRelease(handle), PreProcOk);
  }
  if (failures == 0) printf("installed library: ok (%d samples cleaned)\n", SAMPLES);
  return failures == 0 ? 0 : 1;
}
