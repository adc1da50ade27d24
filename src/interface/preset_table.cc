#include "interface/preset_table.h"

#include <array>
#include <cstring>
#include <iterator>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

#include "tuning_definitions/create_tuning.h"
#include "tuning_paths/item_paths.h"

namespace tamvox {
namespace {

// Adding a preset is one row here; index 0 stays "default".
constexpr PresetDefinition kPresets[] = {
    {"default", "the default tuning: the balance the canceller ships with", ""},
};

constexpr std::size_t kPresetCount = std::size(kPresets);

struct TreeDeleter {
  void operator()(tunable::TunableModule* tree) const { tree->Destroy(); }
};

PresetBlock BuildBlock(const PresetDefinition& preset) {
  const std::unique_ptr<tunable::TunableModule, TreeDeleter> tree(tunable::CreateTuning("default"));
  std::istringstream settings(preset.settings);
  std::string setting;
  try {
    while (settings >> setting) {
      const tuning_paths::Assignment assignment = tuning_paths::ParseAssignment(setting);
      // A value outside an item's limits is stored all the same, as
      // tamvox-tune stores it; the warning text is not needed here.
      tuning_paths::ApplyValue(tuning_paths::ResolvePath(*tree, assignment.path), assignment.value);
    }
  } catch (const tuning_paths::TuningError& error) {
    throw std::logic_error(std::string("preset ") + preset.name + ": " + error.what());
  }
  PresetBlock block{};
  if (tree->GetSize() != kParameterBlockBytes || tree->Serialize(block.words, sizeof block) != 0) {
    throw std::logic_error(std::string("preset ") + preset.name + " is not one parameter block");
  }
  return block;
}

std::array<PresetBlock, kPresetCount> BuildBlocks() {
  std::array<PresetBlock, kPresetCount> blocks{};
  for (std::size_t i = 0; i < kPresetCount; ++i) blocks[i] = BuildBlock(kPresets[i]);
  return blocks;
}

}  // namespace

const PresetDefinition* PresetDefinitions() noexcept {
  return kPresets;
}

std::uint32_t PresetDefinitionCount() noexcept {
  return static_cast<std::uint32_t>(kPresetCount);
}

int FindPreset(const char* name) noexcept {
  if (name == nullptr) return -1;
  for (std::size_t i = 0; i < kPresetCount; ++i) {
    if (std::strcmp(kPresets[i].name, name) == 0) return static_cast<int>(i);
  }
  return -1;
}

const PresetBlock* PresetBlocks() {
  // Thread-safe one-time construction; an exception leaves it for the next
  // call to try again.
  static const std::array<PresetBlock, kPresetCount> blocks = BuildBlocks();
  return blocks.data();
}

}  // namespace tamvox
