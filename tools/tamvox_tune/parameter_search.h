// A derivative-free search over the words of a parameter block: a compass
// (coordinate) search that tries every dimension's moves from the best block
// so far, in parallel, takes the best move and a greedy combination of the
// improving ones, and halves the step of a dimension that did not help. The
// internals of `tamvox-tune search`.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "evaluation.h"
#include "objectives.h"

namespace tamvox_tune {

// One searched word of the block, with the moves the search may make on it.
struct SearchDimension {
  enum class Kind {
    kInteger,  // word +- step, within [low, high]; step halves down to min_step
    kLog,      // word * 2^(+-log_step), at least one word apart; log_step halves
    kBit,      // one bit flipped
    kChoice,   // one of `choices`
  };
  std::string path;
  Kind kind = Kind::kInteger;
  std::size_t word = 0;  // index of the word in the block
  int low = 0, high = 0;
  int step = 1, min_step = 1;
  bool even = false;  // only even words (filter lengths)
  double log_step = 1.0, min_log_step = 0.125;
  std::uint16_t mask = 0;
  std::vector<int> choices;
};

// The words the search moves: the six filter lengths, b_len, the switch and
// dependency bits, the meters' and smoothers' shifts, the thresholds, limits,
// detector sensitivities and step factors, each within its parameter's
// limits (shifts of smoothers also at most 0, where they still follow the
// signal). Word positions come from the tuning library's blocks.
std::vector<SearchDimension> DefaultSearchSpace();

// The default tree's block with "PATH=VALUE" settings applied, through the
// tuning library. Throws std::runtime_error for a refused setting.
std::vector<std::uint8_t> MakeBlock(const std::vector<std::string>& settings);

// Whether the block's filter lengths fit the engine's stores: band 0 takes n
// coefficient floats, each complex band 2n, 2000 in all (the delay lines then
// fit too). The engine would shorten a set that does not fit.
bool FitsCapacity(const std::vector<std::uint8_t>& block);

std::int16_t BlockWord(const std::vector<std::uint8_t>& block, std::size_t word);
void SetBlockWord(std::vector<std::uint8_t>& block, std::size_t word, std::int16_t value);

struct SearchProgress {
  int evaluations = 0;
  int budget = 0;
  double best_score = 0.0;
  bool improved = false;
  std::string change;  // the accepted move(s), "path = value, ..."
};

struct SearchOptions {
  aec_tool::evaluation::Objective objective = aec_tool::evaluation::Objective::kBalanced;
  int budget = 200;  // configurations evaluated, each on every scenario
  int jobs = 1;
  std::function<void(const SearchProgress&)> progress;
};

struct SearchOutcome {
  std::vector<std::uint8_t> best_block;
  double start_score = 0.0;
  double best_score = 0.0;
  aec_tool::evaluation::Summary start_summary;
  aec_tool::evaluation::Summary best_summary;
  int evaluations = 0;
};

// Searches from `start` (a 646-byte block). Deterministic for given inputs
// and budget, whatever the number of jobs.
SearchOutcome SearchParameters(const std::vector<aec_tool::evaluation::Scenario>& scenarios,
                               const std::vector<std::uint8_t>& start,
                               const std::vector<SearchDimension>& dimensions,
                               const SearchOptions& options);

}  // namespace tamvox_tune
