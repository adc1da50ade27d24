#!/usr/bin/env bash
# Installs the Debian packages that building, testing and the hosts need,
# only those that are missing.
#
#   scripts/install_deps.sh              everything CI needs: build, tests,
#                                        tools, sanitizers, fuzzing, valgrind,
#                                        the Python package, both plugins,
#                                        packaging and lintian, the Windows
#                                        cross build and Wine, the aarch64
#                                        cross build and qemu-user
#   scripts/install_deps.sh --demo       only what building tamvox-aec and
#                                        its demo needs
#   scripts/install_deps.sh --python     only what `pip install ./python`
#                                        needs, and the package's own needs
#   scripts/install_deps.sh --pipewire   the default build (library, tools,
#                                        tests) with the PipeWire plugin, and
#                                        PipeWire to run it
#   scripts/install_deps.sh --gstreamer  the default build with the GStreamer
#                                        elements, and GStreamer to run them
#   scripts/install_deps.sh --bench      everything, and the benchmark peers
#
# Several sets may be given at once (`--python --pipewire`).
set -euo pipefail

# The compiler and CMake.
toolchain=(cmake g++ gcc make pkg-config)
# tamvox-aec and its demo: the audio libraries, CLI11, the JSON reader of its
# scenario sets and espeak-ng for the demo's speech.
demo_packages=("${toolchain[@]}" libcli11-dev libsndfile1-dev libsoxr-dev libkissfft-dev
               nlohmann-json3-dev espeak-ng)
# What `cmake -S . -B build` needs by default: the library, the tools and
# the tests.
build_packages=("${toolchain[@]}" libcli11-dev libsndfile1-dev libsoxr-dev libkissfft-dev
                nlohmann-json3-dev libgtest-dev libgmock-dev)
# The Python package (Debian's Python 3, numpy, pybind11, setuptools), its
# files (soundfile) and its resampling (libsoxr).
python_packages=("${toolchain[@]}" libsoxr-dev python3-dev python3-venv python3-pip
                 python3-setuptools python3-numpy python3-pybind11 pybind11-dev
                 python3-soundfile)
# The PipeWire plugin: the SPA headers and libsoxr to build it, the daemon,
# its echo-cancel module and pw-cli to run it.
pipewire_packages=("${build_packages[@]}" libspa-0.2-dev pipewire pipewire-bin)
# The GStreamer elements: the development files, the base and good plugins
# the pipelines use, gst-launch-1.0 and gst-inspect-1.0.
gstreamer_packages=("${build_packages[@]}" libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev
                    gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-tools)

# Everything CI needs.
ci_packages=("${demo_packages[@]}" "${build_packages[@]}" "${python_packages[@]}"
             "${pipewire_packages[@]}" "${gstreamer_packages[@]}")
ci_packages+=(libbenchmark-dev clang libclang-rt-14-dev libfuzzer-14-dev valgrind libmpfr-dev
              librsvg2-dev wireplumber dbus)
# The Python package's tests and examples.
ci_packages+=(python3-pytest python3-matplotlib)
# The Debian packages (dpkg-shlibdeps for cpack) and their check.
ci_packages+=(dpkg-dev lintian)
# The Windows cross build and Wine to run its tests.
ci_packages+=(g++-mingw-w64-x86-64-posix googletest wine64 unzip)
# The aarch64 cross build and its tests under qemu-user: the cross compiler,
# GoogleTest's sources, and Debian's arm64 builds of the tools' audio
# libraries beside the native ones (multiarch).
cross_packages=(g++-aarch64-linux-gnu qemu-user googletest libsndfile1-dev:arm64
                libsoxr-dev:arm64 libkissfft-dev:arm64)

usage() {
  echo "usage: $0 [--demo] [--python] [--pipewire] [--gstreamer] [--bench]" >&2
  exit 2
}

packages=()
cross=false
if (($# == 0)); then
  packages=("${ci_packages[@]}")
  cross=true
fi
for set in "$@"; do
  case "$set" in
    --demo) packages+=("${demo_packages[@]}") ;;
    --python) packages+=("${python_packages[@]}") ;;
    --pipewire) packages+=("${pipewire_packages[@]}") ;;
    --gstreamer) packages+=("${gstreamer_packages[@]}") ;;
    --bench)
      packages+=("${ci_packages[@]}" libspeexdsp-dev libwebrtc-audio-processing-dev)
      cross=true
      ;;
    *) usage ;;
  esac
done

sudo_cmd=()
[[ $(id -u) -ne 0 ]] && sudo_cmd=(sudo)
if $cross; then
  packages+=("${cross_packages[@]}")
  if ! dpkg --print-foreign-architectures | grep -qx arm64; then
    "${sudo_cmd[@]}" dpkg --add-architecture arm64
  fi
fi

missing=()
while read -r p; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done < <(printf '%s\n' "${packages[@]}" | sort -u)

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}"
fi
