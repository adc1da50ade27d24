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
# 3. At the same time, in the same daemon, two stereo echo-cancel sinks, one
#    in the default mode for two channels (separate) and one told
#    tamvox.ref-mode = mix, each over a stereo null sink of its own, play a
#    far end with different speech left and right, heard by two microphones
#    differently: the separate one must remove the echo of both channels,
#    and more of it than the mixed one.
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
    { factory = adapter
      args = { factory.name = support.null-audio-sink node.name = "speaker-separate"
               media.class = Audio/Sink audio.position = [ FL FR ] audio.rate = 48000
               object.linger = true } }
    { factory = adapter
      args = { factory.name = support.null-audio-sink node.name = "speaker-mix"
               media.class = Audio/Sink audio.position = [ FL FR ] audio.rate = 48000
               object.linger = true } }
]
EOF
  } >"$file"
}

# echo_cancel PREFIX RATE AEC_ARGS [POSITIONS]: the documented module entry,
# with nodes named PREFIX-capture, PREFIX-source, PREFIX-sink and
# PREFIX-playback; mono unless POSITIONS ("FL FR") says otherwise.
echo_cancel() {
  local positions="${4:-MONO}"
  local channels
  channels=$(wc -w <<<"$positions")
  cat <<EOF
    { name = libpipewire-module-echo-cancel
      args = {
        library.name   = aec/libspa-aec-tamvox
        aec.args       = { $3 }
        audio.rate     = $2
        audio.channels = $channels
        audio.position = [ $positions ]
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
                   tamvox.params = /nonexistent/tamvox.block tamvox.presett = fast
                   tamvox.ref-mode = stereo tamvox.clock-skew = 20ppm')" \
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
  "E.*tamvox: tamvox.ref-mode = 'stereo' refused: mix or separate; keeping 'mix'" \
  "E.*tamvox: tamvox.clock-skew = '20ppm' refused" \
  "W.*tamvox: unknown key 'tamvox.presett' ignored; the keys are tamvox.preset, tamvox.params, tamvox.suppression, tamvox.ref-delay, tamvox.ref-mode, tamvox.clock-skew"; do
  grep -q -- "$line" "$work/typos.log" || fail "typos: the log lacks \"$line\"" "$work/typos.log"
done
defaults="tamvox.preset=default tamvox.params= tamvox.suppression=0 tamvox.ref-delay=auto \
tamvox.ref-mode=mix tamvox.clock-skew=auto "
reports typo-capture "$defaults" ||
  fail "typos: reported \"$(reported typo-capture)\", not the defaults" "$work/typos.log"
stop_all
echo "typos: the daemon kept running with the defaults"

# 2. and 3. The working drop-in, mono, and the two stereo echo-cancels.
write_conf "$work/pipewire.conf" "$(echo_cancel ec 48000 'tamvox.ref-delay = auto')" \
  "$(echo_cancel separate 48000 'tamvox.ref-delay = auto' 'FL FR')" \
  "$(echo_cancel mix 48000 'tamvox.ref-delay = auto tamvox.ref-mode = mix' 'FL FR')"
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
# The stereo microphones: the left hears the left loudspeaker, the right
# both (an input port sums its links). The module's output is the mean of
# the cleaned channels, whose echo is then L + R/2: with both heard alike
# the mean would be the loudspeakers' mix, which mix mode cancels exactly.
for prefix in separate mix; do
  for channel in FL FR; do
    wait_for 10 port_exists "$prefix-capture:input_$channel" ||
      fail "stereo echo-cancel ports did not appear" "$work/pipewire.log"
    wait_for 10 port_exists "$prefix-playback:output_$channel"
    pw-link "$prefix-playback:output_$channel" "speaker-$prefix:playback_$channel"
  done
  pw-link "speaker-$prefix:monitor_FL" "$prefix-capture:input_FL"
  pw-link "speaker-$prefix:monitor_FL" "$prefix-capture:input_FR"
  pw-link "speaker-$prefix:monitor_FR" "$prefix-capture:input_FR"
done

# Far-end speech, 19 s; for the stereo sinks a second talker on the right,
# both read without punctuation so that they talk over each other almost
# throughout (where one pauses, the mix is the other alone, which mix mode
# cancels well).
text="The quick brown fox jumps over the lazy dog while the echo canceller listens. \
Every sentence played through the loudspeaker comes back through the microphone, \
and the filters learn the path between them until only the near end is left. \
This recording runs long enough for the adaptation to settle and be measured."
right="a second voice reads other words on the right loudspeaker without a pause so that \
neither channel's echo can be told from the other's by their sum numbers follow seventeen \
two hundred and six nine thousand and then the alphabet once more from a to z and the days \
of the week monday tuesday wednesday thursday friday saturday and sunday"
espeak-ng -s 150 -w "$work/far.wav" "$text"
espeak-ng -s 150 -w "$work/left.wav" "$(tr -d '.,' <<<"$text")"
espeak-ng -s 160 -v en-us -w "$work/right.wav" "$right"
# The two as the left and right channels of one file, the shorter padded.
perl -e '
  sub wav {
    open my $f, "<:raw", $_[0] or die "$_[0]: $!\n";
    local $/; my $b = <$f>;
    my $at = index($b, "data"); die "$_[0]: no data chunk\n" if $at < 0;
    return (unpack("V", substr($b, 24, 4)), [unpack("s<*", substr($b, $at + 8))]);
  }
  my ($rate, $l) = wav($ARGV[0]); my ($rate_r, $r) = wav($ARGV[1]);
  die "rates differ\n" if $rate != $rate_r;
  my $n = @$l > @$r ? @$l : @$r;
  my $data = pack("s<*", map { ($l->[$_] // 0, $r->[$_] // 0) } 0 .. $n - 1);
  open my $o, ">:raw", $ARGV[2] or die "$ARGV[2]: $!\n";
  print $o "RIFF", pack("V", 36 + length $data), "WAVEfmt ",
    pack("VvvVVvv", 16, 1, 2, $rate, $rate * 4, 4, 16), "data", pack("V", length $data), $data;
' "$work/left.wav" "$work/right.wav" "$work/stereo.wav"

recorders=()
record() { # record TARGET CHANNELS FILE [PROPERTIES]
  timeout 60 pw-record --target "$1" --format s16 --rate 48000 --channels "$2" \
    ${4:+-P "$4"} "$3" &
  recorders+=($!)
}
record ec-source 1 "$work/out.wav"
record speaker 1 "$work/mic.wav" '{ stream.capture.sink = true }'
for prefix in separate mix; do
  record "$prefix-source" 1 "$work/$prefix-out.wav"
  record "speaker-$prefix" 2 "$work/$prefix-mic.wav" '{ stream.capture.sink = true }'
done
pids+=("${recorders[@]}")
sleep 1
timeout 60 pw-play --target ec-sink "$work/far.wav" &
players=($!)
for prefix in separate mix; do
  timeout 60 pw-play --target "$prefix-sink" "$work/stereo.wav" &
  players+=($!)
done
for player in "${players[@]}"; do wait "$player"; done
sleep 1
kill "${recorders[@]}" 2>/dev/null || true
wait "${recorders[@]}" 2>/dev/null || true
pids=("${pids[@]:0:2}")

# reduction MIC CHANNELS OUT: the echo reduction in dB over the second half
# of both recordings, against each of the microphone's channels in turn.
reduction() {
  perl -e '
    sub samples {
      open my $f, "<:raw", $_[0] or die "$_[0]: $!\n";
      local $/; my $b = <$f>;
      my $at = index($b, "data"); die "$_[0]: no data chunk\n" if $at < 0;
      return unpack("s<*", substr($b, $at + 8));
    }
    sub energy { my $e = 0; $e += $_ * $_ for @_[@_ / 2 .. $#_]; return $e || 1; }
    my ($channels, @mic) = ($ARGV[1], samples($ARGV[0])); my @out = samples($ARGV[2]);
    die "recordings too short\n" if @mic < 48000 * 8 * $channels || @out < 48000 * 8;
    my @db;
    for my $c (0 .. $channels - 1) {
      my @one = @mic[grep { $_ % $channels == $c } 0 .. $#mic];
      push @db, sprintf("%.1f", 10 * log(energy(@one) / energy(@out)) / log(10));
    }
    print "@db\n";' "$1" "$2" "$3"
}
# between LOW HIGH VALUES...: whether every value lies in [LOW, HIGH].
between() {
  awk 'BEGIN { for (i = 3; i < ARGC; ++i) if (ARGV[i] < ARGV[1] || ARGV[i] > ARGV[2]) exit 1 }' \
    "$@"
}

# Mono: far above what any canceller leaves is a failure too: a source that
# records silence (the module never ran the plugin) is not a success.
mono="$(reduction "$work/mic.wav" 1 "$work/out.wav")" ||
  fail "the mono recordings could not be read" "$work/pipewire.log"
echo "daemon: echo reduced by $mono dB"
between 10 80 "$mono" || fail "the echo was not reduced enough, or the source was silent" \
  "$work/pipewire.log"

# Stereo: the output against each loudspeaker channel as recorded at the
# null sink (measured: 22.1 to 24.0 dB separate, 6.5 to 7.1 dB mix).
# Separate mode must remove the echo of each (were one left, the output
# would carry at least half of it: a reduction of 6 dB at most against that
# channel) and beat mix mode on both.
separate="$(reduction "$work/separate-mic.wav" 2 "$work/separate-out.wav")" ||
  fail "the separate-mode recordings could not be read" "$work/pipewire.log"
mix="$(reduction "$work/mix-mic.wav" 2 "$work/mix-out.wav")" ||
  fail "the mix-mode recordings could not be read" "$work/pipewire.log"
echo "daemon: stereo sink, echo reduced by $separate dB (left, right) in separate mode," \
  "$mix dB in mix mode"
read -r separate_left separate_right <<<"$separate"
read -r mix_left mix_right <<<"$mix"
between 18 80 "$separate_left" "$separate_right" ||
  fail "separate mode did not remove both channels' echo" "$work/pipewire.log"
between 10 200 "$(awk "BEGIN { print $separate_left - $mix_left }")" \
  "$(awk "BEGIN { print $separate_right - $mix_right }")" ||
  fail "separate mode gained too little over mix mode" "$work/pipewire.log"
reports separate-capture "tamvox.preset=default tamvox.params= tamvox.suppression=0 \
tamvox.ref-delay=auto tamvox.ref-mode=separate tamvox.clock-skew=auto " ||
  fail "the stereo sink reports \"$(reported separate-capture)\"" "$work/pipewire.log"

# Two run-time changes in a row, through two of the module's nodes: both in
# force, as the capture and playback nodes report them.
timeout 10 pw-cli set-param ec-capture Props '{ params = [ "tamvox.suppression" "1" ] }' >/dev/null
timeout 10 pw-cli set-param ec-source Props '{ params = [ "tamvox.ref-delay" 40 ] }' >/dev/null
changed="tamvox.preset=default tamvox.params= tamvox.suppression=1 tamvox.ref-delay=40 \
tamvox.ref-mode=mix tamvox.clock-skew=auto "
for node in ec-capture ec-playback; do
  wait_for 10 reports "$node" "$changed" ||
    fail "after two changes $node reports \"$(reported "$node")\"" "$work/pipewire.log"
done
! grep -q "E.*tamvox" "$work/pipewire.log" || fail "errors logged" "$work/pipewire.log"
echo "daemon: two changes in a row both in force"

# The check docs/pipewire.md gives, at the default log level.
timeout 10 pw-dump ec-capture | grep -A1 '^ *"tamvox\.' | grep -q '"tamvox.preset"' ||
  fail "the documented check printed nothing" "$work/pipewire.log"
