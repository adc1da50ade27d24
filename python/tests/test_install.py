"""pip builds the package out of the source tree: a copy of python/ (with
the public headers beside it, as in the repository) builds and stays as it
was."""

from __future__ import annotations

import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

from conftest import ROOT


def _library_dir() -> Path:
    """A build's src/ directory holding the static archive setup.py links."""
    candidates = []
    if os.environ.get("TAMVOX_LIBRARY_DIR"):
        candidates.append(Path(os.environ["TAMVOX_LIBRARY_DIR"]))
    if os.environ.get("TAMVOX_REFERENCE_LIBRARY"):
        candidates.append(Path(os.environ["TAMVOX_REFERENCE_LIBRARY"]).parent)
    candidates.append(ROOT / "build" / "src")
    for directory in candidates:
        if (directory / "tuning_api" / "libtamvox_preproc_tuning.a").is_file():
            return directory
    pytest.skip("no built library to link (build it, or set TAMVOX_LIBRARY_DIR)")


def _tree(root: Path):
    return sorted(str(p.relative_to(root)) for p in root.rglob("*"))


def test_a_copied_tree_builds_and_stays_clean(tmp_path):
    pytest.importorskip("pip")
    library = _library_dir()
    source = tmp_path / "python"
    shutil.copytree(ROOT / "python", source,
                    ignore=shutil.ignore_patterns("__pycache__", "build", "*.egg-info"))
    shutil.copytree(ROOT / "include", tmp_path / "include")
    before = _tree(source)
    done = subprocess.run(
        [sys.executable, "-m", "pip", "wheel", "-q", "--no-build-isolation", "--no-deps",
         "--no-index", "-w", str(tmp_path / "wheels"), str(source)],
        env={**os.environ, "TAMVOX_LIBRARY_DIR": str(library)}, capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    assert len(list((tmp_path / "wheels").glob("tamvox-*.whl"))) == 1
    assert _tree(source) == before
