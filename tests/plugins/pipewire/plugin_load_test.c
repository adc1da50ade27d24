/*
 * Loads the built SPA plugin the way PipeWire's echo-cancel module does
 * (dlopen, spa_handle_factory_enum, factory init, get_interface) and runs
 * generated echo through it:
 *   - at 16 kHz its output is the library's own output, delayed by the
 *     latency the plugin states, sample for sample, whatever the block size;
 *   - at 48 kHz the echo is reduced;
 *   - run allocates nothing (a counting malloc in this program);
 *   - init takes the rates of 8 kHz to 384 kHz and refuses the others, and
 *     every rate it takes runs blocks of any size within its buffers (the
 *     sanitizer build is where an overrun shows).
 *
 *   plugin_load_test PLUGIN.so
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <math.h>
#include <soxr.h>
#include <spa/interfaces/audio/aec.h>
#include <spa/support/plugin.h>
#include <spa/utils/names.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "plugin_harness.h"
#include "tamvox/preproc.h"
#include "tamvox/preproc_control.h"

/* Measured: 45 dB over the last two seconds, with blocks of 128 and 1024. */
#define ECHO_REDUCTION_BOUND_DB 35.0

/* Counting allocator: calls made while `counting` is set are tallied. Left
 * out under AddressSanitizer, which owns malloc. */
static volatile int counting = 0;
static volatile long allocations = 0;
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
extern void* __libc_malloc(size_t);
extern void* __libc_calloc(size_t, size_t);
extern void* __libc_realloc(void*, size_t);
extern void* __libc_memalign(size_t, size_t);
#define INTERPOSE __attribute__((visibility("default")))
INTERPOSE void* malloc(size_t n) {
  if (counting) ++allocations;
  return __libc_malloc(n);
}
INTERPOSE void* calloc(size_t n, size_t m) {
  if (counting) ++allocations;
  return __libc_calloc(n, m);
}
INTERPOSE void* realloc(void* p, size_t n) {
  if (counting) ++allocations;
  return __libc_realloc(p, n);
}
INTERPOSE int posix_memalign(void** out, size_t alignment, size_t n) {
  if (counting) ++allocations;
  *out = __libc_memalign(alignment, n);
  return *out != NULL ? 0 : 12;
}
INTERPOSE void* aligned_alloc(size_t alignment, size_t n) {
  if (counting) ++allocations;
  return __libc_memalign(alignment, n);
}
#define ALLOCATIONS_COUNTED 1
#else
#define ALLOCATIONS_COUNTED 0
#endif

static int init_plugin_with(struct plugin* p, uint32_t rate, const char* ref_delay,
                            const char* params) {
  struct spa_dict_item items[] = {{"tamvox.ref-delay", ref_delay}, {"tamvox.params", params}};
  struct spa_dict args = SPA_DICT_INIT(items, params != NULL ? 2 : 1);
  struct spa_audio_info_raw info = {.format = SPA_AUDIO_FORMAT_F32P, .rate = rate, .channels = 1};
  return spa_audio_aec_init(p->aec, &args, &info);
}

static int init_plugin(struct plugin* p, uint32_t rate, const char* ref_delay) {
  return init_plugin_with(p, rate, ref_delay, NULL);
}

static uint32_t stated_latency(const struct plugin* p, uint32_t rate) {
  unsigned num = 0, denom = 0;
  if (p->aec->latency == NULL || sscanf(p->aec->latency, "%u/%u", &num, &denom) != 2 ||
      denom != rate) {
    return UINT32_MAX;
  }
  return num;
}

/* Runs the whole signal through the plugin in blocks of `block` samples. */
static void run_blocks(struct plugin* p, const float* mic, const float* ref, float* out, size_t n,
                       size_t block) {
  for (size_t at = 0; at < n; at += block) {
    uint32_t count = (uint32_t)(n - at < block ? n - at : block);
    const float* rec[1] = {mic + at};
    const float* play[1] = {ref + at};
    float* outs[1] = {out + at};
    counting = 1;
    int res = spa_audio_aec_run(p->aec, rec, play, outs, count);
    counting = 0;
    CHECK(res == 0, "run returned %d", res);
  }
}

/* The library's own output for the same 16-bit samples, one frame a call,
 * with the plugin's defaults (skew tracking on). */
static void library_output(const float* mic, const float* ref, float* out, size_t n) {
  PreProcWaveFormat in = {1, 2, 16000, 64000, 4, 16, 0};
  PreProcWaveFormat outf = {1, 1, 16000, 32000, 2, 16, 0};
  PreProcStreamDesc desc = {0, 0, &in, &outf, 0, 1, 1, 1};
  PreProcHandle* handle = NULL;
  CHECK(TamvoxPreProcInitialize(&handle, &desc) == PreProcOk, "library Initialize");
  CHECK(TamvoxPreProcSetSkewTracking(handle, 1) == PreProcOk, "library SetSkewTracking");
  memset(out, 0, n * sizeof(float));
  for (size_t at = 0; at + 160 <= n; at += 160) {
    int16_t frame[320];
    int16_t cleaned[160];
    for (size_t i = 0; i < 160; ++i) {
      frame[2 * i] = (int16_t)lrintf(mic[at + i] * 32768.0f);
      frame[2 * i + 1] = (int16_t)lrintf(ref[at + i] * 32768.0f);
    }
    PreProcBuffer input = {0, 0, frame};
    CHECK(TamvoxPreProcProcess(handle, &input, cleaned) == PreProcOk, "library Process");
    for (size_t i = 0; i < 160; ++i) out[at + i] = cleaned[i] / 32768.0f;
  }
  TamvoxPreProcRelease(handle);
}

static double energy(const float* x, size_t from, size_t to) {
  double e = 0.0;
  for (size_t i = from; i < to; ++i) e += (double)x[i] * x[i];
  return e;
}

static void native_rate_matches_library(const char* path) {
  const size_t n = 16000 * 4;
  float* ref = malloc(n * sizeof(float));
  float* mic = malloc(n * sizeof(float));
  float* expected = malloc(n * sizeof(float));
  float* got = malloc(n * sizeof(float));
  far_end(ref, n, 16000, 7);
  quantise(ref, n);
  room(ref, mic, n, 16000);
  quantise(mic, n);
  library_output(mic, ref, expected, n);

  const size_t blocks[] = {128, 1024, 160, 1};
  for (size_t b = 0; b < sizeof blocks / sizeof blocks[0]; ++b) {
    struct plugin p;
    if (open_plugin(path, NULL, &p) < 0 || init_plugin(&p, 16000, "0") < 0) {
      CHECK(0, "plugin did not load or init at 16 kHz");
      close_plugin(&p);
      continue;
    }
    uint32_t latency = stated_latency(&p, 16000);
    CHECK(latency == 160, "latency at 16 kHz: %s", p.aec->latency ? p.aec->latency : "(null)");
    allocations = 0;
    run_blocks(&p, mic, ref, got, n, blocks[b]);
    if (ALLOCATIONS_COUNTED) {
      CHECK(allocations == 0, "%ld allocations inside run (blocks of %zu)", allocations, blocks[b]);
    }
    size_t mismatches = 0;
    for (size_t i = 0; i < n; ++i) {
      float want = i >= latency ? expected[i - latency] : 0.0f;
      if (got[i] != want) ++mismatches;
    }
    CHECK(mismatches == 0, "blocks of %zu: %zu samples differ from the library's output", blocks[b],
          mismatches);
    close_plugin(&p);
  }
  free(ref);
  free(mic);
  free(expected);
  free(got);
}

static void graph_rate_reduces_echo(const char* path) {
  const uint32_t rate = 48000;
  const size_t n = rate * 6;
  float* ref = malloc(n * sizeof(float));
  float* mic = malloc(n * sizeof(float));
  float* got = malloc(n * sizeof(float));
  far_end(ref, n, rate, 11);
  room(ref, mic, n, rate);
  const size_t blocks[] = {128, 1024};
  for (size_t b = 0; b < sizeof blocks / sizeof blocks[0]; ++b) {
    struct plugin p;
    if (open_plugin(path, NULL, &p) < 0 || init_plugin(&p, rate, "0") < 0) {
      CHECK(0, "plugin did not load or init at 48 kHz");
      close_plugin(&p);
      continue;
    }
    uint32_t latency = stated_latency(&p, rate);
    CHECK(latency != UINT32_MAX && latency < rate / 20, "latency at 48 kHz: %s",
          p.aec->latency ? p.aec->latency : "(null)");
    allocations = 0;
    run_blocks(&p, mic, ref, got, n, blocks[b]);
    if (ALLOCATIONS_COUNTED) {
      CHECK(allocations == 0, "%ld allocations inside run at 48 kHz", allocations);
    }
    /* The last two seconds, against the capture over the same span. */
    double reduction = 10.0 * log10(energy(mic, n - 2 * rate, n) / energy(got, n - 2 * rate, n));
    printf("48 kHz, blocks of %zu: echo reduced by %.1f dB, latency %s\n", blocks[b], reduction,
           p.aec->latency);
    CHECK(reduction >= ECHO_REDUCTION_BOUND_DB, "48 kHz: echo reduced by only %.1f dB", reduction);
    close_plugin(&p);
  }
  free(ref);
  free(mic);
  free(got);
}

/* With the canceller switched off (switch word 0) the output is the capture,
 * delayed: the delay found by cross-correlation must be the stated latency. */
static void stated_latency_is_the_delay(const char* path) {
  unsigned char block[TAMVOX_PREPROC_PARAMETER_BLOCK_BYTES];
  uint32_t bytes = 0;
  CHECK(TamvoxPreProcGetPresetBlock("default", block, sizeof block, &bytes) == PreProcOk,
        "default block");
  block[4] = 0; /* the switch word: "off" */
  block[5] = 0;
  char file[] = "/tmp/tamvox-plugin-off-XXXXXX";
  int fd = mkstemp(file);
  FILE* out = fd >= 0 ? fdopen(fd, "wb") : NULL;
  CHECK(out != NULL && fwrite(block, 1, bytes, out) == bytes, "cannot write %s", file);
  if (out != NULL) fclose(out);

  const uint32_t rates[] = {16000, 48000};
  for (size_t r = 0; r < 2; ++r) {
    const uint32_t rate = rates[r];
    const size_t n = rate * 2;
    float* mic = malloc(n * sizeof(float));
    float* ref = calloc(n, sizeof(float));
    float* got = malloc(n * sizeof(float));
    far_end(mic, n, rate, 5);
    quantise(mic, n);
    struct plugin p;
    if (open_plugin(path, NULL, &p) < 0 || init_plugin_with(&p, rate, "0", file) < 0) {
      CHECK(0, "plugin did not init with a switched-off block at %u Hz", rate);
      close_plugin(&p);
      free(mic), free(ref), free(got);
      continue;
    }
    const uint32_t latency = stated_latency(&p, rate);
    run_blocks(&p, mic, ref, got, n, 256);
    size_t best = 0;
    double best_score = -1.0;
    for (size_t lag = 0; lag < rate / 10; ++lag) {
      double score = 0.0;
      for (size_t i = rate / 2; i < n; ++i) score += (double)got[i] * mic[i - lag];
      if (score > best_score) best_score = score, best = lag;
    }
    CHECK(best == latency, "%u Hz: output lags the capture by %zu samples, stated %u", rate, best,
          latency);
    close_plugin(&p);
    free(mic), free(ref), free(got);
  }
  unlink(file);
}

/* Rates either side of both ends of the range, the usual ones, and those
 * whose block sizes once outgrew the buffers sized for 16..48 kHz. */
static void rate_range(const char* path) {
  static const struct {
    uint32_t rate;
    int taken;
  } cases[] = {
      {1, 0},      {7, 0},       {100, 0},       {1066, 0},       {7999, 0},  {8000, 1},
      {11025, 1},  {16000, 1},   {44100, 1},     {48000, 1},      {96000, 1}, {384000, 1},
      {384001, 0}, {1638500, 0}, {100000000, 0}, {UINT32_MAX, 0},
  };
  enum { LONGEST = 8192 };
  float* mic = malloc(LONGEST * sizeof(float));
  float* ref = malloc(LONGEST * sizeof(float));
  float* got = malloc(LONGEST * sizeof(float));
  far_end(ref, LONGEST, 48000, 3);
  room(ref, mic, LONGEST, 48000);
  for (size_t c = 0; c < sizeof cases / sizeof cases[0]; ++c) {
    const uint32_t rate = cases[c].rate;
    struct plugin p;
    if (open_plugin(path, NULL, &p) < 0) {
      CHECK(0, "plugin did not load");
      close_plugin(&p);
      continue;
    }
    const int res = init_plugin(&p, rate, "auto");
    CHECK((res == 0) == cases[c].taken, "%u Hz: init returned %d, expected %s", rate, res,
          cases[c].taken ? "0" : "a refusal");
    if (res == 0) {
      const uint32_t latency = stated_latency(&p, rate);
      /* Stated over the graph rate, as the module reads it, and below the
       * 160 ms of the longest measured (111 ms at 8 kHz). */
      CHECK(latency != UINT32_MAX && latency > 0 && (uint64_t)latency * 1000 < (uint64_t)rate * 160,
            "%u Hz: latency %s", rate, p.aec->latency ? p.aec->latency : "(null)");
      /* Blocks of one sample up to several passes of run, a second's worth
       * at least, so that the output FIFO's extremes are reached. */
      static const size_t blocks[] = {1, 160, 1023, 1024, 1025, LONGEST};
      size_t samples = 0;
      for (size_t b = 0; samples < rate + (size_t)LONGEST; b = (b + 1) % 6) {
        run_blocks(&p, mic, ref, got, blocks[b], blocks[b]);
        samples += blocks[b];
      }
      size_t bad = 0;
      for (size_t i = 0; i < LONGEST; ++i) bad += !(got[i] >= -1.0f && got[i] <= 1.0f);
      CHECK(bad == 0, "%u Hz: %zu output samples outside [-1, 1]", rate, bad);
    }
    close_plugin(&p);
  }
  free(mic);
  free(ref);
  free(got);
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s PLUGIN.so\n", argv[0]);
    return 2;
  }
  /* The plugin's resampler brings in libgomp, whose initializer keeps a few
   * bytes for the life of the process; linked here, it stays loaded when the
   * plugin is unloaded, as in a long-running host, instead of reading as a
   * leak of every dlclose. */
  printf("libsoxr %s\n", soxr_version());
  native_rate_matches_library(argv[1]);
  graph_rate_reduces_echo(argv[1]);
  stated_latency_is_the_delay(argv[1]);
  rate_range(argv[1]);
  if (failures) fprintf(stderr, "%d check(s) failed\n", failures);
  return failures ? 1 : 0;
}
