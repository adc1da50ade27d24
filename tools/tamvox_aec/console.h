// Messages on stderr that share the line with the progress bar.
#pragma once

#include <string>

namespace aec_tool {

// "tamvox-aec: warning: MESSAGE"; clears a progress line first. Thread-safe.
void Warn(const std::string& message);

// "tamvox-aec: error: MESSAGE". Thread-safe.
void PrintError(const std::string& message);

// Replaces the progress line on stderr with `text` (no newline).
void ShowStatusLine(const std::string& text);

// Ends the progress line, if one is shown.
void ClearStatusLine();

}  // namespace aec_tool
