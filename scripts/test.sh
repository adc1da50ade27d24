#!/usr/bin/env bash
# Installs the packages that are missing, then configures, builds and runs
# the tests. TAMVOX_SKIP_DEPS=1 skips the package check.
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

[[ "${TAMVOX_SKIP_DEPS:-0}" == 1 ]] || "$root/scripts/install_deps.sh"

cmake -S "$root" -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ "$@"
cmake --build "$build_dir" -j "$jobs"
ctest --test-dir "$build_dir" --output-on-failure -j "$jobs"
