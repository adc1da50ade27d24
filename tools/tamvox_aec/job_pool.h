// The worker threads of `process --list --jobs N`: each file is one job, and
// whatever a job throws is that file's failure, never the end of the program.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace aec_tool {

// Runs job(0) ... job(count - 1) on up to `threads` threads (on the caller's
// thread when that is 1 or fewer). Returns one message per job: empty when it
// returned, else what it threw (the message of a standard exception, "out of
// memory" for an allocation failure, a fixed text for anything else).
std::vector<std::string> RunJobs(std::size_t count, std::size_t threads,
                                 const std::function<void(std::size_t)>& job);

}  // namespace aec_tool
