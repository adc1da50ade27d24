// The report written in the format its file name's extension asks for: SVG
// as drawn, PNG or PDF rendered from it through librsvg and cairo (when the
// tool is built with them).
#pragma once

#include <filesystem>
#include <string>

#include "pending_output.h"

namespace aec_tool {

// Throws UsageError naming the formats that work when `path`'s extension
// names none of them.
void CheckReportExtension(const std::filesystem::path& path);

// Writes the SVG document `svg` into `output` in the format of its target's
// extension.
void WriteReport(PendingOutput& output, const std::string& svg);

}  // namespace aec_tool
