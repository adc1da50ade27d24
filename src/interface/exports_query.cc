// The stateless exports: version, handle size and the configuration
// requests, which are not supported in any state.
#include <cstddef>
#include <cstdint>

#include "interface/stream_description.h"
#include "tamvox/preproc.h"

// The tables cross the C interface: their layout is fixed.
static_assert(offsetof(PreProcStreamDesc, reserved0) == 0);
static_assert(offsetof(PreProcStreamDesc, reserved1) == 8);
static_assert(offsetof(PreProcStreamDesc, inputFormat) == 16);
static_assert(offsetof(PreProcStreamDesc, outputFormat) == 24);
static_assert(offsetof(PreProcStreamDesc, reserved2) == 32);
static_assert(offsetof(PreProcStreamDesc, captureChannels) == 40);
static_assert(offsetof(PreProcStreamDesc, framesPerCall) == 44);
static_assert(offsetof(PreProcStreamDesc, validationWord) == 48);
static_assert(offsetof(PreProcBuffer, reserved0) == 0);
static_assert(offsetof(PreProcBuffer, reserved1) == 8);
static_assert(offsetof(PreProcBuffer, data) == 16);
static_assert(offsetof(PreProcWaveFormat, wFormatTag) == 0);
static_assert(offsetof(PreProcWaveFormat, nChannels) == 2);
static_assert(offsetof(PreProcWaveFormat, nSamplesPerSec) == 4);
static_assert(offsetof(PreProcWaveFormat, wBitsPerSample) == 14);
static_assert(sizeof(PreProcWaveFormat) == 18);

extern "C" {

TAMVOX_EXPORT int32_t TamvoxPreProcApiVersion(void) {
  return TAMVOX_PREPROC_API_VERSION;
}

// The version query is the same entry point under a second name.
TAMVOX_EXPORT int32_t TamvoxPreProcGetVersion(void)
    __attribute__((alias("TamvoxPreProcApiVersion")));

TAMVOX_EXPORT int32_t TamvoxPreProcGetSize(const PreProcStreamDesc* desc, uint32_t* size) {
  if (desc == nullptr) return PreProcInvalidArgument;
  if (!tamvox::CheckStreamDescription(*desc)) return PreProcInvalidStream;
  // Looked at only after the description, unlike every other pointer.
  if (size == nullptr) return PreProcInvalidArgument;
  *size = TAMVOX_PREPROC_HANDLE_SIZE;
  return PreProcOk;
}

TAMVOX_EXPORT int32_t TamvoxPreProcGetConfig(PreProcHandle* handle, uint32_t /*key*/,
                                             uint32_t* value) {
  if (handle == nullptr || value == nullptr) return PreProcInvalidArgument;
  *value = 0;
  return PreProcUnsupported;
}

TAMVOX_EXPORT int32_t TamvoxPreProcSetConfig(PreProcHandle* handle, uint32_t /*key*/,
                                             uint32_t /*value*/) {
  if (handle == nullptr) return PreProcInvalidArgument;
  return PreProcUnsupported;
}

}  // extern "C"
