// Command-line conventions both tools share: a help text that names each
// positional once and gives the top level's footer only at the top, and an
// unknown command named as such.
#pragma once

#include <CLI/CLI.hpp>
#include <string>

namespace tool_cli {

// Call once every command and option is added.
inline void TidyHelp(CLI::App& app) {
  for (CLI::App* command : app.get_subcommands({})) {
    command->footer("");
    for (CLI::Option* option : command->get_options({})) {
      if (option->get_positional()) option->type_name("");
    }
  }
  for (CLI::Option* option : app.get_options({})) {
    if (option->get_positional()) option->type_name("");
  }
}

// "a, b and c": the commands' names in the order they were added.
inline std::string CommandNames(CLI::App& app) {
  std::string names;
  const auto commands = app.get_subcommands({});
  for (std::size_t i = 0; i < commands.size(); ++i) {
    if (i > 0) names += i + 1 == commands.size() ? " and " : ", ";
    names += commands[i]->get_name();
  }
  return names;
}

// The error for a first argument that is no option and names no command, or
// nothing.
inline std::string UnknownCommand(CLI::App& app, int argc, char** argv) {
  if (argc < 2 || argv[1][0] == '-' || argv[1][0] == '\0') return {};
  for (CLI::App* command : app.get_subcommands({})) {
    if (command->check_name(argv[1])) return {};
  }
  return "unknown command '" + std::string(argv[1]) + "'; the commands are " + CommandNames(app);
}

}  // namespace tool_cli
