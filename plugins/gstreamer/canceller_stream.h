/*
 * The capture side of the GStreamer canceller, free of GStreamer: capture
 * samples at any rate in, the cleaned capture out at the same rate, a fixed
 * number of samples later.
 *
 * The canceller works on 160-sample frames at 16 kHz. Capture is resampled
 * to 16 kHz (libsoxr, streaming) where the stream's rate differs, cut into
 * frames through a one-frame delay, and the output resampled back; a primed
 * FIFO keeps the delay through the resamplers constant. For every frame the
 * stream asks its owner for the loudspeaker reference of that frame, named by
 * the frame's first sample at 16 kHz counted from the stream's start.
 * Everything is allocated in canceller_stream_open; canceller_stream_process
 * allocates nothing.
 */
#ifndef TAMVOX_GST_CANCELLER_STREAM_H
#define TAMVOX_GST_CANCELLER_STREAM_H

#include <soxr.h>
#include <stdint.h>

#include "tamvox/preproc.h"

#define CANCELLER_RATE 16000u
#define CANCELLER_FRAME TAMVOX_PREPROC_FRAME_SAMPLES
#define CANCELLER_MAX_CHANNELS 8u

enum canceller_sample_format { CANCELLER_S16, CANCELLER_F32 };

/* Fills `reference` with one frame (160 sample frames of `channels`
 * interleaved floats, full scale 1) for the capture frame that starts at 16
 * kHz sample `frame_start` of the stream (negative while the resampler's
 * start-up silence passes). */
typedef void (*canceller_reference_reader)(void* owner, int64_t frame_start, float* reference,
                                           uint32_t channels);

struct canceller_stream {
  uint32_t rate;
  uint32_t capture_channels;
  uint32_t reference_channels;
  enum canceller_sample_format format;
  canceller_reference_reader read_reference;
  void* owner;

  PreProcHandle* canceller;
  int16_t* frame_in; /* one frame of interleaved capture + reference */
  float* reference;  /* one frame of interleaved reference */
  float frame_out[CANCELLER_FRAME];
  uint32_t fill;        /* sample frames in frame_in */
  uint64_t frame_start; /* 16 kHz samples before the frame being filled */
  uint32_t lead16;      /* 16 kHz samples of start-up silence before the stream */

  /* Resampled path (rate != 16000) only. */
  int resample;
  soxr_t capture_down;
  soxr_t output_up;
  uint32_t capacity16; /* 16 kHz sample frames of one pass, at most */
  float* capture16;    /* interleaved, capacity16 sample frames */
  float* output16;
  uint32_t up_capacity;
  float* upsampled;
  float* silence;
  float* fifo; /* fifo_samples, host-rate output waiting to be given out */
  uint32_t fifo_samples;
  uint32_t fifo_read;
  uint32_t fifo_fill;
  uint32_t resampler_delay; /* host-rate samples the resamplers and FIFO add */
  uint64_t underruns;
};

/* Opens a stream; 0 or a negative errno. `stream` is cleared first. */
int canceller_stream_open(struct canceller_stream* stream, uint32_t rate, uint32_t capture_channels,
                          uint32_t reference_channels, enum canceller_sample_format format,
                          canceller_reference_reader reader, void* owner);

void canceller_stream_close(struct canceller_stream* stream);

/* Cleans `samples` sample frames of interleaved capture in place: each
 * channel of every sample frame receives the cleaned output (the canceller
 * gives one channel). */
void canceller_stream_process(struct canceller_stream* stream, void* audio, uint32_t samples);

/* Host-rate samples by which the output lags the capture: the one-frame
 * delay, the canceller's own latency and the resamplers. */
uint32_t canceller_stream_latency(const struct canceller_stream* stream);

#endif /* TAMVOX_GST_CANCELLER_STREAM_H */
