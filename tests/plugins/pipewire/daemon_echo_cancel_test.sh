#!/usr/bin/env bash
# A private PipeWire daemon (no audio hardware) runs the echo-cancel module
# with our plugin. A null sink stands for the loudspeaker and its monitor for
# the microphone, so the capture holds the far end exactly as it was played:
# pure echo. pw-play sends far-end speech to the echo-cancel sink, pw-record
# records the echo-cancel source and the microphone, and the recorded echo
# must be reduced.
#
#   daemon_echo_cancel_test.sh PLUGIN.so WORKDIR
set -euo pipefail

plugin="$(realpath "$1")"
work="$2"
rm -rf "$work"
mkdir -p "$work/run" "$work/spa/aec"
work="$(realpath "$work")"

# The system's SPA plugins, with ours beside them in aec/.
system_spa="$(pkg-config --variable=plugindir libspa-0.2)"
for entry in "$system_spa"/*; do
  [[ "$(basename "$entry")" == aec ]] || ln -s "$entry" "$work/spa/"
done
ln -s "$plugin" "$work/spa/aec/libspa-aec-tamvox.so"

export XDG_RUNTIME_DIR="$work/run" PIPEWIRE_RUNTIME_DIR="$work/run"
export SPA_PLUGIN_DIR="$work/spa"
export PIPEWIRE_DEBUG=2

cat >"$work/pipewire.conf" <<'EOF'
context.properties = {
    core.daemon = true
    core.name   = pipewire-0
    default.clock.rate = 48000
    default.clock.allowed-rates = [ 48000 ]
}
context.spa-libs = {
    audio.convert.* = audioconvert/libspa-audioconvert
    support.*       = support/libspa-support
}
context.modules = [
    { name = libpipewire-module-protocol-native }
    { name = libpipewire-module-metadata }
    { name = libpipewire-module-spa-node-factory }
    { name = libpipewire-module-client-node }
    { name = libpipewire-module-access }
    { name = libpipewire-module-adapter }
    { name = libpipewire-module-link-factory }
    { name = libpipewire-module-echo-cancel
      args = {
        library.name   = aec/libspa-aec-tamvox
        aec.args       = { tamvox.ref-delay = auto }
        audio.channels = 1
        audio.position = [ MONO ]
        capture.props  = { node.name = "ec-capture" node.autoconnect = false }
        source.props   = { node.name = "ec-source" }
        sink.props     = { node.name = "ec-sink" }
        playback.props = { node.name = "ec-playback" node.autoconnect = false }
      }
    }
]
context.objects = [
    { factory = metadata args = { metadata.name = default } }
    { factory = spa-node-factory
      args = { factory.name = support.node.driver node.name = Dummy-Driver
               node.group = pipewire.dummy priority.driver = 20000 } }
    { factory = adapter
      args = { factory.name = support.null-audio-sink node.name = "speaker"
               media.class = Audio/Sink audio.position = [ MONO ] audio.rate = 48000
               object.linger = true } }
]
EOF

pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT

pipewire -c "$work/pipewire.conf" >"$work/pipewire.log" 2>&1 &
pids+=($!)
# The session manager configures the nodes' ports and links the players; it
# needs a session bus, which dbus-run-session gives it.
dbus-run-session -- wireplumber >"$work/wireplumber.log" 2>&1 &
pids+=($!)

wait_for() {  # wait_for SECONDS COMMAND...: until COMMAND succeeds
  local deadline=$((SECONDS + $1))
  shift
  until "$@" >/dev/null 2>&1; do
    ((SECONDS < deadline)) || return 1
    sleep 0.2
  done
}
port_exists() { pw-link -o | grep -qx "$1" || pw-link -i | grep -qx "$1"; }
wait_for 20 port_exists ec-capture:input_MONO || {
  echo "echo-cancel ports did not appear" >&2
  tail -20 "$work/pipewire.log" "$work/wireplumber.log" >&2
  exit 1
}
grep -q "tamvox" "$work/pipewire.log" || true
wait_for 10 port_exists speaker:monitor_MONO
wait_for 10 port_exists ec-playback:output_MONO
pw-link speaker:monitor_MONO ec-capture:input_MONO
pw-link ec-playback:output_MONO speaker:playback_MONO

# Far-end speech, 16 s.
text="The quick brown fox jumps over the lazy dog while the echo canceller listens. \
Every sentence played through the loudspeaker comes back through the microphone, \
and the filters learn the path between them until only the near end is left. \
This recording runs long enough for the adaptation to settle and be measured."
espeak-ng -s 150 -w "$work/far.wav" "$text"

timeout 60 pw-record --target ec-source --format s16 --rate 48000 --channels 1 \
  "$work/out.wav" &
pids+=($!)
timeout 60 pw-record --target speaker --format s16 --rate 48000 --channels 1 \
  -P '{ stream.capture.sink = true }' "$work/mic.wav" &
pids+=($!)
sleep 1
timeout 60 pw-play --target ec-sink "$work/far.wav"
sleep 1
cleanup
pids=()

grep -q "aec plugin" "$work/pipewire.log" && grep "aec plugin" "$work/pipewire.log" >&2 || true

# Echo reduction over the second half of both recordings.
perl -e '
  sub samples {
    open my $f, "<:raw", $_[0] or die "$_[0]: $!\n";
    local $/; my $b = <$f>;
    my $at = index($b, "data"); die "$_[0]: no data chunk\n" if $at < 0;
    return unpack("s<*", substr($b, $at + 8));
  }
  sub energy { my $e = 0; $e += $_ * $_ for @_[@_ / 2 .. $#_]; return $e || 1; }
  my @mic = samples($ARGV[0]); my @out = samples($ARGV[1]);
  die "recordings too short\n" if @mic < 48000 * 8 || @out < 48000 * 8;
  my $db = 10 * log(energy(@mic) / energy(@out)) / log(10);
  printf "daemon: echo reduced by %.1f dB\n", $db;
  exit($db >= $ARGV[2] ? 0 : 1);' "$work/mic.wav" "$work/out.wav" 10
