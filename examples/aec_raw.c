/*
 * aec_raw: removes the loudspeaker echo from a microphone recording.
 *
 *   aec_raw [--params BLOCK] CAPTURE.raw REFERENCE.raw OUTPUT.raw
 *
 * All three files are headerless 16 kHz mono signed 16-bit little-endian
 * PCM. CAPTURE is the microphone signal, REFERENCE the signal that was
 * played through the loudspeaker, time-aligned with the capture (echo must
 * arrive in the capture after the reference, not before). OUTPUT receives
 * as many samples as CAPTURE holds; a reference shorter than the capture is
 * continued with silence. BLOCK, when given, is a parameter block (646
 * bytes, as `tamvox-tune block` writes them) that replaces the default
 * parameters before the first frame.
 *
 * Uses only the public headers and the shared library:
 *   cc aec_raw.c $(pkg-config --cflags --libs tamvox-preproc) -o aec_raw
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tamvox/preproc.h"
#include "tamvox/preproc_control.h"

#define FRAME TAMVOX_PREPROC_FRAME_SAMPLES

/* Reads up to FRAME samples; returns how many were read, the rest is 0. */
static size_t read_frame(FILE* file, int16_t* samples) {
  unsigned char bytes[2 * FRAME];
  size_t n = file != NULL ? fread(bytes, 2, FRAME, file) : 0;
  for (size_t i = 0; i < FRAME; ++i) {
    samples[i] = i < n ? (int16_t)(uint16_t)(bytes[2 * i] | (bytes[2 * i + 1] << 8)) : 0;
  }
  return n;
}

static int write_samples(FILE* file, const int16_t* samples, size_t count) {
  unsigned char bytes[2 * FRAME];
  for (size_t i = 0; i < count; ++i) {
    bytes[2 * i] = (unsigned char)((uint16_t)samples[i] & 0xFF);
    bytes[2 * i + 1] = (unsigned char)((uint16_t)samples[i] >> 8);
  }
  return fwrite(bytes, 2, count, file) == count ? 0 : -1;
}

/* Loads the parameter block in `path` into the stream. The library checks
 * the whole block and refuses it (changing nothing) unless it is one it
 * takes; the file is read whole, one byte past a block's size, so that a
 * longer file is refused too. */
static int load_parameters(PreProcHandle* handle, const char* path) {
  static unsigned char block[TAMVOX_PREPROC_PARAMETER_BLOCK_BYTES + 1];
  FILE* file = fopen(path, "rb");
  if (file == NULL) {
    fprintf(stderr, "aec_raw: cannot open %s\n", path);
    return -1;
  }
  size_t bytes = fread(block, 1, sizeof block, file);
  fclose(file);
  int32_t result = TamvoxPreProcSetParameterBlock(handle, block, (uint32_t)bytes);
  if (result != PreProcOk) {
    fprintf(stderr, "aec_raw: %s: TamvoxPreProcSetParameterBlock refused the block with %d\n",
            path, (int)result);
    return -1;
  }
  return 0;
}

int main(int argc, char** argv) {
  const char* params = NULL;
  if (argc >= 3 && strcmp(argv[1], "--params") == 0) {
    params = argv[2];
    argv += 2;
    argc -= 2;
  }
  if (argc != 4) {
    fprintf(stderr, "usage: aec_raw [--params BLOCK] CAPTURE.raw REFERENCE.raw OUTPUT.raw\n");
    return 2;
  }
  FILE* capture = fopen(argv[1], "rb");
  FILE* reference = fopen(argv[2], "rb");
  FILE* output = fopen(argv[3], "wb");
  if (capture == NULL || reference == NULL || output == NULL) {
    fprintf(stderr, "aec_raw: cannot open %s\n",
            capture == NULL     ? argv[1]
            : reference == NULL ? argv[2]
                                : argv[3]);
    return 1;
  }

  /* One capture channel followed by one reference channel in each input
   * sample frame; one 10 ms frame per call. */
  PreProcWaveFormat input_format = {1, 2, 16000, 64000, 4, 16, 0};
  PreProcWaveFormat output_format = {1, 1, 16000, 32000, 2, 16, 0};
  PreProcStreamDesc desc;
  memset(&desc, 0, sizeof desc);
  desc.inputFormat = &input_format;
  desc.outputFormat = &output_format;
  desc.captureChannels = 1;
  desc.framesPerCall = 1;
  desc.validationWord = 1;

  PreProcHandle* handle = NULL;
  int32_t result = TamvoxPreProcInitialize(&handle, &desc);
  if (result != PreProcOk) {
    fprintf(stderr, "aec_raw: TamvoxPreProcInitialize failed with %d\n", (int)result);
    if (handle != NULL) TamvoxPreProcRelease(handle);
    return 1;
  }
  if (params != NULL && load_parameters(handle, params) != 0) {
    TamvoxPreProcRelease(handle);
    fclose(capture);
    fclose(reference);
    fclose(output);
    return 1;
  }

  int status = 0;
  int16_t mic[FRAME], speaker[FRAME], interleaved[2 * FRAME], cleaned[FRAME];
  size_t got;
  while ((got = read_frame(capture, mic)) > 0) {
    read_frame(reference, speaker);
    for (size_t i = 0; i < FRAME; ++i) {
      interleaved[2 * i] = mic[i];
      interleaved[2 * i + 1] = speaker[i];
    }
    PreProcBuffer buffer = {0, 0, interleaved};
    result = TamvoxPreProcProcess(handle, &buffer, cleaned);
    if (result != PreProcOk) {
      fprintf(stderr, "aec_raw: TamvoxPreProcProcess failed with %d\n", (int)result);
      status = 1;
      break;
    }
    if (write_samples(output, cleaned, got) != 0) {
      fprintf(stderr, "aec_raw: cannot write %s\n", argv[3]);
      status = 1;
      break;
    }
  }

  TamvoxPreProcRelease(handle);
  fclose(capture);
  fclose(reference);
  if (fclose(output) != 0) status = 1;
  return status;
}
