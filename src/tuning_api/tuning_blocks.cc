// Parameter blocks from settings, and blocks read back into settings.
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "interface/preset_table.h"
#include "tamvox/preproc_tuning.h"
#include "tuning_api/tuning_strings.h"
#include "tuning_definitions/create_tuning.h"
#include "tuning_paths/item_paths.h"

namespace {

using tamvox::tuning_api::StoreText;

// The tree is given up through its own Destroy, not through delete; holding it in a unique_ptr
// makes this happen on early returns and exceptions as well.
struct TreeDeleter {
  void operator()(tunable::TunableModule* tree) const { tree->Destroy(); }
};
using Tree = std::unique_ptr<tunable::TunableModule, TreeDeleter>;

// Every line gets its own newline, and an empty list gives an empty text, which StoreText hands
// out as null.
std::string JoinLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// A block of the preset's words as bytes, little-endian as they are stored.
std::vector<std::uint8_t> PresetBytes(int index) {
  // The index is not checked here; it must come from a FindPreset call that succeeded.
  const tamvox::PresetBlock& block = tamvox::PresetBlocks()[index];
  std::vector<std::uint8_t> bytes(sizeof block.words);
  std::memcpy(bytes.data(), block.words, bytes.size());
  return bytes;
}

// Layers the values: the default tree first, then the preset if one is named, then the settings in
// the order given. The finished tree is serialised once, at the end.
int32_t MakeBlock(const char* preset, const char* const* settings, uint32_t count, void* block,
                  uint32_t capacity, uint32_t* bytes, char** warningsOut, char** errorOut) {
  // Both texts are cleared before any check, so the caller can test or free them whatever the
  // result.
  if (warningsOut != nullptr) *warningsOut = nullptr;
  if (errorOut != nullptr) *errorOut = nullptr;
  if (bytes == nullptr || (settings == nullptr && count > 0)) return TamvoxTuningInvalidArgument;
  // The whole array is checked before any work, so a null entry is refused even when it follows a
  // bad setting.
  for (uint32_t i = 0; i < count; ++i) {
    if (settings[i] == nullptr) return TamvoxTuningInvalidArgument;
  }
  Tree tree(tunable::CreateTuning("default"));
  if (preset != nullptr) {
    const int index = tamvox::FindPreset(preset);
    if (index < 0) {
      StoreText(errorOut, "no preset '" + std::string(preset) + "'");
      return TamvoxTuningInvalidArgument;
    }
    // The library's own presets always read back whole.
    tuning_paths::LoadBlock(*tree, PresetBytes(index));
  }

  std::vector<std::string> warnings;
  for (uint32_t i = 0; i < count; ++i) {
    // The first refused setting ends the call. The caller gets its error and the warnings gathered
    // before it, while the block and the byte count stay unwritten.
    try {
      const tuning_paths::Assignment assignment = tuning_paths::ParseAssignment(settings[i]);
      const std::string warning = tuning_paths::ApplyValue(
          tuning_paths::ResolvePath(*tree, assignment.path), assignment.value);
      if (!warning.empty()) warnings.push_back(warning);
    } catch (const tuning_paths::TuningError& refused) {
      if (!StoreText(warningsOut, JoinLines(warnings)) || !StoreText(errorOut, refused.what())) {
        return TamvoxTuningOutOfMemory;
      }
      return TamvoxTuningBadSetting;
    }
  }
  const std::vector<std::uint8_t> serialised = tuning_paths::SerializeBlock(*tree);
  if (!StoreText(warningsOut, JoinLines(warnings))) return TamvoxTuningOutOfMemory;
  *bytes = static_cast<uint32_t>(serialised.size());
  // The size is already stored, so a call with capacity 0 and a null block serves as a size query.
  // Warnings are stored by then too, so each of the two calls can leave a text to free.
  if (capacity < serialised.size()) return TamvoxTuningIncomplete;
  if (block == nullptr) return TamvoxTuningInvalidArgument;
  std::memcpy(block, serialised.data(), serialised.size());
  return TamvoxTuningOk;
}

int32_t ReadBlock(const void* block, uint32_t bytes, char** listingOut, char** failuresOut) {
  if (failuresOut != nullptr) *failuresOut = nullptr;
  if (listingOut == nullptr) return TamvoxTuningInvalidArgument;
  *listingOut = nullptr;
  Tree tree(tunable::CreateTuning("default"));
  // The length must equal the default tree's size exactly; a longer block is refused as well as a
  // shorter one.
  if (block == nullptr || bytes != tree->GetSize()) return TamvoxTuningInvalidArgument;
  const auto* first = static_cast<const std::uint8_t*>(block);
  // Failures do not end the call: the listing is still made from the tree as it stands, and the
  // result is TamvoxTuningBadBlock with both texts set.
  const std::vector<std::string> failures =
      tuning_paths::LoadBlock(*tree, std::vector<std::uint8_t>(first, first + bytes));
  std::string listing;
  for (const tuning_paths::ItemRef& item : tuning_paths::ListItems(*tree)) {
    listing += item.path + " = " + tuning_paths::FormatValue(item) + "\n";
  }
  if (!StoreText(listingOut, listing) || !StoreText(failuresOut, JoinLines(failures))) {
    // If only the failures text could not be stored, the listing already exists and is freed here;
    // if the listing itself failed, the pointer is null and freeing it does nothing.
    tamvox_tuning_free(*listingOut);
    *listingOut = nullptr;
    return TamvoxTuningOutOfMemory;
  }
  return failures.empty() ? TamvoxTuningOk : TamvoxTuningBadBlock;
}

}  // namespace

extern "C" {

int32_t tamvox_tuning_make_block(const char* preset, const char* const* settings, uint32_t count,
                                 void* block, uint32_t capacity, uint32_t* bytes, char** warnings,
                                 char** error) {
  // No exception may cross the C boundary, so whatever MakeBlock does not handle becomes a result
  // code here.
  try {
    return MakeBlock(preset, settings, count, block, capacity, bytes, warnings, error);
  } catch (...) {
    // std::bad_alloc; the tree does not serialise only if it is broken.
    return TamvoxTuningOutOfMemory;
  }
}

int32_t tamvox_tuning_read_block(const void* block, uint32_t bytes, char** listing,
                                 char** failures) {
  try {
    return ReadBlock(block, bytes, listing, failures);
  } catch (...) {
    return TamvoxTuningOutOfMemory;
  }
}

}  // extern "C"
