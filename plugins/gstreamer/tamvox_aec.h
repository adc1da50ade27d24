/*
 * tamvoxaec: the echo canceller on the capture path. Takes the microphone
 * audio, reads the loudspeaker reference from the tamvoxechoprobe named by
 * its `probe` property, matched by running time and both paths' latencies,
 * and gives the cleaned capture on every channel, at the negotiated rate.
 */
#ifndef TAMVOX_GST_AEC_H
#define TAMVOX_GST_AEC_H

#include <gst/audio/gstaudiofilter.h>
#include <gst/gst.h>

G_BEGIN_DECLS

#define TAMVOX_TYPE_AEC (tamvox_aec_get_type())
G_DECLARE_FINAL_TYPE(TamvoxAec, tamvox_aec, TAMVOX, AEC, GstAudioFilter)

G_END_DECLS

#endif /* TAMVOX_GST_AEC_H */
