// Fixed-length array parameter of N single-precision elements, each written
// as one integer word.
#pragma once

#include <cstdint>
#include <string>

#include "tuning_framework/parameter_word.h"
#include "tuning_framework/serializable.h"
#include "tuning_framework/xml_text.h"

namespace tunable {

// Separates what a concrete array supplies as constants (name, limits, default, step) from the
// storage and word conversion that TunableArray implements.
class TunableArrayInterface : public Serializable {
 public:
  virtual std::string GetName() const = 0;
  virtual std::uint32_t GetLength() const = 0;
  virtual int GetCount() const = 0;
  virtual void SetCount(int count) = 0;
  virtual float GetMin() const = 0;
  virtual float GetMax() const = 0;
  virtual float GetDefault() const = 0;
  // Sets every element to GetDefault().
  virtual void SetDefaults() = 0;
  virtual float GetStep() const = 0;
  virtual int ReservedQuery() const = 0;
  virtual float* GetValues() = 0;
  virtual const float* GetValues() const = 0;
};

// Each concrete array derives from one instance and returns its constants.
template <std::uint32_t N>
class TunableArray : public TunableArrayInterface {
 public:
  // Requires a node created with new; no pointer to it may be used afterwards.
  void Destroy() override { delete this; }
  std::uint64_t GetSize() const override { return 2u * N; }

  int Serialize(void* buffer, std::size_t capacity) const override {
    // Nothing is written on failure. A larger buffer is accepted and its bytes past 2 * N stay
    // untouched.
    if (capacity < 2u * N || buffer == nullptr) return 1;
    auto* out = static_cast<unsigned char*>(buffer);
    for (std::uint32_t i = 0; i < N; ++i) {
      // Scale 1 keeps whole numbers only: 2.5 becomes 3, -2.5 becomes -3 and 40000 saturates to
      // 32767.
      WriteWord(out + 2 * i, static_cast<std::uint16_t>(ParameterWord(values_[i], 1.0f)));
    }
    return 0;
  }

  int Deserialize(const void* buffer, std::size_t size) override {
    // The size is checked before the first read, so a failed call leaves all elements unchanged.
    if (size < GetSize() || buffer == nullptr) return 1;
    const auto* in = static_cast<const unsigned char*>(buffer);
    for (std::uint32_t i = 0; i < N; ++i) {
      // Going through int16_t restores the sign: the word 0xFFFF becomes -1, not 65535.
      values_[i] = static_cast<float>(static_cast<std::int16_t>(ReadWord(in + 2 * i)));
    }
    return 0;
  }

  std::string ToText() const override {
    // The listing gets the size of the object in memory, not the 2 * N bytes of GetSize.
    return TextListingLine("TunableArray", GetName(), sizeof(TunableArray<N>));
  }
  std::string ToXml(ComponentTypeMap&, bool top) const override { return ToXml(top); }
  std::string ToXml(bool top) const override {
    std::string text = top ? XmlDocumentHeader() : std::string();
    text += "<IntegerParameter Name=\"" + GetName() + "\" Size=\"16\" ArrayLength=\"" +
            std::to_string(N) + "\"/>\n";
    return text;
  }

  std::uint32_t GetLength() const override { return N; }
  int GetCount() const override { return count_; }
  // The count is only stored; serialising and resetting run over all N elements whatever it says.
  void SetCount(int count) override { count_ = count; }
  void SetDefaults() override {
    // GetDefault is virtual, so the value comes from the concrete class.
    for (float& v : values_) v = GetDefault();
  }
  int ReservedQuery() const override { return 0; }
  // Points at N elements inside this node and is valid only as long as the node lives.
  float* GetValues() override { return values_; }
  const float* GetValues() const override { return values_; }

 private:
  std::int32_t count_ = 0;
  float values_[N] = {};
};

}  // namespace tunable
