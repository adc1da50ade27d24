// Every one of the 2^32 floats through the engine's log2 and 2^x, against
// the exactly resolved reference; and how many of them the C library's
// log2f, exp2f and powf(2, x) round differently; and every float through
// the lane versions (simd/rounded_math_lanes.h), built with the plain flags
// and with each x86-64 kernel set's that the processor runs, against the
// scalar functions bit for bit. Exits 1 on any difference of the engine's
// functions or any input the reference cannot decide.
//
//   rounded_math_exhaustive [--list] [threads]
//
// --list prints the inputs whose result differs as {input, correct result}
// lines: with the exception lists in rounded_math.cc emptied, those are the
// lists. Run it under GLIBC_TUNABLES=glibc.cpu.hwcaps=-AVX2,-FMA to count the
// C library's variants without FMA.
#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/rounded_math.h"
#include "engine/rounded_math_reference.h"
#include "rounded_math_lanes_check.h"

namespace {

using tamvox::engine::testing::reference_exp2;
using tamvox::engine::testing::reference_log2;
using tamvox::engine::testing::same_float;

struct Counts {
  std::uint64_t undecided = 0;
  std::uint64_t log2_wrong = 0;
  std::uint64_t exp2_wrong = 0;
  std::uint64_t libc_log2f = 0;
  std::uint64_t libc_exp2f = 0;
  std::uint64_t libc_powf = 0;
  // Plain flags, AVX2's, AVX-512's.
  tamvox::bench::LaneDifferences lanes[3];
  bool lanes_run[3] = {};
};

#if defined(TAMVOX_LANE_CHECK_X86)
const bool run_avx2 = __builtin_cpu_supports("avx2") != 0;
const bool run_avx512 = run_avx2 && __builtin_cpu_supports("avx512f") != 0;
#endif

struct Listed {
  std::uint32_t input;
  std::uint32_t result;
};

std::mutex list_mutex;
std::vector<Listed> log2_list;
std::vector<Listed> exp2_list;

// volatile keeps the compiler from folding powf(2, x) into exp2f.
volatile float two = 2.0f;

void check_range(std::uint64_t begin, std::uint64_t end, Counts* counts) {
  Counts c;
  std::vector<Listed> log2_local;
  std::vector<Listed> exp2_local;
  for (std::uint64_t bits = begin; bits < end; ++bits) {
    const float x = std::bit_cast<float>(static_cast<std::uint32_t>(bits));
    const std::optional<float> l = reference_log2(x);
    if (!l) {
      ++c.undecided;
    } else {
      if (!same_float(tamvox::engine::log2_rounded(x), *l)) {
        ++c.log2_wrong;
        log2_local.push_back({static_cast<std::uint32_t>(bits), std::bit_cast<std::uint32_t>(*l)});
      }
      if (x > 0.0f && std::isfinite(x) && !same_float(log2f(x), *l)) ++c.libc_log2f;
    }
    const std::optional<float> e = reference_exp2(x);
    if (!e) {
      ++c.undecided;
    } else {
      if (!same_float(tamvox::engine::exp2_rounded(x), *e)) {
        ++c.exp2_wrong;
        exp2_local.push_back({static_cast<std::uint32_t>(bits), std::bit_cast<std::uint32_t>(*e)});
      }
      if (std::isfinite(x)) {
        if (!same_float(exp2f(x), *e)) ++c.libc_exp2f;
        if (!same_float(powf(two, x), *e)) ++c.libc_powf;
      }
    }
  }
  c.lanes[0] = tamvox::bench::count_lane_differences(begin, end);
  c.lanes_run[0] = true;
#if defined(TAMVOX_LANE_CHECK_X86)
  if (run_avx2) {
    c.lanes[1] = tamvox::bench::lane_differences_avx2(begin, end);
    c.lanes_run[1] = true;
  }
  if (run_avx512) {
    c.lanes[2] = tamvox::bench::lane_differences_avx512(begin, end);
    c.lanes_run[2] = true;
  }
#endif
  *counts = c;
  const std::lock_guard<std::mutex> lock(list_mutex);
  log2_list.insert(log2_list.end(), log2_local.begin(), log2_local.end());
  exp2_list.insert(exp2_list.end(), exp2_local.begin(), exp2_local.end());
}

void print_list(const char* name, std::vector<Listed>* list) {
  std::sort(list->begin(), list->end(),
            [](const Listed& a, const Listed& b) { return a.input < b.input; });
  std::printf("%s:\n", name);
  for (const Listed& l : *list) {
    std::printf("    {0x%08xu, 0x%08xu},  // %a -> %a\n", static_cast<unsigned>(l.input),
                static_cast<unsigned>(l.result), std::bit_cast<float>(l.input),
                std::bit_cast<float>(l.result));
  }
}

}  // namespace

int main(int argc, char** argv) {
  bool list = false;
  unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--list") == 0) {
      list = true;
    } else {
      threads = static_cast<unsigned>(std::max(1, std::atoi(argv[i])));
    }
  }
  // Many more chunks than threads, so that a slow stretch does not hold one.
  constexpr std::uint64_t kChunks = 4096;
  constexpr std::uint64_t kChunk = (std::uint64_t{1} << 32) / kChunks;
  std::vector<Counts> counts(kChunks);
  std::atomic<std::uint64_t> next{0};
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t) {
    pool.emplace_back([&] {
      for (std::uint64_t i = next++; i < kChunks; i = next++) {
        check_range(i * kChunk, (i + 1) * kChunk, &counts[i]);
      }
    });
  }
  for (std::thread& t : pool) t.join();

  Counts total;
  for (const Counts& c : counts) {
    total.undecided += c.undecided;
    total.log2_wrong += c.log2_wrong;
    total.exp2_wrong += c.exp2_wrong;
    total.libc_log2f += c.libc_log2f;
    total.libc_exp2f += c.libc_exp2f;
    total.libc_powf += c.libc_powf;
    for (int s = 0; s < 3; ++s) {
      total.lanes[s].log2 += c.lanes[s].log2;
      total.lanes[s].exp2 += c.lanes[s].exp2;
      total.lanes_run[s] = c.lanes_run[s];
    }
  }
  std::printf("inputs: 2^32 each; undecided by the reference: %llu\n",
              static_cast<unsigned long long>(total.undecided));
  std::printf("log2_rounded wrong: %llu\nexp2_rounded wrong: %llu\n",
              static_cast<unsigned long long>(total.log2_wrong),
              static_cast<unsigned long long>(total.exp2_wrong));
  std::printf("C library rounding differently: log2f %llu, exp2f %llu, powf(2, x) %llu\n",
              static_cast<unsigned long long>(total.libc_log2f),
              static_cast<unsigned long long>(total.libc_exp2f),
              static_cast<unsigned long long>(total.libc_powf));
  bool lanes_differ = false;
  constexpr const char* kLaneFlags[3] = {"plain", "AVX2", "AVX-512"};
  for (int s = 0; s < 3; ++s) {
    if (!total.lanes_run[s]) {
      std::printf("lane versions, %s flags: not run\n", kLaneFlags[s]);
      continue;
    }
    std::printf("lane versions, %s flags, differing from the scalar ones: log2 %llu, exp2 %llu\n",
                kLaneFlags[s], static_cast<unsigned long long>(total.lanes[s].log2),
                static_cast<unsigned long long>(total.lanes[s].exp2));
    lanes_differ = lanes_differ || total.lanes[s].log2 != 0 || total.lanes[s].exp2 != 0;
  }
  if (list) {
    print_list("log2", &log2_list);
    print_list("exp2", &exp2_list);
  }
  return total.undecided == 0 && total.log2_wrong == 0 && total.exp2_wrong == 0 && !lanes_differ
             ? 0
             : 1;
}
