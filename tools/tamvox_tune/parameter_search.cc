/*
 * Climbs from a start parameter block to a better-scoring one within a limited number of
 * evaluations. DefaultSearchSpace finds the word behind each named parameter by comparing probe
 * blocks. SearchParameters then works in rounds: Moves proposes neighbours of the best block,
 * Evaluator scores them as one batch, and TakeSetting merges the improving ones. The rounds share
 * the best block, the set of blocks already tried and the step sizes, which Shrink only ever
 * lowers. Blocks travel as plain bytes, read and changed through BlockWord and SetBlockWord.
 */
#include "parameter_search.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <stdexcept>

#include "tamvox/preproc_tuning.h"

namespace tamvox_tune {
namespace {

using aec_tool::evaluation::Configuration;
using aec_tool::evaluation::Summary;

// Block words 4 to 9 are the six filter lengths (docs/tuning.md).
constexpr std::size_t kFirstLengthWord = 4;
// Counted in floats, so a complex coefficient uses up two.
constexpr int kCoefficientCapacity = 2000;
// A score has to beat the best by more than this, so equal scores and differences in the last
// digits do not pass for progress.
constexpr double kImprovement = 1e-9;

struct Row {
  const char* path;
  SearchDimension::Kind kind;
  int step;      // kInteger: first step in words
  int min_step;  // kInteger: smallest step
  int low;       // the parameter's limits in words, for shifts of smoothers
  int high;      // at most 0
};

using Kind = SearchDimension::Kind;

// What is searched, with the parameters' limits as words (docs/tuning.md;
// fixed point with 15 fractional bits is 0 to 32767). Smoothers' shifts stay
// at or below 0: above it they all but freeze (the shift wraps to a huge
// divisor).
constexpr Row kRows[] = {
    {"Aec.nr_coeffs_real", Kind::kInteger, 20, 2, 0, 200},
    {"Aec.nr_coeffs_complex_1", Kind::kInteger, 20, 2, 0, 200},
    {"Aec.nr_coeffs_complex_2", Kind::kInteger, 20, 2, 0, 200},
    {"Aec.nr_coeffs_complex_3", Kind::kInteger, 20, 2, 0, 200},
    {"Aec.nr_coeffs_complex_4", Kind::kInteger, 20, 2, 0, 200},
    {"Aec.nr_coeffs_complex_5", Kind::kInteger, 20, 2, 0, 200},
    {"Aec.b_len", Kind::kChoice, 0, 0, 0, 0},
    {"Aec.sw_flag.aec_1_2", Kind::kBit, 0, 0, 0, 0},
    {"Aec.sw_flag.aec_1_3", Kind::kBit, 0, 0, 0, 0},
    {"Aec.sw_flag.aec_1_41", Kind::kBit, 0, 0, 0, 0},
    {"Aec.sw_flag.aec_1_5", Kind::kBit, 0, 0, 0, 0},
    {"Aec.sw_flag.aec_1_6", Kind::kBit, 0, 0, 0, 0},
    {"Aec.dt_flag_dependency.subband_0", Kind::kBit, 0, 0, 0, 0},
    {"Aec.dt_flag_dependency.subband_1", Kind::kBit, 0, 0, 0, 0},
    {"Aec.dt_flag_dependency.subband_2", Kind::kBit, 0, 0, 0, 0},
    {"Aec.nr_shl_norm", Kind::kInteger, 2, 1, -15, 15},
    {"Aec.x_max_exp", Kind::kInteger, 2, 1, -15, 15},
    {"Aec.h_max_lim", Kind::kInteger, 4096, 128, 0, 32767},
    {"Aec.x_max_lim", Kind::kInteger, 4096, 128, 0, 32767},
    {"Aec.corr_thres", Kind::kInteger, 1024, 32, 0, 32767},
    {"Aec.sb_meas_shl_ri", Kind::kInteger, 2, 1, -15, 0},
    {"Aec.sb_meas_shl_fa", Kind::kInteger, 2, 1, -15, 0},
    {"Aec.nr_steps_shl_ri", Kind::kInteger, 2, 1, -15, 0},
    {"Aec.nr_steps_shl_fa", Kind::kInteger, 2, 1, -15, 0},
    {"Aec.steps_sig_thresh", Kind::kLog, 0, 0, 1, 32767},
    {"Aec.nr_far_near_shl_ri", Kind::kInteger, 2, 1, -15, 0},
    {"Aec.nr_far_near_shl_fa", Kind::kInteger, 2, 1, -15, 0},
    {"Aec.factor_near_fa_calc", Kind::kInteger, 2, 1, -100, 100},
    {"Aec.nr_far_near_shl", Kind::kInteger, 2, 1, -15, 15},
    {"Aec.far_near_ld_max", Kind::kInteger, 1024, 64, 0, 31744},
    {"Aec.x_min_exp", Kind::kInteger, 2, 1, -15, 15},
    {"Aec.steps_sig_thresh1", Kind::kLog, 0, 0, 1, 32767},
    {"Aec.steps_sig_thresh2", Kind::kLog, 0, 0, 1, 32767},
    {"Aec.s_sfloor_attack", Kind::kInteger, 2, 1, -24, 0},
    {"Aec.s_sfloor_decay", Kind::kInteger, 2, 1, -24, 0},
    {"Aec.alpha_smooth_attack", Kind::kInteger, 2, 1, -24, 0},
    {"Aec.alpha_smooth_decay", Kind::kInteger, 2, 1, -24, 0},
    {"Aec.beta_smooth_attack", Kind::kInteger, 2, 1, -24, 0},
    {"Aec.beta_smooth_decay", Kind::kInteger, 2, 1, -24, 0},
    {"Aec.st_detector_sensitivity", Kind::kInteger, 2048, 64, 0, 32767},
    {"Aec.dt_detector_sensitivity", Kind::kInteger, 2048, 64, 0, 32767},
    {"Aec.st_step_min", Kind::kInteger, 2048, 64, 0, 32767},
    {"Aec.st_step_max", Kind::kInteger, 2048, 64, 0, 32767},
    {"Aec.st_step_mult", Kind::kInteger, 2048, 64, 0, 28672},
    {"Aec.dt_step_mult", Kind::kInteger, 2048, 64, 0, 32767},
};

// The whole content is the key, so two dimensions that arrive at the same block share one entry in
// the set of tried blocks.
std::string BlockKey(const std::vector<std::uint8_t>& block) {
  return std::string(block.begin(), block.end());
}

// The moves of one dimension from `block`.
std::vector<std::vector<std::uint8_t>> Moves(const SearchDimension& d,
                                             const std::vector<std::uint8_t>& block) {
  std::vector<std::vector<std::uint8_t>> moves;
  const int value = BlockWord(block, d.word);
  // Clamping can bring a proposal back to the current word, which is then no move. With limits 0
  // to 200 and a step of 20, the word 190 offers 200 and 170, while 200 offers only 180.
  auto add = [&](int word) {
    word = std::clamp(word, d.low, d.high);
    if (word == value) return;
    std::vector<std::uint8_t> moved = block;
    SetBlockWord(moved, d.word, static_cast<std::int16_t>(word));
    // The check covers the whole block, not just the word moved. From a start block whose lengths
    // exceed the capacity, only moves that bring it back within are offered.
    if (FitsCapacity(moved)) moves.push_back(std::move(moved));
  };
  switch (d.kind) {
    case Kind::kInteger:
      if (d.even) {
        // Clearing the lowest bit after the step keeps the result even when the start word is odd:
        // 101 with a step of 20 gives 120 and 80.
        add((value + d.step) & ~1);
        add((value - d.step) & ~1);
      } else {
        add(value + d.step);
        add(value - d.step);
      }
      break;
    case Kind::kLog: {
      const double factor = std::exp2(d.log_step);
      // Rounding can swallow a small factor, so the result is forced at least one word away. From
      // 3 with log_step 0.125 the factor is about 1.09 and both products round to 3; the max and
      // min make them 4 and 2.
      add(std::max(value + 1, static_cast<int>(std::lround(value * factor))));
      add(std::min(value - 1, static_cast<int>(std::lround(value / factor))));
      break;
    }
    case Kind::kBit:
      add(value ^ d.mask);
      break;
    case Kind::kChoice:
      for (int choice : d.choices) add(choice);
      break;
  }
  return moves;
}

// Takes dimension d's setting from `from` into `into` (only its bit for a bit).
void TakeSetting(const SearchDimension& d, const std::vector<std::uint8_t>& from,
                 std::vector<std::uint8_t>& into) {
  const int source = BlockWord(from, d.word);
  int word = source;
  // Several flags can share one word, so the other bits of `into` must survive. If `into` already
  // holds bit 1 from another move and `from` sets bit 4, the result is (1 & ~4) | 4 = 5; copying
  // the whole word would lose the 1.
  if (d.kind == Kind::kBit) word = (BlockWord(into, d.word) & ~d.mask) | (source & d.mask);
  SetBlockWord(into, d.word, static_cast<std::int16_t>(word));
}

// Halves the step; false when it is already the smallest (or has none).
bool Shrink(SearchDimension& d) {
  switch (d.kind) {
    case Kind::kInteger: {
      if (d.step <= d.min_step) return false;
      int step = std::max(d.min_step, d.step / 2);
      // An odd half is rounded up, as the moves of an even dimension need even steps. From 20 with
      // a minimum of 2 the steps run 10, 6, 4, 2, and the next call returns false.
      if (d.even) step = std::max(2, step + (step & 1));
      const bool changed = step < d.step;
      d.step = step;
      return changed;
    }
    case Kind::kLog:
      // The exponent is halved, not the factor: from 1.0 down to 0.125 the factor goes 2, 1.41,
      // 1.19, 1.09.
      if (d.log_step <= d.min_log_step) return false;
      d.log_step = std::max(d.min_log_step, d.log_step / 2.0);
      return true;
    case Kind::kBit:
    case Kind::kChoice:
      return false;
  }
  return false;
}

// Scores batches of blocks and keeps the count that the budget is checked against. It holds
// references to the scenarios and options, so both must outlive it. It does not enforce the budget
// itself; the caller trims each batch first.
class Evaluator {
 public:
  Evaluator(const std::vector<aec_tool::evaluation::Scenario>& scenarios,
            const SearchOptions& options)
      : scenarios_(scenarios), options_(options) {}

  int evaluations() const { return evaluations_; }

  // Scores of the blocks, in order; every block counts once against the budget.
  std::vector<double> Score(const std::vector<std::vector<std::uint8_t>>& blocks,
                            std::vector<Summary>* summaries = nullptr) {
    std::vector<Configuration> configurations;
    for (std::size_t k = 0; k < blocks.size(); ++k) {
      Configuration configuration;
      // The label ties a configuration to its results in Summarise below, so it must be unique
      // within the batch. Later batches can reuse it because each has its own results.
      configuration.label = "candidate " + std::to_string(k);
      configuration.block = blocks[k];
      configurations.push_back(std::move(configuration));
    }
    const std::vector<aec_tool::evaluation::Result> results =
        aec_tool::evaluation::EvaluateAll(scenarios_, configurations, options_.jobs);
    evaluations_ += static_cast<int>(blocks.size());
    std::vector<double> scores;
    for (const Configuration& configuration : configurations) {
      const Summary summary = aec_tool::evaluation::Summarise(results, configuration.label);
      scores.push_back(aec_tool::evaluation::Score(options_.objective, summary));
      // Summaries are appended in the order of the blocks, so index k matches scores[k] only if
      // the caller passes an empty vector.
      if (summaries != nullptr) summaries->push_back(summary);
    }
    return scores;
  }

 private:
  const std::vector<aec_tool::evaluation::Scenario>& scenarios_;
  const SearchOptions& options_;
  int evaluations_ = 0;
};

}  // namespace

std::int16_t BlockWord(const std::vector<std::uint8_t>& block, std::size_t word) {
  // Low byte first, then read as signed: the bytes FE FF give -2. The at() calls throw
  // std::out_of_range for a word beyond the block.
  return static_cast<std::int16_t>(block.at(2 * word) | (block.at(2 * word + 1) << 8));
}

void SetBlockWord(std::vector<std::uint8_t>& block, std::size_t word, std::int16_t value) {
  // Going through the unsigned type gives the bit pattern of a negative value, so both bytes can
  // be taken with a plain mask and shift.
  const auto bits = static_cast<std::uint16_t>(value);
  block.at(2 * word) = static_cast<std::uint8_t>(bits & 0xFF);
  block.at(2 * word + 1) = static_cast<std::uint8_t>(bits >> 8);
}

bool FitsCapacity(const std::vector<std::uint8_t>& block) {
  int floats = 0;
  for (std::size_t band = 0; band < 6; ++band) {
    // A negative length counts as 0, so it cannot make room for another band. With all six at 200
    // the sum is 200 + 5 * 400 = 2200, which does not fit; with all at 100 it is 1100, which does.
    const int n = std::max<int>(0, BlockWord(block, kFirstLengthWord + band));
    floats += (band == 0 ? 1 : 2) * n;
  }
  return floats <= kCoefficientCapacity;
}

std::vector<std::uint8_t> MakeBlock(const std::vector<std::string>& settings) {
  std::vector<const char*> texts;
  // The pointers refer to the strings in `settings`, which stay unchanged until the library call
  // is done.
  for (const std::string& setting : settings) texts.push_back(setting.c_str());
  std::vector<std::uint8_t> block(646);
  std::uint32_t bytes = 0;
  char* error = nullptr;
  const std::int32_t result = tamvox_tuning_make_block(
      nullptr, texts.data(), static_cast<std::uint32_t>(texts.size()), block.data(),
      static_cast<std::uint32_t>(block.size()), &bytes, nullptr, &error);
  // The message is copied before it is freed, and freed before the throw, so neither path leaks
  // it.
  const std::string reason = error != nullptr ? error : "";
  tamvox_tuning_free(error);
  if (result != TamvoxTuningOk) throw std::runtime_error("cannot make a block: " + reason);
  return block;
}

std::vector<SearchDimension> DefaultSearchSpace() {
  std::vector<SearchDimension> dimensions;
  for (const Row& row : kRows) {
    SearchDimension d;
    d.path = row.path;
    d.kind = row.kind;
    d.step = row.step;
    d.min_step = row.min_step;
    d.low = row.low;
    d.high = row.high;
    // A prefix test: it marks the filter lengths, whose moves and steps are then kept even.
    d.even = d.path.rfind("Aec.nr_coeffs", 0) == 0;
    // The item's word is where two blocks that set it differently differ.
    const bool enumeration = row.kind == Kind::kChoice;
    // The probes only locate the word. Their values need not lie within the row's limits: a kLog
    // row starts at 1 and is still probed with 0.
    const std::vector<std::uint8_t> a = MakeBlock({d.path + (enumeration ? "=LMS_BLEN_1" : "=0")});
    const std::vector<std::uint8_t> b = MakeBlock({d.path + (enumeration ? "=LMS_BLEN_5" : "=1")});
    std::size_t differing = 0;
    for (std::size_t w = 0; w < a.size() / 2; ++w) {
      if (BlockWord(a, w) == BlockWord(b, w)) continue;
      ++differing;
      d.word = w;
      // The differing bits become the mask, which is used for kBit dimensions only.
      d.mask = static_cast<std::uint16_t>(BlockWord(a, w) ^ BlockWord(b, w));
    }
    // With no differing word the position would be unknown, and with several a move would set only
    // part of the item, so either case stops the search before it starts.
    if (differing != 1) throw std::logic_error("no single word for " + d.path);
    if (row.kind == Kind::kBit) {
      // The row's limits are 0 for a bit, and with them the clamp in Moves would turn every
      // flipped word into 0.
      d.low = -32768;
      d.high = 32767;
    } else if (enumeration) {
      // The engine runs lengths 2 and 5 as 4: 1, 4 and 5 are the distinct blocks.
      d.choices = {1, 4, 5};
    }
    dimensions.push_back(d);
  }
  return dimensions;
}

SearchOutcome SearchParameters(const std::vector<aec_tool::evaluation::Scenario>& scenarios,
                               const std::vector<std::uint8_t>& start,
                               const std::vector<SearchDimension>& start_dimensions,
                               const SearchOptions& options) {
  // The steps shrink during the search, so it works on a copy and leaves the caller's dimensions
  // as they were.
  std::vector<SearchDimension> dimensions = start_dimensions;
  Evaluator evaluator(scenarios, options);
  SearchOutcome outcome;
  std::vector<Summary> summaries;
  outcome.best_block = start;
  // Scoring the start takes one evaluation from the budget; with a budget of 1 the loop below
  // never runs and the start is returned as the best.
  outcome.start_score = outcome.best_score = evaluator.Score({start}, &summaries).front();
  outcome.start_summary = outcome.best_summary = summaries.front();
  std::set<std::string> seen = {BlockKey(start)};
  auto report = [&](bool improved, const std::string& change) {
    if (!options.progress) return;
    options.progress(
        {evaluator.evaluations(), options.budget, outcome.best_score, improved, change});
  };
  report(false, "start");

  while (evaluator.evaluations() < options.budget) {
    // Every dimension's moves from the best block, not seen before.
    std::vector<std::vector<std::uint8_t>> moves;
    std::vector<std::size_t> owner;
    for (std::size_t i = 0; i < dimensions.size(); ++i) {
      for (std::vector<std::uint8_t>& move : Moves(dimensions[i], outcome.best_block)) {
        // After an accepted step, the opposite move often leads straight back to the old best.
        // Skipping known blocks saves that evaluation.
        if (!seen.insert(BlockKey(move)).second) continue;
        moves.push_back(std::move(move));
        owner.push_back(i);
      }
    }
    // Cannot wrap below zero, as the loop condition holds here. Moves cut off below are already
    // marked as seen, which does no harm because scoring the rest uses up the budget.
    const std::size_t room = static_cast<std::size_t>(options.budget - evaluator.evaluations());
    if (moves.size() > room) {
      moves.resize(room);
      owner.resize(room);
    }
    std::vector<double> scores;
    std::vector<Summary> move_summaries;
    if (!moves.empty()) scores = evaluator.Score(moves, &move_summaries);

    // Improving moves, best first; the first of each dimension only.
    std::vector<std::size_t> order(moves.size());
    for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
    // Stable, so moves with equal scores keep the order of the dimensions and the outcome stays
    // reproducible.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return scores[a] > scores[b]; });
    std::vector<std::size_t> improving;
    std::vector<bool> helped(dimensions.size(), false);
    for (std::size_t k : order) {
      // Two moves of one dimension set the same item to different values and cannot be combined,
      // so only its better one is kept.
      if (scores[k] <= outcome.best_score + kImprovement || helped[owner[k]]) continue;
      helped[owner[k]] = true;
      improving.push_back(k);
    }

    if (improving.empty()) {
      bool shrunk = false;
      // Shrink has to stand on the left of ||; on the right it would be skipped for the remaining
      // dimensions after the first success.
      for (SearchDimension& d : dimensions) shrunk = Shrink(d) || shrunk;
      report(false, "");
      if (!shrunk) break;  // every step at its smallest and nothing helps
      continue;
    }

    // Greedy combinations of the best improving moves of distinct dimensions.
    std::vector<std::vector<std::uint8_t>> combinations;
    std::vector<std::size_t> combined_count;
    std::vector<std::uint8_t> combined = moves[improving.front()];
    // Each round of this loop adds one more move to the same block, so the combinations hold the
    // best 2, 3 and so on up to 8 moves.
    for (std::size_t c = 1; c < std::min<std::size_t>(improving.size(), 8); ++c) {
      TakeSetting(dimensions[owner[improving[c]]], moves[improving[c]], combined);
      // Moves that fit one by one may not fit together: at 1970 floats, two complex bands each
      // growing by 10 coefficients reach 1990 alone but 2010 combined. Since `combined` keeps the
      // setting just added, the loop ends here.
      if (!FitsCapacity(combined) || !seen.insert(BlockKey(combined)).second) break;
      combinations.push_back(combined);
      combined_count.push_back(c + 1);
    }
    const std::size_t left = static_cast<std::size_t>(options.budget - evaluator.evaluations());
    if (combinations.size() > left) {
      combinations.resize(left);
      combined_count.resize(left);
    }
    std::vector<double> combination_scores;
    std::vector<Summary> combination_summaries;
    if (!combinations.empty()) {
      combination_scores = evaluator.Score(combinations, &combination_summaries);
    }

    std::size_t taken_moves = 1;
    double best = scores[improving.front()];
    outcome.best_block = moves[improving.front()];
    outcome.best_summary = move_summaries[improving.front()];
    for (std::size_t c = 0; c < combinations.size(); ++c) {
      // A larger combination must beat the best smaller one by the margin, so on a tie fewer
      // parameters change.
      if (combination_scores[c] > best + kImprovement) {
        best = combination_scores[c];
        outcome.best_block = combinations[c];
        outcome.best_summary = combination_summaries[c];
        taken_moves = combined_count[c];
      }
    }
    outcome.best_score = best;
    std::string change;
    // Combinations are built in the order of `improving`, so its first taken_moves entries are
    // exactly the accepted ones.
    for (std::size_t c = 0; c < taken_moves; ++c) {
      const SearchDimension& d = dimensions[owner[improving[c]]];
      if (!change.empty()) change += ", ";
      const int word = BlockWord(outcome.best_block, d.word);
      change += d.path + " = " +
                (d.kind == Kind::kBit ? std::string((word & d.mask) != 0 ? "1" : "0")
                                      : "word " + std::to_string(word));
    }
    for (std::size_t i = 0; i < dimensions.size(); ++i) {
      // A dimension with an improving move keeps its step even if that move was not taken, so it
      // can try the same distance again from the new best block.
      if (!helped[i]) Shrink(dimensions[i]);
    }
    report(true, change);
  }
  outcome.evaluations = evaluator.evaluations();
  return outcome;
}

}  // namespace tamvox_tune
