"""process_file: a whole recording through the canceller, as
``tamvox-aec process`` runs one."""

from __future__ import annotations

import io
import math
import os
import stat
import tempfile
import time
import warnings
from dataclasses import dataclass
from pathlib import Path
from typing import Callable, List, Optional, Tuple, Union

import numpy as np

from . import _core
from ._canceller import (_ARGUMENT_CHECKS, FRAME_SAMPLES, MAX_SAMPLE_RATE, MIN_SAMPLE_RATE,
                         SAMPLE_RATE, BlockLike, EchoCanceller, _default_reference_mode,
                         _in_range)

PathLike = Union[str, "os.PathLike[str]"]

# Output container (and subtype) by extension; no extension gives WAV.
_FORMATS = {
    ".wav": ("WAV", "PCM_16"), ".flac": ("FLAC", "PCM_16"), ".aif": ("AIFF", "PCM_16"),
    ".aiff": ("AIFF", "PCM_16"), ".au": ("AU", "PCM_16"), ".snd": ("AU", "PCM_16"),
    ".caf": ("CAF", "PCM_16"), ".w64": ("W64", "PCM_16"), ".rf64": ("RF64", "PCM_16"),
    ".raw": ("RAW", "PCM_16"), ".pcm": ("RAW", "PCM_16"), ".ogg": ("OGG", "VORBIS"),
    ".oga": ("OGG", "VORBIS"), ".opus": ("OGG", "OPUS"),
}

# Capture frames quieter than this do not count in the mean level reduction.
_ACTIVE_FRAME_DBFS = -60.0


class UsageError(ValueError):
    """An argument process_file refuses before any work, as tamvox-aec
    refuses it (exit status 2 from python -m tamvox): an output that would
    overwrite an input, a delay or an output rate out of range."""


@dataclass(frozen=True)
class FileResult:
    """What process_file did.

    Attributes:
        output: the file written.
        seconds: audio length in seconds.
        processing_seconds: time spent.
        mean_reduction_db: mean, over the 10 ms frames whose capture level is
            above -60 dBFS, of capture level minus output level.
        applied_delay_ms: positive: the reference was delayed; negative: the
            capture.
        compensated_samples: latency removed from the output (16 kHz
            samples).
        resampled: whether any input was resampled to 16 kHz.
        reference_channels: the reference's channels.
        reference_mode: the reference mode the canceller ran in, "mix" or
            "separate".
        reference_mode_defaulted: whether that mode was the default for the
            reference channels (reference_mode=None).
    """

    output: Path
    seconds: float
    processing_seconds: float
    mean_reduction_db: float
    applied_delay_ms: float
    compensated_samples: int
    resampled: bool
    reference_channels: int = 1
    reference_mode: str = "mix"
    reference_mode_defaulted: bool = True


def _soundfile():
    try:
        import soundfile
    except ImportError as error:  # pragma: no cover - depends on the machine
        raise ModuleNotFoundError(
            "reading and writing audio files needs the soundfile package (Debian: "
            "python3-soundfile); EchoCanceller.process works on numpy arrays without it") from error
    return soundfile


def _to_rate(audio: np.ndarray, rate: int, target: int, what: str, resample: bool) -> np.ndarray:
    """Audio at `target` Hz, through the extension's libsoxr converter (the
    one EchoCanceller uses at other rates, tamvox-aec's filter and length)."""
    if rate == target:
        return audio
    if not resample:
        raise ValueError(f"{what} is at {rate} Hz, the canceller runs at {target} Hz; resample "
                         f"it to {target} Hz first, e.g. `sox IN -r {target} OUT`, or leave "
                         "resample on")
    frames = audio.reshape(len(audio), -1)
    converter = _core.Resampler(rate, target, frames.shape[1])
    converted = np.concatenate([converter.process(frames), converter.finish()])
    return converted.reshape((len(converted),) + audio.shape[1:])


def _checked_rate(path: PathLike, rate: int) -> int:
    if not MIN_SAMPLE_RATE <= rate <= MAX_SAMPLE_RATE:
        raise ValueError(f"{str(path)!r} is at {rate} Hz; the canceller takes {MIN_SAMPLE_RATE} "
                         f"to {MAX_SAMPLE_RATE} Hz")
    return rate


def _ref_delay(value: object) -> Optional[float]:
    if value is None:
        return None
    if value == "auto":
        raise UsageError(
            "a reference delay of 'auto' is not taken here: estimating the delay over a whole file is "
            "tamvox-aec's own (tamvox-aec process --ref-delay auto, which prints the delay it "
            "finds); give milliseconds, or let EchoCanceller.delay_tracking follow the echo")
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        raise TypeError(f"ref_delay_ms is milliseconds (a number), not {type(value).__name__}")
    if not (math.isfinite(value) and abs(value) <= 10000.0):
        raise UsageError(f"ref_delay_ms takes -10000 to 10000 milliseconds, not {value}")
    return float(value)


def _output_rate(value: Union[int, str]) -> Union[int, str]:
    if value == "input":
        return value
    if isinstance(value, str):
        raise UsageError(f"output_rate is a rate in Hz or 'input', not {value!r}")
    try:
        return _in_range("output_rate", value, MIN_SAMPLE_RATE, MAX_SAMPLE_RATE, " Hz")
    except ValueError as error:
        raise UsageError(str(error)) from None


def _setting(name: str, value: object) -> object:
    """An EchoCanceller setting checked as the canceller checks it; a
    value out of range is a usage error, as in tamvox-aec."""
    try:
        return _ARGUMENT_CHECKS[name](name, value)
    except ValueError as error:
        raise UsageError(str(error)) from None


def _read(path: PathLike, what: str, resample: bool) -> Tuple[np.ndarray, int, bool]:
    soundfile = _soundfile()
    path = Path(path)
    if not path.exists():
        raise FileNotFoundError(f"cannot open {str(path)!r}: no such file")
    audio, rate = soundfile.read(str(path), dtype="float32", always_2d=True)
    _checked_rate(path, rate)
    return _to_rate(audio, rate, SAMPLE_RATE, what, resample), rate, rate != SAMPLE_RATE


def _round_half_away(x: float) -> int:
    return int(math.floor(abs(x) + 0.5)) * (1 if x >= 0 else -1)


def _level_dbfs(samples: np.ndarray) -> float:
    mean = float(np.mean(np.square(samples, dtype=np.float64))) if samples.size else 0.0
    return 10.0 * math.log10(mean) if mean > 1e-12 else -120.0


def _output_format(target: Path) -> Tuple[str, str]:
    extension = target.suffix.lower()
    if not extension:
        return "WAV", "PCM_16"
    if extension not in _FORMATS:
        raise ValueError(f"{str(target)!r}: no output format for the extension {extension!r}; "
                         f"use one of {', '.join(sorted(_FORMATS))}")
    return _FORMATS[extension]


def _quoted(path: PathLike) -> str:
    return f"'{os.fspath(path)}'"


def _same_file(a: PathLike, b: PathLike) -> bool:
    try:
        return os.path.samefile(a, b)
    except OSError:  # one is missing: the same name after resolution
        return os.path.realpath(a) == os.path.realpath(b)


def _check_paths(inputs: List[PathLike], outputs: List[PathLike]) -> None:
    for k, output in enumerate(outputs):
        text = os.fspath(output)
        if text.endswith(os.sep):
            raise UsageError(f"the output {_quoted(output)} names a directory")
        if os.path.isdir(output):
            raise UsageError(f"the output {_quoted(output)} is a directory")
        for given in inputs:
            if _same_file(given, output):
                raise UsageError(f"the output {_quoted(output)} is the same file as the input "
                                 f"{_quoted(given)}")
        for earlier in outputs[:k]:
            if _same_file(earlier, output):
                raise UsageError(f"two outputs are the same file: {_quoted(output)}")


def _creation_mode() -> int:
    mask = os.umask(0)
    os.umask(mask)
    return 0o666 & ~mask


def _write_output(target: Path, data: bytes) -> None:
    """Writes `data` as `target`. A link is followed to what it names. A
    regular file (or none) is written beside it under a temporary name and
    renamed over it, so that after an error no partial file is left; a
    character device or a FIFO is written through, never replaced; anything
    else is refused."""
    resolved = Path(os.path.realpath(target))
    try:
        mode = os.stat(resolved).st_mode
    except FileNotFoundError:
        mode = None
    if mode is not None and not stat.S_ISREG(mode):
        if not (stat.S_ISCHR(mode) or stat.S_ISFIFO(mode)):
            raise OSError(f"cannot write {_quoted(target)}: it is neither a regular file, a "
                          "character device nor a FIFO")
        with open(resolved, "wb") as device:
            device.write(data)
        return
    handle, temporary = tempfile.mkstemp(prefix=f".{resolved.name}.partial-",
                                         dir=resolved.parent)
    try:
        with os.fdopen(handle, "wb") as file:
            # mkstemp makes 0600; an output follows the umask as any other.
            os.fchmod(file.fileno(), _creation_mode())
            file.write(data)
        os.replace(temporary, resolved)
    except BaseException:
        os.unlink(temporary)
        raise


def process_file(mic: PathLike, ref: Optional[PathLike], out: PathLike, *,
                 capture_channels: Optional[int] = None,
                 compensate_delay: bool = False,
                 ref_delay_ms: Optional[float] = None,
                 params: Union[None, PathLike, BlockLike] = None,
                 preset: Optional[str] = None,
                 suppression: Optional[int] = None,
                 output_rate: Union[int, str] = SAMPLE_RATE,
                 stats: Optional[PathLike] = None,
                 resample: bool = True,
                 reference_mode: Optional[str] = None,
                 delay_tracking: bool = True,
                 clock_skew: Union[None, float, str] = "auto",
                 warn: Optional[Callable[[str], None]] = None) -> FileResult:
    """Cancels the echo in a recording and writes a mono 16-bit file.

    Args:
        mic: the capture file (1 to 8 channels), or with ``ref=None`` one
            interleaved file whose first ``capture_channels`` channels are the
            capture and the rest (1 to 8) the reference.
        ref: the reference (loudspeaker) file, or None (see ``mic``).
        out: the output; its container follows the extension (.wav, .flac,
            .aif/.aiff, .au/.snd, .caf, .w64, .rf64, .raw/.pcm, .ogg/.oga,
            .opus; none gives WAV, another is refused).
        capture_channels: capture channels at the front of an interleaved
            ``mic`` (needed with ``ref=None``).
        compensate_delay: remove the canceller's latency, so that the output
            lines up sample for sample with the input.
        ref_delay_ms: delay the reference by this many milliseconds (-10000
            to 10000) before it reaches the canceller; negative delays the
            capture instead. A delay given is the delay: delay tracking is
            then off, as in tamvox-aec. "auto" is refused: the tool's own.
        params: a parameter block (bytes) or a file holding one.
        preset: a preset name (see tamvox.presets()), applied before params.
        suppression: the residual-echo suppression level.
        output_rate: the output's sample rate in Hz (8000 to 384000), or
            "input" for the capture's own rate.
        stats: a CSV file with one line per 10 ms output frame (frame,
            time_s, far_near_ld, band_ratio_mean, capture_dbfs, output_dbfs).
        resample: resample inputs that are not at 16 kHz (8 kHz to 384 kHz
            are taken), with the extension's libsoxr converter as
            tamvox-aec resamples them; False refuses them.
        reference_mode: "mix" or "separate" (see EchoCanceller); None, the
            default, takes "separate" for two or more reference channels and
            "mix" for one, as tamvox-aec does.
        delay_tracking: the library's delay tracker follows the echo's
            delay (on by default, as in tamvox-aec; off whenever
            ``ref_delay_ms`` is given).
        clock_skew: "auto" (the default, as in tamvox-aec): the skew
            tracker follows the clocks' skew; a number: a fixed skew in ppm
            (-1000 to 1000, see EchoCanceller); None: no skew (the library's
            default).
        warn: receives warnings (default: warnings.warn).

    Files are read and written through the soundfile package. A reference
    shorter than the capture is padded with silence, a longer one cut, with
    a warning; the output has the capture's length.

    Outputs (``out`` and ``stats``) are new files under the umask, or
    replace a regular file whole once complete; a link is followed to its
    target, a character device or a FIFO is written through.

    Raises:
        UsageError (a ValueError): an output that is an input (``mic``,
            ``ref``, a ``params`` file) or the other output, or that names a
            directory, or a setting out of range; refused before any work,
            as tamvox-aec refuses it.
    """
    started = time.perf_counter()
    soundfile = _soundfile()
    inputs = [p for p in (mic, ref) if p is not None]
    if params is not None and not isinstance(params, (bytes, bytearray, memoryview)):
        inputs.append(params)
    _check_paths(inputs, [p for p in (out, stats) if p is not None])
    _output_format(Path(out))
    output_rate = _output_rate(output_rate)
    ref_delay_ms = _ref_delay(ref_delay_ms)
    reference_mode = _setting("reference_mode", reference_mode)
    clock_skew = _setting("clock_skew", clock_skew)
    # A delay given in milliseconds is the delay: nothing to track.
    delay_tracking = _setting("delay_tracking", delay_tracking) and ref_delay_ms is None
    notify = warn or (lambda message: warnings.warn(message, stacklevel=3))
    resampled = False
    if ref is None:
        if capture_channels is None:
            raise ValueError("one interleaved input needs capture_channels")
        audio, rate, resampled = _read(mic, str(mic), resample)
        cm = capture_channels
        if not 1 <= cm < audio.shape[1]:
            raise ValueError(f"{str(mic)!r} has {audio.shape[1]} channels: capture_channels must "
                             f"leave 1 to 8 reference channels")
        capture, reference = audio[:, :cm], audio[:, cm:]
        input_rate = rate
    else:
        if capture_channels is not None:
            raise ValueError("capture_channels is for one interleaved input, not with ref")
        capture, input_rate, mic_resampled = _read(mic, str(mic), resample)
        reference, _, ref_resampled = _read(ref, str(ref), resample)
        resampled = mic_resampled or ref_resampled

    length = capture.shape[0]
    if reference.shape[0] < length:
        notify(f"the reference is shorter than the capture ({reference.shape[0] / SAMPLE_RATE:.2f}"
               f" s against {length / SAMPLE_RATE:.2f} s); padded with silence")
    elif reference.shape[0] > length:
        notify(f"the reference is longer than the capture ({reference.shape[0] / SAMPLE_RATE:.2f}"
               f" s against {length / SAMPLE_RATE:.2f} s); cut to the capture's length")
    usable_reference = min(reference.shape[0], length)

    # Set up in tamvox-aec's order: parameters, suppression, then the mode
    # and the trackers.
    canceller = EchoCanceller(capture.shape[1], reference.shape[1], reference_mode="mix")
    if preset is not None:
        canceller.preset = preset
    if params is not None:
        if not isinstance(params, (bytes, bytearray, memoryview)):
            params = Path(params).read_bytes()
        canceller.set_params(params)
    if suppression is not None:
        canceller.suppression = suppression
    mode = reference_mode or _default_reference_mode(reference.shape[1])
    if mode != "mix":
        canceller.reference_mode = mode
    if delay_tracking:
        canceller.delay_tracking = True
    if clock_skew is not None:
        canceller.clock_skew = clock_skew

    applied = _round_half_away((ref_delay_ms or 0.0) * SAMPLE_RATE / 1000.0)
    reference_delay, capture_delay = (applied, 0) if applied >= 0 else (0, -applied)
    compensated = canceller.latency.samples if compensate_delay else 0
    # Processed timeline: [capture delay][capture][latency tail], whole frames.
    skip = capture_delay + compensated
    frames = -(-(length + skip) // FRAME_SAMPLES)
    total = frames * FRAME_SAMPLES
    mic_line = np.zeros((total, capture.shape[1]), np.float32)
    mic_line[capture_delay:capture_delay + length] = capture
    ref_line = np.zeros((total, reference.shape[1]), np.float32)
    end = min(reference_delay + usable_reference, total)
    ref_line[reference_delay:end] = reference[:end - reference_delay]

    records: List[Tuple[float, float]] = []
    if stats is None:
        processed = canceller.process(mic_line, ref_line)
    else:
        pieces = []
        for f in range(frames):
            span = slice(f * FRAME_SAMPLES, (f + 1) * FRAME_SAMPLES)
            pieces.append(canceller.process(mic_line[span], ref_line[span]))
            s = canceller.stats
            records.append((s.far_near_ld, s.band_ratio_mean))
        processed = np.concatenate(pieces) if pieces else np.zeros(0, np.float32)
    output = processed[skip:skip + length]

    capture_mix = capture.mean(axis=1, dtype=np.float32) if length else np.zeros(0, np.float32)
    lines = []
    reduction_sum, active = 0.0, 0
    for k in range(-(-length // FRAME_SAMPLES)):
        begin = k * FRAME_SAMPLES
        count = min(FRAME_SAMPLES, length - begin)
        capture_db = _level_dbfs(capture_mix[begin:begin + count])
        output_db = _level_dbfs(output[begin:begin + count])
        if capture_db > _ACTIVE_FRAME_DBFS:
            reduction_sum += capture_db - output_db
            active += 1
        if stats is not None:
            # The statistics after the frame that produced this frame's last sample.
            far_near_ld, band_ratio_mean = records[(begin + count - 1 + skip) // FRAME_SAMPLES]
            lines.append(f"{k},{begin / SAMPLE_RATE:.6g},{far_near_ld:.6g},{band_ratio_mean:.6g},"
                         f"{capture_db:.6g},{output_db:.6g}\n")

    rate = input_rate if output_rate == "input" else int(output_rate)
    written = _to_rate(output, SAMPLE_RATE, rate, "the output", True)
    pcm = np.clip(np.rint(written * 32768.0), -32768, 32767).astype(np.int16)
    target = Path(out)
    container, subtype = _output_format(target)
    encoded = io.BytesIO()
    soundfile.write(encoded, pcm, rate, subtype=subtype, format=container)
    _write_output(target, encoded.getvalue())
    if stats is not None:
        text = "frame,time_s,far_near_ld,band_ratio_mean,capture_dbfs,output_dbfs\n" + "".join(lines)
        _write_output(Path(stats), text.encode())
    return FileResult(output=target, seconds=length / SAMPLE_RATE,
                      processing_seconds=time.perf_counter() - started,
                      mean_reduction_db=reduction_sum / active if active else 0.0,
                      applied_delay_ms=applied * 1000.0 / SAMPLE_RATE,
                      compensated_samples=compensated, resampled=resampled,
                      reference_channels=reference.shape[1], reference_mode=mode,
                      reference_mode_defaulted=reference_mode is None)
