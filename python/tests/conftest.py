"""Fixtures: generated echo recordings and a reference run of the C interface
through ctypes over the shared library (an independent path to the same
library the package links statically)."""

from __future__ import annotations

import ctypes
import os
from pathlib import Path

import numpy as np
import pytest

FRAME = 160
ROOT = Path(__file__).resolve().parents[2]


class WaveFormat(ctypes.Structure):
    _pack_ = 1
    _fields_ = [("wFormatTag", ctypes.c_uint16), ("nChannels", ctypes.c_uint16),
                ("nSamplesPerSec", ctypes.c_uint32), ("nAvgBytesPerSec", ctypes.c_uint32),
                ("nBlockAlign", ctypes.c_uint16), ("wBitsPerSample", ctypes.c_uint16),
                ("cbSize", ctypes.c_uint16)]


class StreamDesc(ctypes.Structure):
    _fields_ = [("reserved0", ctypes.c_uint64), ("reserved1", ctypes.c_uint64),
                ("inputFormat", ctypes.POINTER(WaveFormat)),
                ("outputFormat", ctypes.POINTER(WaveFormat)), ("reserved2", ctypes.c_uint64),
                ("captureChannels", ctypes.c_uint32), ("framesPerCall", ctypes.c_int32),
                ("validationWord", ctypes.c_uint32)]


class Buffer(ctypes.Structure):
    _fields_ = [("reserved0", ctypes.c_uint64), ("reserved1", ctypes.c_uint64),
                ("data", ctypes.c_void_p)]


# The library's reference modes (include/tamvox/preproc_control.h).
REFERENCE_MIX, REFERENCE_SEPARATE = 0, 1
# Control functions whose argument is no uint32_t.
CONTROL_ARGUMENTS = {"TamvoxPreProcSetClockSkew": ctypes.c_float}


class CReference:
    """Runs int16 audio through the C interface, one frame a call."""

    def __init__(self, path: Path):
        self.lib = ctypes.CDLL(str(path))
        self.lib.TamvoxPreProcInitialize.argtypes = [ctypes.POINTER(ctypes.c_void_p),
                                                     ctypes.POINTER(StreamDesc)]
        self.lib.TamvoxPreProcProcess.argtypes = [ctypes.c_void_p, ctypes.POINTER(Buffer),
                                                  ctypes.c_void_p]
        self.lib.TamvoxPreProcRelease.argtypes = [ctypes.c_void_p]

    def run(self, mic: np.ndarray, ref: np.ndarray, block: bytes | None = None, *,
            reference_mode: int | None = None, calls=()) -> np.ndarray:
        """Output of (frames, channels) int16 capture and reference, the last
        partial frame padded with silence and the padding cut off.

        reference_mode: the library's mode number; None sets the package's
        default by hand (separate for two or more reference channels), so
        that a wrong default in the package shows. calls: (control function,
        argument) pairs made after the block and the mode, in order."""
        mic, ref = mic.reshape(len(mic), -1), ref.reshape(len(ref), -1)
        cm, cr = mic.shape[1], ref.shape[1]
        if reference_mode is None:
            reference_mode = REFERENCE_SEPARATE if cr >= 2 else REFERENCE_MIX
        length = len(mic)
        frames = -(-length // FRAME)
        interleaved = np.zeros((frames * FRAME, cm + cr), np.int16)
        interleaved[:length, :cm] = mic
        interleaved[:length, cm:] = ref
        fmt_in = WaveFormat(1, cm + cr, 16000, 16000 * 2 * (cm + cr), 2 * (cm + cr), 16, 0)
        fmt_out = WaveFormat(1, 1, 16000, 32000, 2, 16, 0)
        desc = StreamDesc(0, 0, ctypes.pointer(fmt_in), ctypes.pointer(fmt_out), 0, cm, 1, 1)
        handle = ctypes.c_void_p(None)
        assert self.lib.TamvoxPreProcInitialize(ctypes.byref(handle), ctypes.byref(desc)) == 0
        try:
            if block is not None:
                set_block = self.lib.TamvoxPreProcSetParameterBlock
                set_block.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_uint32]
                assert set_block(handle, block, len(block)) == 0
            controls = ([("TamvoxPreProcSetReferenceMode", reference_mode)]
                        if reference_mode != REFERENCE_MIX else []) + list(calls)
            for name, argument in controls:
                function = getattr(self.lib, name)
                function.argtypes = [ctypes.c_void_p, CONTROL_ARGUMENTS.get(name, ctypes.c_uint32)]
                assert function(handle, argument) == 0, name
            out = np.zeros(frames * FRAME, np.int16)
            for f in range(frames):
                chunk = np.ascontiguousarray(interleaved[f * FRAME:(f + 1) * FRAME])
                buffer = Buffer(0, 0, chunk.ctypes.data)
                result = self.lib.TamvoxPreProcProcess(handle, ctypes.byref(buffer),
                                                       out[f * FRAME:].ctypes.data)
                assert result == 0
        finally:
            self.lib.TamvoxPreProcRelease(handle)
        return out[:length]


@pytest.fixture(scope="session")
def c_reference() -> CReference:
    given = os.environ.get("TAMVOX_REFERENCE_LIBRARY")
    if given:
        return CReference(Path(given))
    for candidate in (ROOT / "build" / "src" / "libtamvox_preproc.so",):
        if candidate.is_file():
            return CReference(candidate)
    pytest.skip("no shared library to compare with: build it (cmake --build build) or set "
                "TAMVOX_REFERENCE_LIBRARY")


def built_tool(variable: str, relative: str) -> Path:
    """A command-line tool of the build: named by `variable`, else looked
    for in build/; skips when there is none."""
    given = os.environ.get(variable)
    if given:
        if not Path(given).is_file():
            pytest.fail(f"{variable} names no file: {given}")
        return Path(given)
    path = ROOT / "build" / relative
    if not path.is_file():
        pytest.skip(f"{path.name} is not built (set {variable} to compare with it)")
    return path


def echo_recording(seconds: float, capture_channels: int = 1, reference_channels: int = 1,
                   seed: int = 1, rate: int = 16000):
    """Float capture and reference, (frames, channels), at `rate`: a
    speech-like far end (noise shaped by a slow envelope), its echo through
    short room responses, a near-end burst and background noise."""
    rng = np.random.default_rng(seed)
    n = int(seconds * rate)
    scale = rate / 16000
    envelope = np.abs(np.sin(np.arange(n) * (2 * np.pi * 3 / rate))) ** 2
    ref = (rng.standard_normal((n, reference_channels)) * 0.15 * envelope[:, None])
    mic = np.zeros((n, capture_channels))
    length = int(400 * scale)
    for c in range(capture_channels):
        direct = int((48 + 8 * c) * scale)
        response = np.zeros(length)
        response[direct] = 0.6
        response[direct + 1:] = rng.standard_normal(length - direct - 1) * 0.05 * np.exp(
            -np.arange(length - direct - 1) / (60.0 * scale))
        mic[:, c] = np.convolve(ref.mean(axis=1), response)[:n]
    mic += rng.standard_normal(mic.shape) * 0.002
    burst = slice(n * 2 // 3, min(n, n * 2 // 3 + int(3200 * scale)))
    mic[burst] += rng.standard_normal((burst.stop - burst.start, capture_channels)) * 0.05
    return np.clip(mic, -1, 0.999), np.clip(ref, -1, 0.999)


def to_int16(x: np.ndarray) -> np.ndarray:
    """The documented float conversion: round to nearest even at 32768, clip."""
    return np.clip(np.rint(x * 32768.0), -32768, 32767).astype(np.int16)


def moving_echo_recording(seconds: float, delay: int, skew_ppm: float = 0.0,
                          reference_channels: int = 1, seed: int = 3):
    """Float capture (one channel) and reference, (frames, channels), at
    16 kHz, for the trackers: the reference's mean comes back `delay`
    samples late (beyond the filters' 68 ms at 2400) and, with `skew_ppm`,
    played at a clock that many ppm fast, so that the echo drifts."""
    _, ref = echo_recording(seconds, 1, reference_channels, seed=seed)
    n = len(ref)
    played = np.interp(np.arange(n) * (1 + skew_ppm * 1e-6) - delay, np.arange(n),
                       ref.mean(axis=1), left=0, right=0)
    echo = 0.7 * np.convolve(played, [0, 0, 1, 0.3, -0.2, 0.1])[:n]
    mic = echo + np.random.default_rng(seed).standard_normal(n) * 0.002
    return np.clip(mic, -1, 0.999)[:, None], ref
