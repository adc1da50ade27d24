// Small concrete items for exercising the framework without the canceller tree.
#pragma once

#include <string>

#include "tuning_framework/tunable_array.h"
#include "tuning_framework/tunable_option.h"
#include "tuning_framework/tunable_parameter.h"

namespace tunable_test {

// Supplies concrete leaf items by answering the virtual getters of the framework's base classes
// for name, limits and default. None of the constructors calls SetDefaults or SetValue, so a test
// that relies on a particular current value sets it first.
template <int F>
class TestParameter final : public tunable::TunableParameter {
 public:
  // The limits are stored as given, with no check that min is below max; the XML tests use this to
  // build an inverted pair.
  TestParameter(std::string name = "gain", float min = -15.0f, float max = 15.0f,
                float defaultValue = -9.0f)
      : name_(std::move(name)), min_(min), max_(max), default_(defaultValue) {}
  std::string GetName() const override { return name_; }
  float GetMin() const override { return min_; }
  float GetMax() const override { return max_; }
  float GetDefault() const override { return default_; }
  float GetStep() const override { return F == 0 ? 1.0f : 0.0f; }
  int GetFractionalBits() const override { return F; }

 private:
  std::string name_;
  float min_, max_, default_;
};

class TestOption final : public tunable::TunableOption {
 public:
  explicit TestOption(std::string name = "ID") : name_(std::move(name)) {}
  std::string GetName() const override { return name_; }
  int GetMin() const override { return 10; }
  int GetMax() const override { return 20; }
  int GetDefault() const override { return 12; }
  int GetTag() const override { return 254; }

 private:
  std::string name_;
};

template <std::uint32_t N>
class TestArray final : public tunable::TunableArray<N> {
 public:
  explicit TestArray(std::string name = "taps", float defaultValue = 0.0f)
      : name_(std::move(name)), default_(defaultValue) {
    // The base class depends on N, so the call needs this-> to be found. It makes GetCount agree
    // with GetLength, both 3 for TestArray<3>.
    this->SetCount(static_cast<int>(N));
  }
  std::string GetName() const override { return name_; }
  float GetMin() const override { return 0.0f; }
  float GetMax() const override { return 0.0f; }
  float GetDefault() const override { return default_; }
  float GetStep() const override { return 0.0f; }

 private:
  std::string name_;
  float default_;
};

}  // namespace tunable_test
