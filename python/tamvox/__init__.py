"""Tamvox PreProc acoustic echo cancellation for Python.

Capture (1 to 8 microphone channels) and loudspeaker reference (1 to 8
channels) in, one channel with the echo removed out, at 16 kHz or any rate
from 8 kHz to 384 kHz (``sample_rate=``)::

    import numpy as np
    import tamvox
    aec = tamvox.EchoCanceller()
    cleaned = aec.process(mic, ref)      # numpy arrays, any length
    cleaned = np.concatenate([cleaned, aec.flush()])

See EchoCanceller, presets(), tamvox.tuning and process_file().
"""

from ._canceller import (
    FRAME_SAMPLES,
    MAX_CLOCK_SKEW_PPM,
    MAX_REFERENCE_DELAY,
    MAX_SAMPLE_RATE,
    MIN_SAMPLE_RATE,
    PARAMETER_BLOCK_BYTES,
    SAMPLE_RATE,
    EchoCanceller,
    Latency,
    Stats,
    preset_block,
    presets,
    suppression_levels,
)
from ._errors import ParameterBlockError
from ._files import UsageError, process_file
from . import tuning

__version__ = "1.0.0"

__all__ = [
    "EchoCanceller",
    "FRAME_SAMPLES",
    "Latency",
    "MAX_CLOCK_SKEW_PPM",
    "MAX_REFERENCE_DELAY",
    "MAX_SAMPLE_RATE",
    "MIN_SAMPLE_RATE",
    "PARAMETER_BLOCK_BYTES",
    "ParameterBlockError",
    "SAMPLE_RATE",
    "Stats",
    "UsageError",
    "preset_block",
    "presets",
    "process_file",
    "suppression_levels",
    "tuning",
]
