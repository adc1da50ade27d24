/*
 * tamvoxechoprobe: sits on the playback path, passes its audio through
 * untouched and keeps the last seconds of it, resampled to 16 kHz and
 * stamped with running time, for the tamvoxaec element that names it in its
 * `probe` property.
 *
 * One canceller reads a probe. The reader asks for the reference that was
 * playing when its capture was recorded; the probe converts the capture's
 * running time into its own through both elements' base times (when they
 * share a clock) and the playback latency it learnt from the LATENCY event:
 * audio at running time t leaves the sink at t plus that latency.
 */
#ifndef TAMVOX_GST_ECHO_PROBE_H
#define TAMVOX_GST_ECHO_PROBE_H

#include <gst/audio/gstaudiofilter.h>
#include <gst/gst.h>

G_BEGIN_DECLS

#define TAMVOX_TYPE_ECHO_PROBE (tamvox_echo_probe_get_type())
G_DECLARE_FINAL_TYPE(TamvoxEchoProbe, tamvox_echo_probe, TAMVOX, ECHO_PROBE, GstAudioFilter)

/* The probe called `name`, with a reference taken, or NULL. */
TamvoxEchoProbe* tamvox_echo_probe_acquire(const gchar* name);

/* Gives back what tamvox_echo_probe_acquire took. */
void tamvox_echo_probe_release(TamvoxEchoProbe* probe);

/* Reference channels negotiated on the probe; 0 before caps. */
guint tamvox_echo_probe_channels(TamvoxEchoProbe* probe);

/* The capture's side of one read. */
struct tamvox_reference_request {
  GstClock* clock;           /* the reader's clock, or NULL */
  GstClockTime base_time;    /* the reader's base time */
  GstClockTime capture_time; /* running time of the first capture sample */
  guint channels;            /* channels of `out`: samples of others are 0 */
  guint samples;             /* 16 kHz sample frames wanted */
  gboolean wait;             /* not live: wait for the probe to catch up */
};

/* Fills `out` (request->samples x request->channels floats) with the
 * reference for the capture of `request`; what the probe does not hold is
 * silence. Returns the sample frames that were missing. */
guint tamvox_echo_probe_read(TamvoxEchoProbe* probe, const struct tamvox_reference_request* request,
                             float* out);

/* While interrupted, neither side waits for the other: the reader is
 * flushing, stopping or at the end of its stream. */
void tamvox_echo_probe_set_reader_interrupted(TamvoxEchoProbe* probe, gboolean interrupted);

G_END_DECLS

#endif /* TAMVOX_GST_ECHO_PROBE_H */
