// Replays every committed fuzz input (seed corpus and regressions) through
// the entry function of its target. An entry function aborts on a finding,
// so a regression that comes back ends this test with the input's name
// printed just before.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "fuzz_entries.h"
#include "platform/locked_pages.h"

namespace tamvox::fuzz {
namespace {

namespace fs = std::filesystem;

struct FuzzTarget {
  const char* name;
  int (*entry)(const std::uint8_t*, std::size_t);
};

void PrintTo(const FuzzTarget& t, std::ostream* os) {
  *os << t.name;
}

const FuzzTarget kTargets[] = {
    {"parameter_block", FuzzParameterBlock},
    {"tuning_tree", FuzzTuningTree},
    {"recode", FuzzRecode},
    {"interface", FuzzInterface},
};

std::vector<fs::path> InputsOf(const std::string& target) {
  std::vector<fs::path> inputs;
  for (const char* kind : {"corpus", "regressions"}) {
    const fs::path dir = fs::path(TAMVOX_FUZZ_DIR) / kind / target;
    if (!fs::is_directory(dir)) continue;
    for (const auto& entry : fs::directory_iterator(dir)) {
      if (entry.is_regular_file()) inputs.push_back(entry.path());
    }
  }
  std::sort(inputs.begin(), inputs.end());
  return inputs;
}

std::vector<std::uint8_t> ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class FuzzReplay : public ::testing::TestWithParam<FuzzTarget> {};

TEST_P(FuzzReplay, EveryCommittedInputRunsClean) {
  const std::vector<fs::path> inputs = InputsOf(GetParam().name);
  ASSERT_FALSE(inputs.empty()) << "no seed corpus for " << GetParam().name;
  for (const fs::path& path : inputs) {
    // Printed before the run: a finding aborts the process.
    std::fprintf(stderr, "replaying %s\n", path.string().c_str());
    const std::vector<std::uint8_t> bytes = ReadAll(path);
    // A copy of exactly the input's size, as libFuzzer hands it over.
    std::vector<std::uint8_t> exact(bytes);
    EXPECT_EQ(GetParam().entry(exact.data(), exact.size()), 0) << path;
  }
  EXPECT_EQ(platform::testing::live_locked_blocks(), 0);
}

// The entry functions treat a missing or empty input like any other.
TEST_P(FuzzReplay, EmptyInputRunsClean) {
  const std::uint8_t none = 0;
  EXPECT_EQ(GetParam().entry(&none, 0), 0);
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzReplay, ::testing::ValuesIn(kTargets),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tamvox::fuzz
