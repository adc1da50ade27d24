#!/usr/bin/env bash
# Configures, builds and runs the tests.
#
#   scripts/test.sh [extra CMake options...]
#
# TAMVOX_BUILD_DIR (default: build) and TAMVOX_JOBS (default: all cores)
# choose the build tree and the parallelism; e.g.
#   TAMVOX_BUILD_DIR=build-asan scripts/test.sh -DTAMVOX_SANITIZE=address,undefined
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${TAMVOX_BUILD_DIR:-build}"
jobs="${TAMVOX_JOBS:-$(nproc)}"
case "$build_dir" in
  /*) ;;
  *) build_dir="$root/$build_dir" ;;
esac

cmake -S "$root" -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ "$@"
cmake --build "$build_dir" -j "$jobs"
ctest --test-dir "$build_dir" --output-on-failure -j "$jobs"
