"""process_file and python -m tamvox against tamvox-aec process."""

from __future__ import annotations

import os
import stat
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest

import tamvox
from conftest import ROOT, built_tool, echo_recording, moving_echo_recording

soundfile = pytest.importorskip("soundfile")


@pytest.fixture(scope="session")
def tool() -> Path:
    return built_tool("TAMVOX_AEC", "tools/tamvox_aec/tamvox-aec")


@pytest.fixture
def files(tmp_path):
    """Writes a recording: mic as 16-bit, ref as float samples (rounded by
    the reader), both at `rate`; returns their paths."""

    def write(seconds=1.5, capture=1, reference=1, rate=16000, ref_seconds=None, seed=4):
        mic, ref = echo_recording(seconds, capture, reference, seed=seed)
        if ref_seconds is not None:
            ref = np.resize(ref, (int(ref_seconds * 16000), reference))
        mic_path, ref_path = tmp_path / f"mic{seed}.wav", tmp_path / f"ref{seed}.wav"
        soundfile.write(str(mic_path), mic, rate, subtype="PCM_16")
        soundfile.write(str(ref_path), ref, rate, subtype="FLOAT")
        return mic_path, ref_path

    return write


def read16(path: Path) -> np.ndarray:
    data, _ = soundfile.read(str(path), dtype="int16")
    return data


# (name, tool options, process_file keywords)
MIRRORED = [
    ("plain", [], {}),
    ("compensate", ["--compensate-delay"], {"compensate_delay": True}),
    ("ref delay", ["--ref-delay", "3.3"], {"ref_delay_ms": 3.3}),
    ("capture delay", ["--ref-delay", "-2", "--compensate-delay"],
     {"ref_delay_ms": -2.0, "compensate_delay": True}),
    ("preset", ["--preset", "default"], {"preset": "default"}),
    ("suppression", ["--suppression", "2", "--compensate-delay"],
     {"suppression": 2, "compensate_delay": True}),
    ("ref mode mix", ["--ref-mode", "mix"], {"reference_mode": "mix"}),
    ("ref mode separate", ["--ref-mode", "separate"], {"reference_mode": "separate"}),
    ("no delay tracking", ["--delay-tracking", "off"], {"delay_tracking": False}),
    ("clock skew set", ["--clock-skew", "-137.25"], {"clock_skew": -137.25}),
    ("clock skew 0", ["--clock-skew", "0"], {"clock_skew": None}),
    ("all of them", ["--ref-mode", "mix", "--delay-tracking", "off", "--clock-skew", "80",
                     "--suppression", "1"],
     {"reference_mode": "mix", "delay_tracking": False, "clock_skew": 80, "suppression": 1}),
]


@pytest.mark.parametrize("name, options, keywords", MIRRORED, ids=[m[0] for m in MIRRORED])
@pytest.mark.parametrize("layout", [(1, 1), (1, 2), (2, 2)], ids=["1x1", "1x2", "2x2"])
def test_output_equals_the_tool(tool, files, tmp_path, name, options, keywords, layout):
    mic, ref = files(1.5, *layout, ref_seconds=1.2)
    expected, got = tmp_path / "tool.wav", tmp_path / "python.wav"
    subprocess.run([str(tool), "process", "--mic", str(mic), "--ref", str(ref), "-o",
                    str(expected), "-q", *options], check=True, capture_output=True)
    warnings = []
    tamvox.process_file(mic, ref, got, warn=warnings.append, **keywords)
    np.testing.assert_array_equal(read16(got), read16(expected))
    assert any("padded with silence" in w for w in warnings)


def write_recording(tmp_path: Path, mic: np.ndarray, ref: np.ndarray):
    mic_path, ref_path = tmp_path / "mic.wav", tmp_path / "ref.wav"
    soundfile.write(str(mic_path), mic, 16000, subtype="PCM_16")
    soundfile.write(str(ref_path), ref, 16000, subtype="PCM_16")
    return mic_path, ref_path


# Recordings on which the trackers and the modes change the output (tool
# measured: the 150 ms echo is tracked from 0.6 s on, the 300 ppm skew
# estimated from about 1 s).
MOVING = {
    "late echo": lambda: moving_echo_recording(6.0, 2400),
    "late stereo echo": lambda: moving_echo_recording(6.0, 2400, reference_channels=2),
    "drifting clock": lambda: moving_echo_recording(10.0, 100, 300.0),
}

# (recording, tool options, process_file keywords)
TRACKED = [
    ("late echo", [], {}),
    ("late echo", ["--delay-tracking", "off"], {"delay_tracking": False}),
    ("late echo", ["--ref-delay", "100"], {"ref_delay_ms": 100.0}),  # no tracking then
    ("late echo", ["--ref-delay", "0"], {"ref_delay_ms": 0}),
    ("late stereo echo", [], {}),
    ("late stereo echo", ["--ref-mode", "mix"], {"reference_mode": "mix"}),
    ("drifting clock", [], {}),
    ("drifting clock", ["--clock-skew", "300"], {"clock_skew": 300.0}),
    ("drifting clock", ["--clock-skew", "0"], {"clock_skew": None}),
]


@pytest.mark.parametrize("recording, options, keywords", TRACKED,
                         ids=[f"{c[0]} {' '.join(c[1]) or 'defaults'}" for c in TRACKED])
def test_trackers_and_modes_equal_the_tool(tool, tmp_path, recording, options, keywords):
    mic, ref = write_recording(tmp_path, *MOVING[recording]())
    expected, got = tmp_path / "tool.wav", tmp_path / "python.wav"
    subprocess.run([str(tool), "process", "--mic", str(mic), "--ref", str(ref), "-o",
                    str(expected), "-q", *options], check=True, capture_output=True)
    tamvox.process_file(mic, ref, got, **keywords)
    np.testing.assert_array_equal(read16(got), read16(expected))


# (recording, options for both command lines)
COMMAND_LINES = [
    ("late stereo echo", []),
    ("late stereo echo", ["--ref-mode", "mix", "--delay-tracking", "off"]),
    ("drifting clock", ["--clock-skew", "-12.5"]),
    ("drifting clock", ["--delay-tracking", "on", "--clock-skew", "auto"]),
]


@pytest.mark.parametrize("recording, options", COMMAND_LINES,
                         ids=[f"{c[0]} {' '.join(c[1]) or 'defaults'}" for c in COMMAND_LINES])
def test_command_line_equals_the_tool(tool, tmp_path, recording, options):
    mic, ref = write_recording(tmp_path, *MOVING[recording]())
    arguments = ["process", "--mic", str(mic), "--ref", str(ref), *options, "-o"]
    expected = subprocess.run([str(tool), *arguments, "tool.wav"], cwd=tmp_path, check=True,
                              capture_output=True, text=True)
    done = cli(*arguments, "python.wav", cwd=tmp_path)
    assert done.returncode == 0, done.stderr
    np.testing.assert_array_equal(read16(tmp_path / "python.wav"), read16(tmp_path / "tool.wav"))
    # The summary says what the tool's says of the reference channels.
    said = [part for part in expected.stdout.split(", ") if "reference channels" in part]
    assert [part for part in done.stdout.strip().split(", ") if "reference channels" in part] == \
        said


@pytest.mark.parametrize("rate", [8000, 22050, 44100, 48000, 96000])
@pytest.mark.parametrize("layout", [(1, 1), (2, 1)], ids=["1x1", "2x1"])
def test_echo_canceller_at_other_rates_equals_the_tool(tool, tmp_path, rate, layout):
    # The tool converts each file to 16 kHz and its output back as the
    # canceller does inside: the same libsoxr filter, streaming.
    mic, ref = echo_recording(1.3713, *layout, seed=rate, rate=rate)
    mic_path, ref_path, out = tmp_path / "mic.wav", tmp_path / "ref.wav", tmp_path / "out.wav"
    soundfile.write(str(mic_path), mic, rate, subtype="PCM_16")
    soundfile.write(str(ref_path), ref, rate, subtype="PCM_16")
    subprocess.run([str(tool), "process", "--mic", str(mic_path), "--ref", str(ref_path), "-o",
                    str(out), "--output-rate", "input", "-q"], check=True, capture_output=True)
    expected = read16(out)
    mic16, ref16 = read16(mic_path), read16(ref_path)
    aec = tamvox.EchoCanceller(*layout, sample_rate=rate)
    pieces = [aec.process(mic16[i:i + 999], ref16[i:i + 999]) for i in range(0, len(mic16), 999)]
    got = np.concatenate(pieces + [aec.flush()])
    # The tool scales the length twice (to 16 kHz and back), each rounded:
    # up to half a 16 kHz sample off its input's length.
    assert len(got) == len(mic16) and abs(len(expected) - len(mic16)) <= rate / 32000
    common = min(len(got), len(expected))
    np.testing.assert_array_equal(got[:common], expected[:common])


def test_every_preset_equals_the_tool(tool, files, tmp_path):
    mic, ref = files(1.0)
    for name in tamvox.presets():
        expected, got = tmp_path / f"tool-{name}.wav", tmp_path / f"python-{name}.wav"
        subprocess.run([str(tool), "process", "--mic", str(mic), "--ref", str(ref), "-o",
                        str(expected), "-q", "--preset", name], check=True, capture_output=True)
        tamvox.process_file(mic, ref, got, preset=name)
        np.testing.assert_array_equal(read16(got), read16(expected), err_msg=name)


def test_interleaved_input_and_a_parameter_block_equal_the_tool(tool, tmp_path):
    mic, ref = echo_recording(1.0, 2, 1, seed=9)
    both = tmp_path / "call.flac"
    soundfile.write(str(both), np.hstack([mic, ref]), 16000, subtype="PCM_16")
    block = tmp_path / "off.bin"
    # Word 2 of the default block is the switch word: 0 turns the canceller off.
    words = np.frombuffer(tamvox.preset_block("default"), "<i2").copy()
    words[2] = 0
    block.write_bytes(words.tobytes())
    expected, got = tmp_path / "tool.wav", tmp_path / "python.wav"
    subprocess.run([str(tool), "process", str(both), "--capture-channels", "2", "-o",
                    str(expected), "-q", "--params", str(block)], check=True, capture_output=True)
    tamvox.process_file(both, None, got, capture_channels=2, params=block)
    np.testing.assert_array_equal(read16(got), read16(expected))


# (mic rate, ref rate, output rate: tool option and process_file keyword)
RATES = [
    (44100, 44100, "16000", 16000),
    (48000, 8000, "input", "input"),
    (22050, 16000, "44100", 44100),
    (16000, 96000, "8000", 8000),
]


@pytest.mark.parametrize("mic_rate, ref_rate, option, output_rate", RATES,
                         ids=[f"{r[0]}-{r[1]}-{r[2]}" for r in RATES])
def test_other_rates_equal_the_tool(tool, tmp_path, mic_rate, ref_rate, option, output_rate):
    mic, _ = echo_recording(1.2713, seed=mic_rate, rate=mic_rate)
    _, ref = echo_recording(1.2713, seed=mic_rate, rate=ref_rate)
    mic_path, ref_path = tmp_path / "mic.wav", tmp_path / "ref.flac"
    soundfile.write(str(mic_path), mic, mic_rate, subtype="PCM_16")
    soundfile.write(str(ref_path), ref, ref_rate, subtype="PCM_24")
    expected, got = tmp_path / "tool.wav", tmp_path / "python.wav"
    subprocess.run([str(tool), "process", "--mic", str(mic_path), "--ref", str(ref_path), "-o",
                    str(expected), "-q", "--output-rate", option, "--compensate-delay"],
                   check=True, capture_output=True)
    result = tamvox.process_file(mic_path, ref_path, got, output_rate=output_rate,
                                 compensate_delay=True, warn=[].append)
    assert result.resampled
    info = soundfile.info(str(got))
    assert info.samplerate == (mic_rate if output_rate == "input" else output_rate)
    np.testing.assert_array_equal(read16(got), read16(expected))


def test_rates_outside_the_range_and_resample_false_are_refused(files, tmp_path):
    mic, ref = files(1.0, rate=44100)
    out = tmp_path / "out.wav"
    with pytest.raises(ValueError, match="44100 Hz.*16000 Hz.*sox"):
        tamvox.process_file(mic, ref, out, resample=False)
    low = tmp_path / "low.wav"
    soundfile.write(str(low), np.zeros(4000), 4000, subtype="PCM_16")
    with pytest.raises(ValueError, match="low.wav.* 4000 Hz.*8000 to 384000 Hz"):
        tamvox.process_file(mic, low, out)
    for rate in (7999, 384001, 0):
        with pytest.raises(ValueError, match="output_rate must be 8000 to 384000 Hz"):
            tamvox.process_file(mic, ref, out, output_rate=rate)
    with pytest.raises(ValueError, match="output_rate"):
        tamvox.process_file(mic, ref, out, output_rate="fast")
    assert not out.exists()


def test_container_follows_the_extension(files, tmp_path):
    mic, ref = files(0.5)
    for name, container in (("out.flac", "FLAC"), ("out.AIFF", "AIFF"), ("out", "WAV")):
        tamvox.process_file(mic, ref, tmp_path / name)
        info = soundfile.info(str(tmp_path / name))
        assert (info.format, info.subtype, info.channels) == (container, "PCM_16", 1)
    with pytest.raises(ValueError, match=r"\.xyz.*\.flac"):
        tamvox.process_file(mic, ref, tmp_path / "out.xyz")
    assert sorted(p.name for p in tmp_path.iterdir() if p.name.startswith(".")) == []
    assert not (tmp_path / "out.xyz").exists()


def test_statistics_file_has_a_line_per_output_frame(files, tmp_path):
    mic, ref = files(1.0)
    csv = tmp_path / "stats.csv"
    result = tamvox.process_file(mic, ref, tmp_path / "out.wav", stats=csv)
    lines = csv.read_text().splitlines()
    assert lines[0] == "frame,time_s,far_near_ld,band_ratio_mean,capture_dbfs,output_dbfs"
    assert len(lines) == 1 + 100
    last = [float(v) for v in lines[-1].split(",")]
    assert last[0] == 99 and last[1] == pytest.approx(0.99)
    assert result.mean_reduction_db > 3


def test_failures_leave_no_output(files, tmp_path):
    mic, ref = files(0.5)
    out = tmp_path / "out.wav"
    with pytest.raises(FileNotFoundError):
        tamvox.process_file(tmp_path / "missing.wav", ref, out)
    with pytest.raises(ValueError, match="646"):
        tamvox.process_file(mic, ref, out, params=b"\0" * 10)
    with pytest.raises(ValueError, match="capture_channels"):
        tamvox.process_file(mic, None, out)
    assert list(tmp_path.glob("out*")) == [] and list(tmp_path.glob(".out*")) == []


def cli(*args, cwd):
    return subprocess.run([sys.executable, "-m", "tamvox", *args], cwd=cwd, capture_output=True,
                          text=True)


# (name, arguments after `process --mic MIC --ref REF` or alone, words of the error)
USAGE_ERRORS = [
    ("no command", None, [], "required: command"),
    ("no ref", "mic only", ["-o", "x.wav"], "give --mic and --ref"),
    ("no output", "pair", [], "-o"),
    ("rate", "pair", ["-o", "x.wav", "--output-rate", "fast"], "--output-rate"),
    ("rate out of range", "pair", ["-o", "x.wav", "--output-rate", "1000"],
     "output_rate must be 8000 to 384000 Hz"),
    ("ref delay auto", "pair", ["-o", "x.wav", "--ref-delay", "auto"], "tamvox-aec process"),
    ("ref delay out of range", "pair", ["-o", "x.wav", "--ref-delay", "20000"],
     "-10000 to 10000"),
    ("ref delay not a number", "pair", ["-o", "x.wav", "--ref-delay", "soon"], "milliseconds"),
    ("unknown option", "pair", ["-o", "x.wav", "--fast"], "--fast"),
    ("capture channels with a pair", "pair", ["-o", "x.wav", "--capture-channels", "1"],
     "--capture-channels"),
    ("ref mode", "pair", ["-o", "x.wav", "--ref-mode", "stereo"],
     "--ref-mode takes 'mix' or 'separate', not 'stereo'"),
    ("delay tracking", "pair", ["-o", "x.wav", "--delay-tracking", "yes"],
     "--delay-tracking takes on or off, not 'yes'"),
    ("clock skew out of range", "pair", ["-o", "x.wav", "--clock-skew", "1000.5"],
     "--clock-skew takes ppm (-1000 to 1000) or 'auto', not '1000.5'"),
    ("clock skew not finite", "pair", ["-o", "x.wav", "--clock-skew", "nan"], "--clock-skew"),
    ("clock skew not a number", "pair", ["-o", "x.wav", "--clock-skew", "fast"], "--clock-skew"),
]


@pytest.mark.parametrize("name, form, arguments, words", USAGE_ERRORS,
                         ids=[c[0] for c in USAGE_ERRORS])
def test_usage_errors_exit_2_with_one_prefixed_line(files, tmp_path, name, form, arguments,
                                                    words):
    mic, ref = files(0.5)
    given = {None: [], "mic only": ["process", "--mic", str(mic)],
             "pair": ["process", "--mic", str(mic), "--ref", str(ref)]}[form]
    done = cli(*given, *arguments, cwd=tmp_path)
    assert done.returncode == 2, done.stderr
    assert done.stderr.startswith("tamvox: error: ") and words in done.stderr, done.stderr
    assert list(tmp_path.glob("x*")) == []


def test_version():
    done = cli("--version", cwd=ROOT)
    assert done.returncode == 0 and done.stdout == f"tamvox {tamvox.__version__}\n"


@pytest.mark.parametrize("delay, error, words", [
    ("auto", tamvox.UsageError, "tamvox-aec process --ref-delay auto"),
    (float("nan"), ValueError, "-10000 to 10000"), (10000.5, ValueError, "-10000 to 10000"),
    ("3", TypeError, "ref_delay_ms is milliseconds"), ([3], TypeError, "not list")])
def test_ref_delay_ms_refusals(files, tmp_path, delay, error, words):
    mic, ref = files(0.5)
    with pytest.raises(error, match=words):
        tamvox.process_file(mic, ref, tmp_path / "out.wav", ref_delay_ms=delay)
    assert not (tmp_path / "out.wav").exists()


# (keywords, exception, words): the new settings' refusals, before any work.
SETTING_REFUSALS = [
    ({"reference_mode": "stereo"}, tamvox.UsageError,
     "reference_mode must be 'mix' or 'separate', not 'stereo'"),
    ({"reference_mode": 2}, TypeError, "reference_mode must be 'mix' or 'separate', not int"),
    ({"clock_skew": 1000.5}, tamvox.UsageError, "clock_skew must be -1000 to 1000 ppm"),
    ({"clock_skew": float("nan")}, tamvox.UsageError, "clock_skew must be -1000 to 1000 ppm"),
    ({"clock_skew": "fast"}, tamvox.UsageError, "clock_skew must be None, 'auto' or ppm"),
    ({"clock_skew": True}, TypeError, "not bool"),
    ({"delay_tracking": "off"}, TypeError, "delay_tracking must be True or False, not str"),
]


@pytest.mark.parametrize("keywords, error, words", SETTING_REFUSALS,
                         ids=[str(c[0]) for c in SETTING_REFUSALS])
def test_setting_refusals(files, tmp_path, keywords, error, words):
    mic, ref = files(0.5)
    with pytest.raises(error, match=None) as caught:
        tamvox.process_file(mic, ref, tmp_path / "out.wav", **keywords)
    assert words in str(caught.value)
    assert not (tmp_path / "out.wav").exists()


def test_command_line(files, tmp_path):
    mic, ref = files(0.5)
    done = cli("process", "--mic", str(mic), "--ref", str(ref), "-o", "out.wav", cwd=tmp_path)
    assert done.returncode == 0, done.stderr
    assert done.stdout.startswith("out.wav: 0.50 s of audio")
    assert (tmp_path / "out.wav").is_file()
    assert cli("process", "--mic", str(mic), "-o", "x.wav", cwd=tmp_path).returncode == 2
    assert cli("process", "--mic", str(mic), "--ref", str(ref), "-o", "x.wav", "--output-rate",
               "fast", cwd=tmp_path).returncode == 2
    failed = cli("process", "--mic", "nothing.wav", "--ref", str(ref), "-o", "x.wav",
                 cwd=tmp_path)
    assert failed.returncode == 1 and failed.stderr.startswith("tamvox: error: ")
    presets = cli("presets", cwd=tmp_path)
    assert presets.returncode == 0 and presets.stdout.startswith("default: ")


# Outputs: what process_file refuses, and how it writes what it takes.


# (name, makes process_file's path keywords from (tmp_path, mic, ref), words)
REFUSED_PATHS = [
    ("out is the mic", lambda t, m, r: {"out": m}, "is the same file as the input"),
    ("out is the ref", lambda t, m, r: {"out": r}, "is the same file as the input"),
    ("out is the ref by another name", lambda t, m, r: {"out": t / "." / r.name},
     "is the same file as the input"),
    ("out is a link to the mic", lambda t, m, r: {"out": _link(t / "link.wav", m)},
     "is the same file as the input"),
    ("out is the params file", lambda t, m, r: {"out": t / "block.wav", "params": t / "block.wav"},
     "is the same file as the input"),
    ("stats is the out", lambda t, m, r: {"out": t / "o.wav", "stats": t / "o.wav"},
     "two outputs are the same file"),
    ("stats is the mic", lambda t, m, r: {"out": t / "o.wav", "stats": m},
     "is the same file as the input"),
    ("out names a directory", lambda t, m, r: {"out": f"{t}/new/"}, "names a directory"),
    ("out is a directory", lambda t, m, r: {"out": t}, "is a directory"),
    ("stats is a directory", lambda t, m, r: {"out": t / "o.wav", "stats": t}, "is a directory"),
]


def _link(link: Path, target: Path) -> Path:
    link.symlink_to(target)
    return link


@pytest.mark.parametrize("name, paths, words", REFUSED_PATHS, ids=[c[0] for c in REFUSED_PATHS])
def test_outputs_that_would_overwrite_an_input_are_refused(files, tmp_path, name, paths, words):
    mic, ref = files(0.5)
    (tmp_path / "block.wav").write_bytes(tamvox.preset_block("default"))
    keywords = paths(tmp_path, mic, ref)
    before = {p: p.read_bytes() for p in tmp_path.iterdir() if p.is_file()}
    out = keywords.pop("out")
    with pytest.raises(ValueError, match=words):
        tamvox.process_file(mic, ref, out, **keywords)
    assert {p: p.read_bytes() for p in tmp_path.iterdir() if p.is_file()} == before
    arguments = ["process", "--mic", str(mic), "--ref", str(ref), "-o", str(out)]
    for key, option in (("params", "--params"), ("stats", "--stats")):
        if key in keywords:
            arguments += [option, str(keywords[key])]
    done = cli(*arguments, cwd=tmp_path)
    assert done.returncode == 2 and done.stderr.startswith("tamvox: error: ")
    assert words in done.stderr
    assert {p: p.read_bytes() for p in tmp_path.iterdir() if p.is_file()} == before


@pytest.mark.parametrize("mask", [0o022, 0o027, 0o077, 0o002])
def test_outputs_follow_the_umask(files, tmp_path, mask):
    mic, ref = files(0.5)
    old = os.umask(mask)
    try:
        tamvox.process_file(mic, ref, tmp_path / "out.wav", stats=tmp_path / "stats.csv")
    finally:
        os.umask(old)
    for name in ("out.wav", "stats.csv"):
        assert stat.S_IMODE((tmp_path / name).stat().st_mode) == 0o666 & ~mask, name


def _regular_output(files, tmp_path) -> bytes:
    mic, ref = files(0.5)
    tamvox.process_file(mic, ref, tmp_path / "plain.wav")
    return (tmp_path / "plain.wav").read_bytes()


def test_a_link_is_followed_to_its_target(files, tmp_path):
    expected = _regular_output(files, tmp_path)
    mic, ref = files(0.5)
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    (elsewhere / "old.wav").write_bytes(b"old")
    links = {"to a file": _link(tmp_path / "a.wav", elsewhere / "old.wav"),
             "dangling": _link(tmp_path / "b.wav", elsewhere / "new.wav")}
    for name, link in links.items():
        tamvox.process_file(mic, ref, link)
        assert link.is_symlink(), name
        assert link.resolve().read_bytes() == expected, name
    assert sorted(p.name for p in elsewhere.iterdir()) == ["new.wav", "old.wav"]


def test_a_fifo_is_written_through(files, tmp_path):
    expected = _regular_output(files, tmp_path)
    assert len(expected) < 65536  # fits the pipe's buffer: no reader thread needed
    mic, ref = files(0.5)
    fifo = tmp_path / "pipe.wav"
    os.mkfifo(fifo)
    reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
    try:
        tamvox.process_file(mic, ref, fifo)
        received = b""
        while True:
            try:
                piece = os.read(reader, 65536)
            except BlockingIOError:
                break
            if not piece:
                break
            received += piece
    finally:
        os.close(reader)
    assert stat.S_ISFIFO(fifo.lstat().st_mode)
    assert received == expected
    assert sorted(p.name for p in tmp_path.iterdir() if p.name.startswith(".")) == []


def test_a_character_device_is_written_through(files, tmp_path):
    mic, ref = files(0.5)
    device = tmp_path / "null"
    try:
        os.mknod(device, stat.S_IFCHR | 0o666, os.makedev(1, 3))  # /dev/null's numbers
    except PermissionError:
        pytest.skip("making a device node needs CAP_MKNOD")
    tamvox.process_file(mic, ref, device)
    assert stat.S_ISCHR(device.lstat().st_mode)
    # Only once the node above held: as root the machine's own /dev/null.
    tamvox.process_file(mic, ref, Path("/dev/null"))
    assert stat.S_ISCHR(os.lstat("/dev/null").st_mode)
    assert sorted(p.name for p in tmp_path.iterdir() if p.name.startswith(".")) == []
