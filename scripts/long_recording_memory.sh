#!/usr/bin/env bash
# Peak resident memory of tamvox-aec on a long recording: writes MINUTES of
# 48 kHz stereo (capture left, reference right: noise bursts and their echo,
# one minute repeated), then runs `process` on it twice, plain and with
# --ref-delay auto, --stats and --report, and prints each run's peak resident
# set (VmHWM) and time. A measurement, not a test.
#
#   scripts/long_recording_memory.sh [MINUTES, default 60] [TAMVOX_AEC]
#
# The scratch files (about 11.5 MB a minute) go to a temporary directory
# that is removed at the end; TMPDIR chooses where.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
minutes="${1:-60}"
tool="${2:-$root/build/tools/tamvox_aec/tamvox-aec}"
[[ -x "$tool" ]] || { echo "no tamvox-aec at $tool (build it first)" >&2; exit 1; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# One minute: bursts of noise on the right, on the left their echo 15 ms
# later at half the level plus quiet noise.
perl -e '
  srand(3); my $rate = 48000; my $n = 60 * $rate; my @ref; my $amp = 0; my $out = "";
  for my $i (0 .. $n - 1) {
    $amp = (0, 500, 3000, 9000)[int(rand(4))] if $i % ($rate / 5) == 0;
    $ref[$i] = int((rand() - 0.5) * 3.4 * $amp);
    my $j = $i - 720;
    my $mic = ($j >= 0 ? 0.5 * $ref[$j] : 0) + int((rand() - 0.5) * 60);
    $out .= pack("s<s<", $mic, $ref[$i]);
  }
  print $out;' >"$work/minute.pcm"
perl -e '
  my ($minutes, $bytes) = @ARGV; my $data = $minutes * $bytes;
  print "RIFF", pack("V", 36 + $data), "WAVE", "fmt ", pack("VvvVVvv", 16, 1, 2, 48000,
        48000 * 4, 4, 16), "data", pack("V", $data);' "$minutes" "$(stat -c %s "$work/minute.pcm")" \
  >"$work/long.wav"
for ((m = 0; m < minutes; ++m)); do cat "$work/minute.pcm"; done >>"$work/long.wav"
rm "$work/minute.pcm"

# Runs the tool and samples its peak resident set until it ends.
measure() {
  local label="$1" peak=0 pid hwm started ended
  shift
  started="$(date +%s.%N)"
  "$tool" "$@" -q &
  pid=$!
  while kill -0 "$pid" 2>/dev/null; do
    hwm="$(awk '/^VmHWM:/ { print $2 }' "/proc/$pid/status" 2>/dev/null || true)"
    [[ -n "$hwm" && "$hwm" -gt "$peak" ]] && peak="$hwm"
    sleep 0.05
  done
  wait "$pid"
  ended="$(date +%s.%N)"
  awk -v label="$label" -v peak="$peak" -v seconds="$(awk -v a="$started" -v b="$ended" \
    'BEGIN { print b - a }')" 'BEGIN { printf "%-42s peak resident %7.1f MB, %6.1f s\n",
    label, peak / 1024, seconds }'
}

echo "$minutes min of 48 kHz stereo ($(($(stat -c %s "$work/long.wav") / 1048576)) MiB):"
measure "process" process "$work/long.wav" --capture-channels 1 -o "$work/out.wav" \
  --output-rate input
measure "process --ref-delay auto --stats --report" process "$work/long.wav" \
  --capture-channels 1 -o "$work/out.wav" --output-rate input --ref-delay auto \
  --stats "$work/stats.csv" --report "$work/report.svg"
