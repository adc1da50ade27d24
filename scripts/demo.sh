#!/usr/bin/env bash
# The quickest look at the echo canceller: installs the Debian packages that
# are missing, builds tamvox-aec (Release, in its own build directory) and
# runs its demo. Arguments go to `tamvox-aec demo` (for example a directory).
# TAMVOX_DEMO_BUILD_DIR (default: build-demo) and TAMVOX_JOBS (default: all
# cores) choose the build tree and the parallelism.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TAMVOX_DEMO_BUILD_DIR:-$root/build-demo}"
jobs="${TAMVOX_JOBS:-$(nproc)}"

"$root/scripts/install_deps.sh"
echo "Building tamvox-aec in $build ..."
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTAMVOX_BUILD_TESTS=OFF \
  -DTAMVOX_BUILD_TOOLS=ON >/dev/null
cmake --build "$build" --target tamvox_aec -j "$jobs" >/dev/null
exec "$build/tools/tamvox_aec/tamvox-aec" demo "$@"
