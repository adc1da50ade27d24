// The parameter search of tamvox-tune: the capacity rule it keeps to, and
// that it improves its objective on a tiny set within a small budget.
#include <gtest/gtest.h>

#include <memory>

#include "parameter_search.h"
#include "scenario_set.h"

namespace tamvox_tune {
namespace {

std::vector<std::uint8_t> BlockWithLengths(const std::array<int, 6>& lengths) {
  const char* const paths[] = {"Aec.nr_coeffs_real",      "Aec.nr_coeffs_complex_1",
                               "Aec.nr_coeffs_complex_2", "Aec.nr_coeffs_complex_3",
                               "Aec.nr_coeffs_complex_4", "Aec.nr_coeffs_complex_5"};
  std::vector<std::string> settings;
  // The inner parentheses make a std::string first; two plain character pointers could not be
  // added.
  for (int i = 0; i < 6; ++i) settings.push_back(paths[i] + ("=" + std::to_string(lengths[i])));
  return MakeBlock(settings);
}

TEST(ParameterSearchTest, CapacityCountsTwoFloatsPerComplexTap) {
  // Band 0 takes n floats, bands 1 to 5 take 2n each, 2000 in all.
  EXPECT_TRUE(FitsCapacity(BlockWithLengths({150, 136, 136, 136, 136, 136})));   // 1510
  // Exactly at the limit: 200 + 2 * 900. Doubling band 0 as well would give 2200 and refuse it.
  EXPECT_TRUE(FitsCapacity(BlockWithLengths({200, 200, 190, 180, 170, 160})));   // 2000
  EXPECT_FALSE(FitsCapacity(BlockWithLengths({202, 200, 190, 180, 170, 160})));  // 2002
  // Only 1002 taps, so a count that forgot to double the complex bands would wrongly accept this
  // block.
  EXPECT_FALSE(FitsCapacity(BlockWithLengths({0, 200, 200, 200, 200, 202})));    // 2004
  EXPECT_TRUE(FitsCapacity(BlockWithLengths({200, 200, 200, 200, 200, -2})));    // 1800
}

TEST(ParameterSearchTest, SpaceNamesWordsOfTheBlockWithinTheirLimits) {
  const std::vector<std::uint8_t> block = MakeBlock({});
  const std::vector<SearchDimension> space = DefaultSearchSpace();
  for (const SearchDimension& d : space) {
    SCOPED_TRACE(d.path);
    // A word covers bytes 2 * word and 2 * word + 1. Both must exist before BlockWord reads them,
    // hence the assertion that ends the test.
    ASSERT_LT(2 * d.word + 1, block.size());
    const int word = BlockWord(block, d.word);
    if (d.kind == SearchDimension::Kind::kInteger || d.kind == SearchDimension::Kind::kLog) {
      EXPECT_LE(d.low, word);
      EXPECT_LE(word, d.high);
    }
  }
  // Spot checks against the block layout of docs/tuning.md.
  auto find = [&](const std::string& path) {
    for (const SearchDimension& d : space) {
      if (d.path == path) return d;
    }
    // ASSERT macros return void and cannot be used in a lambda that returns a value. The failure
    // is recorded, and the default dimension lets the remaining checks run.
    ADD_FAILURE() << path;
    return SearchDimension{};
  };
  EXPECT_EQ(find("Aec.nr_coeffs_real").word, 4u);
  EXPECT_EQ(find("Aec.b_len").word, 10u);
  EXPECT_EQ(find("Aec.sw_flag.aec_1_5").mask, 1u << 4);
  EXPECT_EQ(find("Aec.corr_thres").high, 32767);
  EXPECT_EQ(find("Aec.beta_smooth_decay").high, 0);
}

std::vector<aec_tool::evaluation::Scenario> TinySet() {
  aec_tool::scenario::ScenarioSetOptions options;
  options.source = aec_tool::scenario::SpeechSource::kBuiltin;
  options.seconds = 6.0;
  options.seed = 11;
  std::vector<aec_tool::evaluation::Scenario> scenarios;
  // Naming the data member directly keeps a returned temporary set alive for the whole loop.
  // Reaching the scenarios through a function call on the temporary would not do so before C++23.
  for (auto& generated : aec_tool::scenario::BuildScenarioSet(options).scenarios) {
    if (generated.name != "room_150ms" && generated.name != "path_change") continue;
    aec_tool::evaluation::Scenario s;
    s.name = generated.name;
    s.kind = generated.kind;
    s.capture = generated.capture;
    // The mix is the same signal as the capture here.
    s.capture_mix = generated.capture;
    s.reference = generated.reference;
    s.echo = generated.echo;
    s.near_end = generated.near_end;
    s.path_change_s = generated.path_change_s;
    scenarios.push_back(std::move(s));
  }
  return scenarios;
}

TEST(ParameterSearchTest, ImprovesTheObjectiveOnATinySetWithinASmallBudget) {
  const std::vector<aec_tool::evaluation::Scenario> scenarios = TinySet();
  // TinySet picks its scenarios by name, so a renamed scenario shows up here as a smaller set,
  // before any time goes into the search.
  ASSERT_EQ(scenarios.size(), 2u);
  const std::vector<std::uint8_t> start = MakeBlock({});
  const std::vector<SearchDimension> space = DefaultSearchSpace();
  SearchOptions options;
  options.objective = aec_tool::evaluation::Objective::kEcho;
  options.budget = 30;
  options.jobs = 4;
  const SearchOutcome outcome = SearchParameters(scenarios, start, space, options);
  // The search has to spend its budget in full, neither stopping early nor running over.
  EXPECT_EQ(outcome.evaluations, 30);
  // Measured: 5.3 to 10.3 from the default within this budget.
  EXPECT_GT(outcome.best_score, outcome.start_score + 1.0)
      << outcome.start_score << " -> " << outcome.best_score;
  EXPECT_NE(outcome.best_block, start);
  EXPECT_TRUE(FitsCapacity(outcome.best_block));
  // The scores are of the block that is returned.
  aec_tool::evaluation::Configuration best;
  best.label = "best";
  best.block = outcome.best_block;
  const auto results = aec_tool::evaluation::EvaluateAll(scenarios, {best}, 2);
  // The block is evaluated afresh with 2 jobs, while the search used 4. The scores are compared as
  // equal doubles, without a chosen tolerance, so evaluation must be repeatable and must not
  // depend on how the work is split.
  EXPECT_DOUBLE_EQ(aec_tool::evaluation::Score(options.objective,
                                               aec_tool::evaluation::Summarise(results, "best")),
                   outcome.best_score);
  // The number of jobs changes nothing but the time taken.
  options.jobs = 1;
  // A search with one job must end at the same block, so the order in which parallel evaluations
  // finish must not influence which candidate wins.
  EXPECT_EQ(SearchParameters(scenarios, start, space, options).best_block, outcome.best_block);
}

}  // namespace
}  // namespace tamvox_tune
