"""The parameter-block parser's result codes and what they mean."""

from __future__ import annotations

# Record ids with a fixed payload, by the parser's code for a record of
# another length: code -> (record id, payload words).
_RECORD_LENGTHS = {
    30: (125, 118), 31: (95, 3), 32: (94, 12), 33: (111, 598), 34: (47, 321), 35: (37, 26),
    36: (48, 19), 37: (113, 28), 38: (119, 19), 39: (52, 32), 40: (78, 22), 41: (49, 31),
    42: (70, 50), 44: (80, 24), 45: (33, 6), 46: (38, 68), 47: (39, 24), 48: (66, 21),
}


def record_error_meaning(code: int) -> str:
    """One line on what a refused block's code (30 to 49) says."""
    if code == 43:
        return "the block holds a record with id 69, which the canceller refuses"
    if code == 49:
        return ("the block holds a record id the canceller does not know, or ends inside a "
                "record's header")
    if code in _RECORD_LENGTHS:
        record_id, words = _RECORD_LENGTHS[code]
        what = "the echo-canceller record" if record_id == 47 else "a record"
        return (f"{what} with id {record_id} does not have a payload of {2 * words} bytes, "
                "or does not fit in the block")
    return "the block was refused"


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
