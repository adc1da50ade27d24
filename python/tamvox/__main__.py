"""python -m tamvox: the echo canceller over audio files.

    python -m tamvox process --mic MIC --ref REF -o OUT [options]
    python -m tamvox process IN --capture-channels N -o OUT [options]
    python -m tamvox presets
    python -m tamvox suppression-levels

Exit status: 0 on success, 1 on a failure, 2 on a usage error.
"""

from __future__ import annotations

import argparse
import sys
from typing import List, NoReturn, Optional

from . import __version__, presets, suppression_levels
from ._files import UsageError, process_file

PROG = "python -m tamvox"


class _Parser(argparse.ArgumentParser):
    """Usage errors as one line, "tamvox: error: ...", exit status 2, as
    tamvox-aec gives them."""

    def error(self, message: str) -> NoReturn:
        self.exit(2, f"tamvox: error: {message} (see {self.prog} --help)\n")


def _parser() -> argparse.ArgumentParser:
    parser = _Parser(prog=PROG, description="Tamvox PreProc echo cancellation.")
    parser.add_argument("--version", action="version", version=f"tamvox {__version__}")
    commands = parser.add_subparsers(dest="command", required=True)
    p = commands.add_parser("process", help="cancel the echo in a recording")
    p.add_argument("input", nargs="?", metavar="IN",
                   help="one interleaved file (needs --capture-channels)")
    p.add_argument("--mic", help="the capture file")
    p.add_argument("--ref", help="the reference (loudspeaker) file")
    p.add_argument("--capture-channels", type=int, metavar="N",
                   help="capture channels at the front of IN (1 to 8)")
    p.add_argument("-o", "--output", required=True, metavar="OUT", help="the output file")
    p.add_argument("--output-rate", default="16000", metavar="RATE|input",
                   help="sample rate of the output in Hz (default 16000), or 'input'")
    p.add_argument("--compensate-delay", action="store_true",
                   help="remove the canceller's latency from the output")
    p.add_argument("--ref-delay", metavar="MS",
                   help="delay the reference by MS milliseconds (negative: the capture), "
                        "-10000 to 10000; turns delay tracking off")
    p.add_argument("--ref-mode", metavar="mix|separate",
                   help="cancel the reference channels' mean (mix) or each channel with its "
                        "own filters (separate); default: separate for two or more reference "
                        "channels, else mix")
    p.add_argument("--delay-tracking", default="on", metavar="on|off",
                   help="let the delay tracker follow the echo's delay (default on)")
    p.add_argument("--clock-skew", default="auto", metavar="PPM|auto",
                   help="the reference clock's skew against the capture's in ppm (-1000 to "
                        "1000), or auto to track it (default auto)")
    p.add_argument("--params", metavar="FILE", help="a parameter block to apply")
    p.add_argument("--preset", metavar="NAME", help="a preset to apply (see `presets`)")
    p.add_argument("--suppression", type=int, metavar="LEVEL",
                   help="residual-echo suppression level (see `suppression-levels`)")
    p.add_argument("--stats", metavar="FILE.csv", help="one CSV line per 10 ms output frame")
    p.add_argument("--no-resample", action="store_true",
                   help="refuse inputs that are not at 16 kHz instead of resampling them")
    p.add_argument("-q", "--quiet", action="store_true", help="no summary")
    commands.add_parser("presets", help="list the built-in presets")
    commands.add_parser("suppression-levels", help="list the suppression levels")
    return parser


def _channels_text(result) -> str:
    """What tamvox-aec's summary says of two or more reference channels."""
    if result.reference_channels < 2:
        return ""
    how = ("cancelled separately" if result.reference_mode == "separate" else
           "mixed to their mean")
    default = " (the default; --ref-mode to choose)" if result.reference_mode_defaulted else ""
    return f", {result.reference_channels} reference channels {how}{default}"


def main(argv: Optional[List[str]] = None) -> int:
    parser = _parser()
    args = parser.parse_args(argv)
    if args.command == "presets":
        for name, summary in presets().items():
            print(f"{name}: {summary}")
        return 0
    if args.command == "suppression-levels":
        print(" ".join(str(level) for level in suppression_levels()))
        return 0

    if args.input is not None:
        if args.mic or args.ref:
            parser.error("give IN or --mic and --ref, not both")
        if args.capture_channels is None:
            parser.error("IN needs --capture-channels")
        mic, ref = args.input, None
    else:
        if not (args.mic and args.ref):
            parser.error("give --mic and --ref, or IN with --capture-channels")
        if args.capture_channels is not None:
            parser.error("--capture-channels goes with IN, not with --mic and --ref")
        mic, ref = args.mic, args.ref
    ref_delay: object = args.ref_delay
    if ref_delay not in (None, "auto"):  # process_file says why it takes no "auto"
        try:
            ref_delay = float(args.ref_delay)
        except ValueError:
            parser.error(f"--ref-delay takes milliseconds, not {args.ref_delay!r}")
    if args.ref_mode not in (None, "mix", "separate"):
        parser.error(f"--ref-mode takes 'mix' or 'separate', not {args.ref_mode!r}")
    if args.delay_tracking not in ("on", "off"):
        parser.error(f"--delay-tracking takes on or off, not {args.delay_tracking!r}")
    clock_skew: object = args.clock_skew
    if clock_skew != "auto":
        try:
            clock_skew = float(args.clock_skew)
        except ValueError:
            clock_skew = None
        if clock_skew is None or not abs(clock_skew) <= 1000.0:
            parser.error(f"--clock-skew takes ppm (-1000 to 1000) or 'auto', not "
                         f"{args.clock_skew!r}")
    if args.output_rate == "input":
        output_rate: object = "input"
    else:
        try:
            output_rate = int(args.output_rate)
        except ValueError:
            parser.error(f"--output-rate: {args.output_rate!r} is not a rate or 'input'")

    def warn(message: str) -> None:
        print(f"tamvox: warning: {message}", file=sys.stderr)

    try:
        result = process_file(mic, ref, args.output, capture_channels=args.capture_channels,
                              compensate_delay=args.compensate_delay, ref_delay_ms=ref_delay,
                              params=args.params, preset=args.preset,
                              suppression=args.suppression, output_rate=output_rate,
                              stats=args.stats, resample=not args.no_resample,
                              reference_mode=args.ref_mode,
                              delay_tracking=args.delay_tracking == "on", clock_skew=clock_skew,
                              warn=warn)
    except UsageError as error:
        print(f"tamvox: error: {error}", file=sys.stderr)
        return 2
    except (OSError, ValueError, RuntimeError, ModuleNotFoundError) as error:
        print(f"tamvox: error: {error}", file=sys.stderr)
        return 1
    if not args.quiet:
        speed = result.seconds / result.processing_seconds if result.processing_seconds else 0.0
        print(f"{result.output}: {result.seconds:.2f} s of audio in "
              f"{result.processing_seconds:.2f} s ({speed:.0f}x real time), "
              f"mean level reduction {result.mean_reduction_db:.1f} dB{_channels_text(result)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
