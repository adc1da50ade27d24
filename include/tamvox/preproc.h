/*
 * Tamvox PreProc: acoustic echo cancellation for 16 kHz, 16-bit capture.
 *
 * Public C interface. (Draft: declarations fixed, documentation to be
 * completed.)
 */
#ifndef TAMVOX_PREPROC_H
#define TAMVOX_PREPROC_H

#include <stdint.h>

#if defined(_WIN32)
#if defined(TAMVOX_BUILDING_LIBRARY)
#define TAMVOX_EXPORT __declspec(dllexport)
#else
#define TAMVOX_EXPORT __declspec(dllimport)
#endif
#else
#define TAMVOX_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef enum PreProcResult {
  PreProcOk = 0,
  PreProcIncomplete = 1,
  PreProcInvalidArgument = 2,
  PreProcInvalidStream = 3,
  PreProcCreationFailed = 4,
  PreProcUnsupported = 5
} PreProcResult;

#pragma pack(push, 1)
/* Wave format header with the WAVEFORMATEX layout (18 bytes, packed). */
typedef struct PreProcWaveFormat {
  uint16_t wFormatTag;
  uint16_t nChannels;
  uint32_t nSamplesPerSec;
  uint32_t nAvgBytesPerSec;
  uint16_t nBlockAlign;
  uint16_t wBitsPerSample;
  uint16_t cbSize;
} PreProcWaveFormat;
#pragma pack(pop)

typedef struct PreProcStreamDesc {
  uint64_t reserved0;
  uint64_t reserved1;
  const PreProcWaveFormat* inputFormat;
  const PreProcWaveFormat* outputFormat;
  uint64_t reserved2;
  uint32_t captureChannels;
  int32_t framesPerCall;
  uint32_t validationWord;
} PreProcStreamDesc;

typedef struct PreProcBuffer {
  uint64_t reserved0;
  uint64_t reserved1;
  const void* data;
} PreProcBuffer;

typedef struct PreProcHandle PreProcHandle;

TAMVOX_EXPORT int32_t TamvoxPreProcApiVersion(void);
TAMVOX_EXPORT int32_t TamvoxPreProcGetVersion(void);
TAMVOX_EXPORT int32_t TamvoxPreProcGetSize(const PreProcStreamDesc* desc, uint32_t* size);
TAMVOX_EXPORT int32_t TamvoxPreProcInitialize(PreProcHandle** handle,
                                              const PreProcStreamDesc* desc);
TAMVOX_EXPORT int32_t TamvoxPreProcProcess(PreProcHandle* handle, const PreProcBuffer* input,
                                           void* output);
TAMVOX_EXPORT int32_t TamvoxPreProcRelease(PreProcHandle* handle);
TAMVOX_EXPORT int32_t TamvoxPreProcGetConfig(PreProcHandle* handle, uint32_t key,
                                             uint32_t* value);
TAMVOX_EXPORT int32_t TamvoxPreProcSetConfig(PreProcHandle* handle, uint32_t key, uint32_t value);

#ifdef __cplusplus
}
#endif

#endif /* TAMVOX_PREPROC_H */
