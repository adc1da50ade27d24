// The "scenarios" command: writes a generated scenario set (rooms, a laptop
// path, double talk, a path change, noise, clipping, a white-noise far end)
// with its manifest into a directory.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <string>

namespace aec_tool {

struct ScenariosCommandOptions {
  std::string directory;
  std::string set = "tune";
  std::uint32_t seed = 1;
  std::string speech = "auto";
  bool stereo = false;
  bool quiet = false;
};

CLI::App* AddScenariosCommand(CLI::App& app, ScenariosCommandOptions& options);
int RunScenariosCommand(const ScenariosCommandOptions& options);

}  // namespace aec_tool
