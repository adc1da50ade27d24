// Result values of the platform that the library answers with itself.
#pragma once

#include <cstdint>

namespace tamvox::platform {

// E_NOTIMPL: the answer of an operation a module does not implement.
inline constexpr std::int32_t kENotImpl = static_cast<std::int32_t>(0x80004001u);

}  // namespace tamvox::platform
