#!/usr/bin/env bash
# Builds the libFuzzer targets with Clang (address and undefined-behaviour
# sanitizers) and runs each for a bounded time, starting from the committed
# seed corpus and regression inputs. Fails on the first finding.
#
#   fuzz/run_fuzzers.sh [target...]     (default: all four targets)
#
# TAMVOX_FUZZ_SECONDS  seconds per target (default 60)
# TAMVOX_FUZZ_BUILD    build tree (default build-fuzz)
# TAMVOX_JOBS          build parallelism (default: all cores)
#
# A finding is left in $TAMVOX_FUZZ_BUILD/findings/<target>/; once the fault is
# mended, keep the input as fuzz/regressions/<target>/<name> so that the replay
# test of the normal test run covers it.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${TAMVOX_FUZZ_SECONDS:-60}"
build_dir="${TAMVOX_FUZZ_BUILD:-build-fuzz}"
jobs="${TAMVOX_JOBS:-$(nproc)}"
case "$build_dir" in
  /*) ;;
  *) build_dir="$root/$build_dir" ;;
esac

targets=("$@")
((${#targets[@]})) || targets=(parameter_block tuning_tree recode interface)

CC=clang CXX=clang++ cmake -S "$root" -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DTAMVOX_BUILD_FUZZ=ON -DTAMVOX_BUILD_TESTS=OFF -DTAMVOX_BUILD_TOOLS=OFF >/dev/null
cmake --build "$build_dir" -j "$jobs" --target "${targets[@]/#/fuzz_}"

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

for target in "${targets[@]}"; do
  work="$build_dir/corpus/$target"
  findings="$build_dir/findings/$target"
  mkdir -p "$work" "$findings"
  seeds=("$root/fuzz/corpus/$target")
  [[ -d "$root/fuzz/regressions/$target" ]] && seeds+=("$root/fuzz/regressions/$target")
  printf -- '-- fuzz_%s for %s s\n' "$target" "$seconds"
  # New inputs go to the scratch corpus; the committed one is only read.
  # -timeout flags an input that runs for 10 s as a hang.
  if ! "$build_dir/fuzz/fuzz_$target" "$work" "${seeds[@]}" \
      -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=4096 \
      -print_final_stats=1 -artifact_prefix="$findings/" 2>"$build_dir/fuzz_$target.log"; then
    tail -n 60 "$build_dir/fuzz_$target.log" >&2
    echo "fuzz_$target found a fault; its input is in $findings/" >&2
    exit 1
  fi
  grep -E '^stat::number_of_executed_units|^Done' "$build_dir/fuzz_$target.log" || true
done
