#!/usr/bin/env bash
# Installs the Debian packages that building, testing and the tools need,
# only those that are missing.
#
#   scripts/install_deps.sh          everything CI needs: build, tests, tools,
#                                    sanitizers, fuzzing, valgrind, packaging,
#                                    the Python package, the Windows cross
#                                    build and Wine, the aarch64 cross build
#                                    and qemu-user
#   scripts/install_deps.sh --demo   only what building tamvox-aec and its
#                                    demo needs
#   scripts/install_deps.sh --bench  everything, and the benchmark peers
set -euo pipefail

# tamvox-aec and its demo: compiler, CMake, the audio libraries, CLI11, the
# JSON reader of its scenario sets and espeak-ng for the demo's speech.
demo_packages=(cmake g++ gcc make pkg-config libcli11-dev libsndfile1-dev libsoxr-dev
               libkissfft-dev nlohmann-json3-dev espeak-ng)
packages=("${demo_packages[@]}" libgtest-dev libgmock-dev libbenchmark-dev
          clang libclang-rt-14-dev libfuzzer-14-dev valgrind libmpfr-dev
          librsvg2-dev libspa-0.2-dev pipewire pipewire-bin wireplumber dbus)
# Manual pages and the Debian packages (help2man; dpkg-shlibdeps for cpack).
packages+=(help2man dpkg-dev)
# The Windows cross build and Wine to run its tests.
packages+=(g++-mingw-w64-x86-64-posix googletest wine64 unzip)
# The Python package, its tests and examples (Debian's Python 3).
packages+=(python3-dev python3-venv python3-pip python3-setuptools python3-numpy python3-pybind11
           pybind11-dev python3-pytest python3-soundfile python3-scipy python3-matplotlib)
case "${1:-}" in
  --demo) packages=("${demo_packages[@]}") ;;
  --bench) packages+=(libspeexdsp-dev libwebrtc-audio-processing-dev) ;;
  "") ;;
  *) echo "usage: $0 [--demo|--bench]" >&2; exit 2 ;;
esac
# The aarch64 cross build and its tests under qemu-user: the cross compiler,
# GoogleTest's sources, and Debian's arm64 builds of the tools' audio
# libraries beside the native ones (multiarch).
if [[ "${1:-}" != "--demo" ]]; then
  packages+=(g++-aarch64-linux-gnu qemu-user googletest libsndfile1-dev:arm64 libsoxr-dev:arm64
             libkissfft-dev:arm64)
  if ! dpkg --print-foreign-architectures | grep -qx arm64; then
    if [[ $(id -u) -ne 0 ]]; then sudo dpkg --add-architecture arm64; else dpkg --add-architecture arm64; fi
  fi
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo_cmd=()
  [[ $(id -u) -ne 0 ]] && sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}"
fi
