"""EchoCanceller against the C interface, and its refusals."""

from __future__ import annotations

import threading

import numpy as np
import pytest

import tamvox
from conftest import FRAME, echo_recording, to_int16

LAYOUTS = [(1, 1), (2, 1), (1, 2)]


def squeeze(x: np.ndarray) -> np.ndarray:
    return x[:, 0].copy() if x.shape[1] == 1 else x


def run_in_chunks(aec: tamvox.EchoCanceller, mic: np.ndarray, ref: np.ndarray, chunk: int):
    pieces = [aec.process(mic[i:i + chunk], ref[i:i + chunk]) for i in range(0, len(mic), chunk)]
    pieces.append(aec.flush())
    return np.concatenate(pieces)


@pytest.mark.parametrize("layout", LAYOUTS, ids=lambda l: f"{l[0]}mic-{l[1]}ref")
@pytest.mark.parametrize("chunk", [1, 159, 160, 161, 1000])
@pytest.mark.parametrize("dtype", [np.int16, np.float32, np.float64],
                         ids=["int16", "float32", "float64"])
def test_output_equals_the_c_interface_whatever_the_chunks(c_reference, layout, chunk, dtype):
    mic, ref = echo_recording(1.3 if chunk == 1 else 3.05, *layout, seed=chunk)
    if dtype != np.int16:
        # Float input off the 16-bit grid: the conversion rounds.
        mic, ref = mic.astype(dtype), ref.astype(dtype)
    mic16, ref16 = to_int16(mic), to_int16(ref)
    expected = c_reference.run(mic16, ref16)
    mic_in, ref_in = (mic16, ref16) if dtype == np.int16 else (mic, ref)
    if dtype != np.float64:  # float64 keeps one channel as (frames, 1)
        mic_in, ref_in = squeeze(mic_in), squeeze(ref_in)
    got = run_in_chunks(tamvox.EchoCanceller(*layout), mic_in, ref_in, chunk)
    assert len(got) == len(mic)
    if dtype == np.int16:
        assert got.dtype == np.int16
        np.testing.assert_array_equal(got, expected)
    else:
        assert got.dtype == np.float32
        np.testing.assert_array_equal(got, expected.astype(np.float32) / 32768)
    # The comparison is not between silences or copies of the capture.
    assert np.std(expected) > 100 and np.any(expected != mic16[:, 0])


def test_every_call_returns_the_frames_it_completed():
    aec = tamvox.EchoCanceller()
    lengths = []
    for n in (100, 100, 120, 0, 480, 5):
        lengths.append(len(aec.process(np.zeros(n, np.int16), np.zeros(n, np.int16))))
    assert lengths == [0, 160, 160, 0, 480, 0]
    assert aec.pending == 5
    assert len(aec.flush()) == 5 and aec.pending == 0
    assert len(aec.flush()) == 0


def test_float_conversion_rounds_to_nearest_and_clips(c_reference):
    # Hand-picked values: ties go to even, beyond full scale clips.
    values = np.array([0.5 / 32768, 1.5 / 32768, -0.5 / 32768, -1.5 / 32768, 1.0, 2.0, -1.0,
                       -3.0, 0.25], np.float64)
    grid = np.array([0, 2, 0, -2, 32767, 32767, -32768, -32768, 8192], np.int16)
    mic = np.resize(values, 1600)
    expected = c_reference.run(np.resize(grid, 1600), np.resize(grid[::-1], 1600))
    got = tamvox.EchoCanceller().process(mic, np.resize(values[::-1], 1600).copy())
    np.testing.assert_array_equal(got, expected.astype(np.float32) / 32768)


def _f_order(shape):
    return np.asfortranarray(np.zeros(shape, np.float32))


def _big_endian(n):
    return np.zeros(n, ">i2")


BAD_INPUTS = [
    # (canceller layout, mic, ref, exception, words in the message)
    ("list", (1, 1), [0.0] * 160, np.zeros(160, np.float32), TypeError, "numpy array"),
    ("int32", (1, 1), np.zeros(160, np.int32), np.zeros(160, np.int32), TypeError, "int32"),
    ("complex", (1, 1), np.zeros(160, complex), np.zeros(160, complex), TypeError, "complex"),
    ("big-endian", (1, 1), _big_endian(160), _big_endian(160), TypeError, "byte order"),
    ("int-float mix", (1, 1), np.zeros(160, np.int16), np.zeros(160, np.float32), TypeError,
     "both be int16"),
    ("mono to stereo", (2, 1), np.zeros(160, np.int16), np.zeros(160, np.int16), ValueError,
     "(frames, 2)"),
    ("3 channels for 2", (2, 1), np.zeros((160, 3), np.int16), np.zeros(160, np.int16),
     ValueError, "3 channels"),
    ("ref channels", (1, 2), np.zeros(160, np.int16), np.zeros((160, 3), np.int16), ValueError,
     "ref: 3 channels"),
    ("3-D", (1, 1), np.zeros((160, 1, 1), np.int16), np.zeros(160, np.int16), ValueError, "3-D"),
    ("0-D", (1, 1), np.zeros((), np.int16), np.zeros((), np.int16), ValueError, "0-D"),
    ("lengths", (1, 1), np.zeros(160, np.int16), np.zeros(161, np.int16), ValueError,
     "equally long"),
    ("channels first, mono", (1, 1), np.zeros((1, 480), np.int16), np.zeros(480, np.int16),
     ValueError, "(channels, frames)"),
    ("channels first, stereo", (2, 1), np.zeros((2, 480), np.int16), np.zeros(480, np.int16),
     ValueError, "mic.T"),
]


@pytest.mark.parametrize("name, layout, mic, ref, error, words", BAD_INPUTS,
                         ids=[case[0] for case in BAD_INPUTS])
def test_bad_input_is_refused_and_changes_nothing(c_reference, name, layout, mic, ref, error,
                                                  words):
    aec = tamvox.EchoCanceller(*layout)
    good_mic, good_ref = echo_recording(0.5, *layout, seed=3)
    good_mic, good_ref = to_int16(good_mic), to_int16(good_ref)
    first = aec.process(squeeze(good_mic[:250]), squeeze(good_ref[:250]))
    with pytest.raises(error, match=None) as caught:
        aec.process(mic, ref)
    assert words in str(caught.value)
    rest = aec.process(squeeze(good_mic[250:]), squeeze(good_ref[250:]))
    expected = c_reference.run(good_mic, good_ref)
    np.testing.assert_array_equal(np.concatenate([first, rest, aec.flush()]), expected)


# (name, layout, a non-contiguous view with the same samples as x)
VIEWS = [
    ("strided", (1, 1), lambda x: np.repeat(x, 2, axis=0)[::2]),
    ("strided stereo", (2, 2), lambda x: np.repeat(x, 2, axis=0)[::2]),
    ("column of stereo", (1, 1), lambda x: np.stack([x, x], axis=-1)[..., 0]),
    ("channels of a wider array", (2, 2), lambda x: np.stack([x, x], axis=-1)[..., 0]),
    ("Fortran order", (2, 2), np.asfortranarray),
    ("negative stride", (1, 1), lambda x: np.ascontiguousarray(x[::-1])[::-1]),
]


@pytest.mark.parametrize("name, layout, view", VIEWS, ids=[v[0] for v in VIEWS])
def test_non_contiguous_input_is_copied(c_reference, name, layout, view):
    mic, ref = (to_int16(x) for x in echo_recording(0.5, *layout, seed=6))
    mic_view, ref_view = view(squeeze(mic)), view(squeeze(ref))
    assert not mic_view.flags.c_contiguous and not ref_view.flags.c_contiguous
    aec = tamvox.EchoCanceller(*layout)
    got = np.concatenate([aec.process(mic_view, ref_view), aec.flush()])
    np.testing.assert_array_equal(got, c_reference.run(mic, ref))


# (keywords, exception, words in the message): each names its parameter.
BAD_SETTINGS = [
    ({"capture_channels": 0}, ValueError, "capture_channels must be 1 to 8, not 0"),
    ({"capture_channels": 9}, ValueError, "capture_channels must be 1 to 8, not 9"),
    ({"reference_channels": 0}, ValueError, "reference_channels must be 1 to 8, not 0"),
    ({"reference_channels": 9}, ValueError, "reference_channels must be 1 to 8, not 9"),
    ({"reference_channels": 2**40}, ValueError, "reference_channels must be 1 to 8"),
    ({"capture_channels": "2"}, TypeError, "capture_channels must be an int, not str"),
    ({"capture_channels": 1.0}, TypeError, "capture_channels must be an int, not float"),
    ({"reference_channels": None}, TypeError, "reference_channels must be an int, not NoneType"),
    ({"params": 42}, TypeError, "params must be None, a preset name or a parameter block"),
    ({"params": [1, 2]}, TypeError, "not list"),
    ({"params": "nope"}, ValueError, "unknown preset 'nope'"),
    ({"sample_rate": 7999}, ValueError, "sample_rate must be 8000 to 384000 Hz, not 7999"),
    ({"sample_rate": 384001}, ValueError, "sample_rate must be 8000 to 384000 Hz, not 384001"),
    ({"sample_rate": 0}, ValueError, "sample_rate must be 8000 to 384000 Hz, not 0"),
    ({"sample_rate": 2**32 + 16000}, ValueError, "sample_rate must be 8000 to 384000 Hz"),
    ({"sample_rate": 48000.0}, TypeError, "sample_rate must be an int, not float"),
    ({"sample_rate": "48000"}, TypeError, "sample_rate must be an int, not str"),
    ({"reference_mode": "stereo"}, ValueError,
     "reference_mode must be 'mix' or 'separate', not 'stereo'"),
    ({"reference_mode": "Mix"}, ValueError, "not 'Mix'"),
    ({"reference_mode": 1}, TypeError, "reference_mode must be 'mix' or 'separate', not int"),
    ({"clock_skew": 1000.5}, ValueError, "clock_skew must be -1000 to 1000 ppm, None or 'auto'"),
    ({"clock_skew": -1001}, ValueError, "clock_skew must be -1000 to 1000 ppm"),
    ({"clock_skew": float("nan")}, ValueError, "clock_skew must be -1000 to 1000 ppm"),
    ({"clock_skew": float("-inf")}, ValueError, "clock_skew must be -1000 to 1000 ppm"),
    ({"clock_skew": "on"}, ValueError, "clock_skew must be None, 'auto' or ppm (a number)"),
    ({"clock_skew": True}, TypeError, "clock_skew must be None, 'auto' or ppm (a number), not bool"),
    ({"clock_skew": [5.0]}, TypeError, "not list"),
    ({"clock_skew": np.zeros(2)}, TypeError, "not ndarray"),
    ({"delay_tracking": "on"}, TypeError, "delay_tracking must be True or False, not str"),
    ({"delay_tracking": 1}, TypeError, "delay_tracking must be True or False, not int"),
]


@pytest.mark.parametrize("keywords, error, words", BAD_SETTINGS,
                         ids=[str(case[0]) for case in BAD_SETTINGS])
def test_bad_settings_name_their_parameter(keywords, error, words):
    with pytest.raises(error) as caught:
        tamvox.EchoCanceller(**keywords)
    assert words in str(caught.value)


def test_numpy_integers_are_ints():
    aec = tamvox.EchoCanceller(np.int64(2), np.uint8(1))
    assert (aec.capture_channels, aec.reference_channels) == (2, 1)


@pytest.mark.parametrize("bad", [np.nan, np.inf, -np.inf])
@pytest.mark.parametrize("where", ["mic", "ref"])
@pytest.mark.parametrize("chunk", [161, 1000])
def test_non_finite_input_gives_a_silent_frame_and_a_fresh_start(c_reference, bad, where, chunk):
    mic, ref = (x.astype(np.float32) for x in echo_recording(2.0, seed=5))
    frame = 57  # the frame holding the bad sample
    mic16, ref16 = to_int16(mic), to_int16(ref)
    mic_in, ref_in = mic.copy(), ref.copy()
    (mic_in if where == "mic" else ref_in)[frame * FRAME + 99] = bad
    aec = tamvox.EchoCanceller()
    got = run_in_chunks(aec, squeeze(mic_in), squeeze(ref_in), chunk)
    before = c_reference.run(mic16[:frame * FRAME], ref16[:frame * FRAME])
    after = c_reference.run(mic16[(frame + 1) * FRAME:], ref16[(frame + 1) * FRAME:])
    expected = np.concatenate([before, np.zeros(FRAME, np.int16), after])
    np.testing.assert_array_equal(got, expected.astype(np.float32) / 32768)
    stats = aec.stats
    assert stats.recoveries == 1
    assert stats.frames == -(-len(mic) // FRAME)


def test_reset_gives_the_output_of_a_fresh_canceller(c_reference):
    mic, ref = echo_recording(1.0, 2, 1, seed=8)
    mic16, ref16 = to_int16(mic), to_int16(ref)
    aec = tamvox.EchoCanceller(2, 1)
    aec.process(mic16[:1234], ref16[:1234])
    aec.reset()
    assert aec.pending == 0 and aec.stats.frames == 0
    got = np.concatenate([aec.process(mic16, ref16), aec.flush()])
    np.testing.assert_array_equal(got, c_reference.run(mic16, ref16))


def test_flush_keeps_the_dtype_of_the_last_call():
    aec = tamvox.EchoCanceller()
    aec.process(np.zeros(10, np.int16), np.zeros(10, np.int16))
    assert aec.flush().dtype == np.int16
    aec.process(np.zeros(10, np.float64), np.zeros(10, np.float64))
    assert aec.flush().dtype == np.float32


def test_two_threads_give_the_outputs_of_sequential_runs():
    inputs = [tuple(to_int16(x) for x in echo_recording(4.0, seed=s)) for s in (11, 12)]

    def run(mic, ref):
        return run_in_chunks(tamvox.EchoCanceller(), mic[:, 0].copy(), ref[:, 0].copy(), 1000)

    sequential = [run(*pair) for pair in inputs]
    results = [None, None]
    barrier = threading.Barrier(2)

    def worker(k):
        barrier.wait()
        results[k] = run(*inputs[k])

    threads = [threading.Thread(target=worker, args=(k,)) for k in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for got, expected in zip(results, sequential):
        np.testing.assert_array_equal(got, expected)


def test_one_canceller_shared_by_two_threads_does_not_crash():
    # Calls on one canceller wait for each other; what comes out is the
    # frames of both callers in some order, none lost.
    aec = tamvox.EchoCanceller()
    block = np.zeros(16000, np.int16)
    lengths = []

    def worker():
        for _ in range(5):
            lengths.append(len(aec.process(block, block)))

    threads = [threading.Thread(target=worker) for _ in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert sum(lengths) == 10 * 16000 and aec.stats.frames == 1000


def test_a_closed_canceller_refuses_every_call():
    with tamvox.EchoCanceller() as aec:
        assert len(aec.process(np.zeros(320, np.int16), np.zeros(320, np.int16))) == 320
    calls = [lambda: aec.process(np.zeros(160, np.int16), np.zeros(160, np.int16)), aec.flush,
             aec.reset, lambda: aec.stats, lambda: aec.latency, lambda: aec.pending,
             lambda: setattr(aec, "preset", "default"), lambda: setattr(aec, "suppression", 0)]
    for call in calls:
        with pytest.raises(ValueError, match="closed"):
            call()
    aec.close()  # a second close is harmless
    assert "closed" in repr(aec)


def test_stats_repr_shows_the_library_values_without_float32_noise():
    aec = tamvox.EchoCanceller()
    mic, ref = (to_int16(x) for x in echo_recording(1.0, seed=2))
    aec.process(mic[:, 0].copy(), ref[:, 0].copy())
    stats = aec.stats
    text = repr(stats)
    assert text.startswith("Stats(frames=100, far_near_ld=")
    shown = dict(item.split("=") for item in text[len("Stats("):-1].split(", "))
    for name in ("far_near_ld", "band_ratio_mean", "echo_reduction_db"):
        value = getattr(stats, name)
        # The library's float32 back, from at most the 9 digits float32 needs.
        assert np.float32(float(shown[name])) == np.float32(value), shown[name]
        mantissa = shown[name].lstrip("-").split("e")[0].replace(".", "").lstrip("0")
        assert len(mantissa) <= 9, shown[name]
    assert shown["delay_tracking"] == "False"
    assert (shown["reference_mode"], shown["clock_skew_ppm"], shown["clock_skew_estimate_ppm"],
            shown["skew_tracking"]) == ("'mix'", "0.0", "nan", "False")


# Other sample rates: the canceller converts to 16 kHz and back inside.


def upsampled(x: np.ndarray, rate: int) -> np.ndarray:
    """16 kHz float audio at `rate`, through the package's own converter."""
    converter = tamvox._core.Resampler(16000, rate, x.shape[1])
    return np.concatenate([converter.process(x.astype(np.float32)), converter.finish()])


@pytest.mark.parametrize("rate", [8000, 44100, 48000, 96000, 384000])
def test_other_rates_cancel_as_16_khz_does(rate):
    mic, ref = echo_recording(4.0, seed=13)
    reductions = {}
    for run_rate, (m, f) in ((16000, (mic, ref)), (rate, (upsampled(mic, rate),
                                                          upsampled(ref, rate)))):
        m, f = m[:, 0].astype(np.float32), f[:, 0].astype(np.float32)
        aec = tamvox.EchoCanceller(sample_rate=run_rate)
        out = np.concatenate([aec.process(m, f), aec.flush()])
        assert len(out) == len(m) and out.dtype == np.float32
        tail = slice(3 * run_rate, 4 * run_rate)  # far end alone, filters adapted
        reductions[run_rate] = 10 * np.log10(np.sum(np.square(m[tail], dtype=np.float64)) /
                                             np.sum(np.square(out[tail], dtype=np.float64)))
    # Measured: 27.8 dB at 16 kHz, 27.5 to 27.9 dB at the other rates (384 kHz
    # audio taken for 16 kHz audio: 6.8 dB).
    assert reductions[16000] > 20
    assert abs(reductions[rate] - reductions[16000]) < 1.0, reductions


@pytest.mark.parametrize("rate", [8000, 44100, 48000])
@pytest.mark.parametrize("chunk", [1, 441, 480, 4801])
@pytest.mark.parametrize("dtype", [np.int16, np.float32], ids=["int16", "float32"])
@pytest.mark.parametrize("layout", [(1, 1), (2, 2)], ids=["1x1", "2x2"])
def test_other_rates_give_the_same_output_however_the_input_is_cut(rate, chunk, dtype, layout):
    mic, ref = echo_recording(0.2513 if chunk == 1 else 1.1037, *layout, seed=chunk, rate=rate)
    if dtype == np.int16:
        mic, ref = to_int16(mic), to_int16(ref)
    else:
        mic, ref = mic.astype(dtype), ref.astype(dtype)
    mic, ref = squeeze(mic), squeeze(ref)
    whole = tamvox.EchoCanceller(*layout, sample_rate=rate)
    expected = np.concatenate([whole.process(mic, ref), whole.flush()])
    cut = tamvox.EchoCanceller(*layout, sample_rate=rate)
    pieces, given, returned = [], 0, 0
    for i in range(0, len(mic), chunk):
        pieces.append(cut.process(mic[i:i + chunk], ref[i:i + chunk]))
        given, returned = given + len(mic[i:i + chunk]), returned + len(pieces[-1])
        assert returned <= given and cut.pending == given - returned
    pieces.append(cut.flush())
    got = np.concatenate(pieces)
    assert len(got) == len(mic) and got.dtype == expected.dtype == (
        np.int16 if dtype == np.int16 else np.float32)
    np.testing.assert_array_equal(got, expected)
    assert np.std(expected.astype(np.float64)) > 0 and cut.pending == 0


def test_a_take_after_flush_starts_afresh_at_other_rates():
    mic, ref = (to_int16(x)[:, 0].copy() for x in echo_recording(0.5, seed=7, rate=44100))
    aec = tamvox.EchoCanceller(sample_rate=44100)
    first = np.concatenate([aec.process(mic, ref), aec.flush()])
    second = np.concatenate([aec.process(mic[:1000], ref[:1000]), aec.flush()])
    assert len(first) == len(mic) and len(second) == 1000 and aec.pending == 0
    aec.reset()
    np.testing.assert_array_equal(np.concatenate([aec.process(mic, ref), aec.flush()]), first)


@pytest.mark.parametrize("bad", [np.nan, np.inf])
@pytest.mark.parametrize("where", ["mic", "ref"])
def test_non_finite_input_at_other_rates_restarts_one_frame(bad, where):
    rate = 48000
    mic, ref = (x[:, 0].astype(np.float32) for x in echo_recording(2.0, seed=5, rate=rate))
    clean = tamvox.EchoCanceller(sample_rate=rate)
    expected = np.concatenate([clean.process(mic, ref), clean.flush()])
    (mic if where == "mic" else ref)[rate] = bad
    aec = tamvox.EchoCanceller(sample_rate=rate)
    got = np.concatenate([aec.process(mic[:rate + 7], ref[:rate + 7]),
                          aec.process(mic[rate + 7:], ref[rate + 7:]), aec.flush()])
    assert aec.stats.recoveries == 1 and aec.stats.frames == 200
    assert len(got) == len(mic) and np.all(np.isfinite(got))
    # Before the frame the output is the clean run's; after it the canceller
    # works again (and the converters were not poisoned).
    np.testing.assert_array_equal(got[:rate - 2000], expected[:rate - 2000])
    assert np.std(got[-rate // 2:]) > 0.01


def test_latency_is_given_at_the_rate():
    assert tamvox.EchoCanceller(sample_rate=48000).latency == tamvox.Latency(
        samples=207, seconds=69 / 16000)
    assert tamvox.EchoCanceller(sample_rate=44100).latency.samples == 190  # 190.2
