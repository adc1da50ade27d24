/*
 * Tamvox PreProc: acoustic echo cancellation for 16 kHz, 16-bit capture.
 *
 * Public C interface. A host that records microphone audio while it plays
 * sound through loudspeakers hands the library, buffer by buffer, the
 * interleaved capture (microphone) channels together with the loudspeaker
 * reference channels, and receives one channel of capture audio from which
 * the loudspeaker echo has been removed.
 *
 * Calling order:
 *   1. TamvoxPreProcGetSize       (optional; needed when the caller supplies
 *                                  the handle memory)
 *   2. TamvoxPreProcInitialize
 *   3. TamvoxPreProcProcess       (any number of times)
 *   4. TamvoxPreProcRelease
 * The version queries may be called at any time. Configuration reading and
 * writing is not supported in any state.
 *
 * Streams: 16000 Hz, signed 16-bit little-endian PCM only. One input sample
 * frame holds captureChannels capture samples followed by R reference
 * samples, where R = inputFormat->nChannels - captureChannels; 1 to 8 of
 * each are supported. The audio is processed in frames of 160 sample frames
 * (10 ms). The output is always one channel (the mean of the cleaned capture
 * channels), 320 bytes per frame. The output lags the input by 69 samples.
 *
 * Channel counts are 16-bit inside the library. TamvoxPreProcInitialize takes
 * the capture count as the low 16 bits of captureChannels and R as
 * (nChannels - captureChannels) modulo 65536, and refuses either count
 * outside 1..8 with PreProcCreationFailed. Nothing else is checked: a
 * captureChannels of 65537 with nChannels 2 is a stream of 1 capture and 1
 * reference channel, 65536 is a capture count of 0 (refused), and a
 * captureChannels above nChannels makes R wrap to 65536 minus the difference
 * (refused).
 *
 * Reference channels are averaged into one mono reference before cancelling;
 * each capture channel's canceller models the echo of that mean alone. Playback
 * that is the same on every reference channel (mono content, or stereo whose
 * left and right agree) is cancelled as well as a single channel. Where the
 * channels carry different content (true stereo) and reach the microphone
 * along different paths, one filter of the mean cannot model the echo: only
 * the part of it that follows the mean is removed, which for unrelated left
 * and right content over unlike paths is about half the echo energy (3 dB).
 *
 * Sample scale: inside the library a 16-bit sample s is the float s / 32768;
 * a result x is written back as trunc(32768 * x + 0.5) clamped to
 * -32768..32767. Zero and positive samples survive the round trip unchanged,
 * negative ones come back one step higher (-32768 as -32767, -1 as 0).
 *
 * Threads: the library starts no threads and takes no locks; every call runs
 * on the caller's thread. A handle holds all the state of its stream, so
 * different handles may be used on different threads at once; calls on one
 * handle must not overlap.
 *
 * Memory: everything a stream needs is allocated in TamvoxPreProcInitialize;
 * TamvoxPreProcProcess allocates nothing. The echo canceller's state is
 * locked into physical memory (mlock) so that processing never waits for
 * paging: 44 KiB per capture channel (ten 4 KiB pages of engine state and
 * one page for the channel object) plus 4 KiB for the multi-channel object,
 * 24 KiB for the residual-echo suppressor and the reference delay line of
 * preproc_control.h (24 KiB with one reference channel, 36 KiB with two,
 * 132 KiB with eight): e.g. 96 KiB for one capture and one reference
 * channel, 512 KiB for eight each. With two or more reference channels the
 * separate reference mode's filters of preproc_control.h come on top: 24 KiB
 * per reference and capture channel plus 4 KiB (8 KiB for seven or eight
 * references), e.g. 160 KiB for one capture and two reference channels.
 * Where the
 * locked-memory limit of the process (RLIMIT_MEMLOCK, `ulimit -l`) is lower,
 * TamvoxPreProcInitialize returns PreProcCreationFailed. On Windows the
 * pages are locked with VirtualLock, whose limit is the process's minimum
 * working-set size (SetProcessWorkingSetSize).
 *
 * Every export returns a 32-bit signed result. No C++ exception ever leaves
 * an export.
 */
#ifndef TAMVOX_PREPROC_H
#define TAMVOX_PREPROC_H

#include <stdint.h>

/* On Windows the DLL's exports are those of its module-definition file
 * (tamvox_preproc.def); a host that links the static library instead of the
 * DLL defines TAMVOX_STATIC. */
#if defined(_WIN32)
#if defined(TAMVOX_BUILDING_LIBRARY) || defined(TAMVOX_STATIC)
#define TAMVOX_EXPORT
#else
#define TAMVOX_EXPORT __declspec(dllimport)
#endif
#else
#define TAMVOX_EXPORT __attribute__((visibility("default")))
#endif

/* The answer of TamvoxPreProcApiVersion. */
#define TAMVOX_PREPROC_API_VERSION 1
/* Bytes of handle memory, as TamvoxPreProcGetSize reports them. */
#define TAMVOX_PREPROC_HANDLE_SIZE 168
/* Sample frames in one 10 ms frame, and output bytes per frame. */
#define TAMVOX_PREPROC_FRAME_SAMPLES 160
#define TAMVOX_PREPROC_OUTPUT_FRAME_BYTES 320

#ifdef __cplusplus
extern "C" {
#endif

typedef enum PreProcResult {
  /* Success. */
  PreProcOk = 0,
  /* Initialize: the module does not work in 160-sample frames.
   * Release: the handle memory belongs to the caller and was not freed.
   * Process: the bytes written differ from the expected count. */
  PreProcIncomplete = 1,
  /* A required pointer is null. */
  PreProcInvalidArgument = 2,
  /* The stream description fails the checks of TamvoxPreProcGetSize. */
  PreProcInvalidStream = 3,
  /* Creating the tuning, the echo canceller or a buffer failed; this
   * includes channel counts outside 1..8 and a locked-memory limit that is
   * too low. */
  PreProcCreationFailed = 4,
  /* The operation or buffer kind is not supported. */
  PreProcUnsupported = 5
} PreProcResult;

#pragma pack(push, 1)
/* Wave format header with the WAVEFORMATEX layout (18 bytes, packed, little
 * endian). Only nChannels, nSamplesPerSec and wBitsPerSample are read;
 * wFormatTag is not tested. */
typedef struct PreProcWaveFormat {
  uint16_t wFormatTag;      /* offset 0 */
  uint16_t nChannels;       /* offset 2: input: capture + reference channels */
  uint32_t nSamplesPerSec;  /* offset 4: must be 16000 */
  uint32_t nAvgBytesPerSec; /* offset 8 */
  uint16_t nBlockAlign;     /* offset 12 */
  uint16_t wBitsPerSample;  /* offset 14: must be 16 */
  uint16_t cbSize;          /* offset 16 */
} PreProcWaveFormat;
#pragma pack(pop)

/* The stream description (fixed layout: 56 bytes with 64-bit pointers). The
 * library reads it during the call only and keeps no pointer into it. */
typedef struct PreProcStreamDesc {
  uint64_t reserved0;                    /* offset 0: must be 0 */
  uint64_t reserved1;                    /* offset 8: must be 0 */
  const PreProcWaveFormat* inputFormat;  /* offset 16: the interleaved input; not null */
  const PreProcWaveFormat* outputFormat; /* offset 24: the output; not null. Its
                                          * channel count is not read: the output
                                          * is always one channel. */
  uint64_t reserved2;                    /* offset 32: not read */
  uint32_t captureChannels;              /* offset 40: capture channels at the front of
                                          * each input sample frame; not 0 */
  int32_t framesPerCall;                 /* offset 44: 10 ms frames in every
                                          * TamvoxPreProcProcess call; not 0. A
                                          * negative count is taken: Process
                                          * then processes nothing and returns
                                          * PreProcIncomplete. */
  uint32_t validationWord;               /* offset 48: any value but 0 */
} PreProcStreamDesc;

/* The input of one TamvoxPreProcProcess call. */
typedef struct PreProcBuffer {
  uint64_t reserved0; /* offset 0: read only when data is null: non-zero means
                       * an unsupported buffer kind (PreProcUnsupported) */
  uint64_t reserved1; /* offset 8: not read */
  const void* data;   /* offset 16: framesPerCall x 160 interleaved sample frames
                       * of signed 16-bit samples; the caller keeps ownership */
} PreProcBuffer;

/* The state of one stream; opaque. */
typedef struct PreProcHandle PreProcHandle;

/* The interface version: always 1. */
TAMVOX_EXPORT int32_t TamvoxPreProcApiVersion(void);

/* The same entry point as TamvoxPreProcApiVersion under a second name:
 * always 1. */
TAMVOX_EXPORT int32_t TamvoxPreProcGetVersion(void);

/* Bytes of handle memory for a stream, for callers that supply it.
 *   desc  the stream description; tested in this order: reserved0 and
 *         reserved1 are 0, inputFormat and outputFormat are not null,
 *         captureChannels, framesPerCall and validationWord are not 0, both
 *         formats have 16 bits per sample at 16000 Hz. Channel counts are not
 *         tested here (Initialize refuses counts outside 1..8, taken in 16
 *         bits as described at the top of this file).
 *   size  receives 168 (TAMVOX_PREPROC_HANDLE_SIZE) whatever the channel
 *         counts.
 * Results: PreProcInvalidArgument for a null desc; PreProcInvalidStream when
 * the description fails the tests (a null format pointer inside it included);
 * then PreProcInvalidArgument for a null size; otherwise PreProcOk. */
TAMVOX_EXPORT int32_t TamvoxPreProcGetSize(const PreProcStreamDesc* desc, uint32_t* size);

/* Creates a stream.
 *   handle  the caller's handle variable. If *handle is null, the library
 *           allocates the handle and stores it in *handle; the memory is
 *           freed by TamvoxPreProcRelease. If *handle is not null, it is taken
 *           as caller-supplied memory of at least 168 bytes, 8-byte aligned,
 *           which the handle is built in and which stays the caller's; so an
 *           uninitialised handle variable is a caller bug. Whatever that
 *           memory held is overwritten, nothing in it is released: do not
 *           initialise a live handle again without TamvoxPreProcRelease.
 *   desc    the stream description (see TamvoxPreProcGetSize).
 * Results:
 *   PreProcOk              the stream is ready for TamvoxPreProcProcess.
 *   PreProcInvalidArgument handle or desc is null.
 *   PreProcInvalidStream   the description fails the tests; when the library
 *                          would allocate the handle, nothing is allocated and
 *                          *handle stays null.
 *   PreProcCreationFailed  memory (including locked memory, see the top of
 *                          this file) could not be had, or a channel count,
 *                          taken in 16 bits (see the top of this file), is
 *                          outside 1..8.
 *   PreProcIncomplete      the echo canceller does not work in 160-sample
 *                          frames.
 * After PreProcCreationFailed and PreProcIncomplete the handle is in *handle
 * and must still be given to TamvoxPreProcRelease. */
TAMVOX_EXPORT int32_t TamvoxPreProcInitialize(PreProcHandle** handle,
                                              const PreProcStreamDesc* desc);

/* Cleans framesPerCall frames.
 *   handle  a handle for which Initialize returned PreProcOk.
 *   input   input->data holds framesPerCall x 160 sample frames of
 *           (captureChannels + R) signed 16-bit little-endian samples each,
 *           capture channels first; read only, owned by the caller.
 *   output  receives framesPerCall x 320 bytes: 160 signed 16-bit mono
 *           samples per frame, frame after frame; owned by the caller.
 * Results:
 *   PreProcOk              every frame was processed and written.
 *   PreProcInvalidArgument handle, input or output is null, input->data is
 *                          null with input->reserved0 zero, or the handle
 *                          has been released.
 *   PreProcUnsupported     input->data is null and input->reserved0 non-zero.
 *   PreProcIncomplete      the bytes written differ from framesPerCall x 320.
 *   r + 256 x count        the echo canceller failed with result r after
 *                          producing count samples of a frame.
 *   256 x count            the echo canceller produced count samples of a
 *                          frame instead of 160.
 *   r | 0xFAFA0000         converting a frame's output failed with result r
 *                          (1 to 5).
 * Processing stops at the failing frame; the frames before it have been
 * written. A negative framesPerCall, any of them, processes nothing, reads
 * no input, writes no output and returns PreProcIncomplete (the byte count
 * is computed in 64 bits, so none wraps to the 0 bytes written). A handle
 * whose Initialize did not return PreProcOk processes
 * nothing and returns PreProcOk; a caller-supplied handle that has been
 * released gives PreProcInvalidArgument. */
TAMVOX_EXPORT int32_t TamvoxPreProcProcess(PreProcHandle* handle, const PreProcBuffer* input,
                                           void* output);

/* Ends a stream and frees everything it holds.
 *   handle  from TamvoxPreProcInitialize.
 * Results: PreProcInvalidArgument for a null handle; PreProcOk when the
 * library allocated the handle (the pointer is invalid afterwards);
 * PreProcIncomplete when the caller supplied the memory (it is the caller's
 * again and may be initialised anew). Releasing a library-allocated handle a
 * second time is a caller error (its memory is gone), as is any call on it
 * afterwards. A released caller-supplied handle keeps answering: Release
 * PreProcIncomplete again, Process PreProcInvalidArgument, the control
 * functions PreProcInvalidArgument, GetConfig and SetConfig
 * PreProcUnsupported; nothing is written. Calls on one handle from two
 * threads at once remain a caller error whoever owns the memory (see
 * "Threads" at the top of this file). */
TAMVOX_EXPORT int32_t TamvoxPreProcRelease(PreProcHandle* handle);

/* Configuration reading; not supported.
 *   handle  not looked at beyond the null test.
 *   key     not read.
 *   value   receives 0.
 * Results: PreProcInvalidArgument for a null handle or value (nothing is
 * written); otherwise PreProcUnsupported. */
TAMVOX_EXPORT int32_t TamvoxPreProcGetConfig(PreProcHandle* handle, uint32_t key, uint32_t* value);

/* Configuration writing; not supported.
 *   handle  not looked at beyond the null test.
 *   key, value  not read.
 * Results: PreProcInvalidArgument for a null handle; otherwise
 * PreProcUnsupported. */
TAMVOX_EXPORT int32_t TamvoxPreProcSetConfig(PreProcHandle* handle, uint32_t key, uint32_t value);

#ifdef __cplusplus
}
#endif

#endif /* TAMVOX_PREPROC_H */
