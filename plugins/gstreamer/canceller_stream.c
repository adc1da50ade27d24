#include "canceller_stream.h"

#include <errno.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "tamvox/preproc_control.h"

#define FRAME CANCELLER_FRAME
/* Host-rate sample frames handled per pass; longer buffers take several. */
#define CHUNK 1024u

static int16_t to_pcm16(float x) {
  float scaled = x * 32768.0f;
  if (!(scaled > -32768.0f)) return scaled != scaled ? 0 : -32768;
  if (scaled >= 32767.0f) return 32767;
  return (int16_t)lrintf(scaled);
}

/* Runs `count` 16 kHz sample frames of interleaved capture through the
 * one-frame delay; `output` receives `count` mono samples. */
static void run_frames(struct canceller_stream* s, const float* capture, float* output,
                       uint32_t count) {
  const uint32_t channels = s->capture_channels;
  const uint32_t stride = channels + s->reference_channels;
  for (uint32_t i = 0; i < count; ++i) {
    output[i] = s->frame_out[s->fill];
    int16_t* slot = s->frame_in + (size_t)s->fill * stride;
    for (uint32_t c = 0; c < channels; ++c) slot[c] = to_pcm16(capture[(size_t)i * channels + c]);
    if (++s->fill < FRAME) continue;
    s->read_reference(s->owner, (int64_t)s->frame_start - s->lead16, s->reference,
                      s->reference_channels);
    for (uint32_t k = 0; k < FRAME; ++k) {
      for (uint32_t r = 0; r < s->reference_channels; ++r) {
        s->frame_in[(size_t)k * stride + channels + r] =
            to_pcm16(s->reference[(size_t)k * s->reference_channels + r]);
      }
    }
    int16_t cleaned[FRAME];
    PreProcBuffer input = {0, 0, s->frame_in};
    if (TamvoxPreProcProcess(s->canceller, &input, cleaned) != PreProcOk) {
      memset(cleaned, 0, sizeof cleaned);
    }
    for (uint32_t k = 0; k < FRAME; ++k) s->frame_out[k] = cleaned[k] / 32768.0f;
    s->fill = 0;
    s->frame_start += FRAME;
  }
}

/* Host-format interleaved samples to floats of full scale 1. */
static void to_float(const struct canceller_stream* s, const void* audio, uint32_t samples,
                     float* out) {
  const size_t n = (size_t)samples * s->capture_channels;
  if (s->format == CANCELLER_F32) {
    memcpy(out, audio, n * sizeof(float));
    return;
  }
  const int16_t* in = audio;
  for (size_t i = 0; i < n; ++i) out[i] = in[i] / 32768.0f;
}

/* The mono output onto every channel of `samples` sample frames. */
static void write_output(const struct canceller_stream* s, const float* mono, void* audio,
                         uint32_t samples) {
  const uint32_t channels = s->capture_channels;
  if (s->format == CANCELLER_F32) {
    float* out = audio;
    for (uint32_t i = 0; i < samples; ++i) {
      for (uint32_t c = 0; c < channels; ++c) out[(size_t)i * channels + c] = mono[i];
    }
    return;
  }
  int16_t* out = audio;
  for (uint32_t i = 0; i < samples; ++i) {
    const int16_t value = to_pcm16(mono[i]);
    for (uint32_t c = 0; c < channels; ++c) out[(size_t)i * channels + c] = value;
  }
}

static void run_resampled(struct canceller_stream* s, void* audio, uint32_t n) {
  size_t done_in = 0, got_capture = 0, got_output = 0;
  soxr_process(s->capture_down, audio, n, &done_in, s->capture16, s->capacity16, &got_capture);
  run_frames(s, s->capture16, s->output16, (uint32_t)got_capture);
  soxr_process(s->output_up, s->output16, got_capture, &done_in, s->upsampled, s->up_capacity,
               &got_output);
  uint32_t write = (s->fifo_read + s->fifo_fill) % s->fifo_samples;
  for (size_t i = 0; i < got_output && s->fifo_fill < s->fifo_samples; ++i) {
    s->fifo[write] = s->upsampled[i];
    write = (write + 1) % s->fifo_samples;
    ++s->fifo_fill;
  }
  /* The mono output of this pass, in the upsampler's buffer (consumed). */
  float* mono = s->upsampled;
  for (uint32_t i = 0; i < n; ++i) {
    if (s->fifo_fill == 0) {
      mono[i] = 0.0f; /* only if the upsampler fell behind by more than primed */
      ++s->underruns;
      continue;
    }
    mono[i] = s->fifo[s->fifo_read];
    s->fifo_read = (s->fifo_read + 1) % s->fifo_samples;
    --s->fifo_fill;
  }
  write_output(s, mono, audio, n);
}

void canceller_stream_process(struct canceller_stream* s, void* audio, uint32_t samples) {
  const size_t frame_bytes =
      (size_t)s->capture_channels * (s->format == CANCELLER_F32 ? sizeof(float) : 2);
  uint8_t* at = audio;
  for (uint32_t offset = 0; offset < samples; offset += CHUNK) {
    const uint32_t n = samples - offset < CHUNK ? samples - offset : CHUNK;
    void* chunk = at + (size_t)offset * frame_bytes;
    if (s->resample) {
      run_resampled(s, chunk, n);
    } else {
      to_float(s, chunk, n, s->capture16);
      run_frames(s, s->capture16, s->output16, n);
      write_output(s, s->output16, chunk, n);
    }
  }
}

static soxr_t make_resampler(double from, double to, uint32_t channels, soxr_datatype_t input) {
  soxr_error_t error = NULL;
  soxr_io_spec_t io = soxr_io_spec(input, SOXR_FLOAT32_I);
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

/* Pushes silence through a resampler in blocks of every size a pass can give
 * it, so that whatever it allocates exists before the stream runs. The
 * resampler trims its filter's delay: its samples are on time, only late. It
 * holds output back, and the output FIFO must cover the most it ever holds.
 * The silence stays in it, as if the stream had begun earlier. `silence`
 * must hold `most_in` sample frames of the input type. */
static struct held_back warm_up(soxr_t resampler, double from, double to, size_t most_in,
                                const void* silence, float* scratch, size_t scratch_frames) {
  const size_t blocks[] = {most_in, 1, most_in / 2, (size_t)(from / 100.0)};
  struct held_back held = {0.0, 0.0};
  double given = 0.0, expected = 0.0;
  for (int pass = 0; pass < 64; ++pass) {
    size_t block = blocks[pass % 4], done = 0, got = 0;
    soxr_process(resampler, silence, block, &done, scratch, scratch_frames, &got);
    given += (double)got;
    expected += (double)block * to / from;
    if (expected - given > held.most) held.most = expected - given;
  }
  held.now = expected - given;
  return held;
}

static int setup_resampling(struct canceller_stream* s) {
  const soxr_datatype_t input = s->format == CANCELLER_F32 ? SOXR_FLOAT32_I : SOXR_INT16_I;
  s->capture_down = make_resampler(s->rate, CANCELLER_RATE, s->capture_channels, input);
  s->output_up = make_resampler(CANCELLER_RATE, s->rate, 1, SOXR_FLOAT32_I);
  if (s->capture_down == NULL || s->output_up == NULL) return -EINVAL;
  /* A pass gives CHUNK host samples' worth and what was held back before. */
  s->capacity16 = (uint32_t)((uint64_t)CHUNK * CANCELLER_RATE / s->rate) + 1024u;
  s->capture16 = calloc((size_t)s->capacity16 * s->capture_channels, sizeof(float));
  s->output16 = calloc(s->capacity16, sizeof(float));
  /* All that the 16 kHz samples of one pass become, and the held-back rest;
   * at least CHUNK, since the pass's output is gathered there too. */
  s->up_capacity = (uint32_t)((uint64_t)s->capacity16 * s->rate / CANCELLER_RATE) + 2048u;
  if (s->up_capacity < CHUNK) s->up_capacity = CHUNK;
  s->upsampled = calloc(s->up_capacity, sizeof(float));
  /* Silence for the widest input a warm-up pass gives either resampler. */
  size_t silence_frames = CHUNK > s->capacity16 ? CHUNK : s->capacity16;
  if (silence_frames < s->rate / 100u) silence_frames = s->rate / 100u;
  s->silence = calloc(silence_frames * s->capture_channels, sizeof(float));
  if (!s->capture16 || !s->output16 || !s->upsampled || !s->silence) return -ENOMEM;

  /* Warm-up output lands in the buffers that take each resampler's output,
   * cleared afterwards. */
  const double host = s->rate;
  const struct held_back down = warm_up(s->capture_down, host, CANCELLER_RATE, CHUNK, s->silence,
                                        s->capture16, s->capacity16);
  const struct held_back up = warm_up(s->output_up, CANCELLER_RATE, host, s->capacity16, s->silence,
                                      s->upsampled, s->up_capacity);
  memset(s->upsampled, 0, (size_t)s->up_capacity * sizeof(float));
  memset(s->capture16, 0, (size_t)s->capacity16 * s->capture_channels * sizeof(float));

  /* Held-back output is late output: the delay through both resamplers and
   * the FIFO is the FIFO's start plus what they hold back now. Make that the
   * most they can hold back, plus a little for rounding, so that the FIFO
   * never runs dry and the delay stays what is reported. */
  const double ratio = host / CANCELLER_RATE;
  const double most = down.most * ratio + up.most + 8.0;
  const double now = down.now * ratio + up.now;
  /* The silence the downsampler holds back comes out before the stream's
   * first sample. */
  s->lead16 = (uint32_t)lround(down.now);
  const uint32_t prime = (uint32_t)ceil(most - now);
  s->resampler_delay = (uint32_t)lround(now + prime);
  /* The FIFO holds the primed delay, a pass's output and a pass's
   * demand. */
  s->fifo_samples = prime + s->up_capacity + CHUNK;
  if ((s->fifo = calloc(s->fifo_samples, sizeof(float))) == NULL) return -ENOMEM;
  s->fifo_fill = prime;
  s->fifo_read = 0;
  return 0;
}

int canceller_stream_open(struct canceller_stream* s, uint32_t rate, uint32_t capture_channels,
                          uint32_t reference_channels, enum canceller_sample_format format,
                          canceller_reference_reader reader, void* owner) {
  memset(s, 0, sizeof *s);
  if (rate == 0 || capture_channels == 0 || capture_channels > CANCELLER_MAX_CHANNELS ||
      reference_channels == 0 || reference_channels > CANCELLER_MAX_CHANNELS || reader == NULL) {
    return -EINVAL;
  }
  s->rate = rate;
  s->capture_channels = capture_channels;
  s->reference_channels = reference_channels;
  s->format = format;
  s->read_reference = reader;
  s->owner = owner;

  PreProcWaveFormat in = {
      1, (uint16_t)(capture_channels + reference_channels), CANCELLER_RATE, 0, 0, 16, 0};
  PreProcWaveFormat out = {1, 1, CANCELLER_RATE, 2 * CANCELLER_RATE, 2, 16, 0};
  PreProcStreamDesc desc = {0, 0, &in, &out, 0, capture_channels, 1, 1};
  int32_t result = TamvoxPreProcInitialize(&s->canceller, &desc);
  if (result != PreProcOk) {
    canceller_stream_close(s);
    return result == PreProcCreationFailed ? -ENOMEM : -EINVAL;
  }
  s->frame_in = calloc((size_t)FRAME * (capture_channels + reference_channels), sizeof(int16_t));
  s->reference = calloc((size_t)FRAME * reference_channels, sizeof(float));
  if (s->frame_in == NULL || s->reference == NULL) {
    canceller_stream_close(s);
    return -ENOMEM;
  }
  int res = 0;
  if (rate != CANCELLER_RATE) {
    s->resample = 1;
    res = setup_resampling(s);
  } else {
    s->capture16 = calloc((size_t)CHUNK * capture_channels, sizeof(float));
    s->output16 = calloc(CHUNK, sizeof(float));
    if (s->capture16 == NULL || s->output16 == NULL) res = -ENOMEM;
  }
  if (res < 0) canceller_stream_close(s);
  return res;
}

void canceller_stream_close(struct canceller_stream* s) {
  if (s->canceller != NULL) TamvoxPreProcRelease(s->canceller);
  if (s->capture_down) soxr_delete(s->capture_down);
  if (s->output_up) soxr_delete(s->output_up);
  free(s->frame_in);
  free(s->reference);
  free(s->capture16);
  free(s->output16);
  free(s->upsampled);
  free(s->silence);
  free(s->fifo);
  memset(s, 0, sizeof *s);
}

uint32_t canceller_stream_latency(const struct canceller_stream* s) {
  uint32_t library = 0;
  if (TamvoxPreProcGetLatency(s->canceller, &library) != PreProcOk) library = 0;
  const uint64_t frames16 = FRAME + library;
  return (uint32_t)((frames16 * s->rate + CANCELLER_RATE / 2) / CANCELLER_RATE) +
         s->resampler_delay;
}
