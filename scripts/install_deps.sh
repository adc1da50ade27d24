#!/usr/bin/env bash
# Installs the Debian packages that building, testing and the tools need,
# only those that are missing. Pass --bench to add the benchmark peers.
set -euo pipefail

packages=(cmake g++ gcc make pkg-config libgtest-dev libgmock-dev libbenchmark-dev
          libcli11-dev libsndfile1-dev libsoxr-dev libkissfft-dev espeak-ng
          clang libclang-rt-14-dev libfuzzer-14-dev valgrind libmpfr-dev
          nlohmann-json3-dev)
if [[ "${1:-}" == "--bench" ]]; then
  packages+=(libspeexdsp-dev libwebrtc-audio-processing-dev)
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
