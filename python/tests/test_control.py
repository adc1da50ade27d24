"""Parameter blocks, presets, suppression, latency and statistics."""

from __future__ import annotations

import ctypes
import math
import struct

import numpy as np
import pytest

import tamvox
from conftest import (REFERENCE_MIX, REFERENCE_SEPARATE, echo_recording, moving_echo_recording,
                      to_int16)


def words(block: bytes):
    return list(struct.unpack(f"<{len(block) // 2}h", block))


def with_words(block: bytes, **changes) -> bytes:
    w = words(block)
    for index, value in changes.items():
        w[int(index[1:])] = value
    return struct.pack(f"<{len(w)}h", *w)


@pytest.fixture(scope="module")
def recording():
    mic, ref = echo_recording(2.0, seed=21)
    return to_int16(mic)[:, 0].copy(), to_int16(ref)[:, 0].copy()


def run(aec, mic, ref):
    return np.concatenate([aec.process(mic, ref), aec.flush()])


def test_presets_are_the_library_table(c_reference):
    lib = c_reference.lib
    lib.TamvoxPreProcPresetName.restype = ctypes.c_char_p
    lib.TamvoxPreProcPresetName.argtypes = [ctypes.c_uint32]
    lib.TamvoxPreProcPresetSummary.restype = ctypes.c_char_p
    lib.TamvoxPreProcPresetSummary.argtypes = [ctypes.c_uint32]
    count = lib.TamvoxPreProcPresetCount()
    table = {lib.TamvoxPreProcPresetName(i).decode(): lib.TamvoxPreProcPresetSummary(i).decode()
             for i in range(count)}
    assert tamvox.presets() == table
    assert list(tamvox.presets())[0] == "default"


def test_every_preset_runs_as_its_block_does_in_the_c_interface(c_reference, recording):
    mic, ref = recording
    for name in tamvox.presets():
        block = tamvox.preset_block(name)
        assert len(block) == tamvox.PARAMETER_BLOCK_BYTES
        aec = tamvox.EchoCanceller(params=name)
        assert aec.preset == name
        np.testing.assert_array_equal(run(aec, mic, ref), c_reference.run(mic, ref, block),
                                      err_msg=name)


def test_a_block_is_applied_as_the_c_interface_applies_it(c_reference, recording):
    mic, ref = recording
    # Word 2 is the switch word: 0 turns the canceller off.
    off = with_words(tamvox.preset_block("default"), w2=0)
    aec = tamvox.EchoCanceller()
    aec.set_params(bytearray(off))
    assert aec.preset is None
    got = run(aec, mic, ref)
    np.testing.assert_array_equal(got, c_reference.run(mic, ref, off))
    assert np.any(got != c_reference.run(mic, ref))



def _default():
    return tamvox.preset_block("default")


# (name, block maker, the parser's code, words of its meaning): codes from
# the parser's record table.
REFUSED_BLOCKS = [
    ("record id 69", lambda: with_words(_default(), w0=69), 43, "id 69"),
    ("unknown record id", lambda: with_words(_default(), w0=1234), 49, "no record has"),
    ("echo record of the wrong length", lambda: with_words(_default(), w1=640), 34,
     "(id 47) whose length is not 642 bytes"),
    ("record 95 of the wrong length", lambda: with_words(_default(), w0=95, w1=4), 31,
     "id 95 whose length is not 6 bytes"),
]


@pytest.mark.parametrize("name, make, code, meaning", REFUSED_BLOCKS,
                         ids=[c[0] for c in REFUSED_BLOCKS])
def test_a_refused_block_raises_its_code_and_changes_nothing(c_reference, recording, name, make,
                                                             code, meaning):
    mic, ref = recording
    aec = tamvox.EchoCanceller()
    first = aec.process(mic[:800], ref[:800])
    with pytest.raises(ValueError) as caught:
        aec.set_params(make())
    assert isinstance(caught.value, tamvox.ParameterBlockError)
    assert caught.value.code == code
    assert meaning in caught.value.meaning
    assert f"code {code}" in str(caught.value) and caught.value.meaning in str(caught.value)
    assert aec.preset == "default"
    rest = run(aec, mic[800:], ref[800:])
    np.testing.assert_array_equal(np.concatenate([first, rest]), c_reference.run(mic, ref))


@pytest.mark.parametrize("block, error", [(b"\0" * 100, ValueError), (b"", ValueError),
                                          ("a string", TypeError), (42, TypeError)])
def test_blocks_that_are_no_block(block, error):
    with pytest.raises(error):
        tamvox.EchoCanceller().set_params(block)


# (name, exception, words in the message)
BAD_PRESETS = [
    ("no such preset", ValueError, "unknown preset 'no such preset'; the presets are: default"),
    ("default\0junk", ValueError, "NUL"),
    ("\0", ValueError, "NUL"),
    (3, TypeError, "a preset name is a str, not int"),
]


@pytest.mark.parametrize("name, error, words", BAD_PRESETS, ids=[repr(c[0]) for c in BAD_PRESETS])
def test_bad_preset_names_are_refused(name, error, words):
    aec = tamvox.EchoCanceller()
    aec.set_params(with_words(_default(), w2=0))
    attempts = [lambda: setattr(aec, "preset", name), lambda: tamvox.preset_block(name)]
    if isinstance(name, str):  # params= takes blocks too
        attempts.append(lambda: tamvox.EchoCanceller(params=name))
    for attempt in attempts:
        with pytest.raises(error) as caught:
            attempt()
        assert words in str(caught.value)
    assert aec.preset is None


def test_suppression_levels_set_and_read_back():
    aec = tamvox.EchoCanceller()
    levels = tamvox.suppression_levels()
    assert aec.suppression == 0 and 0 in levels
    for level in levels:
        aec.suppression = level
        assert aec.suppression == level and aec.stats.suppression_level == level
    for missing in (max(levels) + 1, -1, 2**32, 2**64):
        with pytest.raises(ValueError, match="not available"):
            aec.suppression = missing
    with pytest.raises(TypeError, match="an int, not float"):
        aec.suppression = 1.0
    assert aec.suppression == levels[-1]


def test_latency_and_statistics(recording):
    mic, ref = recording
    aec = tamvox.EchoCanceller()
    # 69 samples: the canceller's documented delay.
    assert aec.latency == tamvox.Latency(samples=69, seconds=69 / 16000)
    stats = aec.stats
    assert stats.frames == 0 and math.isnan(stats.echo_reduction_db)
    aec.process(mic, ref)
    stats = aec.stats
    assert stats.frames == len(mic) // 160
    # The generated echo is removed by well over 6 dB once the filters adapt
    # (about 12 dB measured).
    assert stats.echo_reduction_db > 6
    aec.reset()
    assert aec.stats.frames == 0


def test_suppression_adds_its_frame_of_latency():
    aec = tamvox.EchoCanceller()
    for level in tamvox.suppression_levels():
        aec.suppression = level
        # Levels above 0 delay the output by one more frame (documented).
        assert aec.latency.samples == (69 if level == 0 else 69 + 160), level


def test_reference_delay_holds_the_reference_back(c_reference, recording):
    mic, ref = recording
    aec = tamvox.EchoCanceller()
    aec.reference_delay = 200
    assert aec.reference_delay == 200 and aec.stats.reference_delay == 200
    held_back = np.concatenate([np.zeros(200, np.int16), ref[:-200]])
    np.testing.assert_array_equal(run(aec, mic, ref), c_reference.run(mic, held_back))
    for bad in (tamvox.MAX_REFERENCE_DELAY + 1, -1):
        with pytest.raises(ValueError, match="0 to 8000"):
            aec.reference_delay = bad
    assert aec.reference_delay == 200


def test_delay_tracking_switches():
    aec = tamvox.EchoCanceller()
    assert not aec.delay_tracking and aec.stats.reference_delay_estimate == -1
    aec.delay_tracking = True
    assert aec.delay_tracking and aec.stats.delay_tracking
    aec.reference_delay = 16  # a fixed delay stops the tracker
    assert not aec.delay_tracking


# (layout, reference_mode=, the library's mode the canceller must run in)
MODES = [
    ((1, 2), None, REFERENCE_SEPARATE),
    ((2, 2), None, REFERENCE_SEPARATE),
    ((1, 3), "mix", REFERENCE_MIX),
    ((2, 2), "separate", REFERENCE_SEPARATE),
    ((1, 1), None, REFERENCE_MIX),
    ((1, 1), "separate", REFERENCE_SEPARATE),
]


@pytest.mark.parametrize("layout, mode, library_mode", MODES,
                         ids=[f"{c[0][0]}x{c[0][1]}-{c[1]}" for c in MODES])
def test_reference_modes_run_as_in_the_c_interface(c_reference, layout, mode, library_mode):
    mic, ref = (to_int16(x) for x in echo_recording(2.0, *layout, seed=23))
    aec = tamvox.EchoCanceller(*layout, reference_mode=mode)
    name = {REFERENCE_MIX: "mix", REFERENCE_SEPARATE: "separate"}[library_mode]
    assert aec.reference_mode == name and aec.stats.reference_mode == name
    got = run(aec, mic, ref)
    np.testing.assert_array_equal(got, c_reference.run(mic, ref, reference_mode=library_mode))
    if layout[1] >= 2:  # the two modes are different cancellers
        other = REFERENCE_MIX + REFERENCE_SEPARATE - library_mode
        assert np.any(got != c_reference.run(mic, ref, reference_mode=other))


def test_the_reference_mode_changes_between_calls_as_in_the_c_interface(c_reference):
    mic, ref = (to_int16(x) for x in echo_recording(2.0, 1, 2, seed=24))
    aec = tamvox.EchoCanceller(1, 2, reference_mode="mix")
    first = aec.process(mic[:16000], ref[:16000])
    aec.reference_mode = "separate"
    aec.reference_mode = "separate"  # the mode in force: nothing changes
    rest = run(aec, mic[16000:], ref[16000:])
    # A change of mode restarts the adaptation: the rest is a fresh
    # separate-mode canceller's output (the trackers are off).
    np.testing.assert_array_equal(first, c_reference.run(mic[:16000], ref[:16000],
                                                         reference_mode=REFERENCE_MIX))
    np.testing.assert_array_equal(rest, c_reference.run(mic[16000:], ref[16000:],
                                                        reference_mode=REFERENCE_SEPARATE))
    for bad, error in (("both", ValueError), (None, TypeError), (0, TypeError)):
        with pytest.raises(error, match="reference_mode must be 'mix' or 'separate'"):
            aec.reference_mode = bad
    assert aec.reference_mode == "separate"


# (name, recording, EchoCanceller keywords, the control calls they must make)
CONTROLS = [
    ("delay tracking", lambda: moving_echo_recording(4.0, 2400), {"delay_tracking": True},
     [("TamvoxPreProcSetDelayTracking", 1)]),
    ("fixed skew", lambda: moving_echo_recording(4.0, 100, 300.0), {"clock_skew": 250.5},
     [("TamvoxPreProcSetClockSkew", 250.5)]),
    ("tracked skew", lambda: moving_echo_recording(6.0, 100, 300.0), {"clock_skew": "auto"},
     [("TamvoxPreProcSetSkewTracking", 1)]),
    ("stereo, both trackers", lambda: moving_echo_recording(4.0, 2400, 300.0, 2),
     {"clock_skew": "auto", "delay_tracking": True},
     [("TamvoxPreProcSetDelayTracking", 1), ("TamvoxPreProcSetSkewTracking", 1)]),
]


@pytest.mark.parametrize("name, recording, keywords, calls", CONTROLS,
                         ids=[c[0] for c in CONTROLS])
def test_trackers_and_skew_run_as_in_the_c_interface(c_reference, name, recording, keywords,
                                                     calls):
    mic, ref = (to_int16(x) for x in recording())
    got = run(tamvox.EchoCanceller(1, ref.shape[1], **keywords), mic, ref)
    np.testing.assert_array_equal(got, c_reference.run(mic, ref, calls=calls))
    # The recording is one the setting changes.
    assert np.any(got != c_reference.run(mic, ref))


# (clock_skew set, what clock_skew reads back, stats.clock_skew_ppm, stats.skew_tracking,
# the skew as the repr shows it)
SKEWS = [
    (None, None, 0.0, False, "0.0"),
    (0, None, 0.0, False, "0.0"),
    (250, 250.0, 250.0, False, "250.0"),
    (-0.1, float(np.float32(-0.1)), float(np.float32(-0.1)), False, "-0.1"),
    (np.float32(1000), 1000.0, 1000.0, False, "1000.0"),
    (-1000.0, -1000.0, -1000.0, False, "-1000.0"),
    ("auto", "auto", 0.0, True, "0.0"),
]


@pytest.mark.parametrize("skew, read, ppm, tracking, shown", SKEWS,
                         ids=[repr(c[0]) for c in SKEWS])
def test_clock_skew_reads_back_from_the_statistics(skew, read, ppm, tracking, shown):
    created = tamvox.EchoCanceller(clock_skew=skew)
    changed = tamvox.EchoCanceller(clock_skew="auto" if skew != "auto" else None)
    changed.clock_skew = skew
    for aec in (created, changed):
        assert aec.clock_skew == read
        stats = aec.stats
        assert (stats.clock_skew_ppm, stats.skew_tracking) == (ppm, tracking)
        # No estimate before any audio.
        assert math.isnan(stats.clock_skew_estimate_ppm)
        assert f"clock_skew_ppm={shown}, clock_skew_estimate_ppm=nan, " \
               f"skew_tracking={tracking}, " in repr(stats)


def test_the_skew_tracker_estimates_the_recording_s_skew():
    mic, ref = (to_int16(x)[:, 0].copy() for x in moving_echo_recording(10.0, 100, 300.0))
    aec = tamvox.EchoCanceller(clock_skew="auto")
    run(aec, mic, ref)
    stats = aec.stats
    # tamvox-aec measured 305 ppm on this recording; the skew in force
    # follows the estimate.
    assert abs(stats.clock_skew_estimate_ppm - 300) < 20, stats
    assert abs(stats.clock_skew_ppm - stats.clock_skew_estimate_ppm) < 20, stats
    assert aec.clock_skew == "auto" and stats.skew_tracking
    aec.clock_skew = None  # stops the tracker: no skew, no estimate
    assert aec.clock_skew is None and math.isnan(aec.stats.clock_skew_estimate_ppm)
    aec.clock_skew = 40.0
    aec.clock_skew = "auto"  # a fresh estimate, from the skew set
    assert (aec.stats.clock_skew_ppm, aec.clock_skew) == (40.0, "auto")


def test_the_double_talk_flag_follows_the_suppressor():
    # Frame by frame over a recording whose near-end burst starts two thirds
    # in: the flag stays down with suppression off and rises only with it on.
    mic, ref = echo_recording(3.0)
    seen = {}
    for level in (0, 2):
        aec = tamvox.EchoCanceller()
        aec.suppression = level
        flags = []
        for start in range(0, len(mic) - 159, 160):
            aec.process(mic[start:start + 160], ref[start:start + 160])
            flags.append(aec.stats.double_talk)
        seen[level] = flags
    assert not any(seen[0])
    assert any(seen[2]) and not all(seen[2])
