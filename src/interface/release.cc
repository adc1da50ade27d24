// TamvoxPreProcRelease: tears a handle down and frees it if the library
// allocated it.
#include <new>

#include "interface/preproc_handle.h"
#include "tamvox/preproc.h"

extern "C" TAMVOX_EXPORT int32_t TamvoxPreProcRelease(PreProcHandle* handle) {
  if (handle == nullptr) return PreProcInvalidArgument;
  if (!tamvox::TearDownHandle(*handle)) return PreProcIncomplete;  // the caller's memory
  handle->~PreProcHandle();
  ::operator delete(handle);
  return PreProcOk;
}
