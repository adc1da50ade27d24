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

/* The reference-mode property; mix and separate are the library's modes
 * (TAMVOX_PREPROC_REFERENCE_MIX, _SEPARATE), auto picks one by the
 * reference's channels. */
typedef enum {
  TAMVOX_AEC_REFERENCE_MIX = 0,
  TAMVOX_AEC_REFERENCE_SEPARATE = 1,
  TAMVOX_AEC_REFERENCE_AUTO = 2,
} TamvoxAecReferenceMode;

#define TAMVOX_TYPE_AEC_REFERENCE_MODE (tamvox_aec_reference_mode_get_type())
GType tamvox_aec_reference_mode_get_type(void);

G_END_DECLS

#endif /* TAMVOX_GST_AEC_H */
