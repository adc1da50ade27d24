#include "tuning_api/tuning_strings.h"

#include <cstdlib>
#include <cstring>

#include "tamvox/preproc_tuning.h"

namespace tamvox::tuning_api {

char* CopyOut(const std::string& text) noexcept {
  // malloc, not new: the caller may free it from C through tamvox_tuning_free.
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

bool StoreText(char** out, const std::string& text) noexcept {
  if (out == nullptr) return true;
  *out = nullptr;
  if (text.empty()) return true;
  *out = CopyOut(text);
  return *out != nullptr;
}

}  // namespace tamvox::tuning_api

extern "C" void tamvox_tuning_free(char* text) {
  std::free(text);
}
