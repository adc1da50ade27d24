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
    // The tuned presets: long filters, one-step adaptation, faster meters and
    // lower adaptation thresholds than the default, the detector off. They
    // differ mostly in how readily the long-term far-to-residual ratio learns
    // (corr_thres) and how slowly it falls (nr_steps_shl_fa): slower protects
    // double talk, faster follows a moved loudspeaker. docs/tuning-guide.md
    // has how they were found and their measured figures.
    {"balanced",
     "much more echo removal than the default, the near end kept about as well in "
     "double talk, a moved loudspeaker followed within seconds",
     "Aec.nr_coeffs_real=190 Aec.nr_coeffs_complex_1=200 Aec.nr_coeffs_complex_2=200 "
     "Aec.nr_coeffs_complex_3=160 Aec.nr_coeffs_complex_4=170 Aec.nr_coeffs_complex_5=162 "
     "Aec.b_len=LMS_BLEN_1 Aec.h_max_lim=0.9530945 Aec.corr_thres=0.2156372 "
     "Aec.sb_meas_shl_ri=-2 Aec.sb_meas_shl_fa=-6 Aec.nr_steps_shl_ri=-9 "
     "Aec.nr_steps_shl_fa=-11 Aec.steps_sig_thresh=0.0010681152 Aec.x_min_exp=1 "
     "Aec.steps_sig_thresh1=0.00039672852 Aec.steps_sig_thresh2=3.0517578e-05"},
    {"double_talk_safe",
     "the near end kept best in double talk, with much more echo removal than the "
     "default; slower to follow a moved loudspeaker",
     "Aec.nr_coeffs_real=190 Aec.nr_coeffs_complex_1=200 Aec.nr_coeffs_complex_2=192 "
     "Aec.nr_coeffs_complex_3=180 Aec.nr_coeffs_complex_4=170 Aec.nr_coeffs_complex_5=162 "
     "Aec.b_len=LMS_BLEN_1 Aec.h_max_lim=0.9530945 Aec.corr_thres=0.2000122 "
     "Aec.sb_meas_shl_ri=-6 Aec.sb_meas_shl_fa=-6 Aec.nr_steps_shl_ri=-8 "
     "Aec.nr_steps_shl_fa=-12 Aec.steps_sig_thresh=0.00076293945 Aec.x_min_exp=-1 "
     "Aec.steps_sig_thresh1=0.00079345703 Aec.steps_sig_thresh2=3.0517578e-05"},
    {"max_echo_reduction",
     "the most echo removal and the fastest recovery after a moved loudspeaker; the "
     "near end loses a few dB more in double talk",
     "Aec.nr_coeffs_real=190 Aec.nr_coeffs_complex_1=200 Aec.nr_coeffs_complex_2=192 "
     "Aec.nr_coeffs_complex_3=180 Aec.nr_coeffs_complex_4=170 Aec.nr_coeffs_complex_5=162 "
     "Aec.b_len=LMS_BLEN_1 Aec.h_max_lim=0.9999695 Aec.corr_thres=0.5 "
     "Aec.sb_meas_shl_fa=-6 Aec.nr_steps_shl_ri=-10 Aec.nr_steps_shl_fa=-10 "
     "Aec.steps_sig_thresh=0.00039672852 Aec.x_min_exp=-1 "
     "Aec.steps_sig_thresh1=0.00079345703 Aec.steps_sig_thresh2=3.0517578e-05"},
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
