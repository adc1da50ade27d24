"""The canceller's tuning tree: its text listing and XML description, and
parameter blocks built from settings and read back.

Settings name items by the paths of ``tamvox-tune block --set`` (see
docs/tuning.md): ``"Aec.nr_coeffs_real"``, ``"Aec.b_len"``,
``"Aec.sw_flag.aec_1_5"``, ``"Aec.data_shift[0]"``, ... As such paths are no
Python names, pass them unpacked from a dict::

    block = tuning.make_params(**{"Aec.nr_coeffs_real": 100, "Aec.b_len": "LMS_BLEN_1"})
    aec = tamvox.EchoCanceller(params=block)
"""

from __future__ import annotations

import warnings
from typing import Dict, Mapping, Optional, Union

from . import _core

Value = Union[int, float, str]

__all__ = ["BlockReadError", "TuningWarning", "make_params", "read_params", "text", "xml",
           "xml_subsystem"]


class TuningWarning(UserWarning):
    """A setting stored with a change (outside its item's limits, rounded)."""


class BlockReadError(ValueError):
    """Some items of a block could not take their words (they kept their
    defaults). ``params`` holds what was read, ``failures`` the reasons, one
    per item."""

    def __init__(self, failures: str, params: Dict[str, Value]):
        self.failures = failures.splitlines()
        self.params = params
        super().__init__("the block does not read back whole: " + "; ".join(self.failures))


def text() -> str:
    """The default tree's text listing (what ``tamvox-tune text`` prints)."""
    return _core.tuning_text()


def xml() -> Dict[str, str]:
    """The XML tuning description: key -> XML text, one entry per component
    type, in key order (``tamvox-tune xml DIR`` writes them as KEY.xml)."""
    return dict(_core.tuning_xml_entries())


def xml_subsystem() -> str:
    """The top component's text (what ``tamvox-tune xml`` prints)."""
    return _core.tuning_xml_subsystem()


def _setting(path: str, value: Value) -> str:
    if isinstance(value, bool):
        value = int(value)
    if isinstance(value, float):
        value = repr(value)  # the shortest text that reads back as the value
    return f"{path}={value}"


def make_params(_settings: Optional[Mapping[str, Value]] = None, /, *,
                preset: Optional[str] = None, **settings: Value) -> bytes:
    """A parameter block: the default tree (or preset ``preset``'s) with each
    setting applied in order, serialised (646 bytes).

    Settings come as keywords (``**{"Aec.b_len": "LMS_BLEN_1"}``) or as a
    mapping before them; values are numbers, enumeration literals or 0/1
    for bits, as ``tamvox-tune block --set`` takes them. A value stored with
    a change gives a TuningWarning.

    Raises:
        ValueError: an unknown path or preset, or a value the item cannot
            take (the library's reason is the message).
    """
    items = list((_settings or {}).items()) + list(settings.items())
    for path, _ in items:
        if not isinstance(path, str):
            raise TypeError(f"a setting's path is a str, not {type(path).__name__}")
    block, warned = _core.tuning_make_block(preset, [_setting(p, v) for p, v in items])
    if warned:
        for line in warned.splitlines():
            warnings.warn(line, TuningWarning, stacklevel=2)
    return block


def _value(text_value: str) -> Value:
    for kind in (int, float):
        try:
            return kind(text_value)
        except ValueError:
            pass
    return text_value


def read_params(block: Union[bytes, bytearray, memoryview]) -> Dict[str, Value]:
    """Every value of a block, path -> value in block order (what
    ``tamvox-tune show`` lists): ints, floats, or enumeration literals.

    Raises:
        ValueError: the block is not 646 bytes.
        BlockReadError (a ValueError): some items could not take their
            words.
    """
    if isinstance(block, str):
        raise TypeError("a parameter block is bytes, not str")
    listing, failures = _core.tuning_read_block(bytes(memoryview(block)))
    params: Dict[str, Value] = {}
    for line in listing.splitlines():
        path, _, value = line.partition(" = ")
        params[path] = _value(value)
    if failures:
        raise BlockReadError(failures, params)
    return params
