// Integer option: one int32 value written as its low 16 bits (record header words).
#pragma once

#include <string>

#include "tuning_framework/serializable.h"

namespace tunable {

class TunableOptionInterface : public Serializable {
 public:
  virtual std::string GetName() const = 0;
  virtual int GetMin() const = 0;
  virtual int GetMax() const = 0;
  virtual int GetDefault() const = 0;
  virtual int GetTag() const = 0;
  virtual int GetValue() const = 0;
  virtual void SetValue(int value) = 0;
};

// Each concrete option derives from this and returns its constants.
class TunableOption : public TunableOptionInterface {
 public:
  void Destroy() override;
  std::uint64_t GetSize() const override;
  int Serialize(void* buffer, std::size_t capacity) const override;
  int Deserialize(const void* buffer, std::size_t size) override;
  std::string ToText() const override;
  std::string ToXml(ComponentTypeMap& typeMap, bool top) const override;
  std::string ToXml(bool top) const override;

  int GetValue() const override;
  void SetValue(int value) override;

 private:
  std::int32_t value_ = 0;
};

}  // namespace tunable
