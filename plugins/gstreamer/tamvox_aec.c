/*
 * Runs the echo canceller as an in-place GStreamer audio filter: each buffer goes through a
 * canceller_stream, which calls back for the matching loudspeaker audio, fetched from a paired
 * echo probe by running time. Property setters store a value and set a change bit under the object
 * lock; the streaming thread takes both at the next buffer, so the open canceller is configured
 * from that thread. The stream opens with the first buffer after start or a caps change, and again
 * when the probe's channel count changes. An anchor ties 16 kHz sample counts to running time.
 * Flushing, end of stream and shutdown mark the probe's reader as interrupted, so that a waiting
 * thread can leave before its pad is stopped.
 */
#include "tamvox_aec.h"

#include <math.h>
#include <string.h>

#include "canceller_stream.h"
#include "tamvox/preproc_control.h"
#include "tamvox_echo_probe.h"

GST_DEBUG_CATEGORY_STATIC(tamvox_aec_debug);
#define GST_CAT_DEFAULT tamvox_aec_debug

/* GStreamer names the first unnamed element of a type with the lower-cased type name and 0, so a
   pipeline with one unnamed probe pairs up without setting the property. */
#define DEFAULT_PROBE "tamvoxechoprobe0"
#define DEFAULT_PRESET "default"
/* The reference-delay property's upper limit; at 16 samples per millisecond it comes to 8000
   samples at 16 kHz. */
#define MAX_REFERENCE_DELAY_MS 500u
/* Statistics go to the bus once per second of audio. */
#define STATS_EVERY_FRAMES 100u
/* A buffer whose running time is further than this from where the stream
 * would be is a new start. */
#define DISCONTINUITY_NS (20 * GST_MSECOND)

/* The channel limit equals CANCELLER_MAX_CHANNELS, beyond which canceller_stream_open answers
   -EINVAL. The two formats are the ones open_stream maps, and the stream indexes its samples as
   interleaved, so a wider caps string needs changes there too. */
#define AEC_CAPS                                                                     \
  "audio/x-raw, format = (string) { S16LE, F32LE }, rate = (int) [ 8000, 384000 ], " \
  "channels = (int) [ 1, 8 ], layout = (string) interleaved"

/* Properties. A new one is an entry here, a field of struct aec_settings
 * with the change it makes (enum aec_change), its GParamSpec in
 * install_properties, and its case in set/get_property and apply_changes. */
enum {
  /* GObject reserves property id 0, so real properties start at 1 and this entry keeps the ids
     usable as indexes into the properties array. */
  PROP_0,
  PROP_PROBE,
  PROP_PRESET,
  PROP_PARAMS,
  PROP_SUPPRESSION,
  PROP_REFERENCE_DELAY,
  PROP_DELAY_TRACKING,
  PROP_REFERENCE_MODE,
  PROP_CLOCK_SKEW,
  PROP_SKEW_TRACKING,
  PROP_STATS,
  N_PROPERTIES
};

/* What a property change asks of the streaming thread; only that is
 * applied, and only when the value differs, so a change that does not touch
 * the parameters keeps the adaptation. */
enum aec_change {
  CHANGE_PROBE = 1u << 0,
  CHANGE_PARAMETERS = 1u << 1,
  CHANGE_SUPPRESSION = 1u << 2,
  CHANGE_DELAY = 1u << 3,
  CHANGE_TRACKING = 1u << 4,
  CHANGE_REFERENCE_MODE = 1u << 5,
  CHANGE_SKEW = 1u << 6,
  CHANGE_SKEW_TRACKING = 1u << 7,
};
/* Covers each bit above with room for eight more; used at start and for a newly opened stream,
   which knows none of the settings yet. */
#define CHANGE_ALL 0xffffu

/* Held twice per element: `settings` is what the application asked for, `applied` is the streaming
   thread's own copy. Each copy owns its three strings, so duplicate them through settings_copy and
   never by plain assignment alone. */
struct aec_settings {
  gchar* probe;
  gchar* preset;
  gchar* params_path; /* NULL: the preset */
  /* The file's bytes, read when the property is set, so the streaming thread does no file access.
     Meaningful while params_path is not NULL. */
  guint8 params_block[TAMVOX_PREPROC_PARAMETER_BLOCK_BYTES];
  guint suppression;
  guint reference_delay_ms;
  gboolean delay_tracking;
  TamvoxAecReferenceMode reference_mode;
  gfloat clock_skew_ppm;
  gboolean skew_tracking;
};

struct aec_statistics {
  TamvoxPreProcStatistics library;
  guint64 reference_missing; /* 16 kHz reference samples the probe lacked */
  GstClockTime latency;
  /* FALSE from start until a buffer's statistics have been read; the stats property gives NULL
     meanwhile. */
  gboolean valid;
};

struct _TamvoxAec {
  GstAudioFilter parent;

  /* Under the object lock. */
  struct aec_settings settings;
  /* Bits gather here over any number of property calls until take_changes copies the settings and
     clears them under one lock. */
  guint changes; /* enum aec_change bits not yet applied */
  struct aec_statistics stats;
  GstClockTime latency; /* answered in latency queries */

  /* Streaming thread only. */
  struct aec_settings applied;
  /* Its contents count while `open` is TRUE; closing it zeroes the whole struct, the canceller
     handle included. */
  struct canceller_stream stream;
  gboolean open;
  /* A reference from tamvox_echo_probe_acquire, given back with tamvox_echo_probe_release. NULL
     while no probe of that name has been found. */
  TamvoxEchoProbe* probe;
  gboolean warned_no_probe;
  gboolean queried_live;
  gboolean live;
  /* The reader state last set through set_interrupted. Flush start and shutdown change the probe's
     flag without touching this field, because they run on other threads. */
  gboolean interrupted;
  GstClock* clock; /* for the buffer being processed */
  GstClockTime base_time;
  /* FALSE until a buffer with a usable timestamp arrives; without an anchor read_reference cannot
     place a frame in time and delivers silence. */
  gboolean anchored;
  GstClockTime anchor_time; /* running time of 16 kHz capture sample anchor_index */
  guint64 anchor_index;
  /* Reset with each opened stream, as the stream's frame_start is, so both count from the same
     first sample. A discontinuity moves the anchor but leaves this count alone. */
  guint64 host_frames; /* capture sample frames since the stream opened */
  guint64 frames_since_stats;
  /* Keeps adding up when the stream is reopened for a new format or channel count; start sets it
     back to zero. */
  guint64 reference_missing;
};

/* Also defines tamvox_aec_parent_class, through which the overrides below hand on to
   GstAudioFilter and its bases. */
G_DEFINE_TYPE(TamvoxAec, tamvox_aec, GST_TYPE_AUDIO_FILTER)

GType tamvox_aec_reference_mode_get_type(void) {
  static gsize type = 0;
  static const GEnumValue values[] = {
      {TAMVOX_AEC_REFERENCE_MIX, "Cancel the reference channels' mean", "mix"},
      {TAMVOX_AEC_REFERENCE_SEPARATE, "Each reference channel its own filters", "separate"},
      {TAMVOX_AEC_REFERENCE_AUTO, "Separate for two or more reference channels, else mix", "auto"},
      {0, NULL, NULL},
  };
  /* Threads may ask for the type at the same time; the once guard lets one of them register it
     while the others wait. GObject keeps the pointer to the value table, which is why that table
     is static. */
  if (g_once_init_enter(&type)) {
    g_once_init_leave(&type, g_enum_register_static("TamvoxAecReferenceMode", values));
  }
  return (GType)type;
}

static GParamSpec* properties[N_PROPERTIES];

/* Frees the strings and zeroes the struct, so clearing twice does no harm: g_free ignores NULL. */
static void settings_clear(struct aec_settings* s) {
  g_free(s->probe);
  g_free(s->preset);
  g_free(s->params_path);
  memset(s, 0, sizeof *s);
}

/* Deep copy. The assignment brings the plain values and the parameter block but also the source's
   string pointers, which the duplicates then replace; otherwise both structs would free the same
   strings. `to` must be zeroed or filled beforehand because it is cleared first, and it must not
   be `from`. */
static void settings_copy(struct aec_settings* to, const struct aec_settings* from) {
  settings_clear(to);
  *to = *from;
  to->probe = g_strdup(from->probe);
  to->preset = g_strdup(from->preset);
  to->params_path = g_strdup(from->params_path);
}

/* The reader of canceller_stream: the reference for the capture frame that
 * starts at 16 kHz sample `frame_start`. */
static void read_reference(void* owner, int64_t frame_start, float* reference, uint32_t channels) {
  TamvoxAec* self = owner;
  /* With no probe or no anchor the frame is cancelled against silence, and its 160 samples count
     as missing. */
  if (self->probe == NULL || !self->anchored) {
    memset(reference, 0, sizeof(float) * CANCELLER_FRAME * channels);
    self->reference_missing += CANCELLER_FRAME;
    return;
  }
  /* Signed on purpose: the frame may start before the anchor, since the anchor can be set while a
     frame is partly filled, and start-up silence has negative positions. Example: a frame 160
     samples after the anchor lies 160 * 1000000000 / 16000 = 10000000 ns, or 10 ms, later. */
  const gint64 since = frame_start - (gint64)self->anchor_index;
  const gint64 offset = since * (gint64)GST_SECOND / CANCELLER_RATE;
  /* The clock and base time are those stored for the current buffer. The last field is true for
     capture that is not live and not interrupted: such a reader can afford to wait for the
     playback side, while live capture cannot. */
  struct tamvox_reference_request request = {
      self->clock, self->base_time, (GstClockTime)((gint64)self->anchor_time + offset),
      channels,    CANCELLER_FRAME, !self->live && !self->interrupted,
  };
  self->reference_missing += tamvox_echo_probe_read(self->probe, &request, reference);
}

/* Before the stream: the one-frame delay and the canceller's own. */
#define LATENCY_BEFORE_STREAM \
  gst_util_uint64_scale_int(CANCELLER_FRAME + 69u, GST_SECOND, CANCELLER_RATE)

/* Streaming thread only: it asks the canceller. */
static GstClockTime stream_latency(TamvoxAec* self) {
  /* Before the first buffer there is no canceller to ask, so the estimate is 160 + 69 = 229
     samples at 16 kHz, which is 14.3125 ms. Resampling delay is not in it; publish_latency
     corrects the value once the stream is open. */
  if (!self->open) return LATENCY_BEFORE_STREAM;
  return gst_util_uint64_scale_int(canceller_stream_latency(&self->stream), GST_SECOND,
                                   self->stream.rate);
}

/* Makes the stream's latency the one latency queries answer; a change is
 * posted, so that the pipeline redistributes its latency. */
static void publish_latency(TamvoxAec* self) {
  const GstClockTime latency = stream_latency(self);
  GST_OBJECT_LOCK(self);
  const gboolean changed = latency != self->latency;
  self->latency = latency;
  GST_OBJECT_UNLOCK(self);
  /* Posted after the lock is released, because gst_element_post_message takes the same
     non-recursive object lock and a synchronous bus handler may query the latency, which takes it
     as well. */
  if (changed) {
    gst_element_post_message(GST_ELEMENT(self), gst_message_new_latency(GST_OBJECT(self)));
  }
}

/* The library's mode for `mode` with `reference_channels`: auto is separate
 * for stereo and wider playback, as the command-line tool and the PipeWire
 * plugin choose. */
static uint32_t library_reference_mode(TamvoxAecReferenceMode mode, uint32_t reference_channels) {
  /* Auto is settled first, so the library is given one of its two modes: one reference channel
     gives mix, two or more give separate. */
  if (mode == TAMVOX_AEC_REFERENCE_AUTO)
    mode = reference_channels >= 2 ? TAMVOX_AEC_REFERENCE_SEPARATE : TAMVOX_AEC_REFERENCE_MIX;
  return mode == TAMVOX_AEC_REFERENCE_SEPARATE ? TAMVOX_PREPROC_REFERENCE_SEPARATE
                                               : TAMVOX_PREPROC_REFERENCE_MIX;
}

/* Applies the `changes` of `self->applied` to the open stream. */
static void apply_changes(TamvoxAec* self, guint changes) {
  /* Needs an open stream and an up-to-date `applied`. No lock is taken, since both belong to the
     streaming thread. CHANGE_PROBE has no branch here, so a new probe with the same channel count
     keeps the canceller and its adaptation. */
  PreProcHandle* handle = self->stream.canceller;
  const struct aec_settings* s = &self->applied;
  if (changes & CHANGE_PARAMETERS) {
    int32_t result;
    const gchar* what;
    /* A parameter file takes precedence over the preset. A refusal is posted as a warning and not
       as an error, so the audio goes on. */
    if (s->params_path != NULL) {
      what = s->params_path;
      result = TamvoxPreProcSetParameterBlock(handle, s->params_block, sizeof s->params_block);
    } else {
      what = s->preset;
      result = TamvoxPreProcSetPreset(handle, s->preset);
    }
    if (result != PreProcOk) {
      GST_ELEMENT_WARNING(self, LIBRARY, SETTINGS, ("Parameters %s refused", what),
                          ("result %d; the previous parameters stay", result));
    }
  }
  if (changes & CHANGE_SUPPRESSION) {
    if (TamvoxPreProcSetSuppression(handle, s->suppression) != PreProcOk) {
      GST_ELEMENT_WARNING(self, LIBRARY, SETTINGS,
                          ("Suppression level %u not available", s->suppression), (NULL));
    }
  }
  /* A set delay stops the tracker; switched on again, it starts from it.
   * The tracker switched off alone leaves the delay where it was. */
  if (changes & CHANGE_DELAY) {
    /* The library counts in 16 kHz samples: 20 ms becomes 20 * 16 = 320. */
    TamvoxPreProcSetReferenceDelay(handle, s->reference_delay_ms * (CANCELLER_RATE / 1000u));
  }
  if ((changes & CHANGE_TRACKING) || ((changes & CHANGE_DELAY) && s->delay_tracking)) {
    TamvoxPreProcSetDelayTracking(handle, s->delay_tracking ? 1u : 0u);
  }
  /* A new mode restarts the adaptation (the library keeps the mode it has
   * when it is asked for it again). */
  if (changes & CHANGE_REFERENCE_MODE) {
    TamvoxPreProcSetReferenceMode(
        handle, library_reference_mode(s->reference_mode, self->stream.reference_channels));
  }
  /* The skew pair as the delay pair: a set skew stops the tracker, which,
   * if on, starts again from it; switched off alone it leaves the skew where
   * the tracker had it. The range is the property's, so nothing is refused. */
  if (changes & CHANGE_SKEW) TamvoxPreProcSetClockSkew(handle, s->clock_skew_ppm);
  if ((changes & CHANGE_SKEW_TRACKING) || ((changes & CHANGE_SKEW) && s->skew_tracking)) {
    TamvoxPreProcSetSkewTracking(handle, s->skew_tracking ? 1u : 0u);
  }
}

/* May be called at any point, also with nothing open. Clearing the anchor matters because
   anchor_index counts samples of the stream that goes away. */
static void close_stream(TamvoxAec* self) {
  if (self->open) canceller_stream_close(&self->stream);
  self->open = FALSE;
  self->anchored = FALSE;
}

/* Opens the stream for the negotiated format and `reference_channels`;
 * FALSE after posting the error. */
static gboolean open_stream(TamvoxAec* self, guint reference_channels) {
  GstAudioInfo* info = &GST_AUDIO_FILTER(self)->info;
  close_stream(self);
  const enum canceller_sample_format format =
      GST_AUDIO_INFO_FORMAT(info) == GST_AUDIO_FORMAT_F32LE ? CANCELLER_F32 : CANCELLER_S16;
  /* The element is passed as the owner and comes back as the first argument of read_reference. On
     failure canceller_stream_open has already released what it had allocated, so leaving `open`
     FALSE is enough. */
  int res =
      canceller_stream_open(&self->stream, GST_AUDIO_INFO_RATE(info), GST_AUDIO_INFO_CHANNELS(info),
                            reference_channels, format, read_reference, self);
  if (res < 0) {
    GST_ELEMENT_ERROR(self, LIBRARY, INIT, ("Cannot create the echo canceller"),
                      ("%u Hz, %u capture and %u reference channels: %s", GST_AUDIO_INFO_RATE(info),
                       GST_AUDIO_INFO_CHANNELS(info), reference_channels, g_strerror(-res)));
    return FALSE;
  }
  self->open = TRUE;
  self->host_frames = 0;
  self->anchored = FALSE;
  /* A new canceller has none of the user's settings, so they are all sent again, whichever ones
     changed. This relies on take_changes having run before. */
  apply_changes(self, CHANGE_ALL);
  GST_INFO_OBJECT(self, "%u Hz, %u capture and %u reference channels, latency %" GST_TIME_FORMAT,
                  GST_AUDIO_INFO_RATE(info), GST_AUDIO_INFO_CHANNELS(info), reference_channels,
                  GST_TIME_ARGS(stream_latency(self)));
  return TRUE;
}

/* An upstream that does not answer counts as not live. */
static gboolean query_live(GstBaseTransform* trans) {
  GstQuery* query = gst_query_new_latency();
  gboolean live = FALSE;
  if (gst_pad_peer_query(GST_BASE_TRANSFORM_SINK_PAD(trans), query)) {
    gst_query_parse_latency(query, &live, NULL, NULL);
  }
  gst_query_unref(query);
  return live;
}

/* Gives a new structure that the caller owns. Delays are turned from 16 kHz samples into
   milliseconds, so 320 becomes 20.0, and a negative estimate becomes exactly -1. The casts matter:
   these are variable arguments, and each must have the width its GType announces. */
static GstStructure* stats_structure(const struct aec_statistics* stats) {
  const TamvoxPreProcStatistics* s = &stats->library;
  return gst_structure_new(
      "tamvox-aec-statistics", "frames", G_TYPE_UINT64, (guint64)s->frames, "echo-reduction-db",
      G_TYPE_DOUBLE, (gdouble)s->echo_reduction_db, "far-near-level-difference", G_TYPE_DOUBLE,
      (gdouble)s->far_near_ld, "band-ratio-mean", G_TYPE_DOUBLE, (gdouble)s->band_ratio_mean,
      "recoveries", G_TYPE_UINT, s->recoveries, "suppression", G_TYPE_UINT, s->suppression_level,
      "reference-delay", G_TYPE_DOUBLE, s->reference_delay / (CANCELLER_RATE / 1000.0),
      "reference-delay-estimate", G_TYPE_DOUBLE,
      s->reference_delay_estimate < 0 ? -1.0
                                      : s->reference_delay_estimate / (CANCELLER_RATE / 1000.0),
      "delay-tracking", G_TYPE_BOOLEAN, s->delay_tracking != 0, "reference-missing", G_TYPE_UINT64,
      stats->reference_missing, "latency", G_TYPE_UINT64, stats->latency, "reference-mode",
      TAMVOX_TYPE_AEC_REFERENCE_MODE,
      s->reference_mode == TAMVOX_PREPROC_REFERENCE_SEPARATE ? TAMVOX_AEC_REFERENCE_SEPARATE
                                                             : TAMVOX_AEC_REFERENCE_MIX,
      "clock-skew", G_TYPE_DOUBLE, (gdouble)s->clock_skew_ppm, "clock-skew-estimate", G_TYPE_DOUBLE,
      (gdouble)s->clock_skew_estimate_ppm, "skew-tracking", G_TYPE_BOOLEAN, s->skew_tracking != 0,
      NULL);
}

/* Takes the settings changed since the last buffer, and the probe. */
static void take_changes(TamvoxAec* self, guint* changes) {
  /* Copying and clearing under one lock means that a property set meanwhile is either in this copy
     or still marked for the next buffer. */
  GST_OBJECT_LOCK(self);
  *changes = self->changes;
  self->changes = 0;
  if (*changes) settings_copy(&self->applied, &self->settings);
  GST_OBJECT_UNLOCK(self);
  /* The probe pointer changes under the object lock, for the flush and
   * state-change paths that read it on other threads. */
  if ((*changes & CHANGE_PROBE) && self->probe != NULL) {
    /* The pointer is cleared under the lock but the probe is released outside it. A flush on
       another thread then either sees NULL or already holds its own reference. */
    GST_OBJECT_LOCK(self);
    TamvoxEchoProbe* old = self->probe;
    self->probe = NULL;
    GST_OBJECT_UNLOCK(self);
    tamvox_echo_probe_release(old);
    self->warned_no_probe = FALSE;
  }
  /* Tried at each buffer while there is no probe, so one added to the pipeline later is still
     found. The warning is given once and allowed again after the probe name changes. */
  if (self->probe == NULL && self->applied.probe != NULL) {
    TamvoxEchoProbe* probe = tamvox_echo_probe_acquire(self->applied.probe);
    GST_OBJECT_LOCK(self);
    self->probe = probe;
    GST_OBJECT_UNLOCK(self);
    if (self->probe == NULL && !self->warned_no_probe) {
      GST_ELEMENT_WARNING(self, CORE, FAILED, ("No echo probe called %s", self->applied.probe),
                          ("the capture passes without cancelling until one exists"));
      self->warned_no_probe = TRUE;
    }
    if (self->probe != NULL) {
      GST_INFO_OBJECT(self, "paired with %s", self->applied.probe);
      /* set_interrupted reaches just the probe held at that moment, so one acquired later has to
         be told the current state here. */
      tamvox_echo_probe_set_reader_interrupted(self->probe, self->interrupted);
    }
  }
}

/* The order matters: settings and probe first, since they decide whether the stream must be
   reopened; then the anchor, which the reference reader needs during processing; then the audio;
   the statistics last. */
static GstFlowReturn tamvox_aec_transform_ip(GstBaseTransform* trans, GstBuffer* buffer) {
  TamvoxAec* self = TAMVOX_AEC(trans);
  GstAudioFilter* filter = GST_AUDIO_FILTER(trans);
  const guint bpf = GST_AUDIO_INFO_BPF(&filter->info);
  const guint rate = GST_AUDIO_INFO_RATE(&filter->info);
  /* No format has been negotiated yet; going on would also divide by zero when the buffer's frames
     are counted. */
  if (bpf == 0) return GST_FLOW_NOT_NEGOTIATED;
  /* Asked once per start, at the first buffer, as the query travels upstream and its answer
     decides whether reference reads may wait. */
  if (!self->queried_live) {
    self->live = query_live(trans);
    self->queried_live = TRUE;
    GST_INFO_OBJECT(self, "capture is %slive", self->live ? "" : "not ");
  }

  guint changes = 0;
  take_changes(self, &changes);
  /* The reference's channels decide the canceller's; a probe that has no
   * caps yet gives one channel of silence. */
  guint reference_channels = self->probe != NULL ? tamvox_echo_probe_channels(self->probe) : 0;
  /* A probe that is gone or has no caps keeps the open stream's channel count, so a passing loss
     of the probe does not reopen the canceller and discard its adaptation. */
  if (reference_channels == 0)
    reference_channels = self->open ? self->stream.reference_channels : 1;
  /* The channel count is fixed when the canceller is created, so going from one reference channel
     to two needs a new stream, which also restarts host_frames and the anchor. */
  if (!self->open || reference_channels != self->stream.reference_channels) {
    if (!open_stream(self, reference_channels)) return GST_FLOW_ERROR;
    publish_latency(self);
  } else if (changes) {
    apply_changes(self, changes);
    /* Settings can alter the delay (suppression levels 1 to 3 add 10 ms), so the latency is worked
       out again; nothing is posted if it is the same. */
    publish_latency(self);
  }

  /* Stays invalid without a timestamp, in a segment that is not in time format, or for a position
     outside the segment. The previous anchor then remains in force. */
  GstClockTime running_time = GST_CLOCK_TIME_NONE;
  if (GST_BUFFER_PTS_IS_VALID(buffer) && trans->segment.format == GST_FORMAT_TIME) {
    running_time =
        gst_segment_to_running_time(&trans->segment, GST_FORMAT_TIME, GST_BUFFER_PTS(buffer));
  }
  if (GST_CLOCK_TIME_IS_VALID(running_time)) {
    /* The buffer's first sample counted at 16 kHz: 1024 frames at 48 kHz give 341.33, rounded to
       341. It is derived from the running total each time, so rounding errors do not add up. */
    const guint64 index = gst_util_uint64_scale_int_round(self->host_frames, CANCELLER_RATE, rate);
    /* Without an anchor this value means nothing; the condition below tests `anchored` first and
       then ignores it. */
    const GstClockTime expected =
        self->anchor_time +
        gst_util_uint64_scale_int(index - self->anchor_index, GST_SECOND, CANCELLER_RATE);
    const GstClockTimeDiff off = GST_CLOCK_DIFF(expected, running_time);
    /* Small deviations leave the anchor where it is, so timestamp jitter does not shift the
       reference against the capture. Example: anchored at 0 s, after 48000 frames at 48 kHz the
       expected time is 1 s; a buffer stamped 1.015 s keeps the anchor, one stamped 1.030 s sets a
       new one. */
    if (!self->anchored || GST_BUFFER_IS_DISCONT(buffer) || off > DISCONTINUITY_NS ||
        off < -DISCONTINUITY_NS) {
      self->anchored = TRUE;
      self->anchor_time = running_time;
      self->anchor_index = index;
    }
  }

  /* Held for this buffer alone, for read_reference to pass on; gst_element_get_clock returns a new
     reference, so each way out below must drop it. It is NULL while the element has no clock. */
  self->clock = gst_element_get_clock(GST_ELEMENT(self));
  self->base_time = gst_element_get_base_time(GST_ELEMENT(self));
  GstMapInfo map;
  if (!gst_buffer_map(buffer, &map, GST_MAP_READWRITE)) {
    if (self->clock != NULL) gst_object_unref(self->clock);
    self->clock = NULL;
    return GST_FLOW_ERROR;
  }
  const guint frames = map.size / bpf;
  /* Compared with the value after processing to learn how many 160-sample frames were completed; a
     short buffer may complete none. */
  const guint64 frames_before = self->stream.frame_start;
  /* Works in place and calls read_reference on this thread for each completed frame, so the clock,
     base time, probe and anchor must be set by now. */
  canceller_stream_process(&self->stream, map.data, frames);
  gst_buffer_unmap(buffer, &map);
  if (self->clock != NULL) gst_object_unref(self->clock);
  self->clock = NULL;
  /* Advanced after processing, since the anchor calculation above needs the count up to the
     buffer's first sample. */
  self->host_frames += frames;

  /* Statistics after every buffer; to the bus once a second of audio. */
  struct aec_statistics stats = {0};
  stats.library.size = sizeof stats.library;
  if (TamvoxPreProcGetStatistics(self->stream.canceller, &stats.library, sizeof stats.library) ==
      PreProcOk) {
    stats.reference_missing = self->reference_missing;
    GST_OBJECT_LOCK(self);
    stats.latency = self->latency;
    GST_OBJECT_UNLOCK(self);
    stats.valid = TRUE;
    /* Published under the lock because the stats property is read from application threads. */
    GST_OBJECT_LOCK(self);
    self->stats = stats;
    GST_OBJECT_UNLOCK(self);
    self->frames_since_stats += (self->stream.frame_start - frames_before) / CANCELLER_FRAME;
    /* One hundred frames of 10 ms make a second. The counter returns to zero instead of keeping
       the rest, so a buffer that completes 250 frames posts one message. */
    if (self->frames_since_stats >= STATS_EVERY_FRAMES) {
      self->frames_since_stats = 0;
      gst_element_post_message(GST_ELEMENT(self),
                               gst_message_new_element(GST_OBJECT(self), stats_structure(&stats)));
    }
  }
  return GST_FLOW_OK;
}

static gboolean tamvox_aec_setup(GstAudioFilter* filter, const GstAudioInfo* info) {
  TamvoxAec* self = TAMVOX_AEC(filter);
  (void)info;
  /* Opened with the first buffer, when the probe's channels are known. */
  close_stream(self);
  return TRUE;
}

/* Remembers the state as well as passing it on, so that take_changes can hand it to a probe
   acquired later. */
static void set_interrupted(TamvoxAec* self, gboolean interrupted) {
  self->interrupted = interrupted;
  if (self->probe != NULL) tamvox_echo_probe_set_reader_interrupted(self->probe, interrupted);
}

static gboolean tamvox_aec_sink_event(GstBaseTransform* trans, GstEvent* event) {
  TamvoxAec* self = TAMVOX_AEC(trans);
  switch (GST_EVENT_TYPE(event)) {
    case GST_EVENT_FLUSH_START:
      /* Not on the streaming thread: only the probe's lock is taken. */
      GST_OBJECT_LOCK(self);
      /* The reference taken under the lock keeps the probe alive after unlocking, even if the
         streaming thread releases its own in between. */
      TamvoxEchoProbe* probe = self->probe != NULL ? gst_object_ref(self->probe) : NULL;
      GST_OBJECT_UNLOCK(self);
      if (probe != NULL) {
        tamvox_echo_probe_set_reader_interrupted(probe, TRUE);
        gst_object_unref(probe);
      }
      break;
    case GST_EVENT_FLUSH_STOP:
      /* Undoes the interruption of the flush start. Running time may start afresh after a flush,
         so the next buffer with a timestamp sets a new anchor. */
      set_interrupted(self, FALSE);
      self->anchored = FALSE;
      break;
    case GST_EVENT_EOS:
      /* The probe need not wait for a reader that reads no more. */
      set_interrupted(self, TRUE);
      break;
    default:
      break;
  }
  /* Handed on last: the parent takes over the event, so it must not be used afterwards, and on a
     flush the waiting reader has been released before the event travels downstream. */
  return GST_BASE_TRANSFORM_CLASS(tamvox_aec_parent_class)->sink_event(trans, event);
}

/* Adds this element's delay to the upstream latency; other queries, and those arriving at the sink
   pad, go to the parent. With 10 ms upstream and 14.3125 ms here, the minimum becomes 24.3125 ms. */
static gboolean tamvox_aec_query(GstBaseTransform* trans, GstPadDirection direction,
                                 GstQuery* query) {
  TamvoxAec* self = TAMVOX_AEC(trans);
  if (direction != GST_PAD_SRC || GST_QUERY_TYPE(query) != GST_QUERY_LATENCY) {
    return GST_BASE_TRANSFORM_CLASS(tamvox_aec_parent_class)->query(trans, direction, query);
  }
  /* A separate query goes upstream, so the caller's stays untouched if nobody answers, and FALSE
     is returned. */
  GstQuery* upstream = gst_query_new_latency();
  gboolean answered = gst_pad_peer_query(GST_BASE_TRANSFORM_SINK_PAD(trans), upstream);
  if (answered) {
    gboolean live;
    GstClockTime min, max;
    gst_query_parse_latency(upstream, &live, &min, &max);
    GST_OBJECT_LOCK(self);
    const GstClockTime ours = self->latency;
    GST_OBJECT_UNLOCK(self);
    min += ours;
    /* An invalid maximum means no limit; it is the largest 64-bit value, and adding to it would
       wrap round to a small one. */
    if (GST_CLOCK_TIME_IS_VALID(max)) max += ours;
    gst_query_set_latency(query, live, min, max);
  }
  gst_query_unref(upstream);
  return answered;
}

static gboolean tamvox_aec_start(GstBaseTransform* trans) {
  TamvoxAec* self = TAMVOX_AEC(trans);
  self->queried_live = FALSE;
  self->reference_missing = 0;
  self->frames_since_stats = 0;
  self->warned_no_probe = FALSE;
  set_interrupted(self, FALSE);
  GST_OBJECT_LOCK(self);
  /* Makes the first buffer copy the settings and look for the probe, which stop let go of. */
  self->changes = CHANGE_ALL;
  memset(&self->stats, 0, sizeof self->stats);
  self->latency = LATENCY_BEFORE_STREAM;
  GST_OBJECT_UNLOCK(self);
  return TRUE;
}

static gboolean tamvox_aec_stop(GstBaseTransform* trans) {
  TamvoxAec* self = TAMVOX_AEC(trans);
  close_stream(self);
  /* Out of the pointer's reach of the flush path before it is let go. */
  GST_OBJECT_LOCK(self);
  TamvoxEchoProbe* probe = self->probe;
  self->probe = NULL;
  GST_OBJECT_UNLOCK(self);
  if (probe != NULL) {
    /* Shutdown has marked this probe's reader as interrupted; the mark is taken back before the
       probe is released, so it does not outlast this element's use of it. */
    tamvox_echo_probe_set_reader_interrupted(probe, FALSE);
    tamvox_echo_probe_release(probe);
  }
  return TRUE;
}

static GstStateChangeReturn tamvox_aec_change_state(GstElement* element,
                                                    GstStateChange transition) {
  TamvoxAec* self = TAMVOX_AEC(element);
  /* A streaming thread waiting for the reference lets go before the pads
   * deactivate. */
  if (transition == GST_STATE_CHANGE_PAUSED_TO_READY) {
    GST_OBJECT_LOCK(self);
    TamvoxEchoProbe* probe = self->probe != NULL ? gst_object_ref(self->probe) : NULL;
    GST_OBJECT_UNLOCK(self);
    if (probe != NULL) {
      tamvox_echo_probe_set_reader_interrupted(probe, TRUE);
      gst_object_unref(probe);
    }
  }
  /* The parent comes last: on the way to READY it deactivates the pads, which waits for the
     streaming thread to finish, and a thread still waiting for reference audio would hold that up. */
  return GST_ELEMENT_CLASS(tamvox_aec_parent_class)->change_state(element, transition);
}

/* Reads a parameter block file for the `params` property; FALSE, with the
 * reason logged, for anything but one block's bytes. */
static gboolean read_params(TamvoxAec* self, const gchar* path, guint8* block) {
  gchar* contents = NULL;
  gsize length = 0;
  GError* error = NULL;
  if (!g_file_get_contents(path, &contents, &length, &error)) {
    GST_ELEMENT_WARNING(self, RESOURCE, READ, ("Cannot read parameter file %s", path),
                        ("%s", error->message));
    g_error_free(error);
    return FALSE;
  }
  gboolean ok = length == TAMVOX_PREPROC_PARAMETER_BLOCK_BYTES;
  if (ok) {
    memcpy(block, contents, length);
  } else {
    GST_ELEMENT_WARNING(
        self, RESOURCE, READ, ("Parameter file %s is not a parameter block", path),
        ("%" G_GSIZE_FORMAT " bytes, not %u", length, TAMVOX_PREPROC_PARAMETER_BLOCK_BYTES));
  }
  g_free(contents);
  return ok;
}

/* A property given the value it has changes nothing; another value is
 * stored and marks its part for the streaming thread. */
#define SET_IF_CHANGED(field, got, change) \
  do {                                     \
    GST_OBJECT_LOCK(self);                 \
    if ((field) != (got)) {                \
      (field) = (got);                     \
      self->changes |= (change);           \
    }                                      \
    GST_OBJECT_UNLOCK(self);               \
  } while (0)

/* Runs on the caller's thread and does not touch the canceller: values are stored and marked under
   the lock, and take effect with the next buffer. */
static void tamvox_aec_set_property(GObject* object, guint id, const GValue* value,
                                    GParamSpec* pspec) {
  TamvoxAec* self = TAMVOX_AEC(object);
  struct aec_settings* s = &self->settings;
  switch (id) {
    case PROP_PROBE:
      GST_OBJECT_LOCK(self);
      if (g_strcmp0(s->probe, g_value_get_string(value)) != 0) {
        g_free(s->probe);
        s->probe = g_value_dup_string(value);
        self->changes |= CHANGE_PROBE;
      }
      GST_OBJECT_UNLOCK(self);
      break;
    case PROP_PRESET: {
      const gchar* name = g_value_get_string(value);
      uint32_t bytes = 0;
      /* A size query without a buffer serves as the test for existence: a known preset answers
         that the capacity of 0 is too small, and any other answer means the name is unusable. */
      if (name == NULL || TamvoxPreProcGetPresetBlock(name, NULL, 0, &bytes) != PreProcIncomplete) {
        GST_ELEMENT_WARNING(self, LIBRARY, SETTINGS, ("Unknown preset %s", name ? name : "(null)"),
                            ("the preset stays what it was"));
        break;
      }
      GST_OBJECT_LOCK(self);
      if (g_strcmp0(s->preset, name) != 0) {
        g_free(s->preset);
        s->preset = g_strdup(name);
        /* While a parameter file is in force the new preset is just remembered. Clearing `params`
           later marks the parameters as changed, and the remembered preset is applied then. */
        if (s->params_path == NULL) self->changes |= CHANGE_PARAMETERS;
      }
      GST_OBJECT_UNLOCK(self);
      break;
    }
    case PROP_PARAMS: {
      const gchar* path = g_value_get_string(value);
      guint8 block[TAMVOX_PREPROC_PARAMETER_BLOCK_BYTES];
      const gboolean none = path == NULL || path[0] == '\0';
      /* The file is read into a local block before the lock is taken, so slow storage does not
         hold up the streaming thread. If reading fails, the previous path and block stay. */
      if (!none && !read_params(self, path, block)) break;
      GST_OBJECT_LOCK(self);
      /* The same file with the same block changes nothing; rewritten, it is
       * taken again. */
      const gboolean same =
          none ? s->params_path == NULL
               : s->params_path != NULL && memcmp(s->params_block, block, sizeof block) == 0;
      /* The path is replaced even if the block is the same, so reading the property gives the
         latest name; the adaptation is kept because no change is marked. */
      g_free(s->params_path);
      s->params_path = none ? NULL : g_strdup(path);
      if (!none) memcpy(s->params_block, block, sizeof block);
      if (!same) self->changes |= CHANGE_PARAMETERS;
      GST_OBJECT_UNLOCK(self);
      break;
    }
    case PROP_SUPPRESSION:
      SET_IF_CHANGED(s->suppression, g_value_get_uint(value), CHANGE_SUPPRESSION);
      break;
    case PROP_REFERENCE_DELAY:
      SET_IF_CHANGED(s->reference_delay_ms, g_value_get_uint(value), CHANGE_DELAY);
      break;
    case PROP_DELAY_TRACKING:
      SET_IF_CHANGED(s->delay_tracking, g_value_get_boolean(value), CHANGE_TRACKING);
      break;
    case PROP_REFERENCE_MODE:
      SET_IF_CHANGED(s->reference_mode, (TamvoxAecReferenceMode)g_value_get_enum(value),
                     CHANGE_REFERENCE_MODE);
      break;
    case PROP_CLOCK_SKEW:
      SET_IF_CHANGED(s->clock_skew_ppm, g_value_get_float(value), CHANGE_SKEW);
      break;
    case PROP_SKEW_TRACKING:
      SET_IF_CHANGED(s->skew_tracking, g_value_get_boolean(value), CHANGE_SKEW_TRACKING);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
      break;
  }
}

/* Gives the values asked for, which may not have reached the canceller yet or may have been
   refused by it. */
static void tamvox_aec_get_property(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
  TamvoxAec* self = TAMVOX_AEC(object);
  const struct aec_settings* s = &self->settings;
  GST_OBJECT_LOCK(self);
  switch (id) {
    case PROP_PROBE:
      g_value_set_string(value, s->probe);
      break;
    case PROP_PRESET:
      g_value_set_string(value, s->preset);
      break;
    case PROP_PARAMS:
      g_value_set_string(value, s->params_path);
      break;
    case PROP_SUPPRESSION:
      g_value_set_uint(value, s->suppression);
      break;
    case PROP_REFERENCE_DELAY:
      g_value_set_uint(value, s->reference_delay_ms);
      break;
    case PROP_DELAY_TRACKING:
      g_value_set_boolean(value, s->delay_tracking);
      break;
    case PROP_REFERENCE_MODE:
      g_value_set_enum(value, s->reference_mode);
      break;
    case PROP_CLOCK_SKEW:
      g_value_set_float(value, s->clock_skew_ppm);
      break;
    case PROP_SKEW_TRACKING:
      g_value_set_boolean(value, s->skew_tracking);
      break;
    case PROP_STATS:
      /* The value takes ownership of the new structure, so it is not freed here. */
      g_value_take_boxed(value, self->stats.valid ? stats_structure(&self->stats) : NULL);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
      break;
  }
  GST_OBJECT_UNLOCK(self);
}

/* The preset property's description, naming the library's presets. */
static const gchar* preset_blurb(void) {
  GString* text = g_string_new("Built-in parameter preset; ignored while params is set. One of:");
  for (uint32_t i = 0; i < TamvoxPreProcPresetCount(); ++i) {
    g_string_append_printf(text, "%s %s (%s)", i == 0 ? "" : ";", TamvoxPreProcPresetName(i),
                           TamvoxPreProcPresetSummary(i));
  }
  /* The property flags promise static strings, so GObject keeps the pointer without copying. The
     interned copy lives as long as the process, and the builder can be freed. */
  const gchar* interned = g_intern_string(text->str);
  g_string_free(text, TRUE);
  return interned;
}

static void install_properties(GObjectClass* object_class) {
  /* Setting properties while playing works because the streaming thread picks the changes up at
     the next buffer. */
  const GParamFlags rw = G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_PLAYING;
  properties[PROP_PROBE] = g_param_spec_string(
      "probe", "Probe", "Name of the tamvoxechoprobe element on the playback path", DEFAULT_PROBE,
      rw);
  properties[PROP_PRESET] =
      g_param_spec_string("preset", "Preset", preset_blurb(), DEFAULT_PRESET, rw);
  properties[PROP_PARAMS] = g_param_spec_string(
      "params", "Parameter file",
      "Path of a parameter block file (tamvox-tune block), used instead of the preset; empty for "
      "the preset",
      NULL, rw);
  properties[PROP_SUPPRESSION] = g_param_spec_uint(
      "suppression", "Suppression",
      "Residual-echo suppression level: 0 off, 1 moderate, 2 strong, 3 strong with comfort noise "
      "(levels 1-3 add 10 ms of latency)",
      0, 3, 0, rw);
  properties[PROP_REFERENCE_DELAY] = g_param_spec_uint(
      "reference-delay", "Reference delay",
      "Extra delay of the reference in ms, on top of the running-time and latency matching; with "
      "delay-tracking the tracker's starting point",
      0, MAX_REFERENCE_DELAY_MS, 0, rw);
  properties[PROP_DELAY_TRACKING] = g_param_spec_boolean(
      "delay-tracking", "Delay tracking",
      "Estimate the echo's delay from the audio and follow it, on top of the running-time and "
      "latency matching",
      TRUE, rw);
  properties[PROP_REFERENCE_MODE] = g_param_spec_enum(
      "reference-mode", "Reference mode",
      "How several reference (loudspeaker) channels are cancelled: mix cancels their mean, which "
      "leaves most of the echo of stereo playback with different content left and right; "
      "separate gives each channel its own filters (about the filters' work once more per "
      "channel); auto is separate for two or more channels, else mix. A change restarts the "
      "adaptation",
      TAMVOX_TYPE_AEC_REFERENCE_MODE, TAMVOX_AEC_REFERENCE_AUTO, rw);
  properties[PROP_CLOCK_SKEW] = g_param_spec_float(
      "clock-skew", "Clock skew",
      "Skew of the playback clock against the capture clock in ppm (positive: the playback clock "
      "runs fast), by which the reference is resampled; fixed with skew-tracking off, with it on "
      "the tracker's starting point",
      -TAMVOX_PREPROC_MAX_CLOCK_SKEW_PPM, TAMVOX_PREPROC_MAX_CLOCK_SKEW_PPM, 0.0f, rw);
  properties[PROP_SKEW_TRACKING] = g_param_spec_boolean(
      "skew-tracking", "Skew tracking",
      "Estimate the clock skew from the canceller's filters after a few seconds of far-end sound "
      "and follow it; switched off, the skew stays where the tracker left it",
      TRUE, rw);
  properties[PROP_STATS] = g_param_spec_boxed(
      "stats", "Statistics",
      "The canceller's statistics (tamvox-aec-statistics: frames, echo-reduction-db, "
      "far-near-level-difference, band-ratio-mean, recoveries, suppression, reference-delay and "
      "reference-delay-estimate in ms, delay-tracking, reference-missing in 16 kHz samples, "
      "latency in ns, reference-mode in force (mix or separate), clock-skew and "
      "clock-skew-estimate in ppm (the estimate NaN while there is none), skew-tracking); NULL "
      "before the first buffer. Also posted on the bus once a second",
      GST_TYPE_STRUCTURE, G_PARAM_READABLE | G_PARAM_STATIC_STRINGS);
  /* Entry 0 stays NULL, as GObject requires; the other entries must stand at their property ids. */
  g_object_class_install_properties(object_class, N_PROPERTIES, properties);
}

/* stop normally releases the stream and the probe; both are checked again here for an element that
   goes away holding either. The two settings copies own separate strings, so both are cleared. */
static void tamvox_aec_finalize(GObject* object) {
  TamvoxAec* self = TAMVOX_AEC(object);
  close_stream(self);
  if (self->probe != NULL) tamvox_echo_probe_release(self->probe);
  settings_clear(&self->settings);
  settings_clear(&self->applied);
  G_OBJECT_CLASS(tamvox_aec_parent_class)->finalize(object);
}

static void tamvox_aec_class_init(TamvoxAecClass* klass) {
  GObjectClass* object_class = G_OBJECT_CLASS(klass);
  GstElementClass* element_class = GST_ELEMENT_CLASS(klass);
  GstBaseTransformClass* trans_class = GST_BASE_TRANSFORM_CLASS(klass);
  GstAudioFilterClass* filter_class = GST_AUDIO_FILTER_CLASS(klass);
  GST_DEBUG_CATEGORY_INIT(tamvox_aec_debug, "tamvoxaec", 0, "Tamvox echo canceller");

  object_class->set_property = tamvox_aec_set_property;
  object_class->get_property = tamvox_aec_get_property;
  object_class->finalize = tamvox_aec_finalize;
  install_properties(object_class);

  element_class->change_state = tamvox_aec_change_state;
  /* With transform_ip as the sole transform function the base class works in place, which fits a
     filter whose input and output share format and size. */
  trans_class->transform_ip = tamvox_aec_transform_ip;
  trans_class->sink_event = tamvox_aec_sink_event;
  trans_class->query = tamvox_aec_query;
  trans_class->start = tamvox_aec_start;
  trans_class->stop = tamvox_aec_stop;
  filter_class->setup = tamvox_aec_setup;

  GstCaps* caps = gst_caps_from_string(AEC_CAPS);
  /* Both pads get the same caps. The templates keep their own reference, so this one is dropped
     afterwards. */
  gst_audio_filter_class_add_pad_templates(filter_class, caps);
  gst_caps_unref(caps);
  gst_element_class_set_static_metadata(
      element_class, "Tamvox echo canceller", "Filter/Effect/Audio",
      "Removes the loudspeaker echo from the capture, with the reference from the "
      "tamvoxechoprobe named by the probe property; the cleaned capture on every channel",
      "Tamvox");
}

/* GObject does not apply these properties' declared defaults to a new instance, so the values here
   must agree with install_properties. Fields not set are zero, which matches the declared
   defaults: suppression 0, delay 0, skew 0 and no parameter file. */
static void tamvox_aec_init(TamvoxAec* self) {
  self->settings.probe = g_strdup(DEFAULT_PROBE);
  self->settings.preset = g_strdup(DEFAULT_PRESET);
  self->settings.delay_tracking = TRUE;
  self->settings.reference_mode = TAMVOX_AEC_REFERENCE_AUTO;
  self->settings.skew_tracking = TRUE;
  self->changes = CHANGE_ALL;
  self->latency = LATENCY_BEFORE_STREAM;
}
