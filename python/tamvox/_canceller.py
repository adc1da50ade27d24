"""EchoCanceller: one stream of the echo canceller over numpy arrays."""

from __future__ import annotations

import functools
import math
import operator
from dataclasses import dataclass, fields
from typing import Callable, Dict, Optional, Tuple, Union

import numpy as np

from . import _core
from ._errors import ParameterBlockError

#: Sample frames in one 10 ms frame.
FRAME_SAMPLES: int = _core.FRAME_SAMPLES
#: The canceller's own sample rate in Hz (16 kHz), the default sample_rate;
#: audio at other rates is converted to it and back.
SAMPLE_RATE: int = _core.SAMPLE_RATE
#: The lowest and the highest sample rate taken, in Hz (8 kHz and 384 kHz).
MIN_SAMPLE_RATE: int = _core.MIN_SAMPLE_RATE
MAX_SAMPLE_RATE: int = _core.MAX_SAMPLE_RATE
#: Bytes of the default tree's parameter block.
PARAMETER_BLOCK_BYTES: int = _core.PARAMETER_BLOCK_BYTES
#: The longest reference delay in samples (500 ms).
MAX_REFERENCE_DELAY: int = _core.MAX_REFERENCE_DELAY

#: The largest clock skew either way, in ppm (1000).
MAX_CLOCK_SKEW_PPM: float = _core.MAX_CLOCK_SKEW_PPM

_INVALID_ARGUMENT = 2
_UNSUPPORTED = 5

# The library's reference modes by the names the package and tamvox-aec use.
_REFERENCE_MODES: Dict[str, int] = {"mix": _core.REFERENCE_MIX,
                                    "separate": _core.REFERENCE_SEPARATE}
_REFERENCE_MODE_NAMES: Dict[int, str] = {code: name for name, code in _REFERENCE_MODES.items()}

BlockLike = Union[bytes, bytearray, memoryview]


@dataclass(frozen=True, repr=False)
class Stats:
    """A stream's statistics, counted since creation or the last reset().

    Attributes:
        frames: 10 ms frames processed.
        far_near_ld: level difference between far end and echo, averaged over
            the capture channels (log2 units: 1 is a factor of 2).
        band_ratio_mean: the double-talk detector's band ratio mean (0 with
            the detector off).
        echo_reduction_db: running echo reduction, capture level against
            output level in dB over the last second of frames with far-end
            signal; NaN while there is no far-end signal.
        recoveries: frames that gave silence and restarted the canceller
            because of a non-finite result or a non-finite input sample.
        suppression_level: the residual-echo suppression level.
        reference_delay: reference delay in front of the canceller, in
            samples (0 where none).
        reference_delay_estimate: the delay tracker's estimate of how far
            the echo lags the reference, in samples; -1 while there is none
            or tracking is off.
        delay_tracking: whether the delay tracker is on.
        reference_mode: how the reference channels are cancelled, "mix"
            (through their mean) or "separate" (each its own filters).
        clock_skew_ppm: the clock skew the reference is resampled by, in
            ppm (positive: the reference clock runs fast); 0 where none.
        clock_skew_estimate_ppm: the skew tracker's estimate in ppm; NaN
            while there is none or skew tracking is off.
        skew_tracking: whether the clock-skew tracker is on.
        double_talk: whether the suppressor judged the last frame double
            talk; False while suppression is off.
    """

    frames: int
    far_near_ld: float
    band_ratio_mean: float
    echo_reduction_db: float
    recoveries: int
    suppression_level: int
    reference_delay: int
    reference_delay_estimate: int
    delay_tracking: bool
    reference_mode: str
    clock_skew_ppm: float
    clock_skew_estimate_ppm: float
    skew_tracking: bool
    double_talk: bool

    def __repr__(self) -> str:
        # The library's values are float32: shown as the shortest text that
        # gives them back, not as the noise of their float64 expansion.
        def shown(value: object) -> str:
            return str(np.float32(value)) if isinstance(value, float) else repr(value)

        items = ", ".join(f"{f.name}={shown(getattr(self, f.name))}" for f in fields(self))
        return f"Stats({items})"


@dataclass(frozen=True)
class Latency:
    """How far the output lags the capture."""

    samples: int
    seconds: float


def _integer(name: str, value: object) -> int:
    """`value` as an int (numpy integers too); TypeError naming `name`."""
    try:
        return operator.index(value)
    except TypeError:
        raise TypeError(f"{name} must be an int, not {type(value).__name__}") from None


def _in_range(name: str, value: object, low: int, high: int, unit: str = "") -> int:
    number = _integer(name, value)
    if not low <= number <= high:
        raise ValueError(f"{name} must be {low} to {high}{unit}, not {number}")
    return number


def _preset_name(name: object) -> str:
    if not isinstance(name, str):
        raise TypeError(f"a preset name is a str, not {type(name).__name__}")
    # The library takes C strings: the name would end at the NUL.
    if "\0" in name:
        raise ValueError(f"a preset name holds no NUL character, {name!r} does")
    return name


def _block(value: object) -> bytes:
    if isinstance(value, str):
        raise TypeError("a parameter block is bytes, not str")
    try:
        return bytes(memoryview(value))  # type: ignore[arg-type]
    except TypeError:
        raise TypeError(f"a parameter block is bytes-like, not {type(value).__name__}") from None


def _params_setting(name: str, value: object) -> Union[None, str, bytes]:
    if value is None:
        return None
    if isinstance(value, str):
        return _preset_name(value)
    if isinstance(value, (bytes, bytearray, memoryview)):
        return bytes(value)
    raise TypeError(f"{name} must be None, a preset name or a parameter block (bytes), "
                    f"not {type(value).__name__}")


def _reference_mode(name: str, value: object) -> Optional[str]:
    """None (the default for the channel count), "mix" or "separate"."""
    if value is None:
        return None
    if not isinstance(value, str):
        raise TypeError(f"{name} must be 'mix' or 'separate', not {type(value).__name__}")
    if value not in _REFERENCE_MODES:
        raise ValueError(f"{name} must be 'mix' or 'separate', not {value!r}")
    return value


def _default_reference_mode(reference_channels: int) -> str:
    """The mode EchoCanceller and tamvox-aec take unless told: "separate"
    for two or more reference channels (stereo playback's channels carry
    different content, which their mean cannot cancel), else "mix"."""
    return "separate" if reference_channels >= 2 else "mix"


def _clock_skew(name: str, value: object) -> Union[None, str, float]:
    """None (off), "auto" (tracked) or a fixed skew in ppm, as a float."""
    if value is None:
        return None
    if isinstance(value, str):
        if value == "auto":
            return value
        raise ValueError(f"{name} must be None, 'auto' or ppm (a number), not {value!r}")
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, (int, float, np.integer,
                                                                     np.floating)):
        raise TypeError(f"{name} must be None, 'auto' or ppm (a number), "
                        f"not {type(value).__name__}")
    ppm = float(value)
    # The library takes -1000 to 1000 ppm, finite.
    if not (math.isfinite(ppm) and abs(ppm) <= MAX_CLOCK_SKEW_PPM):
        raise ValueError(f"{name} must be -{MAX_CLOCK_SKEW_PPM:g} to {MAX_CLOCK_SKEW_PPM:g} ppm, "
                         f"None or 'auto', not {value!r}")
    return ppm


def _switch(name: str, value: object) -> bool:
    if not isinstance(value, (bool, np.bool_)):
        raise TypeError(f"{name} must be True or False, not {type(value).__name__}")
    return bool(value)


# How EchoCanceller checks each of its arguments: name -> check(name, value),
# which gives the value to use or raises TypeError/ValueError naming it.
_ARGUMENT_CHECKS: Dict[str, Callable[[str, object], object]] = {
    "capture_channels": lambda name, value: _in_range(name, value, 1, 8),
    "reference_channels": lambda name, value: _in_range(name, value, 1, 8),
    "params": _params_setting,
    "sample_rate": lambda name, value: _in_range(name, value, MIN_SAMPLE_RATE, MAX_SAMPLE_RATE,
                                                 " Hz"),
    "reference_mode": _reference_mode,
    "clock_skew": _clock_skew,
    "delay_tracking": _switch,
}


def _checked_arguments(**given: object) -> Dict[str, object]:
    return {name: _ARGUMENT_CHECKS[name](name, value) for name, value in given.items()}


def presets() -> Dict[str, str]:
    """The library's built-in presets: name -> one line on what it trades.

    The first is "default", the default parameters.
    """
    return dict(_core.presets())


def preset_block(name: str) -> bytes:
    """The parameter block of the preset ``name`` (ValueError if unknown)."""
    block = _core.preset_block(_preset_name(name))
    if block is None:
        raise ValueError(f"unknown preset {name!r}; the presets are: {', '.join(presets())}")
    return block


@functools.lru_cache(maxsize=None)
def suppression_levels() -> Tuple[int, ...]:
    """The residual-echo suppression levels this build takes (0 is off)."""
    return tuple(_core.suppression_levels())


class EchoCanceller:
    """Removes loudspeaker echo from capture audio, frame by frame.

    Args:
        capture_channels: microphone channels, 1 to 8.
        reference_channels: loudspeaker reference channels, 1 to 8.
        params: None for the default parameters, a preset name (see
            presets()), or a parameter block (bytes, as tamvox-tune block or
            tamvox.tuning.make_params write it).
        sample_rate: the rate of the audio given and returned, in Hz
            (MIN_SAMPLE_RATE to MAX_SAMPLE_RATE). The canceller runs at 16
            kHz; other rates are converted to it and back inside, with
            libsoxr, streaming.
        reference_mode: how two or more reference channels are cancelled:
            "separate" (the default for two or more) gives every reference
            channel its own filters, for stereo playback whose channels
            differ; "mix" (the default for one) cancels the channels' mean,
            for less work, which removes only the part of the echo the mean
            explains.
        clock_skew: None (the default): the reference is taken at the
            capture's clock; a number: the reference's clock runs that many
            ppm fast (negative: slow) against the capture's, -1000 to 1000,
            and is resampled to match; "auto": the library's skew tracker
            estimates the skew from the filters and follows it.
        delay_tracking: True lets the library's delay tracker set the
            reference delay from the audio (off by default).

    Raises:
        TypeError: an argument of the wrong type; ValueError: a value out of
            range or an unknown preset. The message names the argument.

    Audio goes in through process() in pieces of any length: a piece that
    ends inside a 10 ms frame (160 samples at 16 kHz) leaves the rest of
    that frame kept for the next call, and the output holds every frame
    completed so far. At other rates the output is what the conversion has
    ready (its filters hold back some milliseconds), never longer than the
    input so far. flush() ends a take: it pads the kept samples with silence
    and returns the rest of the output, so that all outputs together are
    exactly as long as all inputs. How the input is cut into calls changes
    nothing in the output. The output lags the input by ``latency``.

    Threads: separate cancellers run in parallel, the GIL being released
    while frames are processed. One canceller used from two threads at once
    is safe, as its calls wait for each other, but its output then depends
    on their order.

    ``with EchoCanceller() as aec:`` closes the canceller at the end of the
    block (close()).
    """

    def __init__(self, capture_channels: int = 1, reference_channels: int = 1,
                 params: Union[None, str, BlockLike] = None, *,
                 sample_rate: int = SAMPLE_RATE, reference_mode: Optional[str] = None,
                 clock_skew: Union[None, float, str] = None, delay_tracking: bool = False):
        arguments = _checked_arguments(capture_channels=capture_channels,
                                       reference_channels=reference_channels, params=params,
                                       sample_rate=sample_rate, reference_mode=reference_mode,
                                       clock_skew=clock_skew, delay_tracking=delay_tracking)
        self._stream = _core.Stream(arguments["capture_channels"],
                                    arguments["reference_channels"], arguments["sample_rate"])
        self._preset: Optional[str] = "default"
        self._closed = False
        params = arguments["params"]
        if isinstance(params, str):
            self.preset = params
        elif params is not None:
            self.set_params(params)
        # In tamvox-aec's order, and only what differs from a fresh stream.
        mode = arguments["reference_mode"] or _default_reference_mode(self.reference_channels)
        if mode != "mix":
            self.reference_mode = mode
        if arguments["delay_tracking"]:
            self.delay_tracking = True
        if arguments["clock_skew"] is not None:
            self.clock_skew = arguments["clock_skew"]

    @property
    def capture_channels(self) -> int:
        return self._stream.capture_channels

    @property
    def reference_channels(self) -> int:
        return self._stream.reference_channels

    @property
    def sample_rate(self) -> int:
        """The rate of the audio given and returned, in Hz."""
        return self._stream.sample_rate

    def process(self, mic: np.ndarray, ref: np.ndarray) -> np.ndarray:
        """Cleans the next stretch of audio.

        Args:
            mic: capture samples, shape (frames,) for one channel or
                (frames, capture_channels).
            ref: reference samples of the same frames, shape (frames,) or
                (frames, reference_channels).

        Both are arrays of int16, or both of float32/float64 with full
        scale [-1, 1) (rounded to 16 bits, values beyond full
        scale clipped). An array that is not C-contiguous (a strided slice
        such as stereo[:, 0], Fortran order) is copied first. A frame holding a NaN or infinite sample comes out
        silent and restarts the canceller, which is counted in
        stats.recoveries.

        Returns:
            The mono output of every 10 ms frame completed by this call
            (a multiple of 160 samples, possibly none): int16 for int16
            input, float32 (full scale 1.0) for float input.

        Raises:
            TypeError: not numpy arrays, an unsupported dtype, or int16 mixed
                with float.
            ValueError: a shape or channel count that does not fit (a
                (channels, frames) array gets a hint to transpose it), or
                unequal lengths.
        """
        for name, array in (("mic", mic), ("ref", ref)):
            if not isinstance(array, np.ndarray):
                raise TypeError(f"{name} must be a numpy array, not {type(array).__name__}")
        return self._stream.process(mic, ref)

    def flush(self) -> np.ndarray:
        """Ends a take: pads the kept samples of an incomplete frame with
        silence and returns the rest of the output (``pending`` samples;
        dtype as for the last process() call). The canceller carries on
        afterwards; at other rates than 16 kHz the conversion starts
        afresh."""
        return self._stream.flush()

    @property
    def pending(self) -> int:
        """Input sample frames whose output is still to come, which flush()
        returns (at 16 kHz the kept incomplete frame, 0 to 159)."""
        return self._stream.pending

    def reset(self) -> None:
        """Puts the canceller back to its state after creation with the
        current parameters, suppression level, reference mode, skew and
        trackers, drops the kept samples and restarts the statistics."""
        self._stream.reset()

    def set_params(self, block: BlockLike) -> None:
        """Applies a parameter block; the adaptation starts again.

        Raises:
            ParameterBlockError (a ValueError): the canceller refused the
                block (its ``code`` and ``meaning`` say why); nothing changed.
            ValueError: the block is not 646 bytes long.
            TypeError: ``block`` is not bytes-like.
        """
        data = _block(block)
        code = self._stream.set_parameter_block(data)
        if code == _INVALID_ARGUMENT:
            raise ValueError(f"the parameter block has {len(data)} bytes; the canceller takes "
                             f"blocks of {PARAMETER_BLOCK_BYTES}")
        if code != 0:
            raise ParameterBlockError(code)
        self._preset = None

    @property
    def preset(self) -> Optional[str]:
        """The preset last applied ("default" at first), or None after
        set_params(). Setting it applies the named preset (see presets())."""
        return self._preset

    @preset.setter
    def preset(self, name: str) -> None:
        code = self._stream.set_preset(_preset_name(name))
        if code == _INVALID_ARGUMENT:
            raise ValueError(f"unknown preset {name!r}; the presets are: {', '.join(presets())}")
        if code != 0:
            raise ParameterBlockError(code)
        self._preset = name

    @property
    def suppression(self) -> int:
        """The residual-echo suppression level (0: off, the default). The
        levels there are: suppression_levels()."""
        return self._stream.statistics()["suppression_level"]

    @suppression.setter
    def suppression(self, level: int) -> None:
        level = _integer("the suppression level", level)
        code = self._stream.set_suppression(level) if 0 <= level < 2**32 else _UNSUPPORTED
        if code == _UNSUPPORTED:
            raise ValueError(f"suppression level {level} is not available; the levels are "
                             f"{', '.join(map(str, suppression_levels()))}")
        if code != 0:
            raise RuntimeError(f"setting the suppression level failed (result {code})")

    @property
    def reference_delay(self) -> int:
        """Samples at 16 kHz, whatever sample_rate, the reference is held
        back before the canceller (0 to MAX_REFERENCE_DELAY), for an echo later than the filters reach
        (about 68 ms). Setting it stops delay tracking; the canceller then
        adapts to the new alignment."""
        return self._stream.statistics()["reference_delay"]

    @reference_delay.setter
    def reference_delay(self, samples: int) -> None:
        samples = _integer("the reference delay", samples)
        if not 0 <= samples <= MAX_REFERENCE_DELAY:
            raise ValueError(f"the reference delay must be 0 to {MAX_REFERENCE_DELAY} samples, "
                             f"not {samples}")
        code = self._stream.set_reference_delay(samples)
        if code != 0:
            raise RuntimeError(f"setting the reference delay failed (result {code})")

    @property
    def delay_tracking(self) -> bool:
        """Whether the online delay tracker sets the reference delay (off by
        default); its estimate is stats.reference_delay_estimate."""
        return self._stream.statistics()["delay_tracking"]

    @delay_tracking.setter
    def delay_tracking(self, on: bool) -> None:
        code = self._stream.set_delay_tracking(bool(on))
        if code != 0:
            raise RuntimeError(f"switching delay tracking failed (result {code})")

    @property
    def reference_mode(self) -> str:
        """"mix" or "separate": how the reference channels are cancelled
        (see the class). Setting it restarts the adaptation, as a parameter
        block does; setting the mode in force changes nothing. With one
        reference channel both are the same canceller, bit for bit."""
        return _REFERENCE_MODE_NAMES[self._stream.statistics()["reference_mode"]]

    @reference_mode.setter
    def reference_mode(self, mode: str) -> None:
        mode = _reference_mode("reference_mode", mode)
        if mode is None:
            raise TypeError("reference_mode must be 'mix' or 'separate', not NoneType")
        code = self._stream.set_reference_mode(_REFERENCE_MODES[mode])
        if code != 0:
            raise RuntimeError(f"setting the reference mode failed (result {code})")

    @property
    def clock_skew(self) -> Union[None, float, str]:
        """None (no skew, the default), the fixed skew in ppm the reference
        is resampled by (the library's float32 value), or "auto" while the
        skew tracker runs (its estimate is stats.clock_skew_estimate_ppm,
        the skew in force stats.clock_skew_ppm). Setting None or a number
        stops the tracker; "auto" starts a fresh estimate from the skew in
        force."""
        stats = self._stream.statistics()
        if stats["skew_tracking"]:
            return "auto"
        return stats["clock_skew_ppm"] if stats["clock_skew_ppm"] != 0.0 else None

    @clock_skew.setter
    def clock_skew(self, value: Union[None, float, str]) -> None:
        skew = _clock_skew("clock_skew", value)
        if skew == "auto":
            code = self._stream.set_skew_tracking(True)
        else:
            # A skew of 0 with the tracker off bypasses the resampler.
            code = self._stream.set_clock_skew(0.0 if skew is None else skew)
        if code != 0:
            raise RuntimeError(f"setting the clock skew failed (result {code})")

    @property
    def latency(self) -> Latency:
        """The delay of the output behind the capture (``samples`` at
        sample_rate, rounded)."""
        samples = self._stream.latency_samples()
        rate = self._stream.sample_rate
        return Latency(samples=round(samples * rate / SAMPLE_RATE), seconds=samples / SAMPLE_RATE)

    @property
    def stats(self) -> Stats:
        """The statistics after the last frame processed."""
        record = self._stream.statistics()
        record["reference_mode"] = _REFERENCE_MODE_NAMES[record["reference_mode"]]
        return Stats(**record)

    def close(self) -> None:
        """Releases the canceller's stream at once (its memory is locked);
        later calls raise ValueError. ``with EchoCanceller() as aec:``
        closes it at the end of the block."""
        self._stream.close()
        self._closed = True

    def __enter__(self) -> "EchoCanceller":
        return self

    def __exit__(self, *exception: object) -> None:
        self.close()

    def __repr__(self) -> str:
        closed = ", closed" if self._closed else ""
        rate = "" if self.sample_rate == SAMPLE_RATE else f", sample_rate={self.sample_rate}"
        return (f"EchoCanceller(capture_channels={self.capture_channels}, "
                f"reference_channels={self.reference_channels}, preset={self._preset!r}{rate}"
                f"{closed})")
