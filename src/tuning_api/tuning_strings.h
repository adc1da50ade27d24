// Strings handed out through the tuning functions: malloc'd copies the
// caller frees with tamvox_tuning_free.
#pragma once

#include <string>

namespace tamvox::tuning_api {

// A NUL-terminated copy of `text`, or null without memory.
char* CopyOut(const std::string& text) noexcept;

// Stores a copy of `text` in *out when out is not null: null for an empty
// text. False when the copy could not be had (then *out is null).
bool StoreText(char** out, const std::string& text) noexcept;

}  // namespace tamvox::tuning_api
