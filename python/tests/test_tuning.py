"""tamvox.tuning against tamvox-tune."""

from __future__ import annotations

import struct
import subprocess
from pathlib import Path

import numpy as np
import pytest

import tamvox
from conftest import built_tool, echo_recording, to_int16
from tamvox import tuning


@pytest.fixture(scope="session")
def tune() -> Path:
    return built_tool("TAMVOX_TUNE", "tools/tamvox_tune/tamvox-tune")


def run_tune(tune, *args, cwd=None):
    return subprocess.run([str(tune), *args], check=True, capture_output=True, text=True,
                          cwd=cwd).stdout


def test_text_and_xml_are_the_tools(tune, tmp_path):
    assert tuning.text() == run_tune(tune, "text")
    printed = run_tune(tune, "xml", str(tmp_path))
    entries = tuning.xml()
    assert sorted(p.name for p in tmp_path.iterdir()) == sorted(f"{k}.xml" for k in entries)
    for key, text in entries.items():
        assert (tmp_path / f"{key}.xml").read_text() == text, key
    assert tuning.xml_subsystem() == printed


# Settings as tamvox-tune block --set takes them, and as make_params does.
SETTINGS = [
    ("integer and literal", {"Aec.nr_coeffs_real": 100, "Aec.b_len": "LMS_BLEN_1"}),
    ("fixed point", {"Aec.h_max_lim": 0.5, "Aec.corr_thres": 0.9123457}),
    ("switch off and a bit", {"Aec.switch.value": "off", "Aec.sw_flag.aec_1_5": True}),
    ("array element", {"Aec.sub_0_real[3]": 120, "Aec.data_shift[0]": -2}),
    ("later wins", {"Aec.nr_coeffs_real": 100, "COMMAND_ID": 47}),
]


@pytest.mark.parametrize("name, settings", SETTINGS, ids=[s[0] for s in SETTINGS])
def test_blocks_are_the_tools_and_read_back(tune, tmp_path, name, settings):
    block = tuning.make_params(**settings)
    args = []
    for path, value in settings.items():
        value = int(value) if isinstance(value, bool) else value
        args += ["--set", f"{path}={value}"]
    run_tune(tune, "block", *args, "-o", str(tmp_path / "b.bin"))
    assert block == (tmp_path / "b.bin").read_bytes()
    listing = run_tune(tune, "show", str(tmp_path / "b.bin"))
    read = tuning.read_params(block)
    assert [f"{p} = {v}" for p, v in read.items()] == listing.splitlines()
    for path, value in settings.items():
        if isinstance(value, float):
            assert read[path] == pytest.approx(value, abs=2 ** -15)
        else:
            assert read[path] == (int(value) if isinstance(value, bool) else value)


def test_a_mapping_and_keywords_apply_in_order():
    both = tuning.make_params({"Aec.nr_coeffs_real": 90}, **{"Aec.nr_coeffs_real": 110})
    assert tuning.read_params(both)["Aec.nr_coeffs_real"] == 110
    assert tuning.make_params(preset="default") == tamvox.preset_block("default")
    assert tuning.make_params() == tamvox.preset_block("default")


def test_stored_with_a_change_warns():
    with pytest.warns(tuning.TuningWarning, match="COMMAND_ID"):
        block = tuning.make_params(COMMAND_ID=48)
    assert struct.unpack_from("<h", block)[0] == 48


@pytest.mark.parametrize("settings, words", [
    ({"Aec.nope": 1}, "Aec.nope"),
    ({"Aec.b_len": "LMS_BLEN_3"}, "LMS_BLEN_3"),
    ({"Aec.sw_flag.aec_1_5": 2}, "aec_1_5"),
    ({"Aec.h_max_lim": float("nan")}, "h_max_lim"),
])
def test_refused_settings(settings, words):
    with pytest.raises(ValueError, match=None) as caught:
        tuning.make_params(**settings)
    assert words in str(caught.value)


def test_unknown_preset_and_bad_blocks():
    with pytest.raises(ValueError, match="no such"):
        tuning.make_params(preset="no such")
    with pytest.raises(ValueError, match="646"):
        tuning.read_params(b"\0" * 10)
    with pytest.raises(TypeError):
        tuning.read_params("text")
    # Word 2 is the switch word: 7 is no literal's number.
    words = list(struct.unpack("<323h", tamvox.preset_block("default")))
    words[2] = 7
    with pytest.raises(tuning.BlockReadError) as caught:
        tuning.read_params(struct.pack("<323h", *words))
    assert any("switch" in line for line in caught.value.failures)
    assert len(caught.value.params) == len(tuning.read_params(tamvox.preset_block("default")))


def test_a_made_block_runs_as_in_the_c_interface(c_reference):
    mic, ref = (to_int16(x)[:, 0].copy() for x in echo_recording(1.0, seed=40))
    block = tuning.make_params(**{"Aec.nr_coeffs_real": 60})
    aec = tamvox.EchoCanceller(params=block)
    got = np.concatenate([aec.process(mic, ref), aec.flush()])
    np.testing.assert_array_equal(got, c_reference.run(mic, ref, block))
    assert np.any(got != c_reference.run(mic, ref))
