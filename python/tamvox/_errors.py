"""The error of a refused parameter block."""

from __future__ import annotations

from . import _core


def record_error_meaning(code: int) -> str:
    """What a refused block's code (30 to 49) says, in the library's words."""
    return _core.record_code_text(code) or "the block was refused"


class ParameterBlockError(ValueError):
    """A parameter block the canceller refused; nothing was changed.

    ``code`` is the parser's result code (30 to 49), ``meaning`` says what it
    means.
    """

    def __init__(self, code: int):
        self.code = code
        self.meaning = record_error_meaning(code)
        super().__init__(f"the canceller refused the parameter block (code {code}: "
                         f"{self.meaning})")
