// Bit field: named flags packed into one word, bit positions assigned in
// order of addition.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tuning_framework/serializable.h"

namespace tunable {

struct BitDescription {
  std::string name;
  std::int32_t width;
  std::int32_t position;
};

class TunableBitFieldInterface : public Serializable {
 public:
  virtual std::string GetName() const = 0;
  // 0 for a bit name the field does not have.
  virtual int GetDefault(const std::string& bit) const = 0;
  virtual void SetDefaults() = 0;
  // 0 for a bit name the field does not have.
  virtual int GetValue(const std::string& bit) const = 0;
  // 0, or 1 for a bit name the field does not have (nothing changed).
  virtual int SetValue(const std::string& bit, int value) = 0;
  virtual std::vector<BitDescription> GetBits() const = 0;
};

class TunableBitField : public TunableBitFieldInterface {
 public:
  explicit TunableBitField(std::string name);

  void Destroy() override;
  std::uint64_t GetSize() const override;
  int Serialize(void* buffer, std::size_t capacity) const override;
  int Deserialize(const void* buffer, std::size_t size) override;
  std::string ToText() const override;
  std::string ToXml(ComponentTypeMap& typeMap, bool top) const override;
  std::string ToXml(bool top) const override;

  std::string GetName() const override;
  int GetDefault(const std::string& bit) const override;
  void SetDefaults() override;
  int GetValue(const std::string& bit) const override;
  int SetValue(const std::string& bit, int value) override;
  std::vector<BitDescription> GetBits() const override;

  // Appends a one-bit flag at the next position; its value starts at 0.
  void AddBit(const std::string& bit, int defaultValue);

 private:
  std::vector<BitDescription> descriptions_;
  std::map<std::string, std::int32_t> defaults_;
  std::map<std::string, std::int32_t> values_;
  std::string name_;
  std::int32_t next_position_ = 0;
};

}  // namespace tunable
