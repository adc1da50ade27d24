// TamvoxPreProcSetParameterBlock, and the block check it shares with
// TamvoxPreProcSetPreset.
#include "interface/parameter_block.h"

#include <cstring>

#include "interface/preset_table.h"
#include "modules/parameter_block_parser.h"
#include "tamvox/preproc_control.h"

static_assert(TAMVOX_PREPROC_PARAMETER_BLOCK_BYTES == tamvox::kParameterBlockBytes);

namespace tamvox {
namespace {

// Takes the records and drops them: the parse alone answers whether the
// block is whole.
struct DiscardingSink final : EchoCancellerRecordSink {
  void OnEchoCancellerRecord(std::int16_t, const std::int16_t*) override {}
};

// The parse each channel runs on a block (see KeaSingleChannelAEC), without
// its effects. The parser reads nothing but the block, so a block it passes
// here every channel takes whole.
int CheckBlock(const std::int16_t* words) noexcept {
  DiscardingSink sink;
  ParameterBlockCursor cursor{0, kEchoCancellerPayloadWords, words, words + kParameterBlockWords};
  return ParseParameterBlock(cursor, sink);
}

}  // namespace

std::int32_t ApplyParameterBlock(PreProcHandle& handle, const std::int16_t* words) noexcept {
  const int check = CheckBlock(words);
  if (check != 0) return check;
  return handle.module->SetParameters(words, kParameterBlockBytes);
}

}  // namespace tamvox

extern "C" TAMVOX_EXPORT int32_t TamvoxPreProcSetParameterBlock(PreProcHandle* handle,
                                                                const void* block, uint32_t bytes) {
  if (!tamvox::IsReady(handle) || block == nullptr) return PreProcInvalidArgument;
  if (bytes != tamvox::kParameterBlockBytes) return PreProcInvalidArgument;
  // The caller's bytes may sit at any address; the parser reads aligned words.
  std::int16_t words[tamvox::kParameterBlockWords];
  std::memcpy(words, block, sizeof words);
  return tamvox::ApplyParameterBlock(*handle, words);
}
