#!/usr/bin/env bash
# Private PipeWire daemons (no audio hardware) run the echo-cancel module
# with our plugin, at PipeWire's default log level, as a user's would:
#
# 1. The drop-in of docs/pipewire.md with typos in every value and a
#    misspelt key, beside a second echo-cancel at a rate the plugin refuses:
#    the daemon keeps running, the first echo-cancel comes up with the
#    defaults, and the log names each bad value and the known keys.
# 2. The working drop-in: a null sink stands for the loudspeaker and its
#    monitor for the microphone, so the capture holds the far end exactly as
#    it was played: pure echo. pw-play sends far-end speech to the
#    echo-cancel sink, pw-record records the echo-cancel source and the
#    microphone, and the recorded echo must be reduced. Then two run-time
#    changes in a row through pw-cli: pw-dump must show both in force, and
#    the documented check must print.
#
#   daemon_echo_cancel_test.sh PLUGIN.so WORKDIR
set -euo pipefail

plugin="$(realpath "$1")"
work="$2"
rm -rf "$work"
mkdir -p "$work/spa/aec"
work="$(realpath "$work")"
# The daemon's socket goes in a short temporary directory: a Unix socket's
# path must stay under 108 bytes, however deep the build directory is.
run="$(mktemp -d /tmp/tamvox-pw.XXXXXX)"

# The system's SPA plugins, with ours beside them in aec/.
system_spa="$(pkg-config --variable=plugindir libspa-0.2)"
for entry in "$system_spa"/*; do
  [[ "$(basename "$entry")" == aec ]] || ln -s "$entry" "$work/spa/"
done
ln -s "$plugin" "$work/spa/aec/libspa-aec-tamvox.so"

export XDG_RUNTIME_DIR="$run" PIPEWIRE_RUNTIME_DIR="$run"
export SPA_PLUGIN_DIR="$work/spa"
unset PIPEWIRE_DEBUG # PipeWire's default level: warnings and errors

pids=()
stop_all() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  pids=()
}
trap 'stop_all; rm -rf "$run"' EXIT

fail() { # fail MESSAGE LOG...: the message and the logs' ends
  echo "$1" >&2
  shift
  for log in "$@"; do
    echo "--- $log" >&2
    tail -n 20 "$log" >&2
  done
  exit 1
}

wait_for() { # wait_for SECONDS COMMAND...: until COMMAND succeeds
  local deadline=$((SECONDS + $1))
  shift
  # A client can hang on a socket whose daemon has gone.
  until timeout 5 bash -c '"$@"' wait_for "$@" >/dev/null 2>&1; do
    ((SECONDS < deadline)) || return 1
    sleep 0.2
  done
}

# write_conf FILE MODULES...: a daemon with a dummy driver and a null sink
# ("speaker"), and the given context.modules entries after the usual ones.
write_conf() {
  local file="$1"
  shift
  {
    cat <<'EOF'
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
EOF
    printf '%s\n' "$@"
    cat <<'EOF'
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
  } >"$file"
}

# echo_cancel PREFIX RATE AEC_ARGS: the documented module entry, with nodes
# named PREFIX-capture, PREFIX-source, PREFIX-sink and PREFIX-playback.
echo_cancel() {
  cat <<EOF
    { name = libpipewire-module-echo-cancel
      args = {
        library.name   = aec/libspa-aec-tamvox
        aec.args       = { $3 }
        audio.rate     = $2
        audio.channels = 1
        audio.position = [ MONO ]
        capture.props  = { node.name = "$1-capture" node.autoconnect = false }
        source.props   = { node.name = "$1-source" }
        sink.props     = { node.name = "$1-sink" }
        playback.props = { node.name = "$1-playback" node.autoconnect = false }
      }
      flags = [ nofail ]
    }
EOF
}

node_exists() { pw-cli ls Node | grep -q "node.name = \"$1\""; }
port_exists() { pw-link -o | grep -qx "$1" || pw-link -i | grep -qx "$1"; }
# The tamvox values a node reports (pw-dump), as "key=value " on one line.
reported() {
  timeout 10 pw-dump "$1" | perl -ne '
    print "$1\n" if $key && /^\s*"(.*)",?$/;
    $key = /^\s*"(tamvox\.[a-z-]+)",$/;
    print "$1=" if $key;' | tr '\n' ' '
}
# reports NODE VALUES: whether NODE reports VALUES; a change reaches the
# module a little after pw-cli returns.
reports() { [[ "$(reported "$1")" == "$2" ]]; }
export -f node_exists port_exists reported reports

# 1. Typos in the drop-in.
write_conf "$work/typos.conf" \
  "$(echo_cancel typo 48000 'tamvox.preset = nope tamvox.suppression = 7 tamvox.ref-delay = 40ms
                   tamvox.params = /nonexistent/tamvox.block tamvox.presett = fast')" \
  "$(echo_cancel low 4000 '')"
pipewire -c "$work/typos.conf" >"$work/typos.log" 2>&1 &
daemon=$!
pids+=($daemon)
wait_for 20 node_exists typo-source || fail "typos: the echo-cancel nodes did not appear" \
  "$work/typos.log"
wait_for 10 grep -q "4000 Hz refused" "$work/typos.log" ||
  fail "typos: the refused rate was not logged" "$work/typos.log"
kill -0 "$daemon" 2>/dev/null || fail "typos: the daemon stopped" "$work/typos.log"
for line in \
  "E.*tamvox: tamvox.preset = 'nope' refused: no such preset" \
  "E.*tamvox: tamvox.suppression = '7' refused" \
  "E.*tamvox: tamvox.ref-delay = '40ms' refused" \
  "E.*tamvox: tamvox.params = '/nonexistent/tamvox.block' refused: cannot open it" \
  "W.*tamvox: unknown key 'tamvox.presett' ignored; the keys are tamvox.preset, tamvox.params, tamvox.suppression, tamvox.ref-delay"; do
  grep -q -- "$line" "$work/typos.log" || fail "typos: the log lacks \"$line\"" "$work/typos.log"
done
defaults="tamvox.preset=default tamvox.params= tamvox.suppression=0 tamvox.ref-delay=auto "
reports typo-capture "$defaults" ||
  fail "typos: reported \"$(reported typo-capture)\", not the defaults" "$work/typos.log"
stop_all
echo "typos: the daemon kept running with the defaults"

# 2. The working drop-in.
write_conf "$work/pipewire.conf" "$(echo_cancel ec 48000 'tamvox.ref-delay = auto')"
pipewire -c "$work/pipewire.conf" >"$work/pipewire.log" 2>&1 &
pids+=($!)
# The session manager configures the nodes' ports and links the players; it
# needs a session bus, which dbus-run-session gives it.
dbus-run-session -- wireplumber >"$work/wireplumber.log" 2>&1 &
pids+=($!)

wait_for 20 port_exists ec-capture:input_MONO ||
  fail "echo-cancel ports did not appear" "$work/pipewire.log" "$work/wireplumber.log"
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
kill "${pids[@]:2}" 2>/dev/null || true
wait "${pids[@]:2}" 2>/dev/null || true
pids=("${pids[@]:0:2}")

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
  # Far above what any canceller leaves: a source that records silence
  # (the module never ran the plugin) is a failure, not a success.
  exit($db >= $ARGV[2] && $db <= $ARGV[3] ? 0 : 1);' "$work/mic.wav" "$work/out.wav" 10 80 ||
  fail "the echo was not reduced enough, or the source was silent" "$work/pipewire.log"

# Two run-time changes in a row, through two of the module's nodes: both in
# force, as the capture and playback nodes report them.
timeout 10 pw-cli set-param ec-capture Props '{ params = [ "tamvox.suppression" "1" ] }' >/dev/null
timeout 10 pw-cli set-param ec-source Props '{ params = [ "tamvox.ref-delay" 40 ] }' >/dev/null
changed="tamvox.preset=default tamvox.params= tamvox.suppression=1 tamvox.ref-delay=40 "
for node in ec-capture ec-playback; do
  wait_for 10 reports "$node" "$changed" ||
    fail "after two changes $node reports \"$(reported "$node")\"" "$work/pipewire.log"
done
! grep -q "E.*tamvox" "$work/pipewire.log" || fail "errors logged" "$work/pipewire.log"
echo "daemon: two changes in a row both in force"

# The check docs/pipewire.md gives, at the default log level.
timeout 10 pw-dump ec-capture | grep -A1 '^ *"tamvox\.' | grep -q '"tamvox.preset"' ||
  fail "the documented check printed nothing" "$work/pipewire.log"
