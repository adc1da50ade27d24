#!/usr/bin/env bash
# Installs the benchmark packages that are missing (the SpeexDSP and WebRTC
# peers included), then configures a Release build with the benchmarks,
# builds them and runs the engine benchmarks, the peer comparison, the
# engine's log2 and 2^x a call, and their check over every float (on all
# cores).
# TAMVOX_SKIP_DEPS=1 skips the package check.
#
#   scripts/bench.sh [seconds per comparison scenario, default 20]
#
# TAMVOX_BUILD_DIR (default: build-bench) and TAMVOX_JOBS (default: all
# cores) choose the build tree and the parallelism. TAMVOX_BENCH_CPU pins the
# runs to one CPU with taskset (e.g. TAMVOX_BENCH_CPU=3), which steadies the
# figures on a shared machine. TAMVOX_BENCH_STREAMS sets the peer
# comparison's handles of every canceller (its --streams; default 8, 1 for
# a single stream).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${TAMVOX_BUILD_DIR:-build-bench}"
jobs="${TAMVOX_JOBS:-$(nproc)}"
seconds="${1:-20}"
case "$build_dir" in
  /*) ;;
  *) build_dir="$root/$build_dir" ;;
esac

[[ "${TAMVOX_SKIP_DEPS:-0}" == 1 ]] || "$root/scripts/install_deps.sh" --bench

cmake -S "$root" -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DTAMVOX_BUILD_BENCH=ON \
  -DTAMVOX_BUILD_TESTS=OFF -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++
cmake --build "$build_dir" -j "$jobs" --target engine_bench kernel_mode_bench peer_comparison \
  rounded_math_bench rounded_math_exhaustive

pin=()
if [[ -n "${TAMVOX_BENCH_CPU:-}" ]]; then
  pin=(taskset -c "$TAMVOX_BENCH_CPU")
fi

echo "== engine benchmark"
"${pin[@]}" "$build_dir/bench/engine_bench" --benchmark_repetitions=3 \
  --benchmark_report_aggregates_only=true
echo
echo "== plain and optimised engine path"
"${pin[@]}" "$build_dir/bench/kernel_mode_bench" --benchmark_repetitions=3 \
  --benchmark_report_aggregates_only=true
echo
echo "== peer comparison"
streams=()
if [[ -n "${TAMVOX_BENCH_STREAMS:-}" ]]; then
  streams=(--streams "$TAMVOX_BENCH_STREAMS")
fi
"${pin[@]}" "$build_dir/bench/peer_comparison" "${streams[@]}" "$seconds"
echo
echo "== the engine's log2 and 2^x, a call"
"${pin[@]}" "$build_dir/bench/rounded_math_bench"
echo
echo "== every float through the engine's log2 and 2^x"
"$build_dir/bench/rounded_math_exhaustive" "$jobs"
