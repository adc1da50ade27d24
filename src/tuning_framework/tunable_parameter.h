// Scalar tuning parameter: one single-precision value written as one
// fixed-point word with F fractional bits.
#pragma once

#include <string>

#include "tuning_framework/serializable.h"

namespace tunable {

class TunableParameterInterface : public Serializable {
 public:
  virtual std::string GetName() const = 0;
  virtual float GetMin() const = 0;
  virtual float GetMax() const = 0;
  virtual float GetDefault() const = 0;
  virtual float GetStep() const = 0;
  virtual int ReservedQuery() const = 0;
  virtual float GetValue() const = 0;
  // Stores the value as given; limits are descriptive and never enforced.
  virtual void SetValue(float value) = 0;
};

// Each concrete parameter derives from this and returns its constants: name,
// limits, default, step and number of fractional bits (0, 10, 12 or 15).
class TunableParameter : public TunableParameterInterface {
 public:
  void Destroy() override;
  std::uint64_t GetSize() const override;
  int Serialize(void* buffer, std::size_t capacity) const override;
  int Deserialize(const void* buffer, std::size_t size) override;
  std::string ToText() const override;
  std::string ToXml(ComponentTypeMap& typeMap, bool top) const override;
  std::string ToXml(bool top) const override;

  int ReservedQuery() const override;
  float GetValue() const override;
  void SetValue(float value) override;

  // 0 selects the integer encoding and element; 10, 12 and 15 fixed point.
  virtual int GetFractionalBits() const = 0;

 private:
  float value_ = 0.0f;
};

}  // namespace tunable
