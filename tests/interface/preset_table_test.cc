// Every built-in preset: a parameter block the canceller takes, every value
// within its parameter's limits, filter lengths the engine's stores hold as
// they are, and a one-line summary.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "tamvox/preproc_control.h"
#include "tuning_definitions/create_tuning.h"
#include "tuning_paths/item_paths.h"

namespace {

// A tree is given up through its own Destroy(), so the default deleter of unique_ptr would not do.
struct TreeDeleter {
  void operator()(tunable::TunableModule* tree) const { tree->Destroy(); }
};
using Tree = std::unique_ptr<tunable::TunableModule, TreeDeleter>;

// Asks twice. A null buffer with capacity 0 answers 1 and stores the size needed; the second call
// fills a block of that size. A preset name that is refused fails the test here but does not stop
// it.
std::vector<std::uint8_t> PresetBlock(const char* name) {
  std::uint32_t bytes = 0;
  EXPECT_EQ(TamvoxPreProcGetPresetBlock(name, nullptr, 0, &bytes), PreProcIncomplete);
  std::vector<std::uint8_t> block(bytes);
  EXPECT_EQ(TamvoxPreProcGetPresetBlock(name, block.data(), bytes, &bytes), PreProcOk);
  return block;
}

TEST(PresetTableTest, EveryPresetIsABlockWithinTheParameterLimits) {
  const std::uint32_t count = TamvoxPreProcPresetCount();
  // The four are "default" and the three tuned presets named in the last test.
  ASSERT_GE(count, 4u);
  for (std::uint32_t i = 0; i < count; ++i) {
    const char* name = TamvoxPreProcPresetName(i);
    ASSERT_NE(name, nullptr);
    SCOPED_TRACE(name);
    const std::string summary = TamvoxPreProcPresetSummary(i);
    EXPECT_FALSE(summary.empty());
    EXPECT_EQ(summary.find('\n'), std::string::npos);

    const std::vector<std::uint8_t> block = PresetBlock(name);
    ASSERT_EQ(block.size(), static_cast<std::size_t>(TAMVOX_PREPROC_PARAMETER_BLOCK_BYTES));
    // A new tree for each preset, so a value the block failed to set would not be left over from
    // the preset before.
    const Tree tree(tunable::CreateTuning("default"));
    EXPECT_TRUE(tuning_paths::LoadBlock(*tree, block).empty());
    for (const tuning_paths::ItemRef& item : tuning_paths::ListItems(*tree)) {
      // Items of other kinds are passed over before item.parameter is used.
      if (item.kind != tuning_paths::ItemRef::Kind::kParameter) continue;
      const float value = item.parameter->GetValue();
      EXPECT_GE(value, item.parameter->GetMin()) << item.path;
      EXPECT_LE(value, item.parameter->GetMax()) << item.path;
    }
    // The stores hold 2000 coefficient floats: band 0 takes n, each complex
    // band 2n. A set beyond that would be shortened by the engine.
    int floats = 0;
    const char* const lengths[] = {"Aec.nr_coeffs_real",      "Aec.nr_coeffs_complex_1",
                                   "Aec.nr_coeffs_complex_2", "Aec.nr_coeffs_complex_3",
                                   "Aec.nr_coeffs_complex_4", "Aec.nr_coeffs_complex_5"};
    for (int band = 0; band < 6; ++band) {
      const float n = tuning_paths::ResolvePath(*tree, lengths[band]).parameter->GetValue();
      // The engine changes an odd length, so the preset would state a length that is not the one
      // running.
      EXPECT_EQ(static_cast<int>(n) % 2, 0) << lengths[band] << " is made even by the engine";
      // With 200 in band 0 and 100 in each of the five complex bands the sum is 200 + 5 * 200 =
      // 1200. A total of exactly 2000 still fits.
      floats += (band == 0 ? 1 : 2) * static_cast<int>(n);
    }
    EXPECT_LE(floats, 2000);
    // The canceller takes it.
    PreProcHandle* handle = nullptr;
    PreProcWaveFormat input{1, 2, 16000, 64000, 4, 16, 0};
    PreProcWaveFormat output{1, 1, 16000, 32000, 2, 16, 0};
    PreProcStreamDesc description{};
    description.inputFormat = &input;
    description.outputFormat = &output;
    description.captureChannels = 1;
    description.framesPerCall = 1;
    description.validationWord = 1;
    ASSERT_EQ(TamvoxPreProcInitialize(&handle, &description), PreProcOk);
    // The preset goes in by name and then as a raw block, because a host can use either way and
    // both must accept it.
    EXPECT_EQ(TamvoxPreProcSetPreset(handle, name), PreProcOk);
    EXPECT_EQ(TamvoxPreProcSetParameterBlock(handle, block.data(),
                                             static_cast<std::uint32_t>(block.size())),
              PreProcOk);
    TamvoxPreProcRelease(handle);
  }
}

// Only "default" has a fixed place, at index 0; the others are searched for, so they may be
// reordered and new presets added.
TEST(PresetTableTest, TheTunedPresetsAreThere) {
  std::vector<std::string> names;
  for (std::uint32_t i = 0; i < TamvoxPreProcPresetCount(); ++i) {
    names.push_back(TamvoxPreProcPresetName(i));
  }
  // front() on an empty vector is undefined, so an empty table has to stop the test here.
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names.front(), "default");
  for (const char* wanted : {"balanced", "double_talk_safe", "max_echo_reduction"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), wanted), names.end()) << wanted;
  }
}

}  // namespace
