/*
 * Passes playback audio through unchanged while keeping the latest seconds of it, at the
 * canceller's rate, in a ring that another thread reads by capture time. The streaming thread
 * converts each buffer and appends it with store(), while anchor() ties a running time to a ring
 * index so that tamvox_echo_probe_read() can turn a time into a position. One lock and one
 * condition join the two sides: when not live, the reader can wait for audio and the writer for
 * room, and flushes, state changes and interruption end those waits. Nothing is stored before
 * setup() has allocated the ring and a buffer with a valid running time has set the anchor.
 */
#include "tamvox_echo_probe.h"

#include <soxr.h>
#include <string.h>

#include "canceller_stream.h"

GST_DEBUG_CATEGORY_STATIC(tamvox_echo_probe_debug);
#define GST_CAT_DEFAULT tamvox_echo_probe_debug

/* Seconds of reference kept: the playback latency a live pipeline may have,
 * and how far the playback may run ahead of the capture in a pipeline that
 * is not live before the probe waits for the canceller. */
#define RING_SECONDS 3u
/* 48000 sample frames at 16 kHz. It must stay larger than the biggest single store(), which is
   SCRATCH_FRAMES, or the writer could wait for room that cannot come. */
#define RING_FRAMES (RING_SECONDS * CANCELLER_RATE)
/* Host-rate sample frames resampled per pass. */
#define CHUNK 1024u
/* Room for one resampled chunk at the lowest rate in PROBE_CAPS: 1024 frames at 8000 Hz become
   2048 at 16 kHz, and 1024 more are spare for output the resampler held back earlier, 3072 in all.
   A lower rate in the caps needs a lower divisor here. */
#define SCRATCH_FRAMES (CHUNK * CANCELLER_RATE / 8000u + 1024u)
/* A buffer whose running time is further than this from where the stream
 * would be is a new start. */
#define DISCONTINUITY_NS (20 * GST_MSECOND)

/* The anchor fields, produced and reader_position all count in the same ring index, which only
   grows; the slot is that index modulo RING_FRAMES. The flags from live to reader_started decide
   whether either side may wait, so a change that could end a wait has to be broadcast. */
struct _TamvoxEchoProbe {
  GstAudioFilter parent;

  /* The ring and everything the reader looks at, under `lock`; `changed`
   * is signalled whenever any of it changes. */
  GMutex lock;
  GCond changed;
  guint channels; /* 0 before caps */
  guint rate;
  gboolean is_float;
  float* ring;              /* RING_FRAMES x channels, 16 kHz interleaved */
  guint64 produced;         /* sample frames ever written into the ring */
  gboolean anchored;        /* anchor_time is set */
  GstClockTime anchor_time; /* running time of ring sample anchor_index */
  guint64 anchor_index;
  GstClockTime latency; /* from the LATENCY event */
  gboolean live;
  gboolean playing;
  gboolean flushing;
  gboolean eos;
  /* Set from the reader's side; while it is TRUE neither the reader nor store() waits. */
  gboolean reader_interrupted;
  gboolean reader_started; /* reader_position is valid */
  gint64 reader_position;  /* ring index just past the last read */

  /* Streaming thread only. */
  soxr_t resampler;
  float* scratch;       /* SCRATCH_FRAMES x channels */
  guint64 input_frames; /* host-rate frames since the anchor */
  gboolean queried_live;
};

G_DEFINE_TYPE(TamvoxEchoProbe, tamvox_echo_probe, GST_TYPE_AUDIO_FILTER)

/* Every probe alive, for pairing by name. */
static GMutex probes_lock;
/* The list holds no references, so a probe has to unlink itself before it is freed. New probes go
   to the front, so of two with the same name the later one is found. */
static GList* probes;

#define PROBE_CAPS                                                                   \
  "audio/x-raw, format = (string) { S16LE, F32LE }, rate = (int) [ 8000, 384000 ], " \
  "channels = (int) [ 1, 8 ], layout = (string) interleaved"

/* Returns a new reference, to be given back with tamvox_echo_probe_release(), or NULL if no probe
   has the name. Locks nest as probes_lock, then the object lock that guards the name; taking them
   the other way round elsewhere could deadlock. */
TamvoxEchoProbe* tamvox_echo_probe_acquire(const gchar* name) {
  TamvoxEchoProbe* found = NULL;
  g_mutex_lock(&probes_lock);
  for (GList* l = probes; l != NULL; l = l->next) {
    GstObject* object = l->data;
    GST_OBJECT_LOCK(object);
    gboolean same = g_strcmp0(GST_OBJECT_NAME(object), name) == 0;
    GST_OBJECT_UNLOCK(object);
    if (same) {
      found = gst_object_ref(l->data);
      break;
    }
  }
  g_mutex_unlock(&probes_lock);
  return found;
}

/* Clearing reader_started matters when not live: store() would otherwise go on waiting for a
   reader that has left, and playback would stall once the ring was full. The unref comes last
   because it may free the probe. */
void tamvox_echo_probe_release(TamvoxEchoProbe* probe) {
  g_mutex_lock(&probe->lock);
  probe->reader_started = FALSE;
  g_cond_broadcast(&probe->changed);
  g_mutex_unlock(&probe->lock);
  gst_object_unref(probe);
}

guint tamvox_echo_probe_channels(TamvoxEchoProbe* probe) {
  g_mutex_lock(&probe->lock);
  guint channels = probe->channels;
  g_mutex_unlock(&probe->lock);
  return channels;
}

/* Wakes both sides, and holds until it is called again with FALSE: reads then return at once with
   what is there, and writes may overwrite unread audio. */
void tamvox_echo_probe_set_reader_interrupted(TamvoxEchoProbe* probe, gboolean interrupted) {
  g_mutex_lock(&probe->lock);
  probe->reader_interrupted = interrupted;
  g_cond_broadcast(&probe->changed);
  g_mutex_unlock(&probe->lock);
}

/* The probe's running time of the reference heard in the capture at the
 * request's running time; under the lock. */
static gint64 reference_time(TamvoxEchoProbe* probe, const struct tamvox_reference_request* r) {
  gint64 time = (gint64)r->capture_time;
  GstElement* element = GST_ELEMENT(probe);
  GST_OBJECT_LOCK(probe);
  /* Two pipelines on one clock may have different base times. With the capture's at 10 s and the
     probe's at 8 s, running time 5 s in the capture is clock time 15 s, which is 7 s here. Without
     a shared clock the two running times are compared as they are. */
  if (r->clock != NULL && element->clock == r->clock) {
    time += (gint64)r->base_time - (gint64)element->base_time;
  }
  GST_OBJECT_UNLOCK(probe);
  /* Audio with running time T is played at T plus the latency, so what is heard now was stamped
     that much earlier: at 7 s with 200 ms latency, the reference is the audio of 6.8 s. */
  return time - (gint64)probe->latency;
}

/* Fills out with the request's samples x channels floats and returns how many sample frames the
   ring could not supply; those stay silent from the memset. Channels the probe lacks stay zero
   too, and channels beyond the request are dropped. */
guint tamvox_echo_probe_read(TamvoxEchoProbe* probe, const struct tamvox_reference_request* r,
                             float* out) {
  memset(out, 0, sizeof(float) * r->samples * r->channels);
  g_mutex_lock(&probe->lock);
  gint64 first = 0;
  for (;;) {
    /* Worked out again after every wake-up, because a new anchor or latency moves the range being
       asked for. */
    if (probe->anchored) {
      const gint64 since = reference_time(probe, r) - (gint64)probe->anchor_time;
      /* Rounded to the nearest 16 kHz sample, either side of the anchor. */
      const gint64 offset = since >= 0 ? (since * CANCELLER_RATE + GST_SECOND / 2) / GST_SECOND
                                       : -((-since * CANCELLER_RATE + GST_SECOND / 2) / GST_SECOND);
      /* With the anchor at 1 s and index 0, a reference time of 1.5 s gives index 8000. Times
         before the anchor give smaller indices, possibly negative, which the copy loop skips. */
      first = (gint64)probe->anchor_index + offset;
      probe->reader_position = first + r->samples;
      probe->reader_started = TRUE;
      /* Announced before any wait, so that a writer blocked on the old position can go on and
         produce what this read needs. */
      g_cond_broadcast(&probe->changed);
    }
    const gboolean behind = !probe->anchored || first + r->samples > (gint64)probe->produced;
    /* Waiting makes sense only while the playback branch can still deliver. Live, paused,
       flushing, ended or interrupted, the read takes what is there and counts the rest as missing. */
    if (!behind || !r->wait || probe->live || !probe->playing || probe->flushing || probe->eos ||
        probe->reader_interrupted) {
      break;
    }
    g_cond_wait(&probe->changed, &probe->lock);
  }
  GST_LOG_OBJECT(probe,
                 "read %u from %" G_GINT64_FORMAT " of %" G_GUINT64_FORMAT
                 " (capture at %" GST_TIME_FORMAT ")",
                 r->samples, first, probe->produced, GST_TIME_ARGS(r->capture_time));
  guint missing = r->samples;
  if (probe->anchored && probe->channels > 0) {
    const gint64 oldest =
        probe->produced > RING_FRAMES ? (gint64)(probe->produced - RING_FRAMES) : 0;
    const guint channels = MIN(probe->channels, r->channels);
    for (guint i = 0; i < r->samples; ++i) {
      const gint64 index = first + i;
      /* Older samples are already overwritten and newer ones not yet written. As oldest is at
         least 0, this also keeps negative indices away from the modulo below. */
      if (index < oldest || index >= (gint64)probe->produced) continue;
      const float* frame = probe->ring + (gsize)(index % RING_FRAMES) * probe->channels;
      memcpy(out + (gsize)i * r->channels, frame, channels * sizeof(float));
      --missing;
    }
  }
  g_mutex_unlock(&probe->lock);
  return missing;
}

/* Writes `frames` 16 kHz sample frames into the ring; not live, with a
 * reader, waits first until they do not overwrite what it has yet to
 * read. */
static void store(TamvoxEchoProbe* probe, const float* frames, guint count) {
  g_mutex_lock(&probe->lock);
  /* Example: with the reader at 16000 and 63500 produced, 1024 more frames would end 48524 past
     the reader, so the write waits until the reader reaches 16524. Both sides cannot wait on the
     same position: a waiting reader is ahead of produced, which leaves room for any write. If a
     flush, pause or interruption ends the wait, the frames are written all the same. */
  while (!probe->live && probe->playing && probe->reader_started && !probe->flushing &&
         !probe->reader_interrupted &&
         (gint64)(probe->produced + count) - probe->reader_position > (gint64)RING_FRAMES) {
    g_cond_wait(&probe->changed, &probe->lock);
  }
  for (guint i = 0; i < count; ++i) {
    float* slot = probe->ring + (gsize)((probe->produced + i) % RING_FRAMES) * probe->channels;
    memcpy(slot, frames + (gsize)i * probe->channels, probe->channels * sizeof(float));
  }
  probe->produced += count;
  g_cond_broadcast(&probe->changed);
  g_mutex_unlock(&probe->lock);
}

/* Makes the next stored sample the one heard at running_time. The resampler is cleared first, so
   that audio held from before the break does not land after the new anchor. */
static void anchor(TamvoxEchoProbe* probe, GstClockTime running_time) {
  if (probe->resampler != NULL) soxr_clear(probe->resampler);
  g_mutex_lock(&probe->lock);
  probe->anchored = TRUE;
  probe->anchor_time = running_time;
  probe->anchor_index = probe->produced;
  g_cond_broadcast(&probe->changed);
  g_mutex_unlock(&probe->lock);
  probe->input_frames = 0;
}

/* Asks upstream through the sink pad's peer; a query that fails counts as not live, which allows
   waiting. */
static gboolean query_live(GstBaseTransform* trans) {
  GstQuery* query = gst_query_new_latency();
  gboolean live = FALSE;
  if (gst_pad_peer_query(GST_BASE_TRANSFORM_SINK_PAD(trans), query)) {
    gst_query_parse_latency(query, &live, NULL, NULL);
  }
  gst_query_unref(query);
  return live;
}

static GstFlowReturn tamvox_echo_probe_transform_ip(GstBaseTransform* trans, GstBuffer* buffer) {
  TamvoxEchoProbe* probe = TAMVOX_ECHO_PROBE(trans);
  GstAudioFilter* filter = GST_AUDIO_FILTER(trans);
  const guint rate = GST_AUDIO_INFO_RATE(&filter->info);
  const guint bpf = GST_AUDIO_INFO_BPF(&filter->info);
  if (probe->channels == 0 || bpf == 0) return GST_FLOW_NOT_NEGOTIATED;
  if (!probe->queried_live) {
    const gboolean live = query_live(trans);
    g_mutex_lock(&probe->lock);
    probe->live = live;
    g_mutex_unlock(&probe->lock);
    probe->queried_live = TRUE;
  }

  GstClockTime running_time = GST_CLOCK_TIME_NONE;
  if (GST_BUFFER_PTS_IS_VALID(buffer) && trans->segment.format == GST_FORMAT_TIME) {
    running_time =
        gst_segment_to_running_time(&trans->segment, GST_FORMAT_TIME, GST_BUFFER_PTS(buffer));
  }
  if (GST_CLOCK_TIME_IS_VALID(running_time)) {
    /* Counting input frames keeps small timestamp jitter out of the ring. At 48000 Hz, 24000
       frames after an anchor at 2 s, 2.5 s is expected: a buffer at 2.51 s just continues, one at
       2.53 s sets a new anchor. Before the first anchor this value means nothing, and the test
       below checks for that first. */
    const GstClockTime expected =
        probe->anchor_time + gst_util_uint64_scale_int(probe->input_frames, GST_SECOND, rate);
    const GstClockTimeDiff off = GST_CLOCK_DIFF(expected, running_time);
    if (!probe->anchored || GST_BUFFER_IS_DISCONT(buffer) || off > DISCONTINUITY_NS ||
        off < -DISCONTINUITY_NS) {
      if (probe->anchored) {
        GST_DEBUG_OBJECT(probe, "new start at %" GST_TIME_FORMAT, GST_TIME_ARGS(running_time));
      }
      anchor(probe, running_time);
    }
  } else if (!probe->anchored) {
    return GST_FLOW_OK; /* nothing to place it by */
  }

  GstMapInfo map;
  if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return GST_FLOW_ERROR;
  const guint frames = map.size / bpf;
  /* Small chunks keep the resampled output within scratch. Each store() may block here, which is
     how playback is held back when not live. */
  for (guint offset = 0; offset < frames; offset += CHUNK) {
    const guint n = MIN(CHUNK, frames - offset);
    const guint8* in = map.data + (gsize)offset * bpf;
    if (probe->resampler != NULL) {
      size_t done = 0, got = 0;
      soxr_process(probe->resampler, in, n, &done, probe->scratch, SCRATCH_FRAMES, &got);
      store(probe, probe->scratch, (guint)got);
    } else if (probe->is_float) {
      /* Already in the ring's format and rate, so it is copied straight from the mapped buffer. */
      store(probe, (const float*)in, n);
    } else {
      const gint16* samples = (const gint16*)in;
      /* Scales to -1 up to just under 1: 16384 becomes 0.5. */
      for (guint i = 0; i < n * probe->channels; ++i) probe->scratch[i] = samples[i] / 32768.0f;
      store(probe, probe->scratch, n);
    }
  }
  probe->input_frames += frames;
  gst_buffer_unmap(buffer, &map);
  return GST_FLOW_OK;
}

/* Can be called repeatedly, as setup, stop and finalize do. The ring goes under the lock because a
   reader may be copying from it, and zero channels then makes reads skip it and transform_ip
   refuse buffers. The resampler and scratch are not seen by the reader. */
static void free_stream(TamvoxEchoProbe* probe) {
  if (probe->resampler != NULL) soxr_delete(probe->resampler);
  probe->resampler = NULL;
  g_free(probe->scratch);
  probe->scratch = NULL;
  g_mutex_lock(&probe->lock);
  g_free(probe->ring);
  probe->ring = NULL;
  probe->channels = 0;
  probe->anchored = FALSE;
  g_cond_broadcast(&probe->changed);
  g_mutex_unlock(&probe->lock);
}

static gboolean tamvox_echo_probe_setup(GstAudioFilter* filter, const GstAudioInfo* info) {
  TamvoxEchoProbe* probe = TAMVOX_ECHO_PROBE(filter);
  const guint channels = GST_AUDIO_INFO_CHANNELS(info);
  const guint rate = GST_AUDIO_INFO_RATE(info);
  const gboolean is_float = GST_AUDIO_INFO_FORMAT(info) == GST_AUDIO_FORMAT_F32LE;
  /* Done before anything can fail, so a failed setup leaves zero channels and buffers are refused
     as not negotiated. */
  free_stream(probe);
  /* At the canceller's own rate no resampler is made; a NULL resampler is what transform_ip and
     the EOS handling take as the sign of that. */
  if (rate != CANCELLER_RATE) {
    soxr_error_t error = NULL;
    soxr_io_spec_t io = soxr_io_spec(is_float ? SOXR_FLOAT32_I : SOXR_INT16_I, SOXR_FLOAT32_I);
    soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    /* As on the capture side: less held back, the same filter. */
    runtime.log2_min_dft_size = 8;
    runtime.log2_large_dft_size = 10;
    probe->resampler = soxr_create(rate, CANCELLER_RATE, channels, &error, &io, &quality, &runtime);
    if (error != NULL) {
      probe->resampler = NULL;
      GST_ERROR_OBJECT(probe, "cannot resample %u Hz to %u Hz: %s", rate, CANCELLER_RATE, error);
      return FALSE;
    }
  }
  /* Also used without a resampler, to hold one chunk of S16LE converted to float. */
  probe->scratch = g_new0(float, (gsize)MAX(SCRATCH_FRAMES, CHUNK) * channels);
  g_mutex_lock(&probe->lock);
  /* The ring and its channel count change under one hold of the lock, because the reader uses the
     count as its stride through the ring. */
  probe->ring = g_new0(float, (gsize)RING_FRAMES* channels);
  probe->channels = channels;
  probe->rate = rate;
  probe->is_float = is_float;
  probe->anchored = FALSE;
  g_cond_broadcast(&probe->changed);
  g_mutex_unlock(&probe->lock);
  GST_INFO_OBJECT(probe, "%u Hz, %u channels", rate, channels);
  return TRUE;
}

static gboolean tamvox_echo_probe_src_event(GstBaseTransform* trans, GstEvent* event) {
  TamvoxEchoProbe* probe = TAMVOX_ECHO_PROBE(trans);
  /* The event comes upstream with the latency set for playback, which reference_time() subtracts.
     It still goes on to the parent class, as elements further up need it. */
  if (GST_EVENT_TYPE(event) == GST_EVENT_LATENCY) {
    GstClockTime latency = 0;
    gst_event_parse_latency(event, &latency);
    g_mutex_lock(&probe->lock);
    probe->latency = latency;
    g_mutex_unlock(&probe->lock);
    GST_INFO_OBJECT(probe, "playback latency %" GST_TIME_FORMAT, GST_TIME_ARGS(latency));
  }
  return GST_BASE_TRANSFORM_CLASS(tamvox_echo_probe_parent_class)->src_event(trans, event);
}

static gboolean tamvox_echo_probe_sink_event(GstBaseTransform* trans, GstEvent* event) {
  TamvoxEchoProbe* probe = TAMVOX_ECHO_PROBE(trans);
  switch (GST_EVENT_TYPE(event)) {
    case GST_EVENT_FLUSH_START:
      g_mutex_lock(&probe->lock);
      /* Arrives outside the streaming thread, which may be blocked in store(); setting this before
         the event is passed on lets that thread return so the flush can complete. */
      probe->flushing = TRUE;
      g_cond_broadcast(&probe->changed);
      g_mutex_unlock(&probe->lock);
      break;
    case GST_EVENT_FLUSH_STOP:
      g_mutex_lock(&probe->lock);
      probe->flushing = FALSE;
      probe->eos = FALSE;
      /* Running time may start anew after a flush, so the next buffer with a valid time has to set
         the anchor. */
      probe->anchored = FALSE;
      g_mutex_unlock(&probe->lock);
      break;
    case GST_EVENT_EOS:
      /* What the resampler holds back is the end of the reference: the
       * canceller still needs it. */
      if (probe->resampler != NULL && probe->scratch != NULL) {
        size_t got = 0;
        /* A NULL input tells the resampler that no more is coming. A completely filled scratch
           means there may be more to fetch; a shorter result, even zero, ends the loop. */
        do {
          got = 0;
          soxr_process(probe->resampler, NULL, 0, NULL, probe->scratch, SCRATCH_FRAMES, &got);
          store(probe, probe->scratch, (guint)got);
        } while (got == SCRATCH_FRAMES);
      }
      g_mutex_lock(&probe->lock);
      /* Set only after the drained tail is in the ring, since it ends the reader's wait and the
         reader would otherwise miss that tail. */
      probe->eos = TRUE;
      g_cond_broadcast(&probe->changed);
      g_mutex_unlock(&probe->lock);
      break;
    default:
      break;
  }
  return GST_BASE_TRANSFORM_CLASS(tamvox_echo_probe_parent_class)->sink_event(trans, event);
}

static gboolean tamvox_echo_probe_start(GstBaseTransform* trans) {
  TamvoxEchoProbe* probe = TAMVOX_ECHO_PROBE(trans);
  g_mutex_lock(&probe->lock);
  /* Undoes the flag that the change from PAUSED to READY left set; otherwise neither side would
     wait after a restart. */
  probe->flushing = FALSE;
  probe->eos = FALSE;
  probe->anchored = FALSE;
  probe->latency = 0;
  g_mutex_unlock(&probe->lock);
  /* Liveness is asked again with the first buffer of each run. */
  probe->queried_live = FALSE;
  return TRUE;
}

static GstStateChangeReturn tamvox_echo_probe_change_state(GstElement* element,
                                                           GstStateChange transition) {
  TamvoxEchoProbe* probe = TAMVOX_ECHO_PROBE(element);
  /* A paused probe neither waits nor is waited for: a pipeline that
   * prerolls must not hang on the other branch. Stopping, it lets go of its
   * streaming thread before the pads deactivate. */
  if (transition == GST_STATE_CHANGE_PLAYING_TO_PAUSED ||
      transition == GST_STATE_CHANGE_PAUSED_TO_READY) {
    g_mutex_lock(&probe->lock);
    probe->playing = FALSE;
    if (transition == GST_STATE_CHANGE_PAUSED_TO_READY) probe->flushing = TRUE;
    g_cond_broadcast(&probe->changed);
    g_mutex_unlock(&probe->lock);
  }
  GstStateChangeReturn result =
      GST_ELEMENT_CLASS(tamvox_echo_probe_parent_class)->change_state(element, transition);
  /* Waiting is allowed only after the parent class has made its change, the reverse of the way
     down, where it is forbidden first. */
  if (transition == GST_STATE_CHANGE_PAUSED_TO_PLAYING) {
    g_mutex_lock(&probe->lock);
    probe->playing = TRUE;
    g_cond_broadcast(&probe->changed);
    g_mutex_unlock(&probe->lock);
  }
  return result;
}

static gboolean tamvox_echo_probe_stop(GstBaseTransform* trans) {
  free_stream(TAMVOX_ECHO_PROBE(trans));
  return TRUE;
}

/* Leaves the list in dispose, not finalize: a canceller that takes the probe
 * from the list while its last reference goes keeps it alive (GObject does
 * not finalize an object that dispose's time gave a reference). */
static void tamvox_echo_probe_dispose(GObject* object) {
  g_mutex_lock(&probes_lock);
  /* Dispose can run more than once; removing a probe that is no longer listed does nothing. */
  probes = g_list_remove(probes, object);
  g_mutex_unlock(&probes_lock);
  G_OBJECT_CLASS(tamvox_echo_probe_parent_class)->dispose(object);
}

static void tamvox_echo_probe_finalize(GObject* object) {
  TamvoxEchoProbe* probe = TAMVOX_ECHO_PROBE(object);
  free_stream(probe);
  g_mutex_clear(&probe->lock);
  g_cond_clear(&probe->changed);
  G_OBJECT_CLASS(tamvox_echo_probe_parent_class)->finalize(object);
}

static void tamvox_echo_probe_class_init(TamvoxEchoProbeClass* klass) {
  GObjectClass* object_class = G_OBJECT_CLASS(klass);
  GstElementClass* element_class = GST_ELEMENT_CLASS(klass);
  GstBaseTransformClass* trans_class = GST_BASE_TRANSFORM_CLASS(klass);
  GstAudioFilterClass* filter_class = GST_AUDIO_FILTER_CLASS(klass);
  GST_DEBUG_CATEGORY_INIT(tamvox_echo_probe_debug, "tamvoxechoprobe", 0,
                          "Tamvox echo canceller's playback probe");

  object_class->dispose = tamvox_echo_probe_dispose;
  object_class->finalize = tamvox_echo_probe_finalize;
  element_class->change_state = tamvox_echo_probe_change_state;
  trans_class->transform_ip = tamvox_echo_probe_transform_ip;
  /* The base class skips transform_ip in passthrough unless this is set, and the ring would then
     stay empty. */
  trans_class->transform_ip_on_passthrough = TRUE;
  trans_class->passthrough_on_same_caps = TRUE;
  trans_class->src_event = tamvox_echo_probe_src_event;
  trans_class->sink_event = tamvox_echo_probe_sink_event;
  trans_class->start = tamvox_echo_probe_start;
  trans_class->stop = tamvox_echo_probe_stop;
  filter_class->setup = tamvox_echo_probe_setup;

  GstCaps* caps = gst_caps_from_string(PROBE_CAPS);
  gst_audio_filter_class_add_pad_templates(filter_class, caps);
  /* The pad templates hold their own references to the caps. */
  gst_caps_unref(caps);
  gst_element_class_set_static_metadata(
      element_class, "Tamvox echo probe", "Generic/Audio",
      "Passes the playback audio through and hands it to the tamvoxaec element that names "
      "this probe in its probe property, as the loudspeaker reference",
      "Tamvox");
}

static void tamvox_echo_probe_init(TamvoxEchoProbe* probe) {
  g_mutex_init(&probe->lock);
  g_cond_init(&probe->changed);
  gst_base_transform_set_passthrough(GST_BASE_TRANSFORM(probe), TRUE);
  g_mutex_lock(&probes_lock);
  /* Listed from creation, before caps or even a final name, so a canceller can find a probe that
     still reports 0 channels. */
  probes = g_list_prepend(probes, probe);
  g_mutex_unlock(&probes_lock);
}
