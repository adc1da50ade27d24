/*
 * SPA audio AEC plugin over Tamvox PreProc, for PipeWire's echo-cancel
 * module: capture ("rec") and loudspeaker ("play") blocks in, the cleaned
 * capture out on every output channel. The loudspeaker channels of a stereo
 * sink are cancelled each through filters of their own by default
 * (tamvox.ref-mode), since their mix explains little of a stereo echo.
 *
 * The canceller works on 160-sample frames at 16 kHz. Blocks of any size are
 * cut into frames through a one-frame delay: each output sample is the
 * canceller's output for the sample one frame earlier. At other graph rates
 * (8 kHz to 384 kHz; init refuses the rest) capture and loudspeaker signals
 * are resampled to 16 kHz and the output back with libsoxr, streaming.
 * Everything is allocated in init; run allocates nothing, takes no lock and
 * makes no system call.
 */
#include <errno.h>
#include <math.h>
#include <sched.h>
#include <soxr.h>
#include <spa/interfaces/audio/aec.h>
#include <spa/param/props.h>
#include <spa/pod/builder.h>
#include <spa/pod/parser.h>
#include <spa/support/log.h>
#include <spa/support/plugin.h>
#include <spa/utils/dict.h>
#include <spa/utils/hook.h>
#include <spa/utils/names.h>
#include <spa/utils/string.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "plugin_settings.h"
#include "tamvox/preproc.h"
#include "tamvox/preproc_control.h"

#define FRAME TAMVOX_PREPROC_FRAME_SAMPLES
#define CANCELLER_RATE 16000u
#define MAX_CHANNELS 8u
/* Host-rate samples handled per pass of run; longer blocks take several. */
#define CHUNK 1024u
/* The graph rates taken, as by every host of the library. Every buffer of
 * the resampled path is sized from the rate within these. */
#define RATE_MIN 8000u
#define RATE_MAX 384000u

struct resampled_path {
  soxr_t capture_down;
  soxr_t reference_down;
  soxr_t output_up;
  uint32_t capacity16;            /* 16 kHz samples of one pass, at most */
  float* capture16[MAX_CHANNELS]; /* planar, capacity16 samples each */
  float* reference16[MAX_CHANNELS];
  float* output16;
  uint32_t up_capacity;     /* upsampler output of one pass, at most */
  float* upsampled;         /* up_capacity samples */
  uint32_t silence_samples; /* the longest block any resampler is given */
  float* silence;           /* silence_samples zeros */
  uint32_t fifo_samples;    /* the most output ever waiting, and a pass */
  float* fifo;              /* host-rate output waiting to be given out */
  uint32_t fifo_read;
  uint32_t fifo_fill;
  uint32_t prime;           /* zeros the FIFO starts with */
  uint32_t underruns;       /* output samples the FIFO could not give */
  uint32_t resampler_delay; /* host samples the resamplers and FIFO add */
};

enum slot_state {
  SLOT_EMPTY,
  SLOT_READY,  /* a change for run to take */
  SLOT_TAKING, /* run is copying it */
};

struct impl {
  struct spa_handle handle;
  struct spa_audio_aec aec;
  struct spa_log* log;
  struct spa_hook_list hooks;

  /* Run-time changes: set_props merges them into `requested` on the
   * control thread and hands a copy to run through `slot`; run takes the
   * latest between two frames and applies what differs from `applied`. So
   * none is lost however many come before run, the canceller is never
   * called from two threads at once, and run waits for nothing. */
  struct tamvox_plugin_settings requested; /* control thread: the value in force */
  struct tamvox_plugin_settings next;      /* control thread: a change being parsed */
  struct tamvox_plugin_settings slot;
  atomic_int slot_state;                  /* enum slot_state */
  struct tamvox_plugin_settings incoming; /* data thread: taken from the slot */
  struct tamvox_plugin_settings applied;  /* data thread: what the canceller has */
  atomic_uint refused_parts;              /* parts the canceller refused in run */
  uint32_t rate;
  uint32_t capture_channels;
  uint32_t reference_channels;
  char latency[32];

  PreProcHandle* canceller;
  int16_t* frame_in; /* one frame of interleaved capture + reference */
  float frame_out[FRAME];
  uint32_t fill; /* sample frames in frame_in */
  int resample;
  struct resampled_path path;
};

/* The host may give no logger (a test loading the plugin by hand does not). */
#define plugin_error(impl, ...)                                       \
  do {                                                                \
    if ((impl)->log != NULL) spa_log_error((impl)->log, __VA_ARGS__); \
  } while (0)
#define plugin_warn(impl, ...)                                       \
  do {                                                               \
    if ((impl)->log != NULL) spa_log_warn((impl)->log, __VA_ARGS__); \
  } while (0)
#define plugin_info(impl, ...)                                       \
  do {                                                               \
    if ((impl)->log != NULL) spa_log_info((impl)->log, __VA_ARGS__); \
  } while (0)

static int16_t to_pcm16(float x) {
  float scaled = x * 32768.0f;
  if (!(scaled > -32768.0f)) return scaled != scaled ? 0 : -32768;
  if (scaled >= 32767.0f) return 32767;
  return (int16_t)lrintf(scaled);
}

/* Runs `count` samples at 16 kHz through the one-frame delay. `capture` and
 * `reference` are planar; `output` receives `count` samples. */
static void run_frames(struct impl* impl, const float* const* capture,
                       const float* const* reference, float* output, uint32_t count) {
  const uint32_t stride = impl->capture_channels + impl->reference_channels;
  for (uint32_t i = 0; i < count; ++i) {
    output[i] = impl->frame_out[impl->fill];
    int16_t* slot = impl->frame_in + (size_t)impl->fill * stride;
    for (uint32_t c = 0; c < impl->capture_channels; ++c) slot[c] = to_pcm16(capture[c][i]);
    for (uint32_t r = 0; r < impl->reference_channels; ++r) {
      slot[impl->capture_channels + r] = reference != NULL ? to_pcm16(reference[r][i]) : 0;
    }
    if (++impl->fill == FRAME) {
      int16_t cleaned[FRAME];
      PreProcBuffer input = {0, 0, impl->frame_in};
      if (TamvoxPreProcProcess(impl->canceller, &input, cleaned) != PreProcOk) {
        memset(cleaned, 0, sizeof cleaned);
      }
      for (uint32_t k = 0; k < FRAME; ++k) impl->frame_out[k] = cleaned[k] / 32768.0f;
      impl->fill = 0;
    }
  }
}

static void run_resampled(struct impl* impl, const float* const* rec, const float* const* play,
                          float* out, uint32_t n) {
  struct resampled_path* p = &impl->path;
  size_t done_in = 0, got_capture = 0, got_reference = 0;
  soxr_process(p->capture_down, (soxr_in_t)rec, n, &done_in, (soxr_out_t)p->capture16,
               p->capacity16, &got_capture);
  if (play != NULL) {
    soxr_process(p->reference_down, (soxr_in_t)play, n, &done_in, (soxr_out_t)p->reference16,
                 p->capacity16, &got_reference);
  } else {
    /* No loudspeaker signal this time: feed silence so both sides stay in
     * step. */
    const float* silence[MAX_CHANNELS];
    for (uint32_t r = 0; r < impl->reference_channels; ++r) silence[r] = p->silence;
    soxr_process(p->reference_down, (soxr_in_t)silence, n, &done_in, (soxr_out_t)p->reference16,
                 p->capacity16, &got_reference);
  }
  /* Identical resamplers given the same number of samples yield the same
   * count; should they not, the shorter one decides. */
  uint32_t count = (uint32_t)(got_capture < got_reference ? got_capture : got_reference);
  run_frames(impl, (const float* const*)p->capture16, (const float* const*)p->reference16,
             p->output16, count);

  const float* up_in[1] = {p->output16};
  float* up_out[1] = {p->upsampled};
  size_t got_output = 0;
  soxr_process(p->output_up, (soxr_in_t)up_in, count, &done_in, (soxr_out_t)up_out, p->up_capacity,
               &got_output);
  uint32_t write = (p->fifo_read + p->fifo_fill) % p->fifo_samples;
  for (size_t i = 0; i < got_output && p->fifo_fill < p->fifo_samples; ++i) {
    p->fifo[write] = p->upsampled[i];
    write = (write + 1) % p->fifo_samples;
    ++p->fifo_fill;
  }
  for (uint32_t i = 0; i < n; ++i) {
    if (p->fifo_fill == 0) {
      out[i] = 0.0f; /* only if the upsampler fell behind by more than primed */
      ++p->underruns;
      continue;
    }
    out[i] = p->fifo[p->fifo_read];
    p->fifo_read = (p->fifo_read + 1) % p->fifo_samples;
    --p->fifo_fill;
  }
}

static unsigned apply_parts(struct impl* impl, const struct tamvox_plugin_settings* s,
                            unsigned parts);

/* Takes the latest change set_props left and applies the parts that differ
 * from what the canceller has. */
static void take_change(struct impl* impl) {
  int expected = SLOT_READY;
  if (!atomic_compare_exchange_strong_explicit(&impl->slot_state, &expected, SLOT_TAKING,
                                               memory_order_acquire, memory_order_relaxed)) {
    return;
  }
  impl->incoming = impl->slot;
  atomic_store_explicit(&impl->slot_state, SLOT_EMPTY, memory_order_release);
  const unsigned parts = tamvox_plugin_settings_changes(&impl->applied, &impl->incoming);
  const unsigned refused = apply_parts(impl, &impl->incoming, parts);
  if (refused != 0) {
    atomic_fetch_or_explicit(&impl->refused_parts, refused, memory_order_relaxed);
  }
  impl->applied = impl->incoming;
}

static int impl_run(void* object, const float* rec[], const float* play[], float* out[],
                    uint32_t n_samples) {
  struct impl* impl = object;
  if (impl->canceller == NULL) return -EIO;
  take_change(impl);
  uint32_t out_channels = impl->capture_channels;
  for (uint32_t offset = 0; offset < n_samples; offset += CHUNK) {
    uint32_t n = n_samples - offset < CHUNK ? n_samples - offset : CHUNK;
    const float* rec_at[MAX_CHANNELS];
    const float* play_at[MAX_CHANNELS];
    for (uint32_t c = 0; c < impl->capture_channels; ++c) rec_at[c] = rec[c] + offset;
    for (uint32_t r = 0; r < impl->reference_channels; ++r) {
      play_at[r] = play != NULL && play[r] != NULL ? play[r] + offset : NULL;
    }
    const float* const* reference = play != NULL && play[0] != NULL ? play_at : NULL;
    float* first = out[0] + offset;
    if (impl->resample) {
      run_resampled(impl, rec_at, reference, first, n);
    } else {
      run_frames(impl, rec_at, reference, first, n);
    }
    for (uint32_t c = 1; c < out_channels; ++c) {
      if (out[c] != NULL) memcpy(out[c] + offset, first, n * sizeof(float));
    }
  }
  return 0;
}

static void free_path(struct resampled_path* p) {
  if (p->capture_down) soxr_delete(p->capture_down);
  if (p->reference_down) soxr_delete(p->reference_down);
  if (p->output_up) soxr_delete(p->output_up);
  for (uint32_t c = 0; c < MAX_CHANNELS; ++c) {
    free(p->capture16[c]);
    free(p->reference16[c]);
  }
  free(p->output16);
  free(p->upsampled);
  free(p->silence);
  free(p->fifo);
  memset(p, 0, sizeof *p);
}

static void free_stream(struct impl* impl) {
  if (impl->canceller != NULL) TamvoxPreProcRelease(impl->canceller);
  impl->canceller = NULL;
  free(impl->frame_in);
  impl->frame_in = NULL;
  free_path(&impl->path);
  impl->resample = 0;
}

static soxr_t make_resampler(double from, double to, uint32_t channels) {
  soxr_error_t error = NULL;
  soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_S, SOXR_FLOAT32_S);
  soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
  /* Smaller transform blocks: the resampler holds back about 15 ms instead
   * of 35 ms, at the same filter quality. */
  runtime.log2_min_dft_size = 8;
  runtime.log2_large_dft_size = 10;
  soxr_t resampler = soxr_create(from, to, channels, &error, &io, &quality, &runtime);
  return error == NULL ? resampler : NULL;
}

struct held_back {
  double most; /* the most output the resampler held back at any point */
  double now;  /* what it holds back at the end */
};

/* Pushes a second of silence through a resampler, in blocks of every size
 * run can give it up to CHUNK: whatever it allocates, its internal buffers
 * grown to their largest included, then exists before run is called. The
 * resampler trims its filter's delay, so the samples it gives are on time,
 * only late: it holds output back, and the output FIFO must cover the most
 * it ever holds. The silence stays in it, as if the stream had begun a
 * second earlier: what it holds back at the end comes out first. `most_in`
 * is the most input run gives it in one call. */
static struct held_back warm_up(soxr_t resampler, uint32_t channels, double from, double to,
                                size_t most_in, const float* silence, float* scratch,
                                size_t scratch_samples) {
  const float* in[MAX_CHANNELS];
  float* out[MAX_CHANNELS];
  for (uint32_t c = 0; c < channels; ++c) {
    in[c] = silence;
    out[c] = scratch;
  }
  const size_t blocks[] = {most_in, 1, most_in / 2, (size_t)(from / 100.0)};
  struct held_back held = {0.0, 0.0};
  double given = 0.0, expected = 0.0;
  for (int pass = 0; pass < 64; ++pass) {
    size_t block = blocks[pass % 4], done = 0, got = 0;
    soxr_process(resampler, (soxr_in_t)in, block, &done, (soxr_out_t)out, scratch_samples, &got);
    given += (double)got;
    expected += (double)block * to / from;
    if (expected - given > held.most) held.most = expected - given;
  }
  held.now = expected - given;
  return held;
}

static uint32_t larger(uint32_t a, uint32_t b) {
  return a > b ? a : b;
}

static int setup_path(struct impl* impl) {
  struct resampled_path* p = &impl->path;
  const uint32_t rate = impl->rate; /* RATE_MIN..RATE_MAX */
  p->capture_down = make_resampler(impl->rate, CANCELLER_RATE, impl->capture_channels);
  p->reference_down = make_resampler(impl->rate, CANCELLER_RATE, impl->reference_channels);
  p->output_up = make_resampler(CANCELLER_RATE, impl->rate, 1);
  if (!p->capture_down || !p->reference_down || !p->output_up) return -EINVAL;
  /* A pass gives CHUNK host samples' worth and what was held back before. */
  p->capacity16 = (uint32_t)((uint64_t)CHUNK * CANCELLER_RATE / rate) + 1024u;
  for (uint32_t c = 0; c < impl->capture_channels; ++c) {
    if ((p->capture16[c] = calloc(p->capacity16, sizeof(float))) == NULL) return -ENOMEM;
  }
  for (uint32_t r = 0; r < impl->reference_channels; ++r) {
    if ((p->reference16[r] = calloc(p->capacity16, sizeof(float))) == NULL) return -ENOMEM;
  }
  if ((p->output16 = calloc(p->capacity16, sizeof(float))) == NULL) return -ENOMEM;
  /* All that the 16 kHz samples of one pass become, and the held-back rest;
   * also the warm-up's scratch, so at least what one pass of the
   * downsamplers can give. */
  p->up_capacity =
      larger((uint32_t)((uint64_t)p->capacity16 * rate / CANCELLER_RATE) + 2048u, p->capacity16);
  if ((p->upsampled = calloc(p->up_capacity, sizeof(float))) == NULL) return -ENOMEM;
  /* Run's silent reference is a pass long; the warm-up gives each resampler
   * up to its longest block and 10 ms at its input rate. */
  p->silence_samples = larger(larger(CHUNK, rate / 100u), p->capacity16);
  if ((p->silence = calloc(p->silence_samples, sizeof(float))) == NULL) return -ENOMEM;
  const double host = rate;
  const struct held_back down =
      warm_up(p->capture_down, impl->capture_channels, host, CANCELLER_RATE, CHUNK, p->silence,
              p->upsampled, p->up_capacity);
  warm_up(p->reference_down, impl->reference_channels, host, CANCELLER_RATE, CHUNK, p->silence,
          p->upsampled, p->up_capacity);
  const struct held_back up = warm_up(p->output_up, 1, CANCELLER_RATE, host, p->capacity16,
                                      p->silence, p->upsampled, p->up_capacity);

  /* Held-back output is late output: the delay through both resamplers and
   * the FIFO is the FIFO's start plus what they hold back now. Make that the
   * most they can hold back, plus a little for rounding, so that the FIFO
   * never runs dry and the delay stays what is reported. */
  const double ratio = host / CANCELLER_RATE;
  const double most = down.most * ratio + up.most + 8.0;
  const double now = down.now * ratio + up.now;
  p->prime = (uint32_t)ceil(most - now);
  p->resampler_delay = (uint32_t)lround(now + p->prime);
  /* The FIFO starts with `prime` and is never fuller than that plus what a
   * pass brings beyond what it takes. */
  p->fifo_samples = p->prime + p->up_capacity + CHUNK;
  if ((p->fifo = calloc(p->fifo_samples, sizeof(float))) == NULL) return -ENOMEM;
  p->fifo_fill = p->prime;
  p->fifo_read = 0;
  return 0;
}

static int32_t apply_parameters(PreProcHandle* canceller, const struct tamvox_plugin_settings* s) {
  if (s->params_block_bytes > 0) {
    return TamvoxPreProcSetParameterBlock(canceller, s->params_block, s->params_block_bytes);
  }
  return TamvoxPreProcSetPreset(canceller, s->preset);
}

static int32_t apply_suppression(PreProcHandle* canceller, const struct tamvox_plugin_settings* s) {
  return TamvoxPreProcSetSuppression(canceller, s->suppression);
}

static int32_t apply_delay(PreProcHandle* canceller, const struct tamvox_plugin_settings* s) {
  if (s->ref_delay_auto) return TamvoxPreProcSetDelayTracking(canceller, 1);
  int32_t result = TamvoxPreProcSetDelayTracking(canceller, 0);
  if (result != PreProcOk) return result;
  return TamvoxPreProcSetReferenceDelay(canceller, s->ref_delay_ms * (CANCELLER_RATE / 1000u));
}

static int32_t apply_reference_mode(PreProcHandle* canceller,
                                    const struct tamvox_plugin_settings* s) {
  return TamvoxPreProcSetReferenceMode(canceller, s->reference_mode);
}

/* A fixed skew stops the tracking (the library's rule). */
static int32_t apply_clock_skew(PreProcHandle* canceller, const struct tamvox_plugin_settings* s) {
  if (s->clock_skew_auto) return TamvoxPreProcSetSkewTracking(canceller, 1);
  return TamvoxPreProcSetClockSkew(canceller, s->clock_skew_ppm);
}

/* One entry a part of the canceller's settings (see plugin_settings.h). */
static const struct {
  unsigned part;
  const char* what;
  int32_t (*apply)(PreProcHandle* canceller, const struct tamvox_plugin_settings* s);
} parts_table[] = {
    {TAMVOX_PLUGIN_PART_PARAMETERS, "parameters", apply_parameters},
    {TAMVOX_PLUGIN_PART_SUPPRESSION, "suppression level", apply_suppression},
    {TAMVOX_PLUGIN_PART_DELAY, "reference delay", apply_delay},
    {TAMVOX_PLUGIN_PART_REFERENCE_MODE, "reference mode", apply_reference_mode},
    {TAMVOX_PLUGIN_PART_CLOCK_SKEW, "clock skew", apply_clock_skew},
};

/* Hands the `parts` of the settings to the canceller; returns the parts it
 * refused (which keep what they had). Logs nothing: run calls it too. The
 * parser checked every value with the library, so a refusal is not
 * expected. */
static unsigned apply_parts(struct impl* impl, const struct tamvox_plugin_settings* s,
                            unsigned parts) {
  unsigned refused = 0;
  for (size_t i = 0; i < SPA_N_ELEMENTS(parts_table); ++i) {
    if ((parts & parts_table[i].part) == 0) continue;
    if (parts_table[i].apply(impl->canceller, s) != PreProcOk) refused |= parts_table[i].part;
  }
  return refused;
}

static void log_refused_parts(struct impl* impl, unsigned refused) {
  for (size_t i = 0; i < SPA_N_ELEMENTS(parts_table); ++i) {
    if (refused & parts_table[i].part) {
      plugin_error(impl, "tamvox: the canceller refused the %s; the previous stay in force",
                   parts_table[i].what);
    }
  }
}

static void report_to_log(void* data, enum tamvox_plugin_problem problem, const char* message) {
  struct impl* impl = data;
  if (problem == TAMVOX_PLUGIN_UNKNOWN_KEY) {
    plugin_warn(impl, "tamvox: %s", message);
  } else {
    plugin_error(impl, "tamvox: %s", message);
  }
}

static int impl_init(void* object, const struct spa_dict* args,
                     const struct spa_audio_info_raw* info) {
  struct impl* impl = object;
  if (info == NULL || info->channels == 0) return -EINVAL;
  free_stream(impl);
  if (info->rate < RATE_MIN || info->rate > RATE_MAX) {
    plugin_error(impl, "tamvox: %u Hz refused; the graph rate must be %u to %u Hz", info->rate,
                 RATE_MIN, RATE_MAX);
    return -EINVAL;
  }

  /* The module gives capture, playback and output the same channel count. */
  impl->rate = info->rate;
  impl->capture_channels = info->channels;
  impl->reference_channels = info->channels;
  /* Each init starts from the defaults for its channels: nothing of an
   * earlier one stays. A bad value is logged and its key keeps the
   * default. */
  atomic_store(&impl->slot_state, SLOT_EMPTY);
  atomic_store(&impl->refused_parts, 0u);
  tamvox_plugin_settings_defaults(&impl->requested, impl->reference_channels);
  tamvox_plugin_settings_update(&impl->requested, args, report_to_log, impl);
  if (impl->capture_channels > MAX_CHANNELS) {
    plugin_error(impl, "tamvox: %u channels; at most %u", info->channels, MAX_CHANNELS);
    return -ENOTSUP;
  }

  PreProcWaveFormat in = {
      1, (uint16_t)(impl->capture_channels + impl->reference_channels), CANCELLER_RATE, 0, 0, 16,
      0};
  PreProcWaveFormat outf = {1, 1, CANCELLER_RATE, 2 * CANCELLER_RATE, 2, 16, 0};
  PreProcStreamDesc desc = {0, 0, &in, &outf, 0, impl->capture_channels, 1, 1};
  impl->canceller = NULL;
  int32_t result = TamvoxPreProcInitialize(&impl->canceller, &desc);
  if (result != PreProcOk) {
    plugin_error(impl, "tamvox: cannot create the canceller (result %d)", result);
    free_stream(impl);
    return result == PreProcCreationFailed ? -ENOMEM : -EINVAL;
  }
  size_t frame_bytes = (size_t)FRAME * (impl->capture_channels + impl->reference_channels) * 2;
  impl->frame_in = calloc(1, frame_bytes);
  memset(impl->frame_out, 0, sizeof impl->frame_out);
  impl->fill = 0;
  if (impl->frame_in == NULL) {
    free_stream(impl);
    return -ENOMEM;
  }
  log_refused_parts(impl, apply_parts(impl, &impl->requested, ~0u));
  impl->applied = impl->requested;
  uint32_t latency = FRAME;
  if (impl->rate != CANCELLER_RATE) {
    impl->resample = 1;
    const int res = setup_path(impl);
    if (res < 0) {
      plugin_error(impl, "tamvox: cannot resample %u Hz to %u Hz", impl->rate, CANCELLER_RATE);
      free_stream(impl);
      return res;
    }
    /* The one-frame delay of the 16 kHz path, then the FIFO. */
    latency =
        (uint32_t)((uint64_t)FRAME * impl->rate / CANCELLER_RATE) + impl->path.resampler_delay;
  }
  snprintf(impl->latency, sizeof impl->latency, "%u/%u", latency, impl->rate);
  impl->aec.latency = impl->latency;
  char in_force[8 * TAMVOX_PLUGIN_VALUE_MAX];
  size_t at = 0;
  for (uint32_t i = 0; i < tamvox_plugin_key_count() && at < sizeof in_force; ++i) {
    const struct tamvox_plugin_key* key = tamvox_plugin_key_at(i);
    char value[TAMVOX_PLUGIN_VALUE_MAX];
    key->format(&impl->requested, value, sizeof value);
    at += (size_t)snprintf(in_force + at, sizeof in_force - at, "%s%s = %s", i ? ", " : "",
                           key->name, value[0] != '\0' ? value : "(none)");
  }
  plugin_info(impl, "tamvox: %u Hz, %u channels, latency %s; %s", impl->rate,
              impl->capture_channels, impl->latency, in_force);
  return 0;
}

/* Puts `requested` where run takes it, over a change run has not taken yet:
 * `requested` holds that one too. Waits only while run copies the slot. */
static void publish(struct impl* impl) {
  for (;;) {
    int state = atomic_load_explicit(&impl->slot_state, memory_order_acquire);
    if (state == SLOT_TAKING) {
      sched_yield();
      continue;
    }
    if (state == SLOT_EMPTY) break;
    if (atomic_compare_exchange_weak_explicit(&impl->slot_state, &state, SLOT_EMPTY,
                                              memory_order_acquire, memory_order_relaxed)) {
      break;
    }
  }
  impl->slot = impl->requested;
  atomic_store_explicit(&impl->slot_state, SLOT_READY, memory_order_release);
}

static int impl_set_props(void* object, const struct spa_dict* args) {
  struct impl* impl = object;
  if (impl->canceller == NULL) {
    plugin_error(impl, "tamvox: settings changed before init; init takes them from aec.args");
    return -EIO;
  }
  log_refused_parts(impl, atomic_exchange_explicit(&impl->refused_parts, 0u, memory_order_relaxed));
  impl->next = impl->requested;
  const int problems = tamvox_plugin_settings_update(&impl->next, args, report_to_log, impl);
  const unsigned parts = tamvox_plugin_settings_changes(&impl->requested, &impl->next);
  impl->requested = impl->next;
  if (parts != 0) publish(impl);
  return problems > 0 ? -EINVAL : 0;
}

static int impl_add_listener(void* object, struct spa_hook* listener,
                             const struct spa_audio_aec_events* events, void* data) {
  struct impl* impl = object;
  struct spa_hook_list save;
  spa_hook_list_isolate(&impl->hooks, &save, listener, events, data);
  spa_hook_list_join(&impl->hooks, &save);
  return 0;
}

static int impl_activate(void* object) {
  (void)object;
  return 0;
}

static int impl_deactivate(void* object) {
  (void)object;
  return 0;
}

/* Without a builder: how many properties there are (the module asks so
 * first); with one: property `index` as a PropInfo of the params list. */
static int impl_enum_props(void* object, int index, struct spa_pod_builder* builder) {
  struct impl* impl = object;
  if (builder == NULL) return (int)tamvox_plugin_key_count();
  const struct tamvox_plugin_key* property =
      index >= 0 ? tamvox_plugin_key_at((uint32_t)index) : NULL;
  if (property == NULL) return 0;
  struct spa_pod_frame f[1];
  spa_pod_builder_push_object(builder, &f[0], SPA_TYPE_OBJECT_PropInfo, SPA_PARAM_PropInfo);
  spa_pod_builder_add(
      builder, SPA_PROP_INFO_name, SPA_POD_String(property->name), SPA_PROP_INFO_description,
      SPA_POD_String(property->description), SPA_PROP_INFO_type,
      SPA_POD_String(tamvox_plugin_key_default(property, impl->requested.reference_channels)),
      SPA_PROP_INFO_params, SPA_POD_Bool(true), 0);
  spa_pod_builder_pop(builder, &f[0]);
  return 1;
}

/* The module has opened the Props object's params list: the properties go
 * in as name and value strings, the values in force (a change set_params
 * took is in force from the next block on). Without a builder: whether
 * there are any. */
static int impl_get_params(void* object, struct spa_pod_builder* builder) {
  struct impl* impl = object;
  if (builder == NULL) return 1;
  for (uint32_t i = 0; i < tamvox_plugin_key_count(); ++i) {
    const struct tamvox_plugin_key* key = tamvox_plugin_key_at(i);
    char value[TAMVOX_PLUGIN_VALUE_MAX];
    key->format(&impl->requested, value, sizeof value);
    spa_pod_builder_string(builder, key->name);
    spa_pod_builder_string(builder, value);
  }
  return 1;
}

/* `args` is the params list of a Props change: name, value, name, value...
 * Names that are not ours (the module's own, say) are left alone. Values are
 * strings; numbers and booleans are taken as their text, so that
 * `"tamvox.suppression" 2` is not lost. One call is one change. */
static int impl_set_params(void* object, const struct spa_pod* args) {
  struct impl* impl = object;
  if (args == NULL) return -EINVAL;
  enum { BATCH = 16 };
  struct spa_dict_item items[BATCH];
  char numbers[BATCH][32];
  uint32_t n_items = 0;
  int res = 0;
  struct spa_pod_parser parser;
  struct spa_pod_frame frame;
  spa_pod_parser_pod(&parser, args);
  if (spa_pod_parser_push_struct(&parser, &frame) < 0) return -EINVAL;
  for (;;) {
    const char* key;
    struct spa_pod* pod;
    if (spa_pod_parser_get_string(&parser, &key) < 0) break;
    if (spa_pod_parser_get_pod(&parser, &pod) < 0) break;
    if (strncmp(key, "tamvox.", 7) != 0) continue;
    const char* value = NULL;
    int32_t i32;
    int64_t i64;
    bool flag;
    float f32;
    double f64;
    char* text = numbers[n_items];
    if (spa_pod_is_none(pod)) {
      value = "";
    } else if (spa_pod_get_string(pod, &value) == 0) {
    } else if (spa_pod_get_int(pod, &i32) == 0) {
      snprintf(text, sizeof numbers[0], "%d", (int)i32), value = text;
    } else if (spa_pod_get_long(pod, &i64) == 0) {
      snprintf(text, sizeof numbers[0], "%lld", (long long)i64), value = text;
    } else if (spa_pod_get_bool(pod, &flag) == 0) {
      value = flag ? "true" : "false";
    } else if (spa_pod_get_float(pod, &f32) == 0) {
      snprintf(text, sizeof numbers[0], "%g", (double)f32), value = text;
    } else if (spa_pod_get_double(pod, &f64) == 0) {
      snprintf(text, sizeof numbers[0], "%g", f64), value = text;
    } else {
      plugin_error(impl, "tamvox: %s refused: its value is not a string or a number", key);
      res = -EINVAL;
      continue;
    }
    items[n_items++] = SPA_DICT_ITEM_INIT(key, value);
    if (n_items == BATCH) { /* a long list: taken in parts rather than cut */
      struct spa_dict dict = SPA_DICT_INIT(items, n_items);
      if (impl_set_props(object, &dict) < 0) res = -EINVAL;
      n_items = 0;
    }
  }
  if (n_items > 0) {
    struct spa_dict dict = SPA_DICT_INIT(items, n_items);
    if (impl_set_props(object, &dict) < 0) res = -EINVAL;
  }
  return res;
}

static const struct spa_audio_aec_methods impl_methods = {
    .version = SPA_VERSION_AUDIO_AEC_METHODS,
    .add_listener = impl_add_listener,
    .init = impl_init,
    .run = impl_run,
    .set_props = impl_set_props,
    .activate = impl_activate,
    .deactivate = impl_deactivate,
    .enum_props = impl_enum_props,
    .get_params = impl_get_params,
    .set_params = impl_set_params,
};

static int impl_get_interface(struct spa_handle* handle, const char* type, void** interface) {
  if (handle == NULL || interface == NULL) return -EINVAL;
  struct impl* impl = (struct impl*)handle;
  if (spa_streq(type, SPA_TYPE_INTERFACE_AUDIO_AEC)) {
    *interface = &impl->aec;
    return 0;
  }
  return -ENOENT;
}

static int impl_clear(struct spa_handle* handle) {
  if (handle == NULL) return -EINVAL;
  struct impl* impl = (struct impl*)handle;
  free_stream(impl);
  return 0;
}

static size_t impl_get_size(const struct spa_handle_factory* factory,
                            const struct spa_dict* params) {
  (void)factory;
  (void)params;
  return sizeof(struct impl);
}

static const struct spa_dict_item info_items[] = {
    {SPA_KEY_FACTORY_AUTHOR, "Tamvox"},
    {SPA_KEY_FACTORY_DESCRIPTION, "Tamvox PreProc subband acoustic echo canceller"},
};
static const struct spa_dict factory_info = SPA_DICT_INIT_ARRAY(info_items);

static int impl_factory_init(const struct spa_handle_factory* factory, struct spa_handle* handle,
                             const struct spa_dict* info, const struct spa_support* support,
                             uint32_t n_support) {
  (void)info;
  if (factory == NULL || handle == NULL) return -EINVAL;
  struct impl* impl = (struct impl*)handle;
  memset(impl, 0, sizeof *impl);
  handle->get_interface = impl_get_interface;
  handle->clear = impl_clear;
  impl->log = spa_support_find(support, n_support, SPA_TYPE_INTERFACE_Log);
  impl->aec.iface =
      SPA_INTERFACE_INIT(SPA_TYPE_INTERFACE_AUDIO_AEC, SPA_VERSION_AUDIO_AEC, &impl_methods, impl);
  impl->aec.name = "tamvox";
  impl->aec.info = &factory_info;
  impl->aec.latency = NULL;
  spa_hook_list_init(&impl->hooks);
  tamvox_plugin_settings_defaults(&impl->requested, 0);
  return 0;
}

static const struct spa_interface_info interfaces[] = {
    {SPA_TYPE_INTERFACE_AUDIO_AEC},
};

static int impl_enum_interface_info(const struct spa_handle_factory* factory,
                                    const struct spa_interface_info** info, uint32_t* index) {
  if (factory == NULL || info == NULL || index == NULL) return -EINVAL;
  if (*index >= SPA_N_ELEMENTS(interfaces)) return 0;
  *info = &interfaces[(*index)++];
  return 1;
}

static const struct spa_handle_factory tamvox_aec_factory = {
    .version = SPA_VERSION_HANDLE_FACTORY,
    .name = SPA_NAME_AEC,
    .info = &factory_info,
    .get_size = impl_get_size,
    .init = impl_factory_init,
    .enum_interface_info = impl_enum_interface_info,
};

SPA_EXPORT int spa_handle_factory_enum(const struct spa_handle_factory** factory, uint32_t* index) {
  if (factory == NULL || index == NULL) return -EINVAL;
  if (*index > 0) return 0;
  *factory = &tamvox_aec_factory;
  (*index)++;
  return 1;
}
