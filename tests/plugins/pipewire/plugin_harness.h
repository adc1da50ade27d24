/*
 * What the plugin's tests share: checks that count their failures, generated
 * far-end speech and its room echo, and the plugin loaded the way PipeWire's
 * echo-cancel module loads it (dlopen, spa_handle_factory_enum, factory
 * init, get_interface), with a logger when the test wants to read the log.
 */
#ifndef TAMVOX_PLUGIN_HARNESS_H
#define TAMVOX_PLUGIN_HARNESS_H

#include <dlfcn.h>
#include <math.h>
#include <spa/interfaces/audio/aec.h>
#include <spa/support/log.h>
#include <spa/support/plugin.h>
#include <spa/utils/names.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int failures = 0;
#define CHECK(cond, ...)                              \
  do {                                                \
    if (!(cond)) {                                    \
      ++failures;                                     \
      fprintf(stderr, "%s:%d: ", __FILE__, __LINE__); \
      fprintf(stderr, __VA_ARGS__);                   \
      fputc('\n', stderr);                            \
    }                                                 \
  } while (0)

/* Far-end signal: noise shaped like speech (syllable-rate envelope, low-pass
 * tilt), deterministic. */
static inline void far_end(float* out, size_t n, uint32_t rate, uint32_t seed) {
  uint32_t state = seed;
  float low = 0.0f;
  for (size_t i = 0; i < n; ++i) {
    state = state * 1664525u + 1013904223u;
    float white = (float)((int32_t)(state >> 8) - (1 << 23)) / (float)(1 << 23);
    low += 0.3f * (white - low);
    double t = (double)i / rate;
    float envelope = (float)(0.55 + 0.45 * sin(2.0 * M_PI * 3.1 * t));
    out[i] = 0.25f * envelope * low;
  }
}

/* Echo: a direct path after `delay` samples and a decaying tail. */
static inline void room(const float* in, float* out, size_t n, uint32_t rate) {
  const size_t delay = rate / 500; /* 2 ms */
  const size_t taps = rate / 50;   /* 20 ms of tail */
  for (size_t i = 0; i < n; ++i) {
    double acc = 0.0;
    for (size_t k = 0; k < taps; ++k) {
      if (i < delay + k) break;
      double gain =
          (k == 0 ? 0.6 : 0.15 * exp(-(double)k / (rate / 400.0))) * (k % 3 == 1 ? -1 : 1);
      acc += gain * in[i - delay - k];
    }
    out[i] = (float)acc;
  }
}

/* Samples on the 16-bit grid, so that the plugin's conversions are exact. */
static inline void quantise(float* x, size_t n) {
  for (size_t i = 0; i < n; ++i) x[i] = (float)lrintf(x[i] * 32768.0f) / 32768.0f;
}

struct plugin {
  void* library;
  struct spa_handle* handle;
  struct spa_audio_aec* aec;
};

/* `log` may be NULL: the plugin then has no logger, as a host may give it. */
static inline int open_plugin(const char* path, struct spa_log* log, struct plugin* p) {
  memset(p, 0, sizeof *p);
  p->library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (p->library == NULL) {
    fprintf(stderr, "dlopen %s: %s\n", path, dlerror());
    return -1;
  }
  spa_handle_factory_enum_func_t enum_func =
      (spa_handle_factory_enum_func_t)dlsym(p->library, SPA_HANDLE_FACTORY_ENUM_FUNC_NAME);
  if (enum_func == NULL) return -1;
  const struct spa_handle_factory* factory = NULL;
  uint32_t index = 0;
  const struct spa_handle_factory* candidate;
  while (enum_func(&candidate, &index) > 0) {
    if (strcmp(candidate->name, SPA_NAME_AEC) == 0) factory = candidate;
  }
  if (factory == NULL) return -1;
  p->handle = calloc(1, spa_handle_factory_get_size(factory, NULL));
  struct spa_support support[1] = {SPA_SUPPORT_INIT(SPA_TYPE_INTERFACE_Log, log)};
  if (spa_handle_factory_init(factory, p->handle, NULL, support, log != NULL ? 1 : 0) < 0) {
    return -1;
  }
  void* iface = NULL;
  if (spa_handle_get_interface(p->handle, SPA_TYPE_INTERFACE_AUDIO_AEC, &iface) < 0) return -1;
  p->aec = iface;
  return 0;
}

static inline void close_plugin(struct plugin* p) {
  if (p->handle) spa_handle_clear(p->handle);
  free(p->handle);
  if (p->library) dlclose(p->library);
}

#endif
