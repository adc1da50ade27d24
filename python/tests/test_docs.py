"""The examples of docs/python.md run as written."""

from __future__ import annotations

import re
import subprocess
import sys

import numpy as np
import pytest

from conftest import ROOT, echo_recording

soundfile = pytest.importorskip("soundfile")

DOC = ROOT / "docs" / "python.md"


def examples():
    if not DOC.is_file():
        return []
    return re.findall(r"```python\n(.*?)```", DOC.read_text(), re.S)


@pytest.mark.parametrize("code", examples(), ids=lambda c: c.splitlines()[0])
def test_example_runs(tmp_path, code):
    if "matplotlib" in code:
        pytest.importorskip("matplotlib")
    mic, ref = echo_recording(3.0, seed=30)
    soundfile.write(str(tmp_path / "mic.wav"), mic, 16000, subtype="PCM_16")
    soundfile.write(str(tmp_path / "ref.wav"), ref, 16000, subtype="PCM_16")
    done = subprocess.run([sys.executable, "-c", code], cwd=tmp_path, capture_output=True,
                          text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    for name in re.findall(r'(?:sf\.write|savefig)\("([^"]+)"', code):
        assert (tmp_path / name).is_file(), name

