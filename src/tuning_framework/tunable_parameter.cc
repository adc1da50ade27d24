/*
 * Keeps a float and writes it as a signed 16-bit word scaled by a power of two; reading divides by
 * the same scale. The number of fractional bits, given by the derived class, sets both that scale
 * and the kind of XML element.
 */
#include "tuning_framework/tunable_parameter.h"

#include <cmath>

#include "tuning_framework/parameter_word.h"
#include "tuning_framework/xml_text.h"

namespace tunable {

namespace {

// A power of two is exact in a float: 12 bits give 4096, and 0 bits give 1, which leaves whole
// numbers unchanged.
float Scale(int fractionalBits) {
  return std::ldexp(1.0f, fractionalBits);
}

}  // namespace

void TunableParameter::Destroy() {
  delete this;
}

std::uint64_t TunableParameter::GetSize() const {
  return 2;
}

int TunableParameter::Serialize(void* buffer, std::size_t capacity) const {
  if (buffer == nullptr) return 1;
  if (capacity < 2) {
    auto* out = static_cast<unsigned char*>(buffer);
    for (std::size_t i = 0; i < capacity; ++i) out[i] = 0;
    return 1;
  }
  const std::int16_t word = ParameterWord(value_, Scale(GetFractionalBits()));
  WriteWord(buffer, static_cast<std::uint16_t>(word));
  return 0;
}

int TunableParameter::Deserialize(const void* buffer, std::size_t size) {
  if (size < GetSize() || buffer == nullptr) return 1;
  // The cast brings back the sign before the division. With 12 fractional bits the word 0xF000
  // becomes -4096 and then -1.0; unsigned it would give 15.
  const auto word = static_cast<std::int16_t>(ReadWord(buffer));
  value_ = static_cast<float>(word) / Scale(GetFractionalBits());
  return 0;
}

std::string TunableParameter::ToText() const {
  return TextListingLine("TunableParameter", GetName(), sizeof(TunableParameter));
}

std::string TunableParameter::ToXml(ComponentTypeMap&, bool top) const {
  return ToXml(top);
}

std::string TunableParameter::ToXml(bool top) const {
  std::string text = top ? XmlDocumentHeader() : std::string();
  const int fractional = GetFractionalBits();
  const auto size = static_cast<int>(GetSize() * 8);
  if (fractional == 0) {
    text += "<IntegerParameter Name=\"" + GetName() + "\"";
    if (GetMin() < 0.0f || GetMin() > GetMax()) text += " Signed=\"true\"";
  } else {
    // One of the 16 bits is the sign, so 12 fractional bits leave 16 - 12 - 1 = 3 integral ones.
    text += "<FixedPointParameter Name=\"" + GetName() + "\" Integral=\"" +
            std::to_string(size - fractional - 1) + "\" Fractional=\"" +
            std::to_string(fractional) + "\"";
  }
  text += " Size=\"" + std::to_string(size) + "\" Min=\"" + FormatLimit(GetMin()) + "\" Max=\"" +
          FormatLimit(GetMax()) + "\"/>\n";
  return text;
}

int TunableParameter::ReservedQuery() const {
  return 0;
}

float TunableParameter::GetValue() const {
  return value_;
}

void TunableParameter::SetValue(float value) {
  value_ = value;
}

}  // namespace tunable
