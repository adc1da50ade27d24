// Root interface of every node of a tuning tree: size, parameter-block words,
// text listing and XML description.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "tuning_framework/component_type_map.h"
#include "tuning_framework/non_copyable.h"

namespace tunable {

class Serializable : public NonCopyable {
 public:
  // Deletes the node; the owner's way of freeing it.
  virtual void Destroy() = 0;
  // Byte size of the node's serialised form.
  virtual std::uint64_t GetSize() const = 0;
  // Writes the node's 16-bit little-endian words; 0 on success, 1 on failure.
  virtual int Serialize(void* buffer, std::size_t capacity) const = 0;
  // Reads the node's values back from `size` bytes at `buffer`; 0 or 1.
  virtual int Deserialize(const void* buffer, std::size_t size) = 0;
  virtual std::string ToText() const = 0;
  // Collects module type descriptions in `typeMap`; leaves leave it untouched.
  virtual std::string ToXml(ComponentTypeMap& typeMap, bool top) const = 0;
  virtual std::string ToXml(bool top) const = 0;
  virtual ~Serializable() = default;
};

}  // namespace tunable
