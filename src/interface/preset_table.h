// The built-in presets: named parameter blocks, each the default tuning tree
// with a few settings applied, serialised once per process.
#pragma once

#include <cstddef>
#include <cstdint>

#include "modules/kea_single_channel_aec.h"

namespace tamvox {

struct PresetDefinition {
  const char* name;
  const char* summary;  // one line: what the preset trades
  // "PATH=VALUE" settings separated by spaces, applied in order to the
  // default tree (the item paths of `tamvox-tune block --set`).
  const char* settings;
};

inline constexpr std::size_t kParameterBlockWords = kParameterBlockBytes / 2;

struct PresetBlock {
  std::int16_t words[kParameterBlockWords];
};

// The table, preset 0 first ("default").
const PresetDefinition* PresetDefinitions() noexcept;
std::uint32_t PresetDefinitionCount() noexcept;

// The index of the preset called `name`, or -1 (also for null).
int FindPreset(const char* name) noexcept;

// Every preset's block, in table order, built on the first call: it
// allocates then and may throw std::bad_alloc (a later call tries again).
// A preset whose settings do not apply or whose tree does not serialise to
// one block throws std::logic_error: the table itself is wrong.
const PresetBlock* PresetBlocks();

}  // namespace tamvox
