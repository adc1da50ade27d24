"""Builds tamvox._core over the library's static archive.

The archive comes from a CMake build of the repository this directory sits
in (only the library targets, in the build's temporary directory), or from
an existing build tree named by TAMVOX_LIBRARY_DIR (the directory holding
tuning_api/libtamvox_preproc_tuning.a, e.g. build/src).

Everything is built out of the source tree, in a temporary directory
removed afterwards: `pip install ./python` leaves the checkout as it was,
and a copied tree carries no stale build (no CMake cache of another path).
"""

import atexit
import os
import shutil
import subprocess
import tempfile
from pathlib import Path

from pybind11.setup_helpers import Pybind11Extension, build_ext
from setuptools import setup

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent
# Archives the module links, with the CMake targets that make them.
# (The tuning library holds the whole library's objects besides its own.)
LIBRARIES = {"tamvox_preproc_tuning": "tuning_api/libtamvox_preproc_tuning.a"}


def _out_of_tree() -> str:
    directory = tempfile.mkdtemp(prefix="tamvox-build-")
    atexit.register(shutil.rmtree, directory, ignore_errors=True)
    return directory


_BUILD_ROOT = _out_of_tree()


def _jobs() -> str:
    return os.environ.get("TAMVOX_JOBS") or str(min(os.cpu_count() or 1, 8))


class BuildWithLibrary(build_ext):
    def build_extensions(self):
        archives = self._archives()
        for ext in self.extensions:
            ext.extra_objects = [str(a) for a in archives]
            ext.depends = ext.depends + [str(a) for a in archives]
        super().build_extensions()

    def _archives(self):
        given = os.environ.get("TAMVOX_LIBRARY_DIR")
        if given:
            directory = Path(given).resolve()
        else:
            build_dir = Path(self.build_temp).resolve() / "tamvox-library"
            if not (ROOT / "CMakeLists.txt").is_file() or not (ROOT / "src").is_dir():
                raise RuntimeError(
                    f"{ROOT} is not the library's source tree; build from the repository's "
                    "python/ directory or set TAMVOX_LIBRARY_DIR to a build's src/ directory")
            subprocess.check_call([
                "cmake", "-S", str(ROOT), "-B", str(build_dir),
                "-DCMAKE_BUILD_TYPE=RelWithDebInfo", "-DTAMVOX_BUILD_TESTS=OFF",
                "-DTAMVOX_BUILD_TOOLS=OFF"])
            subprocess.check_call(["cmake", "--build", str(build_dir), "-j", _jobs(), "--target",
                                   *LIBRARIES.keys()])
            directory = build_dir / "src"
        archives = [directory / name for name in LIBRARIES.values()]
        for archive in archives:
            if not archive.is_file():
                raise RuntimeError(f"{archive} is missing; build the library first")
        return archives


setup(
    ext_modules=[
        Pybind11Extension(
            "tamvox._core",
            ["src/core_module.cc", "src/rate_converter.cc", "src/stream.cc",
             "src/tuning_functions.cc"],
            depends=["src/rate_converter.h", "src/stream.h", "src/tuning_functions.h"],
            include_dirs=[str(ROOT / "include"), str(HERE / "src")],
            # Resampling at other rates than 16 kHz (Debian: libsoxr-dev).
            libraries=["soxr"],
            cxx_std=20,
            # The library's exports stay inside the module.
            extra_link_args=["-Wl,--exclude-libs,ALL"],
            extra_compile_args=["-ffp-contract=off", "-fno-fast-math", "-Wall", "-Wextra",
                                "-Wpedantic"],
        )
    ],
    cmdclass={"build_ext": BuildWithLibrary},
    # The defaults of the build and egg_info commands are build/ and
    # tamvox.egg-info/ in this directory; a command line still overrides them.
    options={"build": {"build_base": os.path.join(_BUILD_ROOT, "build")},
             "egg_info": {"egg_base": _BUILD_ROOT}},
)
