// libFuzzer's entry point for one target; TAMVOX_FUZZ_ENTRY names the entry
// function of fuzz_entries.h that the target drives.
#include <cstddef>
#include <cstdint>

#include "fuzz_entries.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return tamvox::fuzz::TAMVOX_FUZZ_ENTRY(data, size);
}
