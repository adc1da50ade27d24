// The preset exports: the table's names and summaries, a preset's block, and
// applying a preset to a stream.
#include <cstring>

#include "interface/parameter_block.h"
#include "interface/preproc_handle.h"
#include "interface/preset_table.h"
#include "tamvox/preproc_control.h"

extern "C" {

TAMVOX_EXPORT uint32_t TamvoxPreProcPresetCount(void) {
  return tamvox::PresetDefinitionCount();
}

TAMVOX_EXPORT const char* TamvoxPreProcPresetName(uint32_t index) {
  // The index is unsigned, so this one test covers every value past the table; a host can count up
  // from 0 until it gets null.
  if (index >= tamvox::PresetDefinitionCount()) return nullptr;
  return tamvox::PresetDefinitions()[index].name;
}

TAMVOX_EXPORT const char* TamvoxPreProcPresetSummary(uint32_t index) {
  if (index >= tamvox::PresetDefinitionCount()) return nullptr;
  return tamvox::PresetDefinitions()[index].summary;
}

TAMVOX_EXPORT int32_t TamvoxPreProcGetPresetBlock(const char* name, void* block, uint32_t capacity,
                                                  uint32_t* bytes) {
  if (bytes == nullptr) return PreProcInvalidArgument;
  const int index = tamvox::FindPreset(name);
  if (index < 0) return PreProcInvalidArgument;
  // A short buffer is not an error yet: capacity 0 with a null block works as a size query,
  // setting *bytes and answering PreProcIncomplete. Null is refused only when the capacity claims
  // room for a whole block.
  const bool fits = capacity >= TAMVOX_PREPROC_PARAMETER_BLOCK_BYTES;
  if (fits && block == nullptr) return PreProcInvalidArgument;
  const tamvox::PresetBlock* blocks;
  // The first PresetBlocks call may throw std::bad_alloc or std::logic_error, and neither may
  // cross the C interface. On that path *bytes is left unwritten.
  try {
    blocks = tamvox::PresetBlocks();
  } catch (...) {
    return PreProcCreationFailed;
  }
  *bytes = TAMVOX_PREPROC_PARAMETER_BLOCK_BYTES;
  if (!fits) return PreProcIncomplete;
  std::memcpy(block, blocks[index].words, TAMVOX_PREPROC_PARAMETER_BLOCK_BYTES);
  return PreProcOk;
}

TAMVOX_EXPORT int32_t TamvoxPreProcSetPreset(PreProcHandle* handle, const char* name) {
  if (!tamvox::IsReady(handle)) return PreProcInvalidArgument;
  const int index = tamvox::FindPreset(name);
  if (index < 0) return PreProcInvalidArgument;
  const tamvox::PresetBlock* blocks;
  try {
    // Built by Initialize already: no allocation here.
    blocks = tamvox::PresetBlocks();
  } catch (...) {
    return PreProcCreationFailed;
  }
  return tamvox::ApplyParameterBlock(*handle, blocks[index].words);
}

}  // extern "C"
