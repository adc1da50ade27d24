// The "demo" command: a synthetic echo scenario through the canceller, with
// the files to listen to and a short table of the echo reduction.
#pragma once

#include <string>

namespace aec_tool {

struct DemoCommandOptions {
  std::string directory;        // empty: a new directory under the current one
  std::string speech = "auto";  // auto, espeak or builtin
  bool quiet = false;
};

int RunDemoCommand(const DemoCommandOptions& options);

}  // namespace aec_tool
