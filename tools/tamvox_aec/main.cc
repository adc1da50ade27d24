// tamvox-aec: the echo canceller as a command-line tool.
#include <CLI/CLI.hpp>
#include <new>
#include <string>

#include "canceller.h"
#include "cli_conventions.h"
#include "console.h"
#include "demo_command.h"
#include "evaluate_command.h"
#include "pending_output.h"
#include "process_command.h"
#include "scenarios_command.h"
#include "tool_error.h"

namespace {

constexpr const char* kVersion = "tamvox-aec 1.0.0";

// Declares the commands with their options bound to fields of local structs, parses, then runs the
// one command that was named. The parser writes through references, so each struct has to stay
// alive until parsing is done. Bad command lines end here with kExitUsage; what a command throws
// passes through to main.
int Main(int argc, char** argv) {
  CLI::App app{"Acoustic echo cancellation for recorded audio files.", "tamvox-aec"};
  app.set_version_flag("--version", kVersion);
  // Exactly one subcommand must be given, and the dispatch at the end of this function relies on
  // it.
  app.require_subcommand(1);
  app.footer("Run 'tamvox-aec COMMAND --help' for the options of a command.");

  aec_tool::ProcessCommandOptions process_options;
  // Held apart from the options and copied after parsing only if the option was given, so that
  // leaving it out stays distinct from any number typed.
  int capture_channels = 0;
  CLI::App* process = app.add_subcommand(
      "process",
      "Remove the loudspeaker echo from a capture recording, given the reference (loudspeaker) "
      "signal.");
  // The parser sets no rule between IN, --mic and --ref: none is required and none excludes
  // another, so the process command receives whatever mix was typed.
  process
      ->add_option("IN", process_options.input,
                   "One interleaved file: the first N channels capture, the rest reference "
                   "(needs --capture-channels)")
      ->type_name("IN");
  process->add_option("--mic", process_options.mic, "Capture (microphone) file, 1 to 8 channels")
      ->type_name("MIC");
  process->add_option("--ref", process_options.ref, "Reference (loudspeaker) file, 1 to 8 channels")
      ->type_name("REF");
  CLI::Option* capture_option =
      process
          ->add_option("--capture-channels", capture_channels,
                       "Number of capture channels at the front of IN (1 to 8)")
          ->type_name("N");
  process
      ->add_option("-o,--output", process_options.output,
                   "Output file: mono 16-bit, in the format its extension names (WAV without one)")
      ->type_name("OUT");
  // capture_default_str puts the field's present value into the help text, so a default changed in
  // the struct shows there without an edit here.
  process
      ->add_option("--output-rate", process_options.output_rate,
                   "Output sample rate in Hz, or 'input' for the capture's rate")
      ->type_name("RATE|input")
      ->capture_default_str();
  process->add_flag("--compensate-delay", process_options.compensate_delay,
                    "Remove the canceller's latency so the output lines up with the input");
  // Without extra arguments, one --ref-delay takes a single value and leaves a following word,
  // such as IN, to the positional. No default is captured, so the help shows none.
  process
      ->add_option("--ref-delay", process_options.ref_delay,
                   "Delay the reference by MS milliseconds (negative: delay the capture) and stop "
                   "delay tracking, or 'auto' to estimate the echo delay, align to it and track "
                   "it from there")
      ->type_name("MS|auto")
      ->allow_extra_args(false);
  process
      ->add_option("--delay-tracking", process_options.delay_tracking,
                   "Track the echo delay in the library as it goes (on by default; a fixed "
                   "--ref-delay switches it off)")
      ->type_name("on|off")
      ->capture_default_str();
  process
      ->add_option("--clock-skew", process_options.clock_skew,
                   "The skew between the reference's clock and the capture's in ppm (positive: "
                   "the reference runs fast; -1000 to 1000), or 'auto' to estimate it as it goes")
      ->type_name("PPM|auto")
      ->capture_default_str();
  process
      ->add_option("--ref-delay-window", process_options.ref_delay_window,
                   "Estimate the echo delay from the first SECONDS of the recording (1 to 600)")
      ->type_name("SECONDS")
      ->capture_default_str();
  // The pointer is kept because --preset names this option as excluded; giving both is a parse
  // error, in either order.
  CLI::Option* params_option =
      process->add_option("--params", process_options.params, "Apply a 646-byte parameter block")
          ->type_name("FILE");
  // The names are fetched from the library while the options are declared, so an unknown preset is
  // refused during parsing, before any command starts.
  process
      ->add_option("--preset", process_options.preset,
                   "Apply one of the library's presets ('tamvox-tune presets' lists them)")
      ->type_name("NAME")
      ->check(CLI::IsMember(aec_tool::PresetNames()))
      ->excludes(params_option);
  // The range includes both ends, so 0 and 3 pass while 4 or -1 ends in a usage error.
  process
      ->add_option("--suppression", process_options.suppression,
                   "Residual-echo suppression after the canceller: 0 off, 1 moderate, 2 strong, "
                   "3 strong with comfort noise")
      ->type_name("LEVEL")
      ->check(CLI::Range(0, 3))
      ->capture_default_str();
  // The match is exact: "Mix" is refused. No default is captured because it depends on the number
  // of reference channels.
  process
      ->add_option("--ref-mode", process_options.ref_mode,
                   "How reference channels are cancelled: 'mix' (their mean) or 'separate' "
                   "(each through its own filters); default separate for 2 or more")
      ->type_name("mix|separate")
      ->check(CLI::IsMember({"mix", "separate"}));
  process
      ->add_option("--stats", process_options.stats, "Write per-frame statistics and levels as CSV")
      ->type_name("FILE.csv");
  process
      ->add_option(
          "--report", process_options.report,
          "Draw waveforms and the echo reduction over time: SVG, PNG or PDF by the extension")
      ->type_name("FILE.svg|png|pdf");
  process
      ->add_option(
          "--list", process_options.list,
          "Process the files named in FILE, one 'MIC REF OUT' (or 'IN OUT') per line; relative "
          "paths start at FILE's folder")
      ->type_name("FILE");
  // Kept so that its count can later tell a typed -j from the default, which the value alone
  // cannot when both are the same number.
  CLI::Option* jobs_option = process
                                 ->add_option("-j,--jobs", process_options.jobs,
                                              "Worker threads for --list, one canceller per file")
                                 ->type_name("N")
                                 ->capture_default_str();
  process->add_flag("-q,--quiet", process_options.quiet, "No progress bar and no summary");

  aec_tool::DemoCommandOptions demo_options;
  CLI::App* demo = app.add_subcommand(
      "demo",
      "Synthesise a far-end talker echoing in a room and a near-end talker, cancel the echo, and "
      "write mic.wav, ref.wav, out.wav and report.svg into DIR.");
  demo->add_option("DIR", demo_options.directory,
                   "Directory for the files (default: a new tamvox-aec-demo directory here)")
      ->type_name("DIR");
  demo->add_option("--speech", demo_options.speech,
                   "Speech source: espeak (the espeak-ng program), builtin (a speech-like "
                   "synthesiser) or auto (espeak when installed)")
      ->type_name("auto|espeak|builtin")
      ->capture_default_str();
  demo->add_flag("-q,--quiet", demo_options.quiet, "Print nothing");

  aec_tool::ScenariosCommandOptions scenarios_options;
  // This helper and the next add their subcommand to the same app; the returned pointers are asked
  // after parsing which command was chosen.
  CLI::App* scenarios = aec_tool::AddScenariosCommand(app, scenarios_options);
  aec_tool::EvaluateCommandOptions evaluate_options;
  CLI::App* evaluate = aec_tool::AddEvaluateCommand(app, evaluate_options);

  tool_cli::TidyHelp(app);
  // Looks at the raw arguments ahead of the parser, so a mistyped command gets this message
  // instead of the parser's own. An empty string means there is nothing to report.
  if (const std::string unknown = tool_cli::UnknownCommand(app, argc, argv); !unknown.empty()) {
    aec_tool::PrintError(unknown + " (see 'tamvox-aec --help')");
    return aec_tool::kExitUsage;
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::Success& success) {
    return app.exit(success);
  } catch (const CLI::ParseError& error) {
    aec_tool::PrintError(std::string(error.what()) + " (see 'tamvox-aec --help')");
    return aec_tool::kExitUsage;
  }

  // Option counts are known only once parsing has finished, so both values that depend on them are
  // filled in here, before a command sees the options.
  if (capture_option->count() > 0) process_options.capture_channels = capture_channels;
  process_options.jobs_given = jobs_option->count() > 0;
  // Installed before any command runs; help, version and usage errors have returned by now.
  aec_tool::InstallOutputCleanupHandlers();
  if (process->parsed()) return aec_tool::RunProcessCommand(process_options);
  if (scenarios->parsed()) return aec_tool::RunScenariosCommand(scenarios_options);
  if (evaluate->parsed()) return aec_tool::RunEvaluateCommand(evaluate_options);
  // Only demo is left, since exactly one subcommand was parsed. A new subcommand needs its own
  // test above this line, or it would run the demo.
  return aec_tool::RunDemoCommand(demo_options);
}

}  // namespace

// Turns whatever standard exception leaves Main, from declaring the options as well as from a
// command, into one printed message and an exit code. ToolError comes first because it brings its
// own code. bad_alloc must precede std::exception, its base class, to get a fixed text rather than
// the library's wording.
int main(int argc, char** argv) {
  try {
    return Main(argc, argv);
  } catch (const aec_tool::ToolError& error) {
    aec_tool::PrintError(error.what());
    return error.exit_code();
  } catch (const std::bad_alloc&) {
    aec_tool::PrintError("out of memory");
    return aec_tool::kExitFailure;
  } catch (const std::exception& error) {
    aec_tool::PrintError(error.what());
    return aec_tool::kExitFailure;
  }
}
