/*
 * Binds the command's flags to an options struct and later turns that struct into a scenario set
 * on disk. Registration stores only references, so CLI11 fills the struct during parsing and the
 * run step must come after it. The run step checks the two text choices, builds the whole set in
 * memory, writes it, then prints a summary.
 */
#include "scenarios_command.h"

#include <cstdio>

#include "scenario_set.h"
#include "tool_error.h"

namespace aec_tool {

// The caller's `options` must outlive parsing, because CLI11 keeps references to its fields. The
// defaults shown in the help are the values the fields hold at this moment.
CLI::App* AddScenariosCommand(CLI::App& app, ScenariosCommandOptions& options) {
  CLI::App* command = app.add_subcommand(
      "scenarios",
      "Write a set of synthetic echo scenarios (capture, reference, near-end and echo WAVs and "
      "manifest.json) into DIR, for 'tamvox-aec evaluate' and 'tamvox-tune search'.");
  command->add_option("DIR", options.directory, "Directory for the set (created if missing)")
      ->required()
      ->type_name("DIR");
  command
      ->add_option("--set", options.set,
                   "tune (for tuning) or check (for reporting): the two draw sentences, voices, "
                   "rooms and seeds from separate pools")
      ->type_name("tune|check")
      ->capture_default_str();
  command->add_option("--seed", options.seed, "Seed of the set's random choices")
      ->type_name("N")
      ->capture_default_str();
  command
      ->add_option("--speech", options.speech,
                   "Speech source: espeak (the espeak-ng program), builtin (a speech-like "
                   "synthesiser) or auto (espeak when installed)")
      ->type_name("auto|espeak|builtin")
      ->capture_default_str();
  command->add_flag("--stereo", options.stereo,
                    "The stereo kinds instead (two reference channels, each loudspeaker through "
                    "its own room): different talkers, one source 0.5 ms apart, a talker moving "
                    "from left to right, each also in double talk");
  command->add_flag("-q,--quiet", options.quiet, "Print nothing");
  return command;
}

// Returns 0 on success and reports failures by exception. The names given to --set and --speech
// are checked here, not by the parser, and before anything is built or written.
int RunScenariosCommand(const ScenariosCommandOptions& options) {
  scenario::ScenarioSetOptions setup;
  if (options.set == "tune") {
    setup.set = scenario::SetName::kTune;
  } else if (options.set == "check") {
    setup.set = scenario::SetName::kCheck;
  } else {
    throw UsageError("--set takes tune or check, not '" + options.set + "'");
  }
  if (options.speech == "espeak") {
    setup.source = scenario::SpeechSource::kEspeak;
  } else if (options.speech == "builtin") {
    // "auto" needs no branch of its own: it passes the test below and leaves `source` at its kAuto
    // default.
    setup.source = scenario::SpeechSource::kBuiltin;
  } else if (options.speech != "auto") {
    throw UsageError("--speech takes auto, espeak or builtin, not '" + options.speech + "'");
  }
  // `seconds` has no flag, so it keeps its default of 20.
  setup.seed = options.seed;
  setup.stereo = options.stereo;
  const scenario::ScenarioSet set = scenario::BuildScenarioSet(setup);
  scenario::WriteScenarioSet(options.directory, set, setup);
  if (options.quiet) return 0;
  // With "auto" the request does not tell which source spoke, so the line relies on `espeak_used`
  // from the finished set.
  std::printf("%s set, seed %u, speech %s: %zu scenarios of %.0f s in %s\n", options.set.c_str(),
              options.seed, set.espeak_used ? "from espeak-ng" : "from the built-in synthesiser",
              set.scenarios.size(), setup.seconds, options.directory.c_str());
  for (const scenario::GeneratedScenario& scenario : set.scenarios) {
    // Names are padded to 17 columns so the descriptions line up: room_150ms has 10 characters and
    // gets 7 spaces.
    std::printf("  %-17s %s\n", scenario.name.c_str(), scenario.description.c_str());
  }
  return 0;
}

}  // namespace aec_tool
