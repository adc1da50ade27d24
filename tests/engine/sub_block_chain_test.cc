// Every kernel set's sub-block chain against the plain units it stands for
// (level_meters.cc, step_control.cc and the plain frame driver's subband-1
// steps), on two copies of one state, sub-block after sub-block: silence,
// full scale, non-finite residuals, subnormal levels, switched-off bands,
// every block length and band length, and the detector's switches.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <sstream>
#include <string>

#include "bare_engine.h"
#include "engine/engine.h"
#include "engine/engine_math.h"
#include "engine/fast_kernels.h"
#include "engine/fast_sub_block_chain.h"
#include "engine/kernel_registry.h"
#include "engine/sub_block_chain_rules.h"

namespace tamvox::engine {
namespace {

using testing::BareEngine;

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kTiny = std::numeric_limits<float>::denorm_min();
constexpr float kMax = std::numeric_limits<float>::max();

constexpr int kMaxBlockLen = 5;
constexpr int kRunSubBlocks = 2 * kSubBlocksPerFrame;

// The plain frame driver's steps for sub-block j once its capture, echo
// estimate and residual are in the block buffers (frame_driver.cc, in its
// order); the residual step's cursor advance is set here.
void run_plain_chain(AecEngineState* state, const float* reference_vector, int j) {
  AecBandState* bs = state->band_state;
  AecWorkArea* work = state->work;
  const int a0 = state->active_bands[0];
  const int a1 = state->active_bands[1];
  const int block_len = state->b_len;
  const int offsets[kGroupCount] = {0, block_len * a0, block_len * a0 + 2 * block_len * a1};

  meter_reference_levels(state, reference_vector);
  if ((state->sw_flag & kFlagFarMeterFromSubband1) != 0) {
    const float x = std::fabs(reference_vector[1]);
    bs->far_meter =
        shift_smooth(bs->far_meter, x + x, state->nr_far_near_shl_ri, state->nr_far_near_shl_fa);
  }
  const int band1 = offsets[1] + 2 * j;
  bs->hist_pos = static_cast<std::int16_t>(bs->hist_pos + 1);
  if (bs->hist_pos == kHistorySize) bs->hist_pos = 0;
  bs->capture_hist[bs->hist_pos] = a1 > 0 ? work->capture_blk[band1] : 0.0f;
  const float echo_re = a1 > 0 ? work->echo_blk[band1] : 0.0f;
  const float echo_im = a1 > 0 ? work->echo_blk[band1 + 1] : 0.0f;
  bs->echo_meter = shift_smooth(bs->echo_meter, std::fabs(echo_re) + std::fabs(echo_im),
                                state->sb_meas_shl_ri, state->sb_meas_shl_fa);
  work->echo_log = log_level(bs->echo_meter);
  bs->echo_hist[bs->hist_pos] = echo_re;
  track_correlation(state, state->corr_thres);

  for (int g = 0; g < kGroupCount; ++g) {
    work->error_cur.group[g] = work->error_blk + offsets[g] + kFloatsPerSample[g] * (j + 1);
  }
  meter_residual_levels(state);
  update_far_near(state);
  update_step_sizes(state);
}

// --- Hostile values ----------------------------------------------------------

enum class Input { silence, full_scale, non_finite, subnormal, mixed };

const char* input_name(Input input) {
  switch (input) {
    case Input::silence:
      return "silence";
    case Input::full_scale:
      return "full scale";
    case Input::non_finite:
      return "non-finite residuals";
    case Input::subnormal:
      return "subnormal levels";
    case Input::mixed:
      return "mixed";
  }
  return "?";
}

class Values {
 public:
  explicit Values(std::uint32_t seed) : seed_(seed != 0 ? seed : 1u) {}

  std::uint32_t next() {
    seed_ ^= seed_ << 13;
    seed_ ^= seed_ >> 17;
    seed_ ^= seed_ << 5;
    return seed_;
  }
  template <typename T, std::size_t N>
  T pick(const T (&pool)[N]) {
    return pool[next() % N];
  }
  float pick(std::initializer_list<float> pool) { return pool.begin()[next() % pool.size()]; }
  float sign(float x) { return (next() & 1) != 0 ? -x : x; }
  // Uniform in (-scale, scale).
  float uniform(float scale) {
    return scale * static_cast<float>(static_cast<std::int32_t>(next())) * 0x1p-31f;
  }

  // A subband value or residual of the given kind.
  float sample(Input input) {
    static constexpr float kFullScale[] = {32767.0f, 32768.0f, 1048576.0f, 3.4e9f, kMax};
    static constexpr float kSubnormal[] = {kTiny, 2 * kTiny, 1e-40f, 1e-39f, 0.0f};
    static constexpr float kNonFinite[] = {kNaN, kInf, -kInf, 1.0f, 0.0f, 1e-3f, 7.0f};
    switch (input) {
      case Input::silence:
        return (next() & 1) != 0 ? 0.0f : -0.0f;
      case Input::full_scale:
        return sign(pick(kFullScale));
      case Input::subnormal:
        return sign(pick(kSubnormal));
      case Input::non_finite:
        return pick(kNonFinite) * uniform(2.0f);
      case Input::mixed:
        break;
    }
    static constexpr Input kKinds[] = {Input::silence, Input::full_scale, Input::non_finite,
                                       Input::subnormal};
    return (next() & 3) == 0 ? sample(pick(kKinds)) : uniform(100.0f);
  }

  // A level for a meter, a threshold or a tracker.
  float level(Input input) {
    static constexpr float kLevels[] = {0.0f, kTiny, 1e-40f, 1e-10f, 0.00149f, 0.5f,
                                        1.0f, 37.5f, 1e4f,   1e30f,  kMax};
    static constexpr float kSubnormal[] = {0.0f, kTiny, 3 * kTiny, 1e-41f, 1e-39f, 1.1e-38f};
    switch (input) {
      case Input::silence:
        return 0.0f;
      case Input::subnormal:
        return pick(kSubnormal);
      case Input::non_finite:
        return (next() & 15) == 0 ? pick({kNaN, kInf, -kInf}) : pick(kLevels);
      default:
        return pick(kLevels);
    }
  }

 private:
  std::uint32_t seed_;
};

struct ChainCase {
  int bands;  // active bands, the others switched off from the top
  int block_len;
  std::uint16_t sw_flag;
  Input input;
  std::uint32_t seed;

  std::string describe() const {
    std::ostringstream out;
    out << bands << " bands, b_len " << block_len << ", sw_flag 0x" << std::hex << sw_flag
        << std::dec << ", " << input_name(input) << ", seed " << seed;
    return out.str();
  }
};

// Parameters and running state of one case, from its seed alone.
void set_up(BareEngine& e, const ChainCase& c) {
  Values v(c.seed);
  static constexpr std::int16_t kShifts[] = {0,   -1,  -2, -5, -8,  -11,    -15,  -31,
                                             -63, -64, 1,  3,  100, -32768, 32767};
  // Band lengths from 0 to the longest that six bands' delay lines hold
  // (the chain must not depend on them), a switched-off band's negative.
  static constexpr int kLengths[] = {0, 2, 24, 136, 160};
  int lengths[kBandCount];
  for (int i = 0; i < kBandCount; ++i) {
    lengths[i] = i >= c.bands ? -1 - static_cast<int>(v.next() % 8) : v.pick(kLengths);
  }
  e.set_lengths(lengths);
  AecEngineState& s = *e.state;
  s.b_len = static_cast<std::int16_t>(c.block_len);
  s.sw_flag = c.sw_flag;
  s.sb_meas_shl_ri = v.pick(kShifts);
  s.sb_meas_shl_fa = v.pick(kShifts);
  s.nr_steps_shl_ri = v.pick(kShifts);
  s.nr_steps_shl_fa = v.pick(kShifts);
  s.nr_far_near_shl_ri = v.pick(kShifts);
  s.nr_far_near_shl_fa = v.pick(kShifts);
  s.nr_far_near_shl = v.pick(kShifts);
  s.s_sfloor_attack = v.pick(kShifts);
  s.s_sfloor_decay = v.pick(kShifts);
  s.alpha_smooth_attack = v.pick(kShifts);
  s.alpha_smooth_decay = v.pick(kShifts);
  s.beta_smooth_attack = v.pick(kShifts);
  s.beta_smooth_decay = v.pick(kShifts);
  s.corr_thres = v.pick({0.0f, 0.25f, 31785.0f / 32768.0f, 1.0f});
  s.factor_near_fa_calc = v.pick({0.0f, 0.5f, 2.0f, 1e6f});
  s.far_near_ld_max = v.pick({0.0f, 4.0f, 40.0f, kInf});
  s.st_detector_sensitivity = v.pick({0.0f, 0.35f, 2.0f, -1.0f});
  s.dt_detector_sensitivity = v.pick({0.0f, 0.8f, 3.0f, -2.0f});
  s.st_step_min = v.pick({0.0f, 0.35f, 1.0f});
  s.st_step_max = v.pick({0.0f, 0.95f, 1.0f});
  s.st_step_mult = v.pick({0.0f, 7.0f, 1e30f});
  s.dt_step_mult = v.pick({0.0f, 0.5f, 2.0f});
  s.dt_flag_dependency = static_cast<std::uint16_t>(v.next());
  for (float& t : s.band_sig_thresh) t = v.level(c.input);

  AecBandState& bs = *e.bands;
  for (int i = 0; i < kBandCount; ++i) {
    bs.far_level[i] = v.level(c.input);
    bs.error_level[i] = v.level(c.input);
    bs.band_ratio[i] = v.sign(v.level(c.input));
    bs.sfloor_track[i] = v.sign(v.level(c.input));
    bs.alpha_track[i] = v.sign(v.level(c.input));
    bs.beta_track[i] = v.sign(v.level(c.input));
  }
  for (int k = 0; k < kHistorySize; ++k) {
    bs.capture_hist[k] = v.sample(c.input);
    bs.echo_hist[k] = v.sample(c.input);
  }
  bs.hist_pos = static_cast<std::int16_t>(v.next() % kHistorySize);
  bs.echo_meter = v.level(c.input);
  bs.far_near_ld = v.sign(v.level(c.input));
  bs.far_meter = v.level(c.input);
  bs.corr_sum = v.sign(v.level(c.input));
  bs.corr_abs_sum = v.level(c.input);
  bs.corr_flag = (v.next() & 1) != 0 ? 1.0f : 0.0f;
}

// --- Comparison ----------------------------------------------------------------

bool same_value(float a, float b) {
  // Which NaN an operation passes on depends on the order of its operands,
  // which the vector code may swap; no decision depends on it.
  return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b) ||
         (std::isnan(a) && std::isnan(b));
}

std::string hex(float x) {
  std::ostringstream out;
  out << x << " (0x" << std::hex << std::bit_cast<std::uint32_t>(x) << ")";
  return out.str();
}

// The first difference of the records the chain writes, as "field: plain
// ..., set ..."; empty when there is none. Before the frame's last sub-block
// a log level that nothing reads stays as it was in the set's chain: the
// levels are compared where the sub-block reads them.
std::string chain_difference(const AecEngineState& plain, const AecEngineState& set, bool last) {
  const AecBandState& p = *plain.band_state;
  const AecBandState& q = *set.band_state;
  const AecWorkArea& pw = *plain.work;
  const AecWorkArea& qw = *set.work;
  std::ostringstream out;
  const auto differs = [&](const char* name, int index, float a, float b) {
    if (same_value(a, b)) return false;
    out << name;
    if (index >= 0) out << "[" << index << "]";
    out << ": plain " << hex(a) << ", set " << hex(b);
    return true;
  };
  const auto arrays_differ = [&](const char* name, const float* a, const float* b, int count) {
    for (int k = 0; k < count; ++k) {
      if (differs(name, k, a[k], b[k])) return true;
    }
    return false;
  };
  const int bands = plain.active_bands[0] + plain.active_bands[1] + plain.active_bands[2];
  const bool learn = p.far_level[1] > p.far_meter * plain.factor_near_fa_calc;
  if (arrays_differ("far_level", p.far_level, q.far_level, kBandCount) ||
      arrays_differ("error_level", p.error_level, q.error_level, kBandCount) ||
      arrays_differ("band_ratio", p.band_ratio, q.band_ratio, kBandCount) ||
      arrays_differ("sfloor_track", p.sfloor_track, q.sfloor_track, kBandCount) ||
      arrays_differ("alpha_track", p.alpha_track, q.alpha_track, kBandCount) ||
      arrays_differ("beta_track", p.beta_track, q.beta_track, kBandCount) ||
      arrays_differ("capture_hist", p.capture_hist, q.capture_hist, kHistorySize) ||
      arrays_differ("echo_hist", p.echo_hist, q.echo_hist, kHistorySize) ||
      differs("echo_meter", -1, p.echo_meter, q.echo_meter) ||
      differs("far_near_ld", -1, p.far_near_ld, q.far_near_ld) ||
      differs("band_ratio_mean", -1, p.band_ratio_mean, q.band_ratio_mean) ||
      differs("far_meter", -1, p.far_meter, q.far_meter) ||
      differs("corr_sum", -1, p.corr_sum, q.corr_sum) ||
      differs("corr_abs_sum", -1, p.corr_abs_sum, q.corr_abs_sum) ||
      differs("corr_flag", -1, p.corr_flag, q.corr_flag) ||
      arrays_differ("step", pw.step, qw.step, kBandCount)) {
    return out.str();
  }
  if (p.hist_pos != q.hist_pos) {
    out << "hist_pos: plain " << p.hist_pos << ", set " << q.hist_pos;
    return out.str();
  }
  for (int i = 0; i < kBandCount; ++i) {
    const bool read = last || (i < bands && p.far_level[i] >= plain.band_sig_thresh[i]);
    if ((read || (i == 1 && learn)) && differs("far_log", i, pw.far_log[i], qw.far_log[i])) {
      return out.str();
    }
    if (read && differs("error_log", i, pw.error_log[i], qw.error_log[i])) return out.str();
  }
  if ((last || learn) && differs("echo_log", -1, pw.echo_log, qw.echo_log)) return out.str();
  return {};
}

// The records as bytes with their pointers taken out, for the check that
// the chain writes nowhere else.
struct Records {
  AecEngineState state;
  AecBandState bands;
  AecWorkArea work;
};

Records without_pointers(const BareEngine& e) {
  Records r{};
  std::memcpy(&r.state, e.state.get(), sizeof r.state);
  std::memcpy(&r.bands, e.bands.get(), sizeof r.bands);
  std::memcpy(&r.work, e.work.get(), sizeof r.work);
  r.state.band_state = nullptr;
  r.state.work = nullptr;
  for (GroupCursor* cursor :
       {&r.work.capture_cur, &r.work.echo_cur, &r.work.error_cur, &r.work.output_cur}) {
    for (float*& p : cursor->group) p = nullptr;
  }
  for (float*& p : r.bands.line_pos) p = nullptr;
  return r;
}

// Offset of the first differing byte, or -1; two NaN words count as equal.
long first_record_difference(const Records& a, const Records& b) {
  const auto* pa = reinterpret_cast<const unsigned char*>(&a);
  const auto* pb = reinterpret_cast<const unsigned char*>(&b);
  for (std::size_t k = 0; k + 4 <= sizeof(Records); k += 4) {
    float fa;
    float fb;
    std::memcpy(&fa, pa + k, 4);
    std::memcpy(&fb, pb + k, 4);
    if (!same_value(fa, fb)) return static_cast<long>(k);
  }
  return -1;
}

// One case on one set: the plain chain on one engine, the set's chain on an
// identical copy, kRunSubBlocks sub-blocks; a failure names the set, the
// case, the sub-block and the field.
void run_case(const KernelSet& set, const ChainCase& c) {
  BareEngine plain;
  BareEngine fast;
  set_up(plain, c);
  set_up(fast, c);
  Values v(~c.seed);

  const BandLayout layout = layout_bands(fast.state.get());
  const SubBlockChain chain = prepare_sub_block_chain(fast.state.get());
  float reference_vector[kSubbandVectorSize];
  for (int n = 0; n < kRunSubBlocks; ++n) {
    const int j = n % c.block_len;
    if (j == 0) {
      // The block's capture, echo estimate and residual, before its chain.
      for (int k = 0; k < kBlockBufferSize; ++k) {
        plain.work->capture_blk[k] = fast.work->capture_blk[k] = v.sample(c.input);
        plain.work->echo_blk[k] = fast.work->echo_blk[k] = v.sample(c.input);
        plain.work->error_blk[k] = fast.work->error_blk[k] = v.sample(c.input);
      }
    }
    for (float& x : reference_vector)
      x = v.sample(c.input == Input::non_finite ? Input::mixed : c.input);
    const bool last = (n + 1) % kSubBlocksPerFrame == 0;
    run_plain_chain(plain.state.get(), reference_vector, j);
    set.kernels().sub_block_chain(fast.state.get(), layout, chain, reference_vector, j, last);
    const std::string difference = chain_difference(*plain.state, *fast.state, last);
    if (!difference.empty()) {
      ADD_FAILURE() << set.name << ", " << c.describe() << ", sub-block " << n << " (j " << j
                    << "): " << difference;
      return;
    }
  }
  // The run ends on a frame's last sub-block, where every log level is in
  // the records; nothing else may differ either.
  const long at = first_record_difference(without_pointers(plain), without_pointers(fast));
  if (at >= 0) {
    ADD_FAILURE() << set.name << ", " << c.describe() << ": the records differ at byte " << at
                  << " of the state, band state and work area";
  }
}

TEST(SubBlockChain, EverySetEqualsThePlainUnitsOnHostileInputs) {
  static constexpr std::uint16_t kSwitches[] = {kFlagFarMeterFromSubband1,
                                                kFlagInvertedStepExponent, kFlagDoubleTalkDetector,
                                                kFlagBandRatioMean};
  static constexpr Input kInputs[] = {Input::silence, Input::full_scale, Input::non_finite,
                                      Input::subnormal, Input::mixed};
  std::uint32_t seed = 1;
  for (const KernelSet& set : kernel_sets()) {
    if (!set.cpu_runs()) continue;
    for (int bands = 0; bands <= kBandCount; ++bands) {
      for (int block_len = 1; block_len <= kMaxBlockLen; ++block_len) {
        for (unsigned flags = 0; flags < 1u << std::size(kSwitches); ++flags) {
          std::uint16_t sw_flag = kFlagPerBandThresholds;
          for (std::size_t b = 0; b < std::size(kSwitches); ++b) {
            if ((flags >> b & 1) != 0) sw_flag = static_cast<std::uint16_t>(sw_flag | kSwitches[b]);
          }
          for (const Input input : kInputs) {
            run_case(set, {bands, block_len, sw_flag, input, seed++});
          }
        }
      }
    }
    seed = 1;  // every set meets the same cases
  }
}

// The smoothers' rates are exact reciprocals, for every shift a word holds.
TEST(SubBlockChain, ShiftReciprocalIsOneOverTheDivisor) {
  for (int s = -32768; s <= 32767; ++s) {
    ASSERT_EQ(std::bit_cast<std::uint32_t>(shift_reciprocal(s)),
              std::bit_cast<std::uint32_t>(1.0f / shift_divisor(s)))
        << "shift " << s;
  }
}

}  // namespace
}  // namespace tamvox::engine
