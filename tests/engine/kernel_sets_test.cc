// Every kernel of every kernel set that this build and CPU run, each against
// the plain code it stands for, bit for bit, so that a fault is reported with
// the set, the kernel and the case (the whole-engine comparison in
// optimised_path_test.cc only sees that some frame differs). Lengths run
// through every vector tail, pointers through every alignment, and the
// values include signed zeros, subnormals and magnitudes near overflow.
// Each kernel stops at its first mismatch in a set, so a fault gives one
// message per set and kernel. The analyses are checked in
// fast_kernels_test.cc, the sub-block chain by its own test.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "engine/coefficient_step.h"
#include "engine/default_parameters.h"
#include "engine/engine.h"
#include "engine/engine_state.h"
#include "engine/fast_kernels.h"
#include "engine/kernel_registry.h"

namespace tamvox::engine {
namespace {

struct SetUnderTest {
  const char* name;
  const FastKernels* kernels;
};

// The registry's sets that this CPU runs.
std::vector<SetUnderTest> runnable_sets() {
  std::vector<SetUnderTest> sets;
  for (const KernelSet& set : kernel_sets()) {
    if (set.cpu_runs()) sets.push_back({set.name, &set.kernels()});
  }
  return sets;
}

// --- Values ------------------------------------------------------------------

enum class Mix { full_significands, zeros_and_subnormals, near_overflow };
constexpr Mix kMixes[] = {Mix::full_significands, Mix::zeros_and_subnormals, Mix::near_overflow};

const char* name_of(Mix mix) {
  switch (mix) {
    case Mix::full_significands:
      return "full significands";
    case Mix::zeros_and_subnormals:
      return "zeros and subnormals";
    case Mix::near_overflow:
      return "near overflow";
  }
  return "?";
}

class Values {
 public:
  explicit Values(std::uint32_t seed) : random_(seed) {}

  // A value of the mix; with `sample`, in [-1, 1), as the engine limits its
  // delay-line samples and normalised residuals (which the lane-per-band
  // passes count on). The other kernels take any finite values.
  float next(Mix mix, bool sample) {
    // 24 significant bits, exactly in [-1, 1).
    const float m = static_cast<float>(static_cast<std::int32_t>(random_()) >> 8) * 0x1p-23f;
    switch (mix) {
      case Mix::full_significands:
        return std::ldexp(m, -static_cast<int>(random_() % 13) + (sample ? 0 : 3));
      case Mix::zeros_and_subnormals:
        switch (random_() % 6) {
          case 0:
            return 0.0f;
          case 1:
            return -0.0f;
          case 2:  // a subnormal, never 0
            return std::bit_cast<float>((static_cast<std::uint32_t>(random_()) & 0x807fffffu) | 1u);
          case 3:  // products of two of these are subnormal or round to a zero
            return std::ldexp(m, -60 - static_cast<int>(random_() % 16));
          case 4:  // about the smallest normal
            return std::ldexp(m, -125);
          default:
            return m;
        }
      case Mix::near_overflow:
        if (sample) return std::copysign(0.5f + std::fabs(m) / 2.0f, m);
        // Products of two reach 2^126; one value in 64 near the largest
        // float takes sums and products to infinity.
        return std::ldexp(m, random_() % 64 == 0 ? 127 : 57 + static_cast<int>(random_() % 7));
    }
    return m;
  }

  void fill(float* values, int count, Mix mix, bool sample) {
    for (int i = 0; i < count; ++i) values[i] = next(mix, sample);
  }

 private:
  std::mt19937 random_;
};

// --- Memory and comparison ---------------------------------------------------

// A value that no kernel writes, before the arrays.
const float kPad = std::bit_cast<float>(0x7fa0dead);

struct AlignedDelete {
  void operator()(float* p) const { ::operator delete[](p, std::align_val_t{64}); }
};

// `count` floats on the heap, `offset` floats past a 64-byte boundary, that
// end where their allocation ends: the sanitizers then see a kernel that
// reads or writes past the end, and the pad before them shows one that
// writes below the start.
class Floats {
 public:
  Floats(int count, int offset)
      : memory_(static_cast<float*>(::operator new[](
            sizeof(float) * static_cast<std::size_t>(offset + count), std::align_val_t{64}))),
        offset_(offset),
        count_(count) {
    std::fill(memory_.get(), memory_.get() + offset, kPad);
  }
  float* data() { return memory_.get() + offset_; }
  const float* data() const { return memory_.get() + offset_; }
  float& operator[](int i) { return data()[i]; }
  int size() const { return count_; }
  bool pad_intact() const {
    for (int i = 0; i < offset_; ++i) {
      if (std::bit_cast<std::uint32_t>(memory_[i]) != std::bit_cast<std::uint32_t>(kPad))
        return false;
    }
    return true;
  }

 private:
  std::unique_ptr<float[], AlignedDelete> memory_;
  int offset_;
  int count_;
};

std::string describe(float v) {
  char text[48];
  std::snprintf(text, sizeof text, "0x%08x (%g)", std::bit_cast<std::uint32_t>(v),
                static_cast<double>(v));
  return text;
}

// The kernel's floats against the plain code's, bit for bit; the message
// names the first float that differs.
testing::AssertionResult same_bits(const float* got, const float* plain, int count) {
  for (int i = 0; i < count; ++i) {
    if (std::bit_cast<std::uint32_t>(got[i]) != std::bit_cast<std::uint32_t>(plain[i])) {
      return testing::AssertionFailure()
             << "float " << i << " of " << count << " is " << describe(got[i])
             << ", the plain code's " << describe(plain[i]);
    }
  }
  return testing::AssertionSuccess();
}

std::string lengths_text(const std::vector<int>& lengths, int real_length) {
  std::string text = "complex lengths {";
  for (std::size_t i = 0; i < lengths.size(); ++i)
    text += (i > 0 ? ", " : "") + std::to_string(lengths[i]);
  text += "}, real length " + (real_length < 0 ? std::string("none") : std::to_string(real_length));
  return text;
}

// --- Coefficient steps -------------------------------------------------------

// Floats past a 64-byte boundary of the coefficients, residuals and delay
// line: aligned, then misaligned by a different count in each array, so
// that the vector loads and stores meet every kind of boundary.
struct Alignment {
  int coef;
  int residual;
  int line;
};
constexpr Alignment kAlignments[] = {{0, 0, 0}, {1, 3, 5}, {6, 1, 3}, {3, 7, 2}, {5, 4, 7}};

// Every tail of 4, 8 and 16 lanes, also after the unrolled two-tap loops,
// and a few long lengths about powers of two.
std::vector<int> kernel_lengths() {
  std::vector<int> lengths;
  for (int n = 0; n <= 40; ++n) lengths.push_back(n);
  for (const int n : {63, 64, 65, 127, 200, 257}) lengths.push_back(n);
  return lengths;
}

using StepKernel = void (*)(float* w, const float* u, const float* newest, int n, int block_len);

void check_step(const SetUnderTest& set, bool complex) {
  const char* kernel = complex ? "step_complex" : "step_real";
  const StepKernel fast = complex ? set.kernels->step_complex : set.kernels->step_real;
  const StepKernel plain = complex ? step_complex_band : step_real_band;
  const int f = complex ? 2 : 1;
  Values values(complex ? 101 : 100);
  for (int block_len = 1; block_len <= 5; ++block_len) {
    for (const int n : kernel_lengths()) {
      for (const Alignment& at : kAlignments) {
        for (const Mix mix : kMixes) {
          // The delay line holds the n + L - 1 samples the step reads, the
          // newest last.
          const int samples = n > 0 ? n + block_len - 1 : 1;
          Floats line(f * samples, at.line);
          Floats u(f * block_len, at.residual);
          Floats w(f * n, at.coef);
          values.fill(line.data(), line.size(), mix, false);
          values.fill(u.data(), u.size(), mix, false);
          values.fill(w.data(), w.size(), mix, false);
          std::vector<float> expected(w.data(), w.data() + w.size());
          const float* newest = line.data() + f * (samples - 1);
          plain(expected.data(), u.data(), newest, n, block_len);
          fast(w.data(), u.data(), newest, n, block_len);
          const testing::AssertionResult same = same_bits(w.data(), expected.data(), f * n);
          if (!same || !w.pad_intact()) {
            ADD_FAILURE() << set.name << " " << kernel << ", block length " << block_len << ", "
                          << n << " coefficients, alignment {" << at.coef << ", " << at.residual
                          << ", " << at.line << "}, " << name_of(mix) << ": "
                          << (same ? "wrote below the coefficients" : same.message());
            return;
          }
        }
      }
    }
  }
}

TEST(KernelSets, CoefficientStepsEqualThePlainStep) {
  for (const SetUnderTest& set : runnable_sets()) {
    check_step(set, false);
    check_step(set, true);
  }
}

// --- Echo estimates ------------------------------------------------------------

// The plain estimate of one band for the sub-block whose newest sample (pair)
// is at x: compute_echo_estimate's sums, term by term in its order.
void plain_estimate(const float* coef, const float* x, int n, bool complex, float* out) {
  if (!complex) {
    float y = 0.0f;
    for (int k = 0; k < n; ++k) y = y + coef[k] * x[-k];
    out[0] = y;
    return;
  }
  float yr = 0.0f;
  float yi = 0.0f;
  for (int k = 0; k < n; ++k) {
    const float wr = coef[2 * k];
    const float wi = coef[2 * k + 1];
    const float xr = x[-2 * k];
    const float xi = x[-2 * k + 1];
    yr = yr + (wr * xr - wi * xi);
    yi = yi + (wr * xi + wi * xr);
  }
  out[0] = yr;
  out[1] = yi;
}

struct BandShape {
  std::vector<int> complex_lengths;
  int real_length;  // -1: no real band
};

// One band's arrays for an estimate of `count` sub-blocks.
struct EstimateArrays {
  EstimateArrays(int n, int count, bool complex, int offset)
      : f(complex ? 2 : 1),
        samples(n > 0 ? n + count - 1 : count),
        coef(f * n, offset),
        line(f * samples, (offset + 3) % 8),
        out(f * count, (offset + 5) % 8) {}
  int f;
  int samples;
  Floats coef;
  Floats line;
  Floats out;
};

void check_estimate(const SetUnderTest& set) {
  // The shortest band first, last or in the middle, bands of length 0,
  // lengths below, at and just past each vector width and the two-tap loop,
  // more than four complex bands, with and without the real band.
  const std::vector<BandShape> shapes = {
      {{200, 200, 192, 180, 170}, 190},
      {{7, 30, 31, 33, 29}, 40},
      {{30, 31, 33, 29, 3}, 2},
      {{12, 0, 9, 14, 11}, 13},
      {{25, 26, 27, 28}, 24},
      {{25, 26, 27, 28}, -1},
      {{19, 18, 17, 16, 15}, -1},
      {{40, 41, 42}, 43},
      {{5}, 0},
      {{}, 21},
      {{1, 2, 3, 4, 5}, 6},
      {{33, 1, 32, 2, 31}, 3},
      {{64, 65, 66, 67, 68}, 69},
      {{0, 0, 0, 0, 0}, 0},
      {{6, 5, 4}, -1},
      {{8, 9}, 1},
      {{2, 2, 2, 2, 2}, 2},
      {{}, -1},
  };
  Values values(200);
  for (int count = 1; count <= 5; ++count) {
    for (std::size_t c = 0; c < shapes.size(); ++c) {
      for (const int offset : {0, 3}) {
        for (const Mix mix : kMixes) {
          const BandShape& shape = shapes[c];
          const int complex_count = static_cast<int>(shape.complex_lengths.size());
          const bool has_real = shape.real_length >= 0;
          // Band b < complex_count is complex band b, the last the real one.
          std::vector<std::unique_ptr<EstimateArrays>> bands;
          EstimateJob job{};
          job.count = count;
          job.complex_count = complex_count;
          job.has_real = has_real;
          for (int b = 0; b < complex_count + (has_real ? 1 : 0); ++b) {
            const bool complex = b < complex_count;
            const int n = complex ? shape.complex_lengths[b] : shape.real_length;
            auto& a = *bands.emplace_back(
                std::make_unique<EstimateArrays>(n, count, complex, (offset + b) % 8));
            values.fill(a.coef.data(), a.coef.size(), mix, false);
            values.fill(a.line.data(), a.line.size(), mix, false);
            std::fill(a.out.data(), a.out.data() + a.out.size(), kPad);
            // The newest sample of sub-block 0, with its n - 1 older ones below.
            const float* first = a.line.data() + a.f * (n > 0 ? n - 1 : 0);
            const EstimateBand band{a.coef.data(), first, n, a.out.data()};
            if (complex) {
              job.complex[b] = band;
            } else {
              job.real = band;
            }
          }
          set.kernels->estimate(job);
          for (int b = 0; b < static_cast<int>(bands.size()); ++b) {
            const bool complex = b < complex_count;
            const EstimateArrays& a = *bands[b];
            const EstimateBand& band = complex ? job.complex[b] : job.real;
            std::vector<float> expected(static_cast<std::size_t>(a.f * count));
            for (int j = 0; j < count; ++j) {
              plain_estimate(band.coef, band.first + a.f * j, band.n, complex,
                             expected.data() + a.f * j);
            }
            const testing::AssertionResult same =
                same_bits(a.out.data(), expected.data(), a.f * count);
            if (!same || !a.out.pad_intact()) {
              ADD_FAILURE() << set.name << " estimate, " << count << " sub-blocks, "
                            << lengths_text(shape.complex_lengths, shape.real_length)
                            << ", alignment " << offset << ", " << name_of(mix) << ": "
                            << (complex ? "complex band " + std::to_string(b) : "real band") << ": "
                            << (same ? "wrote below its estimates" : same.message());
              return;
            }
          }
        }
      }
    }
  }
}

TEST(KernelSets, EchoEstimatesEqualThePlainSums) {
  for (const SetUnderTest& set : runnable_sets()) check_estimate(set);
}

// --- Lane-per-band passes ------------------------------------------------------

constexpr int kLanes = kPlanarLanes;
constexpr int kRealLane = 5;                    // the driver's lane for the real band
constexpr int kFirst = kSubBlocksPerFrame - 1;  // the driver's entry of sub-block 0's newest sample

struct LaneBand {
  int lane;
  int n;
  bool complex;
  int stop;  // -1 for a band of length 0, which has none
};

int longest(const BandShape& shape) {
  int taps = std::max(shape.real_length, 0);
  for (const int n : shape.complex_lengths) taps = std::max(taps, n);
  return taps;
}

std::vector<int> stops_of(const BandShape& shape) {
  std::vector<int> stops;
  for (const int n : shape.complex_lengths) stops.push_back(n);
  stops.push_back(shape.real_length);
  std::sort(stops.begin(), stops.end());
  stops.erase(std::unique(stops.begin(), stops.end()), stops.end());
  stops.erase(std::remove_if(stops.begin(), stops.end(), [](int n) { return n <= 0; }),
              stops.end());
  return stops;
}

// A PlanarJob laid out as the driver lays it out: complex band b in lane b,
// the real band in lane 5 with +0 imaginary samples and coefficients and a -0
// imaginary residual, zeros past each band's length and in the lanes without
// a band, the stops the distinct lengths above 0 in ascending order, the
// delay line holding a frame's sub-blocks and the longest band's history.
struct PlanarArrays {
  PlanarArrays(const BandShape& shape, Mix mix, Values& values)
      : taps(longest(shape)),
        stops(stops_of(shape)),
        coef_re(kLanes * taps, 0),
        coef_im(kLanes * taps, 0),
        line_re(kLanes * (kFirst + taps), 0),
        line_im(kLanes * (kFirst + taps), 0),
        sums(2 * kLanes * static_cast<int>(stops.size()), 0),
        u(2 * kLanes, 0) {
    for (std::size_t b = 0; b <= shape.complex_lengths.size(); ++b) {
      const bool complex = b < shape.complex_lengths.size();
      const int n = complex ? shape.complex_lengths[b] : shape.real_length;
      if (n < 0) continue;
      const auto stop = std::find(stops.begin(), stops.end(), n);
      bands.push_back({complex ? static_cast<int>(b) : kRealLane, n, complex,
                       stop == stops.end() ? -1 : static_cast<int>(stop - stops.begin())});
    }
    for (Floats* plane : {&coef_re, &coef_im, &line_re, &line_im, &u})
      std::fill(plane->data(), plane->data() + plane->size(), 0.0f);
    std::fill(sums.data(), sums.data() + sums.size(), kPad);
    for (const LaneBand& band : bands) {
      for (int k = 0; k < band.n; ++k) {
        coef_re[kLanes * k + band.lane] = values.next(mix, false);
        if (band.complex) coef_im[kLanes * k + band.lane] = values.next(mix, false);
      }
      for (int e = 0; e < kFirst + band.n; ++e) {
        line_re[kLanes * e + band.lane] = values.next(mix, true);
        if (band.complex) line_im[kLanes * e + band.lane] = values.next(mix, true);
      }
      u[band.lane] = values.next(mix, true);
      u[kLanes + band.lane] = band.complex ? values.next(mix, true) : -0.0f;
    }
    job.coef_re = coef_re.data();
    job.coef_im = coef_im.data();
    job.line_re = line_re.data();
    job.line_im = line_im.data();
    job.first = kFirst;
    job.stop_count = static_cast<int>(stops.size());
    std::copy(stops.begin(), stops.end(), job.stops);
    job.sums = sums.data();
  }

  // A band's coefficients as the plain code holds them (pairs in a complex
  // band).
  std::vector<float> coefficients(const LaneBand& band) const {
    std::vector<float> w;
    for (int k = 0; k < band.n; ++k) {
      w.push_back(coef_re.data()[kLanes * k + band.lane]);
      if (band.complex) w.push_back(coef_im.data()[kLanes * k + band.lane]);
    }
    return w;
  }

  // Sub-block s's window of a band as the plain delay line holds it: the
  // oldest sample first, the newest (at entry kFirst - s) last.
  std::vector<float> window(const LaneBand& band, int s) const {
    std::vector<float> x;
    for (int m = band.n - 1; m >= 0; --m) {
      const int at = kLanes * (kFirst - s + m) + band.lane;
      x.push_back(line_re.data()[at]);
      if (band.complex) x.push_back(line_im.data()[at]);
    }
    return x;
  }

  int taps;
  std::vector<int> stops;
  std::vector<LaneBand> bands;
  Floats coef_re;
  Floats coef_im;
  Floats line_re;
  Floats line_im;
  Floats sums;
  Floats u;
  PlanarJob job{};
};

// The kernel's coefficients of a band against the plain step's; a real
// band's imaginary ones must stay +0, which its real sums count on.
testing::AssertionResult planar_coefficients_as(const PlanarArrays& a, const LaneBand& band,
                                                const std::vector<float>& plain) {
  const std::vector<float> got = a.coefficients(band);
  testing::AssertionResult same = same_bits(got.data(), plain.data(), static_cast<int>(got.size()));
  if (!same) return testing::AssertionFailure() << "coefficients: " << same.message();
  for (int k = 0; k < band.n && !band.complex; ++k) {
    const float wi = a.coef_im.data()[kLanes * k + band.lane];
    if (std::bit_cast<std::uint32_t>(wi) != 0u)
      return testing::AssertionFailure() << "imaginary coefficient " << k << " is " << describe(wi);
  }
  return testing::AssertionSuccess();
}

// The kernel's sums at a band's stop against the plain estimate with
// coefficients w over sub-block s's window.
testing::AssertionResult planar_sums_as(const PlanarArrays& a, const LaneBand& band,
                                        const std::vector<float>& w, int s) {
  if (band.stop < 0) return testing::AssertionSuccess();
  const std::vector<float> x = a.window(band, s);
  float plain[2];
  plain_estimate(w.data(), x.data() + x.size() - (band.complex ? 2 : 1), band.n, band.complex,
                 plain);
  const float* sums = a.sums.data() + 2 * kLanes * band.stop + band.lane;
  const float got[2] = {sums[0], sums[kLanes]};
  testing::AssertionResult same = same_bits(got, plain, band.complex ? 2 : 1);
  if (!same)
    return testing::AssertionFailure() << "sums of sub-block " << s << ": " << same.message();
  return testing::AssertionSuccess();
}

enum class PlanarKernel { estimate, step, step_then_estimate };

void check_planar(const SetUnderTest& set, PlanarKernel kernel) {
  const char* name = kernel == PlanarKernel::estimate ? "planar_estimate"
                     : kernel == PlanarKernel::step   ? "planar_step"
                                                      : "planar_step_then_estimate";
  // Every length even (the parameters make them so), at most 256 taps (the
  // driver's copy): six bands with shared stops, the real band's length
  // equal to a complex one's, bands of length 0, the longest band in any
  // lane, and fewer bands than lanes.
  const std::vector<BandShape> shapes = {
      {{200, 200, 192, 180, 170}, 190},
      {{8, 30, 32, 34, 28}, 40},
      {{30, 32, 34, 28, 2}, 2},
      {{12, 0, 10, 14, 6}, 16},
      {{256, 2, 254, 4, 128}, 256},
      {{6, 6, 6, 6, 6}, 6},
      {{10, 12, 14, 16, 18}, 0},
      {{0, 0, 0, 0, 0}, 4},
      {{24, 26, 28, 30}, -1},
      {{20, 22}, 18},
      {{}, 24},
      {{2}, -1},
  };
  // The sub-blocks the driver passes: the frame's first, second and last.
  const int last = kernel == PlanarKernel::step_then_estimate ? kFirst - 1 : kFirst;
  Values values(300 + static_cast<int>(kernel));
  for (std::size_t c = 0; c < shapes.size(); ++c) {
    for (const Mix mix : kMixes) {
      for (const int s : {0, 1, last}) {
        PlanarArrays a(shapes[c], mix, values);
        std::vector<std::vector<float>> plain;
        for (const LaneBand& band : a.bands) plain.push_back(a.coefficients(band));
        switch (kernel) {
          case PlanarKernel::estimate:
            set.kernels->planar_estimate(a.job, s);
            break;
          case PlanarKernel::step:
            set.kernels->planar_step(a.job, s, a.u.data());
            break;
          case PlanarKernel::step_then_estimate:
            set.kernels->planar_step_then_estimate(a.job, s, a.u.data());
            break;
        }
        for (std::size_t b = 0; b < a.bands.size(); ++b) {
          const LaneBand& band = a.bands[b];
          if (band.n == 0) continue;  // no stop, no coefficients
          std::vector<float>& w = plain[b];
          testing::AssertionResult same = testing::AssertionSuccess();
          if (kernel == PlanarKernel::estimate) {
            same = planar_sums_as(a, band, w, s);
          } else {
            const std::vector<float> x = a.window(band, s);
            const float* newest = x.data() + x.size() - (band.complex ? 2 : 1);
            const float u[2] = {a.u.data()[band.lane], a.u.data()[kLanes + band.lane]};
            if (band.complex) {
              step_complex_band(w.data(), u, newest, band.n, 1);
            } else {
              step_real_band(w.data(), u, newest, band.n, 1);
            }
            same = planar_coefficients_as(a, band, w);
            if (same && kernel == PlanarKernel::step_then_estimate)
              same = planar_sums_as(a, band, w, s + 1);
          }
          if (!same) {
            ADD_FAILURE() << set.name << " " << name << ", "
                          << lengths_text(shapes[c].complex_lengths, shapes[c].real_length) << ", "
                          << name_of(mix) << ", sub-block " << s << ": "
                          << (band.complex ? "complex" : "real") << " band in lane " << band.lane
                          << " (length " << band.n << "), " << same.message();
            return;
          }
        }
        if (kernel == PlanarKernel::estimate) {
          // The estimate leaves the coefficients alone.
          for (std::size_t b = 0; b < a.bands.size(); ++b) {
            const testing::AssertionResult same = planar_coefficients_as(a, a.bands[b], plain[b]);
            if (!same) {
              ADD_FAILURE() << set.name << " " << name << " changed "
                            << lengths_text(shapes[c].complex_lengths, shapes[c].real_length)
                            << "'s lane " << a.bands[b].lane << ": " << same.message();
              return;
            }
          }
        }
      }
    }
  }
}

TEST(KernelSets, LanePerBandPassesEqualThePlainStepAndSums) {
  for (const SetUnderTest& set : runnable_sets()) {
    if (set.kernels->planar_estimate == nullptr) continue;
    for (const PlanarKernel kernel :
         {PlanarKernel::estimate, PlanarKernel::step, PlanarKernel::step_then_estimate}) {
      check_planar(set, kernel);
    }
  }
}

// --- Synthesis -----------------------------------------------------------------

void check_synthesis(const SetUnderTest& set, AecEngineState* plain, AecEngineState* fast) {
  Values values(400);
  for (const Mix mix : kMixes) {
    for (AecEngineState* s : {plain, fast}) {
      apply_engine_parameters(s, test::default_parameter_words().data());
      reset_engine(s);
    }
    ASSERT_TRUE(fast_filterbank_usable(*fast->filterbank));
    FilterbankSetup& ps = *plain->filterbank->setup;
    FilterbankSetup& fs = *fast->filterbank->setup;
    FilterbankScratch& pz = *plain->filterbank->scratch;
    FilterbankScratch& fz = *fast->filterbank->scratch;
    values.fill(ps.synth_acc, kRingSize, mix, false);
    std::copy(std::begin(ps.synth_acc), std::end(ps.synth_acc), fs.synth_acc);
    // Twice round the accumulator: every position the kernels take.
    for (int sub = 0; sub < 2 * kRingSize / kSubBlockSamples; ++sub) {
      values.fill(pz.subband, kSubbandVectorSize, mix, false);
      std::copy(std::begin(pz.subband), std::end(pz.subband), fz.subband);
      const int position = fs.synth_pos;
      float plain_out[kSubBlockSamples];
      float fast_out[kSubBlockSamples];
      synthesise_sub_block(plain->filterbank, plain_out);
      set.kernels->synthesise(fast->filterbank, fast_out);
      testing::AssertionResult same = same_bits(fast_out, plain_out, kSubBlockSamples);
      const char* what = "output";
      if (same) {
        same = same_bits(fs.synth_acc, ps.synth_acc, kRingSize);
        what = "accumulator";
      }
      if (same) {
        same = same_bits(fz.inverse, pz.inverse, kSubbandVectorSize);
        what = "inverse transform";
      }
      if (same && (fs.synth_pos != ps.synth_pos || fz.subband_ptr != fz.subband)) {
        same = testing::AssertionFailure() << "position " << fs.synth_pos << " (plain "
                                           << ps.synth_pos << ") or subband pointer";
        what = "scratch";
      }
      if (!same) {
        ADD_FAILURE() << set.name << " synthesise, " << name_of(mix) << ", position " << position
                      << ": " << what << ": " << same.message();
        return;
      }
    }
  }
}

TEST(KernelSets, SynthesisEqualsThePlainOneAtEveryPosition) {
  AecEngineState* plain = create_engine();
  AecEngineState* fast = create_engine();
  ASSERT_NE(plain, nullptr);
  ASSERT_NE(fast, nullptr);
  for (const SetUnderTest& set : runnable_sets()) check_synthesis(set, plain, fast);
  release_engine(plain);
  release_engine(fast);
}

// --- Block scaling -------------------------------------------------------------

void check_block_scaling(const SetUnderTest& set) {
  Values values(500);
  for (const int count : kernel_lengths()) {
    for (const Alignment& at : kAlignments) {
      for (const Mix mix : kMixes) {
        Floats w(count, at.coef);
        values.fill(w.data(), count, mix, false);
        // rescale_band's largest magnitude.
        float largest = 0.0f;
        for (int k = 0; k < count; ++k) {
          const float a = std::fabs(w[k]);
          if (a > largest) largest = a;
        }
        const float got = set.kernels->max_abs(w.data(), count);
        const testing::AssertionResult same = same_bits(&got, &largest, 1);
        if (!same) {
          ADD_FAILURE() << set.name << " max_abs, " << count << " values, alignment " << at.coef
                        << ", " << name_of(mix) << ": " << same.message();
          return;
        }
        for (const bool halve : {true, false}) {
          // scale_coefficients: w / 2 or w * 2.
          std::vector<float> plain(w.data(), w.data() + count);
          for (float& v : plain) v = halve ? v / 2.0f : v * 2.0f;
          Floats scaled(count, at.coef);
          std::copy(w.data(), w.data() + count, scaled.data());
          set.kernels->scale(scaled.data(), count, halve ? 0.5f : 2.0f);
          const testing::AssertionResult scaled_same =
              same_bits(scaled.data(), plain.data(), count);
          if (!scaled_same || !scaled.pad_intact()) {
            ADD_FAILURE() << set.name << " scale by " << (halve ? "0.5" : "2") << ", " << count
                          << " values, alignment " << at.coef << ", " << name_of(mix) << ": "
                          << (scaled_same ? "wrote below the values" : scaled_same.message());
            return;
          }
        }
      }
    }
  }
}

TEST(KernelSets, LargestMagnitudeAndScalingEqualThePlainLoops) {
  for (const SetUnderTest& set : runnable_sets()) check_block_scaling(set);
}

}  // namespace
}  // namespace tamvox::engine
