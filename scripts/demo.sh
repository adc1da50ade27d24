#!/usr/bin/env bash
# The quickest look at the echo canceller: installs the Debian packages that
# are missing, builds tamvox-aec (Release, in its own build directory) and
# runs its demo. Arguments go to `tamvox-aec demo` (for example a directory).
# TAMVOX_DEMO_BUILD_DIR (default: build-demo) and TAMVOX_JOBS choose the build
# tree and the parallelism (default: the cores, but no more compilers than
# there are 700 MB of available memory for, so a small machine does not swap).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TAMVOX_DEMO_BUILD_DIR:-$root/build-demo}"
if [[ -z "${TAMVOX_JOBS:-}" ]]; then
  jobs="$(nproc)"
  available_kb="$(awk '/^MemAvailable:/ { print $2 }' /proc/meminfo 2>/dev/null || true)"
  if [[ -n "$available_kb" ]]; then
    by_memory=$((available_kb / (700 * 1024)))
    ((by_memory < 1)) && by_memory=1
    ((by_memory < jobs)) && jobs="$by_memory"
  fi
else
  jobs="$TAMVOX_JOBS"
fi

"$root/scripts/install_deps.sh" --demo
echo "Building tamvox-aec in $build ..."
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTAMVOX_BUILD_TESTS=OFF \
  -DTAMVOX_BUILD_TOOLS=ON >/dev/null
cmake --build "$build" --target tamvox_aec -j "$jobs" >/dev/null
exec "$build/tools/tamvox_aec/tamvox-aec" demo "$@"
