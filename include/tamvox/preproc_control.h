/*
 * Tamvox PreProc: control interface.
 *
 * Functions beside the stream interface of preproc.h for hosts that need
 * more than the default parameters: loading a parameter block or a named
 * preset, switching the residual-echo suppression, reading statistics and
 * the output latency, and resetting a stream.
 *
 * Every function that takes a handle needs one for which
 * TamvoxPreProcInitialize returned PreProcOk and that has not been released;
 * any other handle (null, not ready, released) answers
 * PreProcInvalidArgument and nothing is changed. The thread rules are those
 * of TamvoxPreProcProcess: calls on one handle, this interface's included,
 * must not overlap; separate handles are independent. None of these
 * functions allocates memory, with one exception: the built-in presets'
 * blocks are built once per process, by the first TamvoxPreProcInitialize
 * (or by TamvoxPreProcGetPresetBlock if it comes first). None may be called
 * from inside another call on the same handle.
 *
 * A parameter block is the serialised tuning tree: 16-bit little-endian
 * words in records {record id, payload bytes, payload}; the default tree's
 * block is 646 bytes (`tamvox-tune block` writes such blocks), and a block
 * of any other size is refused. A preset is a named parameter block built
 * into the library; preset 0 is "default", the default tree's block.
 */
#ifndef TAMVOX_PREPROC_CONTROL_H
#define TAMVOX_PREPROC_CONTROL_H

#include <stdint.h>

#include "tamvox/preproc.h"

/* The answer of TamvoxPreProcControlVersion. */
#define TAMVOX_PREPROC_CONTROL_VERSION 1
/* Bytes of the default tree's parameter block. */
#define TAMVOX_PREPROC_PARAMETER_BLOCK_BYTES 646

#ifdef __cplusplus
extern "C" {
#endif

/* Statistics of one stream, as of the end of the last processed frame. The
 * record is versioned by its size: fields are only ever added at the end,
 * and a caller that passes an older, smaller record gets the fields that fit
 * in it (a newer, larger one gets this version's fields and no byte more).
 *
 * echo_reduction_db: 10 log10(C / O) over the last 100 frames (1 s) that
 * carried far-end signal, where O is the mean of those frames' output mean
 * squares and C the mean of the capture mean squares (all capture channels)
 * of the same samples: each frame's capture is taken the output's latency
 * earlier (TamvoxPreProcGetLatency), so that C and O hold the same sound; C
 * and O are each floored at 1e-10 (-100 dB). A frame carries far-end signal
 * when the mean square of its reference samples (all reference channels,
 * samples as s / 32768) is at least 1e-6, i.e. -60 dB against a full-scale
 * square wave. So after one second of far-end-only signal the field is the
 * capture-to-output ratio of that second. The field is NaN before the first
 * such frame and again once 100 frames (1 s) in a row have carried none; the
 * next far-end frame starts a new span.
 *
 * double_talk: 1 while the residual-echo suppressor judges the last frame
 * double talk (a near-end talker present with the far end), 0 otherwise and
 * whenever suppression is off. */
typedef struct TamvoxPreProcStatistics {
  uint32_t size;                /* offset 0: bytes written (set by the library) */
  uint32_t version;             /* offset 4: record version, 1 */
  uint64_t frames;              /* offset 8: 10 ms frames processed since
                                 * Initialize or the last Reset (a parameter
                                 * block does not restart the count) */
  float far_near_ld;            /* offset 16: level difference between far end
                                 * and echo, averaged over the capture channels
                                 * (log2 units: 1 is a factor of 2), after the
                                 * last frame the canceller ran; 0 before it */
  float band_ratio_mean;        /* offset 20: the double-talk detector's band
                                 * ratio mean, averaged over the channels; 0
                                 * with the detector off and before a frame */
  float echo_reduction_db;      /* offset 24: running echo reduction, capture
                                 * level against output level in dB over the
                                 * last second of far-end frames; NaN while
                                 * there is no far-end signal */
  uint32_t recoveries;          /* offset 28: frames in which a channel gave a
                                 * non-finite result and was reset (its
                                 * non-finite samples 0 for that frame),
                                 * counted per channel, since Initialize or
                                 * Reset */
  uint32_t suppression_level;   /* offset 32: the level set by
                                 * TamvoxPreProcSetSuppression */
  uint32_t reference_delay;     /* offset 36: reference delay in front of the
                                 * canceller, 16 kHz samples; 0 where none */
  int32_t reference_delay_estimate; /* offset 40: the delay tracker's estimate
                                 * of the echo's delay behind the reference,
                                 * 16 kHz samples; -1 while there is none or
                                 * tracking is off */
  uint32_t delay_tracking;      /* offset 44: 1 while the delay tracker is on,
                                 * else 0 */
  uint32_t reference_mode;      /* offset 48: the mode set by
                                 * TamvoxPreProcSetReferenceMode,
                                 * TAMVOX_PREPROC_REFERENCE_MIX or _SEPARATE */
  float clock_skew_ppm;         /* offset 52: the clock skew the reference is
                                 * resampled by, ppm (positive: the reference
                                 * clock runs fast); 0 where none */
  float clock_skew_estimate_ppm; /* offset 56: the skew tracker's estimate,
                                 * ppm; NaN while there is none or skew
                                 * tracking is off */
  uint32_t skew_tracking;       /* offset 60: 1 while the skew tracker is on,
                                 * else 0 */
  uint32_t double_talk;         /* offset 64: 1 while the suppressor judges the
                                 * last frame double talk; 0 while suppression
                                 * is off */
} TamvoxPreProcStatistics;

/* The control interface version: always 1. */
TAMVOX_EXPORT uint32_t TamvoxPreProcControlVersion(void);

/* Replaces the parameters of every capture channel of the stream with a
 * parameter block, between two Process calls. The whole block is validated
 * before anything is applied: a refused block changes nothing (the output
 * stays that of a handle that never saw it). A taken block restarts the
 * adaptation of every channel, as any parameter change does: the output
 * from then on is that of a fresh handle given the same block. A block whose
 * switch word is not "on" (3) switches the canceller off: the output is then
 * the capture itself (the channels' mean) and the latency 0. The statistics
 * and the suppression level are kept.
 *   block  the block (16-bit little-endian words), at any address; read
 *          during the call only.
 *   bytes  its length in bytes: TAMVOX_PREPROC_PARAMETER_BLOCK_BYTES.
 * Results: PreProcOk; PreProcInvalidArgument for a handle that is not ready,
 * a null block or another length; 30..49, the parser's record code, for a
 * refused block (see docs/tuning.md for their meanings). */
TAMVOX_EXPORT int32_t TamvoxPreProcSetParameterBlock(PreProcHandle* handle, const void* block,
                                                     uint32_t bytes);

/* The number of built-in presets (at least 1). */
TAMVOX_EXPORT uint32_t TamvoxPreProcPresetCount(void);

/* The name of preset `index` (a static string), or NULL past the end.
 * Index 0 is "default". */
TAMVOX_EXPORT const char* TamvoxPreProcPresetName(uint32_t index);

/* One line on what preset `index` trades (a static string), or NULL past the
 * end. */
TAMVOX_EXPORT const char* TamvoxPreProcPresetSummary(uint32_t index);

/* Copies the parameter block of the preset called `name`.
 *   name      a preset name, as TamvoxPreProcPresetName gives it (compared
 *             exactly, case included).
 *   block     receives the block; may be NULL when capacity is smaller than
 *             the block, to learn the size.
 *   capacity  bytes available at block; bytes beyond the block are left
 *             alone.
 *   bytes     receives the block's size in bytes; not NULL.
 * Results: PreProcOk; PreProcInvalidArgument for a null name or bytes, an
 * unknown name, or a null block with enough capacity (nothing written);
 * PreProcIncomplete when capacity is smaller than the block (*bytes is set,
 * nothing copied); PreProcCreationFailed when the presets' blocks were not
 * built yet and memory for building them could not be had. */
TAMVOX_EXPORT int32_t TamvoxPreProcGetPresetBlock(const char* name, void* block,
                                                  uint32_t capacity, uint32_t* bytes);

/* Applies the preset called `name` as TamvoxPreProcSetParameterBlock applies
 * a block. "default" on a fresh handle changes nothing.
 * Results: as TamvoxPreProcSetParameterBlock; PreProcInvalidArgument also for
 * a null or unknown name (nothing changed). Unknown names have no code of
 * their own. */
TAMVOX_EXPORT int32_t TamvoxPreProcSetPreset(PreProcHandle* handle, const char* name);

/* Sets the residual-echo suppression level: 0 (off, the default: the output
 * is that of the echo canceller alone, bit for bit the output without this
 * call), 1 (moderate), 2 (strong), 3 (strong with comfort noise: suppressed
 * parts are filled with noise at the background's level and spectrum). May
 * change between two Process calls; the change is click-free (a switch from
 * 0 fades over two frames, a switch to 0 over one). Levels 1..3 delay the
 * output by 160 more samples (see TamvoxPreProcGetLatency). The suppressor's
 * memory is allocated at Initialize, so this call allocates nothing.
 * Results: PreProcOk; PreProcInvalidArgument for a handle that is not
 * ready; PreProcUnsupported for a level this build does not have (nothing
 * changed). */
TAMVOX_EXPORT int32_t TamvoxPreProcSetSuppression(PreProcHandle* handle, uint32_t level);

/* Reads the stream's statistics.
 *   out       receives min(outBytes, sizeof(TamvoxPreProcStatistics)) bytes
 *             of the record; out->size says how many.
 *   outBytes  the size of the caller's record; at least 8 (size and
 *             version).
 * Results: PreProcOk; PreProcInvalidArgument for a handle that is not
 * ready, a null out or outBytes below 8 (nothing written). */
TAMVOX_EXPORT int32_t TamvoxPreProcGetStatistics(PreProcHandle* handle,
                                                 TamvoxPreProcStatistics* out,
                                                 uint32_t outBytes);

/* The delay of the output behind the capture, in 16 kHz samples: 69 for the
 * echo canceller (0 while a parameter block has switched it off) plus what
 * an enabled later stage adds (nothing in this version).
 * Results: PreProcOk; PreProcInvalidArgument for a handle that is not ready
 * or a null samples. */
TAMVOX_EXPORT int32_t TamvoxPreProcGetLatency(PreProcHandle* handle, uint32_t* samples);

/* Puts every channel back to its state right after Initialize with the
 * current parameters and suppression level; the statistics start again. The
 * output after a reset equals that of a fresh handle given the same
 * parameters, bit for bit.
 * Results: PreProcOk; PreProcInvalidArgument for a handle that is not
 * ready. */
TAMVOX_EXPORT int32_t TamvoxPreProcReset(PreProcHandle* handle);

/* The longest reference delay: 500 ms at 16 kHz. */
#define TAMVOX_PREPROC_MAX_REFERENCE_DELAY 8000

/* Holds the loudspeaker reference back by `samples` 16 kHz samples before
 * the canceller (a delay line allocated and locked at Initialize), for an
 * echo that arrives later than the filters reach (about 68 ms): device
 * buffers plus the acoustic path. Stops delay tracking. 0 (the default)
 * passes the reference as it is. Takes effect with the next frame; the
 * canceller then adapts to the new alignment.
 * Results: PreProcOk; PreProcInvalidArgument for a handle that is not
 * ready or samples above TAMVOX_PREPROC_MAX_REFERENCE_DELAY (nothing
 * changed). */
TAMVOX_EXPORT int32_t TamvoxPreProcSetReferenceDelay(PreProcHandle* handle, uint32_t samples);

/* Switches the online delay tracker on (`on` non-zero) or off (0, the
 * default). On, it estimates from the reference and the capture (1 ms
 * resolution, 0 to 500 ms, about 1000 integer operations a frame) how long
 * the echo lags the reference. It moves the reference delay only when the
 * echo's direct path has left the filters' reach (less than 1 ms into them,
 * or past half their length) and the canceller does not already remove the
 * echo by 10 dB, and then so that the direct path lands 4 ms inside the
 * filters, shifting what the filters learnt along with it; an echo within
 * reach is left where it is, so the output is that of tracking off. The
 * estimate changes only on a clear change that persists for about half a
 * second; a first estimate comes after about a second of far-end speech.
 * The estimate is in the statistics (reference_delay_estimate,
 * reference_delay). Off, the delay stays where the tracker left it.
 * Switching on starts a fresh estimate.
 * Results: PreProcOk; PreProcInvalidArgument for a handle that is not
 * ready. */
TAMVOX_EXPORT int32_t TamvoxPreProcSetDelayTracking(PreProcHandle* handle, uint32_t on);

/* Reference modes of TamvoxPreProcSetReferenceMode. */
#define TAMVOX_PREPROC_REFERENCE_MIX 0      /* the channels' mean (the default) */
#define TAMVOX_PREPROC_REFERENCE_SEPARATE 1 /* each channel its own filters */

/* Chooses how a stream with several reference (loudspeaker) channels is
 * cancelled. TAMVOX_PREPROC_REFERENCE_MIX (the default) cancels the mean of
 * the reference channels: only the part of the echo that the mean explains
 * can go, which for stereo playback with different content in its channels
 * is little. TAMVOX_PREPROC_REFERENCE_SEPARATE gives every reference channel
 * its own subband filters for every capture channel; their echo estimates
 * are summed and one residual adapts them together (multichannel NLMS),
 * while the step-size control and the double-talk detector still see the
 * channels' mean as in mix mode. It costs about the filters' work once more
 * per reference channel. For streams with two or more reference channels
 * separate mode's filters are allocated and locked at Initialize, whichever
 * the mode: 24 KiB per reference channel and capture channel, plus 4 KiB
 * (one page for up to six references); so this call allocates nothing.
 * With one reference channel both modes are the same canceller, bit for
 * bit. May change between two Process calls; a change of mode restarts the
 * adaptation of every channel, as a parameter block does (the statistics,
 * the suppression level and the reference delay are kept); setting the mode
 * in effect changes nothing; TamvoxPreProcReset keeps the mode.
 * Results: PreProcOk; PreProcInvalidArgument for a handle that is not
 * ready; PreProcUnsupported for an unknown mode (nothing changed). */
TAMVOX_EXPORT int32_t TamvoxPreProcSetReferenceMode(PreProcHandle* handle, uint32_t mode);
/* The largest clock skew, either way: 1000 ppm. */
#define TAMVOX_PREPROC_MAX_CLOCK_SKEW_PPM 1000.0f

/* Sets the skew between the reference's clock and the capture's, in ppm
 * (parts per million): positive when the reference clock runs fast against
 * the capture's, so that its echo arrives ever earlier. The reference is
 * then resampled by that ratio in front of the canceller (a fractional-delay
 * resampler that holds the reference back by 0.5 to 4.5 ms while it runs,
 * the canceller's filters shifted with its jumps), so the echo stays where
 * the filters learnt it. Stops skew tracking. 0
 * with tracking off (the default) bypasses the resampler: the output is
 * bit for bit that without this call. Takes effect with the next frame.
 * Results: PreProcOk; PreProcInvalidArgument for a handle that is not
 * ready or a ppm that is not finite or beyond
 * TAMVOX_PREPROC_MAX_CLOCK_SKEW_PPM either way (nothing changed). */
TAMVOX_EXPORT int32_t TamvoxPreProcSetClockSkew(PreProcHandle* handle, float ppm);

/* Switches the clock-skew tracker on (`on` non-zero) or off (0, the
 * default). On, it estimates the skew from the drift of the canceller's
 * filters (the angle their taps turn by as the echo moves against the
 * reference) and resamples the reference by it, starting from the skew set
 * now; a first estimate comes after a few seconds of far-end speech the
 * filters have learnt (statistics: clock_skew_estimate_ppm, clock_skew_ppm).
 * The resampler waits until the estimate stands clearly away from 0 (15 ppm),
 * so a stream without skew is left alone. Off, the skew stays where the
 * tracker left it. Switching on starts a fresh estimate.
 * Results: PreProcOk; PreProcInvalidArgument for a handle that is not
 * ready. */
TAMVOX_EXPORT int32_t TamvoxPreProcSetSkewTracking(PreProcHandle* handle, uint32_t on);

#ifdef __cplusplus
}
#endif

#endif /* TAMVOX_PREPROC_CONTROL_H */
