#!/usr/bin/env bash
# Builds the libFuzzer targets with Clang (address and undefined-behaviour
# sanitizers) and runs each for a bounded time, starting from the committed
# seed corpus and regression inputs. Fails on the first finding.
#
#   fuzz/run_fuzzers.sh [target...]     (default: all four targets)
#
# TAMVOX_FUZZ_SECONDS  seconds per target (default 60)
# TAMVOX_FUZZ_RUNS     inputs per target (default: as many as the time allows)
# TAMVOX_FUZZ_SEED     fixed (default): every target starts from its own fixed
#                      seed (-seed, listed below) on an emptied scratch corpus,
#                      so a run repeats the same inputs; with TAMVOX_FUZZ_RUNS it
#                      repeats exactly, else up to where the time runs out.
#                      random: libFuzzer picks the seed and the scratch corpus
#                      is kept from run to run, for longer runs by hand, e.g.
#                      TAMVOX_FUZZ_SEED=random TAMVOX_FUZZ_SECONDS=900 fuzz/run_fuzzers.sh
# TAMVOX_FUZZ_BUILD    build tree (default build-fuzz)
# TAMVOX_JOBS          build parallelism (default: all cores)
#
# A finding is left in $TAMVOX_FUZZ_BUILD/findings/<target>/; once the fault is
# mended, keep the input as fuzz/regressions/<target>/<name> so that the replay
# test of the normal test run covers it.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${TAMVOX_FUZZ_SECONDS:-60}"
runs="${TAMVOX_FUZZ_RUNS:-}"
seed_mode="${TAMVOX_FUZZ_SEED:-fixed}"
build_dir="${TAMVOX_FUZZ_BUILD:-build-fuzz}"
jobs="${TAMVOX_JOBS:-$(nproc)}"
case "$build_dir" in
  /*) ;;
  *) build_dir="$root/$build_dir" ;;
esac

targets=("$@")
((${#targets[@]})) || targets=(parameter_block tuning_tree recode interface)

# The fixed seed of each target.
declare -A fixed_seed=([parameter_block]=1301 [tuning_tree]=1302 [recode]=1303 [interface]=1304)
case "$seed_mode" in
  fixed | random) ;;
  *) echo "TAMVOX_FUZZ_SEED is fixed or random, not '$seed_mode'" >&2; exit 2 ;;
esac
for target in "${targets[@]}"; do
  [[ -n "${fixed_seed[$target]:-}" ]] || { echo "unknown fuzz target: $target" >&2; exit 2; }
done

CC=clang CXX=clang++ cmake -S "$root" -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DTAMVOX_BUILD_FUZZ=ON -DTAMVOX_BUILD_TESTS=OFF -DTAMVOX_BUILD_TOOLS=OFF >/dev/null
cmake --build "$build_dir" -j "$jobs" --target "${targets[@]/#/fuzz_}"
# Clang leaves out-of-line copies of inline functions where GCC inlines
# them: the check of the vector units (tests/engine) belongs to this build too.
cmake -DNM="$(sed -n 's/^CMAKE_NM:FILEPATH=//p' "$build_dir/CMakeCache.txt")" \
  -DOBJECTS="$build_dir/tamvox_objects.txt" -P "$root/cmake/check_vector_units.cmake"

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

for target in "${targets[@]}"; do
  work="$build_dir/corpus/$target"
  findings="$build_dir/findings/$target"
  # A fixed seed repeats a run only from the same starting corpus.
  [[ "$seed_mode" == fixed ]] && rm -rf "$work"
  mkdir -p "$work" "$findings"
  seeds=("$root/fuzz/corpus/$target")
  [[ -d "$root/fuzz/regressions/$target" ]] && seeds+=("$root/fuzz/regressions/$target")
  options=(-max_total_time="$seconds")
  [[ -n "$runs" ]] && options+=(-runs="$runs")
  seed_label="a random seed"
  launcher=()
  if [[ "$seed_mode" == fixed ]]; then
    options+=(-seed="${fixed_seed[$target]}" -reload=0)
    seed_label="seed ${fixed_seed[$target]}"
    # Addresses reach libFuzzer's comparison dictionary (pointer tests);
    # without address randomisation they repeat as well, where allowed.
    if setarch "$(uname -m)" -R true 2>/dev/null; then launcher=(setarch "$(uname -m)" -R); fi
  fi
  printf -- '-- fuzz_%s for %s s%s, %s\n' "$target" "$seconds" "${runs:+ or $runs inputs}" \
    "$seed_label"
  # New inputs go to the scratch corpus; the committed one is only read.
  # -timeout flags an input that runs for 10 s as a hang.
  if ! "${launcher[@]}" "$build_dir/fuzz/fuzz_$target" "$work" "${seeds[@]}" "${options[@]}" \
      -timeout=10 -rss_limit_mb=2048 -max_len=4096 \
      -print_final_stats=1 -artifact_prefix="$findings/" 2>"$build_dir/fuzz_$target.log"; then
    tail -n 60 "$build_dir/fuzz_$target.log" >&2
    echo "fuzz_$target found a fault; its input is in $findings/" >&2
    exit 1
  fi
  grep -E '^INFO: Seed:|^stat::number_of_executed_units|^Done' "$build_dir/fuzz_$target.log" || true
done
