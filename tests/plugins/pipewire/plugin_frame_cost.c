/*
 * What a mono and a stereo echo-cancel sink cost: the plugin loaded as
 * PipeWire loads it (the load test's harness) runs 20 s of generated echo in
 * 10 ms blocks, and the time spent inside run is printed per 10 ms frame,
 * the median of five passes, each on a fresh init. A measurement, not a
 * test: it checks nothing and is built with the benchmarks.
 *
 *   pipewire_plugin_frame_cost PLUGIN.so
 */
#define _GNU_SOURCE
#include <soxr.h>
#include <time.h>

#include "plugin_harness.h"

enum { SECONDS = 20, PASSES = 5, MAX_CHANNELS = 2 };

static int by_value(const void* a, const void* b) {
  const double x = *(const double*)a, y = *(const double*)b;
  return (x > y) - (x < y);
}

/* Microseconds inside run per 10 ms of audio, median of the passes; a
 * negative value if the plugin would not init. */
static double cost(const char* path, uint32_t rate, uint32_t channels, const char* mode) {
  const size_t n = (size_t)rate * SECONDS, block = rate / 100;
  float* ref[MAX_CHANNELS];
  float* mic[MAX_CHANNELS];
  float* out[MAX_CHANNELS];
  float* echo = malloc(n * sizeof(float));
  for (uint32_t c = 0; c < channels; ++c) {
    ref[c] = malloc(n * sizeof(float));
    mic[c] = calloc(n, sizeof(float));
    out[c] = malloc(n * sizeof(float));
  }
  /* Different talkers, each microphone nearer its own loudspeaker. */
  for (uint32_t r = 0; r < channels; ++r) {
    far_end(ref[r], n, rate, 7 + r);
    room(ref[r], echo, n, rate);
    for (uint32_t c = 0; c < channels; ++c) {
      const float gain = c == r ? 1.0f : 0.5f;
      for (size_t i = 0; i < n; ++i) mic[c][i] += gain * echo[i];
    }
  }
  double passes[PASSES];
  int ok = 1;
  for (int pass = 0; pass < PASSES && ok; ++pass) {
    struct plugin p;
    struct spa_dict_item items[] = {{"tamvox.ref-mode", mode}};
    struct spa_dict args = SPA_DICT_INIT(items, mode != NULL ? 1 : 0);
    struct spa_audio_info_raw info = {
        .format = SPA_AUDIO_FORMAT_F32P, .rate = rate, .channels = channels};
    if (open_plugin(path, NULL, &p) < 0 || spa_audio_aec_init(p.aec, &args, &info) < 0) {
      ok = 0;
      close_plugin(&p);
      break;
    }
    struct timespec start, end;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (size_t at = 0; at + block <= n; at += block) {
      const float* rec[MAX_CHANNELS];
      const float* play[MAX_CHANNELS];
      float* outs[MAX_CHANNELS];
      for (uint32_t c = 0; c < channels; ++c) {
        rec[c] = mic[c] + at, play[c] = ref[c] + at, outs[c] = out[c] + at;
      }
      spa_audio_aec_run(p.aec, rec, play, outs, (uint32_t)block);
    }
    clock_gettime(CLOCK_MONOTONIC, &end);
    const double seconds =
        (double)(end.tv_sec - start.tv_sec) + 1e-9 * (end.tv_nsec - start.tv_nsec);
    passes[pass] = 1e6 * seconds / (100.0 * SECONDS);
    close_plugin(&p);
  }
  for (uint32_t c = 0; c < channels; ++c) free(ref[c]), free(mic[c]), free(out[c]);
  free(echo);
  if (!ok) return -1.0;
  qsort(passes, PASSES, sizeof passes[0], by_value);
  return passes[PASSES / 2];
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s PLUGIN.so\n", argv[0]);
    return 2;
  }
  (void)failures; /* the harness's CHECK is not used: nothing is checked */
  /* As in the load test: libsoxr stays loaded across the plugin's unloads. */
  printf("libsoxr %s\n", soxr_version());
  static const struct {
    const char* what;
    uint32_t channels;
    const char* mode; /* NULL: the default */
  } sinks[] = {
      {"mono sink (1 x 1)", 1, NULL},
      {"stereo sink (2 x 2), separate (its default)", 2, NULL},
      {"stereo sink (2 x 2), tamvox.ref-mode = mix", 2, "mix"},
  };
  static const uint32_t rates[] = {16000, 48000};
  printf("| sink | µs per 10 ms frame at 16 kHz | at 48 kHz |\n|---|---:|---:|\n");
  for (size_t s = 0; s < sizeof sinks / sizeof sinks[0]; ++s) {
    printf("| %s |", sinks[s].what);
    for (size_t r = 0; r < 2; ++r) {
      const double us = cost(argv[1], rates[r], sinks[s].channels, sinks[s].mode);
      if (us < 0.0) {
        printf(" init failed |");
      } else {
        printf(" %.1f |", us);
      }
      fflush(stdout);
    }
    printf("\n");
  }
  return 0;
}
