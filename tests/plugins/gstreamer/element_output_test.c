/*
 * The plugin's elements driven one buffer at a time through GstHarness:
 *   - at 16 kHz the canceller's output equals the library's own for the same
 *     capture and reference, bit for bit, one frame later (the element's
 *     frame delay), whatever the buffer size, format and channel counts;
 *   - a reference delay in ms is the library's in 16 kHz samples;
 *   - reference-mode auto is the library's separate mode for two or more
 *     reference channels, mix and separate are the library's, and a new mode
 *     from halfway is the library's given it at that frame;
 *   - a clock skew in ppm is the library's, fixed or as the skew tracker's
 *     start, from the start or from halfway;
 *   - probe and canceller on one clock with different base times match by
 *     clock time;
 *   - properties set to the values they have change nothing; a new
 *     suppression level takes effect with the next buffer, the adaptation
 *     kept;
 *   - formats outside the range (rate, channels) are refused at
 *     negotiation;
 *   - an unknown preset is refused and the preset in force stays.
 *
 *   gstreamer_element_output_test PLUGIN.so
 */
#include <gst/check/gstharness.h>
#include <gst/gst.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tamvox/preproc.h"
#include "tamvox/preproc_control.h"

#define RATE 16000
#define FRAME TAMVOX_PREPROC_FRAME_SAMPLES
#define SECONDS 3
#define SAMPLES (RATE * SECONDS)

static int failures;

#define CHECK(condition, ...)                   \
  do {                                          \
    if (!(condition)) {                         \
      fprintf(stderr, "FAIL %s: ", #condition); \
      fprintf(stderr, __VA_ARGS__);             \
      fputc('\n', stderr);                      \
      ++failures;                               \
    }                                           \
  } while (0)

static uint32_t lcg_state;
static int16_t noise(int amplitude) {
  lcg_state = lcg_state * 1664525u + 1013904223u;
  return (int16_t)((int32_t)(lcg_state >> 16) % amplitude);
}

/* Reference: noise on every channel, a different level each. Capture: the
 * reference's mean through a short decaying echo path 80 ms late (beyond the
 * filters, for the delay tracker to find within the first half), each
 * capture channel its own gain, plus quiet near-end noise. */
#define ECHO_DELAY (RATE * 80 / 1000)
static void make_signals(int capture_channels, int reference_channels, int16_t* capture,
                         int16_t* reference) {
  lcg_state = 12345u;
  for (int i = 0; i < SAMPLES; ++i) {
    for (int r = 0; r < reference_channels; ++r) {
      reference[i * reference_channels + r] = noise(8000 + 1000 * r);
    }
  }
  static const float path[] = {0.0f, 0.0f, 0.5f, 0.3f, -0.2f, 0.1f, 0.05f};
  const int taps = (int)(sizeof path / sizeof path[0]);
  for (int i = 0; i < SAMPLES; ++i) {
    float echo = 0.0f;
    for (int t = 0; t < taps && t + ECHO_DELAY <= i; ++t) {
      float mean = 0.0f;
      for (int r = 0; r < reference_channels; ++r) {
        mean += reference[(i - t - ECHO_DELAY) * reference_channels + r];
      }
      echo += path[t] * mean / (float)reference_channels;
    }
    for (int c = 0; c < capture_channels; ++c) {
      capture[i * capture_channels + c] = (int16_t)(echo * (1.0f - 0.1f * c) + noise(200));
    }
  }
}

/* What the properties do halfway through the stream. */
enum midway {
  MIDWAY_NOTHING,
  MIDWAY_SAME_VALUES,  /* every property set to the value it has: nothing changes */
  MIDWAY_SUPPRESSION,  /* suppression 2, from the first frame of the second half */
  MIDWAY_MIX,          /* reference-mode mix, from the first frame of the second half */
  MIDWAY_SKEW,         /* clock-skew MIDWAY_SKEW_PPM, from the first frame of the second half */
  MIDWAY_SKEW_TRACKED, /* clock-skew MIDWAY_SKEW_PPM as the tracker's new start, from then */
};
#define MIDWAY_SKEW_PPM -250.0f
#define MIDWAY_SAMPLE (SAMPLES / 2)

/* How a case sets the canceller up; zeros are the element's defaults: the
 * default preset, no suppression, no set delay and delay tracking on, the
 * reference mode by the reference's channels, no set skew and skew tracking
 * on. */
struct setup {
  int fixed_delay_ms; /* else reference-delay, delay tracking off */
  const char* mode;   /* else reference-mode */
  float skew_ppm;     /* else clock-skew */
  int skew_fixed;     /* skew tracking off, the skew fixed at skew_ppm */
};

static uint32_t library_mode(const char* mode, int reference_channels) {
  if (mode == NULL) {
    return reference_channels >= 2 ? TAMVOX_PREPROC_REFERENCE_SEPARATE
                                   : TAMVOX_PREPROC_REFERENCE_MIX;
  }
  return strcmp(mode, "separate") == 0 ? TAMVOX_PREPROC_REFERENCE_SEPARATE
                                       : TAMVOX_PREPROC_REFERENCE_MIX;
}

/* The library's output for the whole stream, given the calls the element
 * makes for `setup` and `midway`. */
static int16_t* library_output(int capture_channels, int reference_channels, const int16_t* capture,
                               const int16_t* reference, enum midway midway,
                               const struct setup* setup) {
  const int fixed_delay_ms = setup->fixed_delay_ms;
  const int channels = capture_channels + reference_channels;
  PreProcWaveFormat in = {1, (uint16_t)channels, RATE, 0, 0, 16, 0};
  PreProcWaveFormat out = {1, 1, RATE, 2 * RATE, 2, 16, 0};
  PreProcStreamDesc desc = {0, 0, &in, &out, 0, (uint32_t)capture_channels, 1, 1};
  PreProcHandle* handle = NULL;
  if (TamvoxPreProcInitialize(&handle, &desc) != PreProcOk) return NULL;
  TamvoxPreProcSetReferenceDelay(handle, (uint32_t)fixed_delay_ms * (RATE / 1000));
  TamvoxPreProcSetDelayTracking(handle, fixed_delay_ms == 0);
  TamvoxPreProcSetReferenceMode(handle, library_mode(setup->mode, reference_channels));
  TamvoxPreProcSetClockSkew(handle, setup->skew_ppm);
  TamvoxPreProcSetSkewTracking(handle, !setup->skew_fixed);
  int16_t* output = calloc(SAMPLES, sizeof(int16_t));
  int16_t* frame = calloc((size_t)FRAME * channels, sizeof(int16_t));
  for (int f = 0; f + FRAME <= SAMPLES; f += FRAME) {
    if (f == MIDWAY_SAMPLE && midway == MIDWAY_SUPPRESSION) TamvoxPreProcSetSuppression(handle, 2);
    if (f == MIDWAY_SAMPLE && midway == MIDWAY_MIX) {
      TamvoxPreProcSetReferenceMode(handle, TAMVOX_PREPROC_REFERENCE_MIX);
    }
    if (f == MIDWAY_SAMPLE && (midway == MIDWAY_SKEW || midway == MIDWAY_SKEW_TRACKED)) {
      TamvoxPreProcSetClockSkew(handle, MIDWAY_SKEW_PPM);
      TamvoxPreProcSetSkewTracking(handle, midway == MIDWAY_SKEW_TRACKED);
    }
    for (int i = 0; i < FRAME; ++i) {
      memcpy(frame + i * channels, capture + (f + i) * capture_channels,
             capture_channels * sizeof(int16_t));
      memcpy(frame + i * channels + capture_channels, reference + (f + i) * reference_channels,
             reference_channels * sizeof(int16_t));
    }
    PreProcBuffer buffer = {0, 0, frame};
    TamvoxPreProcProcess(handle, &buffer, output + f);
  }
  free(frame);
  TamvoxPreProcRelease(handle);
  return output;
}

static GstBuffer* make_buffer(const int16_t* samples, int frames, int channels, int is_float,
                              int first) {
  const gsize bytes = (gsize)frames * channels * (is_float ? sizeof(float) : sizeof(int16_t));
  GstBuffer* buffer = gst_buffer_new_allocate(NULL, bytes, NULL);
  GstMapInfo map;
  gst_buffer_map(buffer, &map, GST_MAP_WRITE);
  if (is_float) {
    float* out = (float*)map.data;
    for (int i = 0; i < frames * channels; ++i) out[i] = samples[i] / 32768.0f;
  } else {
    memcpy(map.data, samples, bytes);
  }
  gst_buffer_unmap(buffer, &map);
  GST_BUFFER_PTS(buffer) = gst_util_uint64_scale_int(first, GST_SECOND, RATE);
  GST_BUFFER_DURATION(buffer) = gst_util_uint64_scale_int(frames, GST_SECOND, RATE);
  return buffer;
}

/* More than two channels come unpositioned, as a source that names no
 * positions gives them. */
static gchar* caps_string(int channels, int is_float, int rate) {
  return g_strdup_printf("audio/x-raw, format=%s, rate=%d, channels=%d, layout=interleaved%s",
                         is_float ? "F32LE" : "S16LE", rate, channels,
                         channels > 2 ? ", channel-mask=(bitmask)0x0" : "");
}

struct exact_case {
  const char* name;
  int capture_channels;
  int reference_channels;
  int is_float;
  int buffer_frames; /* not a multiple of the 160-sample frame, mostly */
  enum midway midway;
  struct setup setup;
  int later_start_ms; /* the canceller's base time this much later on the probe's clock */
};

static void check_equals_library(const struct exact_case* c) {
  int16_t* capture = calloc((size_t)SAMPLES * c->capture_channels, sizeof(int16_t));
  int16_t* reference = calloc((size_t)SAMPLES * c->reference_channels, sizeof(int16_t));
  make_signals(c->capture_channels, c->reference_channels, capture, reference);
  int16_t* expected = library_output(c->capture_channels, c->reference_channels, capture, reference,
                                     c->midway, &c->setup);
  CHECK(expected != NULL, "%s: the library refused the stream", c->name);
  if (expected == NULL) return;

  GstElement* probe = gst_element_factory_make("tamvoxechoprobe", "far0");
  GstElement* aec = gst_element_factory_make("tamvoxaec", NULL);
  g_object_set(aec, "probe", "far0", NULL);
  if (c->setup.fixed_delay_ms > 0) {
    g_object_set(aec, "reference-delay", (guint)c->setup.fixed_delay_ms, "delay-tracking", FALSE,
                 NULL);
  }
  if (c->setup.mode != NULL)
    gst_util_set_object_arg(G_OBJECT(aec), "reference-mode", c->setup.mode);
  if (c->setup.skew_ppm != 0.0f) g_object_set(aec, "clock-skew", c->setup.skew_ppm, NULL);
  if (c->setup.skew_fixed) g_object_set(aec, "skew-tracking", FALSE, NULL);
  GstHarness* far = gst_harness_new_with_element(probe, "sink", "src");
  GstHarness* near = gst_harness_new_with_element(aec, "sink", "src");
  if (c->later_start_ms > 0) {
    /* Two pipelines on one clock, the canceller's started later: the same
     * moment is later running time on the probe's side. */
    GstClock* clock = gst_system_clock_obtain();
    gst_element_set_clock(probe, clock);
    gst_element_set_clock(aec, clock);
    gst_object_unref(clock);
    gst_element_set_base_time(probe, 0);
    gst_element_set_base_time(aec, (GstClockTime)c->later_start_ms * GST_MSECOND);
  }
  const int reference_offset = c->later_start_ms * (RATE / 1000);
  gchar* caps = caps_string(c->reference_channels, c->is_float, RATE);
  gst_harness_set_src_caps_str(far, caps);
  g_free(caps);
  caps = caps_string(c->capture_channels, c->is_float, RATE);
  gst_harness_set_src_caps_str(near, caps);
  g_free(caps);

  int mismatches = 0, first_mismatch = -1, position = 0;
  for (int first = 0; first < SAMPLES; first += c->buffer_frames) {
    const int frames = MIN(c->buffer_frames, SAMPLES - first);
    if (first <= MIDWAY_SAMPLE && MIDWAY_SAMPLE < first + c->buffer_frames) {
      if (c->midway == MIDWAY_SAME_VALUES) {
        g_object_set(aec, "probe", "far0", "preset", "default", "params", NULL, "suppression", 0,
                     "reference-delay", 0, "delay-tracking", TRUE, "clock-skew", 0.0f,
                     "skew-tracking", TRUE, NULL);
        gst_util_set_object_arg(G_OBJECT(aec), "reference-mode", "auto");
      } else if (c->midway == MIDWAY_SUPPRESSION) {
        g_object_set(aec, "suppression", 2, NULL);
      } else if (c->midway == MIDWAY_MIX) {
        gst_util_set_object_arg(G_OBJECT(aec), "reference-mode", "mix");
      } else if (c->midway == MIDWAY_SKEW) {
        g_object_set(aec, "clock-skew", MIDWAY_SKEW_PPM, "skew-tracking", FALSE, NULL);
      } else if (c->midway == MIDWAY_SKEW_TRACKED) {
        g_object_set(aec, "clock-skew", MIDWAY_SKEW_PPM, NULL);
      }
    }
    /* The reference passes the probe before the capture reaches the
     * canceller, as on a loudspeaker. */
    GstFlowReturn flow = gst_harness_push(
        far, make_buffer(reference + (gsize)first * c->reference_channels, frames,
                         c->reference_channels, c->is_float, first + reference_offset));
    CHECK(flow == GST_FLOW_OK, "%s: probe push %s", c->name, gst_flow_get_name(flow));
    gst_buffer_unref(gst_harness_pull(far));
    flow = gst_harness_push(near, make_buffer(capture + (gsize)first * c->capture_channels, frames,
                                              c->capture_channels, c->is_float, first));
    CHECK(flow == GST_FLOW_OK, "%s: canceller push %s", c->name, gst_flow_get_name(flow));
    GstBuffer* out = gst_harness_pull(near);
    GstMapInfo map;
    gst_buffer_map(out, &map, GST_MAP_READ);
    for (int i = 0; i < frames; ++i, ++position) {
      for (int ch = 0; ch < c->capture_channels; ++ch) {
        const int k = i * c->capture_channels + ch;
        const int got = c->is_float ? (int)(((const float*)map.data)[k] * 32768.0f)
                                    : ((const int16_t*)map.data)[k];
        const int want = position < FRAME ? 0 : expected[position - FRAME];
        if (got != want && mismatches++ == 0) first_mismatch = position;
      }
    }
    gst_buffer_unmap(out, &map);
    gst_buffer_unref(out);
  }
  CHECK(mismatches == 0, "%s: %d samples differ from the library's output, the first at %d",
        c->name, mismatches, first_mismatch);

  /* The output lags the capture by the frame delay and the canceller's own
   * latency (a frame more with suppression), and says so. */
  const GstClockTime latency = gst_harness_query_latency(near);
  const int own = c->midway == MIDWAY_SUPPRESSION ? 69 + FRAME : 69;
  const GstClockTime lag = gst_util_uint64_scale_int(FRAME + own, GST_SECOND, RATE);
  CHECK(latency == lag, "%s: latency %" GST_TIME_FORMAT ", the output lags %" GST_TIME_FORMAT,
        c->name, GST_TIME_ARGS(latency), GST_TIME_ARGS(lag));

  GstStructure* stats = NULL;
  g_object_get(aec, "stats", &stats, NULL);
  guint64 frames = 0, missing = 1;
  CHECK(stats != NULL && gst_structure_get_uint64(stats, "frames", &frames) &&
            gst_structure_get_uint64(stats, "reference-missing", &missing),
        "%s: no statistics", c->name);
  CHECK(frames == SAMPLES / FRAME && missing == 0,
        "%s: statistics say %" G_GUINT64_FORMAT " frames, %" G_GUINT64_FORMAT
        " reference samples missing",
        c->name, frames, missing);
  /* The mode and skew in force, as the library has them. */
  gint mode = -1;
  gdouble skew = NAN;
  gboolean skew_tracking = TRUE;
  const gboolean midway_skew = c->midway == MIDWAY_SKEW || c->midway == MIDWAY_SKEW_TRACKED;
  const float want_skew = midway_skew ? MIDWAY_SKEW_PPM : c->setup.skew_ppm;
  const gboolean want_tracking = c->midway != MIDWAY_SKEW && !c->setup.skew_fixed;
  const uint32_t want_mode = c->midway == MIDWAY_MIX
                                 ? TAMVOX_PREPROC_REFERENCE_MIX
                                 : library_mode(c->setup.mode, c->reference_channels);
  CHECK(stats != NULL &&
            gst_structure_get_enum(stats, "reference-mode",
                                   g_type_from_name("TamvoxAecReferenceMode"), &mode) &&
            gst_structure_get_double(stats, "clock-skew", &skew) &&
            gst_structure_get_boolean(stats, "skew-tracking", &skew_tracking) &&
            gst_structure_has_field_typed(stats, "clock-skew-estimate", G_TYPE_DOUBLE),
        "%s: no mode or skew statistics", c->name);
  CHECK(mode == (gint)want_mode && (want_tracking || skew == want_skew) &&
            skew_tracking == want_tracking,
        "%s: statistics say mode %d, skew %g ppm, tracking %d; want %u, %g, %d", c->name, mode,
        skew, skew_tracking, want_mode, want_skew, want_tracking);
  if (stats != NULL) gst_structure_free(stats);
  gst_harness_teardown(near);
  gst_harness_teardown(far);
  free(expected);
  free(capture);
  free(reference);
}

struct refused_case {
  const char* element;
  int channels;
  int rate;
};

static void check_refused(const struct refused_case* c) {
  GstHarness* h = gst_harness_new(c->element);
  gchar* caps = caps_string(c->channels, 0, c->rate);
  gst_harness_set_src_caps_str(h, caps);
  const int16_t silence[16 * 16] = {0};
  GstFlowReturn flow = gst_harness_push(h, make_buffer(silence, 16, c->channels, 0, 0));
  CHECK(flow == GST_FLOW_NOT_NEGOTIATED, "%s took %s (%s)", c->element, caps,
        gst_flow_get_name(flow));
  g_free(caps);
  gst_harness_teardown(h);
}

static void check_unknown_preset(void) {
  GstElement* aec = gst_element_factory_make("tamvoxaec", NULL);
  g_object_set(aec, "preset", "balanced", NULL);
  g_object_set(aec, "preset", "nope", NULL);
  gchar* preset = NULL;
  g_object_get(aec, "preset", &preset, NULL);
  CHECK(g_strcmp0(preset, "balanced") == 0, "the preset after an unknown one is %s", preset);
  g_free(preset);
  gst_object_unref(aec);
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s PLUGIN.so\n", argv[0]);
    return 2;
  }
  gst_init(NULL, NULL);
  GError* error = NULL;
  GstPlugin* plugin = gst_plugin_load_file(argv[1], &error);
  if (plugin == NULL) {
    fprintf(stderr, "cannot load %s: %s\n", argv[1], error->message);
    return 1;
  }
  gst_object_unref(plugin);

  /* clang-format off */
  static const struct exact_case exact[] = {
      {"mono S16, 112-sample buffers", 1, 1, 0, 112, MIDWAY_NOTHING, {0}, 0},
      {"2 x 2 channels F32, 480-sample buffers", 2, 2, 1, 480, MIDWAY_NOTHING, {0}, 0},
      {"1 capture x 8 reference S16, 1000-sample buffers", 1, 8, 0, 1000, MIDWAY_NOTHING, {0}, 0},
      {"8 capture x 1 reference S16, 160-sample buffers", 8, 1, 0, 160, MIDWAY_NOTHING, {0}, 0},
      {"mono S16, every property set again to its value", 1, 1, 0, 112, MIDWAY_SAME_VALUES, {0}, 0},
      {"mono S16, suppression 2 from halfway", 1, 1, 0, 160, MIDWAY_SUPPRESSION, {0}, 0},
      {"mono S16, reference delay 78 ms without tracking", 1, 1, 0, 112, MIDWAY_NOTHING,
       {78, NULL, 0.0f, 0}, 0},
      {"mono S16, the canceller's pipeline started 1.5 s later", 1, 1, 0, 112, MIDWAY_NOTHING,
       {0}, 1500},
      {"1 x 2 stereo S16, reference-mode mix", 1, 2, 0, 112, MIDWAY_NOTHING,
       {0, "mix", 0.0f, 0}, 0},
      {"1 x 2 stereo S16, separate, clock skew 180 ppm fixed", 1, 2, 0, 112, MIDWAY_NOTHING,
       {0, "separate", 180.0f, 1}, 0},
      {"1 x 2 stereo S16, the skew tracker starting from 180 ppm", 1, 2, 0, 112, MIDWAY_NOTHING,
       {0, NULL, 180.0f, 0}, 0},
      {"1 x 2 stereo F32, separate, then mix from halfway", 1, 2, 1, 160, MIDWAY_MIX,
       {0, "separate", 0.0f, 0}, 0},
      {"1 x 2 stereo S16, clock skew fixed from halfway", 1, 2, 0, 160, MIDWAY_SKEW, {0}, 0},
      {"1 x 2 stereo S16, the skew tracker restarted from a new clock skew halfway", 1, 2, 0, 160,
       MIDWAY_SKEW_TRACKED, {0}, 0},
  };
  /* clang-format on */

  /* clang-format on */

  for (size_t i = 0; i < G_N_ELEMENTS(exact); ++i) check_equals_library(&exact[i]);

  static const struct refused_case refused[] = {
      {"tamvoxaec", 9, 16000},      {"tamvoxechoprobe", 9, 16000}, {"tamvoxaec", 1, 7999},
      {"tamvoxechoprobe", 1, 7999}, {"tamvoxaec", 1, 384001},      {"tamvoxechoprobe", 1, 384001},
  };
  for (size_t i = 0; i < G_N_ELEMENTS(refused); ++i) check_refused(&refused[i]);
  check_unknown_preset();

  gst_deinit();
  if (failures == 0) printf("all element checks passed\n");
  return failures == 0 ? 0 : 1;
}
