/*
 * The element pair in a real pipeline, without audio hardware: one test
 * source is the far end; a tee gives it to the probe on the playback branch
 * and, as the echo, to the capture branch, where a pad offset puts it as
 * late as a loudspeaker and a microphone would (the playback latency, then
 * the acoustic path) and a gain makes it quieter. In the stereo case two
 * sources with their own noise are interleaved into a two-channel playback,
 * and the echo weighs them differently, so that the channels' mean explains
 * little of it. The echo removed is the
 * capture's level against the canceller's output over the last seconds;
 * statistics must reach the bus.
 *
 *   gstreamer_pipeline_echo_test PLUGIN.so CASE
 */
#include <gst/gst.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

struct pipeline_case {
  const char* name;
  const char* description; /* %s: the canceller's extra properties */
  const char* aec_properties;
  gboolean live;
  GstClockTime playback_latency; /* forced on the pipeline; 0: its own */
  GstClockTime acoustic_delay;
  GstClockTime measured_from; /* running time */
  double min_echo_removed_db;
};

#define FAR_END_LIVE                                                                           \
  "audiotestsrc is-live=true wave=pink-noise volume=0.3 samplesperbuffer=480 num-buffers=500 " \
  "! audio/x-raw,format=S16LE,rate=48000,channels=2 "
#define FAR_END_FILE(rate, per_buffer)                                   \
  "audiotestsrc wave=pink-noise volume=0.3 samplesperbuffer=" per_buffer \
  " num-buffers=1000 "                                                   \
  "! audio/x-raw,format=F32LE,rate=" rate ",channels=1 "
/* Live, the capture branch waits for the clock as a microphone would: its
 * audio is there once it has been played. `slow` goes before the probe: not
 * live, a playback branch that falls behind the capture must be waited
 * for. */
#define BRANCHES(sync, slow)                                             \
  "! tee name=t "                                                        \
  "t. ! queue ! " slow " tamvoxechoprobe name=far ! fakesink sync=" sync \
  " "                                                                    \
  "t. ! queue name=echo ! identity sync=" sync                           \
  " ! audioconvert ! audio/x-raw,channels=1 "                            \
  "! audioamplify amplification=0.5 ! tamvoxaec name=aec probe=far %s ! fakesink sync=false"
/* Left and right each their own pink noise (each source its own random
 * generator); the echo is 0.6 of the left less 0.3 of the right. */
#define FAR_END_CHANNEL(pad)                                                       \
  "audiotestsrc wave=pink-noise volume=0.3 samplesperbuffer=480 num-buffers=1000 " \
  "! audio/x-raw,format=F32LE,rate=48000,channels=1 ! il.sink_" pad " "
#define STEREO \
  FAR_END_CHANNEL("0") FAR_END_CHANNEL("1")                                                 \
  "interleave name=il ! audio/x-raw,channels=2 ! tee name=t "     \
  "t. ! queue ! tamvoxechoprobe name=far ! fakesink sync=false "                            \
  "t. ! queue name=echo ! audioconvert mix-matrix=\"<<(float)0.6, (float)-0.3>>\" "        \
  "! audio/x-raw,channels=1 ! tamvoxaec name=aec probe=far %s ! fakesink sync=false"

/* Measured (RelWithDebInfo, GCC 12, five runs each): live with 100 ms of
 * playback latency 28.6 to 29.5 dB, the same without delay tracking 29.1 to
 * 29.5 dB, the non-live 44.1 kHz pair 30.2 to 33.3 dB (the first buffer,
 * cancelled while the pipeline prerolls, may lack part of its reference),
 * the range's ends non-live, 8 kHz 27.3 to 29.1 dB and 384 kHz 35.4 to 36.5
 * dB.
 * The bounds leave 6 dB for the scheduling a shared machine gives a live
 * pipeline. Misaligned by the playback latency, the live cases remove
 * under 1 dB. Stereo, the reference channels cancelled separately (auto),
 * 21.4 to 22.0 dB; with reference-mode=mix 1.0 to 1.1 dB, the part of the
 * echo the channels' mean explains. */
static const struct pipeline_case cases[] = {
    {"live", FAR_END_LIVE BRANCHES("true", ""), "", TRUE, 100 * GST_MSECOND, 3 * GST_MSECOND,
     3 * GST_SECOND, 22.0},
    {"live-no-tracking", FAR_END_LIVE BRANCHES("true", ""), "delay-tracking=false", TRUE,
     100 * GST_MSECOND, 3 * GST_MSECOND, 3 * GST_SECOND, 23.0},
    {"files", FAR_END_FILE("44100", "441") BRANCHES("false", "identity sleep-time=1000 !"), "",
     FALSE, 0, 20 * GST_MSECOND, 5 * GST_SECOND, 24.0},
    {"rate-8000", FAR_END_FILE("8000", "80") BRANCHES("false", ""), "", FALSE, 0, 20 * GST_MSECOND,
     5 * GST_SECOND, 24.0},
    {"rate-384000", FAR_END_FILE("384000", "3840") BRANCHES("false", ""), "", FALSE, 0,
     20 * GST_MSECOND, 5 * GST_SECOND, 24.0},
    {"stereo", STEREO, "", FALSE, 0, 20 * GST_MSECOND, 5 * GST_SECOND, 15.0},
};

struct level {
  GstSegment segment;
  GstClockTime from;
  double energy;
  guint64 samples;
};

/* Adds up the squares of the buffer's samples from `from` running time on;
 * the capture branch is mono F32 or S16 after audioconvert. */
static GstPadProbeReturn measure(GstPad* pad, GstPadProbeInfo* info, gpointer data) {
  struct level* level = data;
  if (info->type & GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM) {
    GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
    if (GST_EVENT_TYPE(event) == GST_EVENT_SEGMENT) {
      gst_event_copy_segment(event, &level->segment);
    }
    return GST_PAD_PROBE_OK;
  }
  GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
  GstClockTime running =
      gst_segment_to_running_time(&level->segment, GST_FORMAT_TIME, GST_BUFFER_PTS(buffer));
  if (!GST_CLOCK_TIME_IS_VALID(running) || running < level->from) return GST_PAD_PROBE_OK;
  GstCaps* caps = gst_pad_get_current_caps(pad);
  const gchar* format = gst_structure_get_string(gst_caps_get_structure(caps, 0), "format");
  const gboolean is_float = g_strcmp0(format, "F32LE") == 0;
  gst_caps_unref(caps);
  GstMapInfo map;
  gst_buffer_map(buffer, &map, GST_MAP_READ);
  const gsize n = map.size / (is_float ? sizeof(float) : sizeof(gint16));
  for (gsize i = 0; i < n; ++i) {
    const double x =
        is_float ? ((const float*)map.data)[i] : ((const gint16*)map.data)[i] / 32768.0;
    level->energy += x * x;
  }
  level->samples += n;
  gst_buffer_unmap(buffer, &map);
  return GST_PAD_PROBE_OK;
}

static void watch(GstElement* aec, const char* pad_name, struct level* level, GstClockTime from) {
  memset(level, 0, sizeof *level);
  gst_segment_init(&level->segment, GST_FORMAT_TIME);
  level->from = from;
  GstPad* pad = gst_element_get_static_pad(aec, pad_name);
  gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, measure,
                    level, NULL);
  gst_object_unref(pad);
}

static int run(const struct pipeline_case* c) {
  gchar* description = g_strdup_printf(c->description, c->aec_properties);
  GError* error = NULL;
  GstElement* pipeline = gst_parse_launch(description, &error);
  g_free(description);
  if (pipeline == NULL) {
    fprintf(stderr, "%s: %s\n", c->name, error->message);
    return 1;
  }
  if (c->playback_latency > 0)
    gst_pipeline_set_latency(GST_PIPELINE(pipeline), c->playback_latency);
  /* The echo reaches the microphone when the loudspeaker plays it. */
  GstElement* echo = gst_bin_get_by_name(GST_BIN(pipeline), "echo");
  GstPad* echo_out = gst_element_get_static_pad(echo, "src");
  gst_pad_set_offset(echo_out, (gint64)(c->playback_latency + c->acoustic_delay));
  gst_object_unref(echo_out);
  gst_object_unref(echo);

  GstElement* aec = gst_bin_get_by_name(GST_BIN(pipeline), "aec");
  struct level capture, output;
  watch(aec, "sink", &capture, c->measured_from);
  watch(aec, "src", &output, c->measured_from);

  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  GstBus* bus = gst_element_get_bus(pipeline);
  int status = 0, stats_messages = 0;
  for (;;) {
    GstMessage* message = gst_bus_timed_pop_filtered(
        bus, GST_CLOCK_TIME_NONE, GST_MESSAGE_EOS | GST_MESSAGE_ERROR | GST_MESSAGE_ELEMENT);
    const GstMessageType type = GST_MESSAGE_TYPE(message);
    if (type == GST_MESSAGE_ELEMENT) {
      if (gst_message_has_name(message, "tamvox-aec-statistics")) ++stats_messages;
      gst_message_unref(message);
      continue;
    }
    if (type == GST_MESSAGE_ERROR) {
      GError* e = NULL;
      gst_message_parse_error(message, &e, NULL);
      fprintf(stderr, "%s: %s\n", c->name, e->message);
      g_error_free(e);
      status = 1;
    }
    gst_message_unref(message);
    break;
  }
  GstStructure* stats = NULL;
  g_object_get(aec, "stats", &stats, NULL);
  gst_element_set_state(pipeline, GST_STATE_NULL);

  if (status == 0) {
    const double removed = capture.samples > 0 && output.energy > 0
                               ? 10.0 * log10(capture.energy / output.energy)
                               : 0.0;
    gchar* text = stats != NULL ? gst_structure_to_string(stats) : g_strdup("none");
    printf("%s: echo removed %.1f dB over %" G_GUINT64_FORMAT
           " samples (at least %.1f); %d "
           "statistics messages; last %s\n",
           c->name, removed, output.samples, c->min_echo_removed_db, stats_messages, text);
    g_free(text);
    if (!(removed >= c->min_echo_removed_db) || output.samples == 0) status = 1;
    if (stats_messages == 0 || stats == NULL) status = 1;
  }
  if (stats != NULL) gst_structure_free(stats);
  gst_object_unref(bus);
  gst_object_unref(aec);
  gst_object_unref(pipeline);
  return status;
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s PLUGIN.so CASE\n", argv[0]);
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
  int status = 2;
  for (size_t i = 0; i < G_N_ELEMENTS(cases); ++i) {
    if (strcmp(cases[i].name, argv[2]) == 0) status = run(&cases[i]);
  }
  if (status == 2) fprintf(stderr, "no case %s\n", argv[2]);
  gst_deinit();
  return status;
}
