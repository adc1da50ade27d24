/*
 * Packs named flags into one 16-bit word and unpacks them again. AddBit enters each flag in three
 * places: the description list, which keeps order, width and position, and two maps by name for
 * the default and the current value. Serialize and Deserialize walk the descriptions and use the
 * name to reach the value. A new flag reads 0 until SetDefaults, SetValue or Deserialize changes
 * it.
 */
#include "tuning_framework/tunable_bit_field.h"

#include <utility>

#include "tuning_framework/parameter_word.h"

namespace tunable {

namespace {

// The lowest `width` bits set: 1 gives 1, 3 gives 7. Widths from 32 up are handled apart because
// shifting a 32-bit value by 32 is undefined.
std::uint32_t Mask(std::int32_t width) {
  if (width <= 0) return 0;
  return width >= 32 ? 0xFFFFFFFFu : (1u << width) - 1u;
}

}  // namespace

TunableBitField::TunableBitField(std::string name) : name_(std::move(name)) {}

void TunableBitField::Destroy() {
  delete this;
}

std::uint64_t TunableBitField::GetSize() const {
  return 2;
}

int TunableBitField::Serialize(void* buffer, std::size_t capacity) const {
  if (buffer == nullptr) return 1;
  // A buffer too short for the word is zeroed as far as it goes, and the call still fails.
  if (capacity < 2) {
    auto* out = static_cast<unsigned char*>(buffer);
    for (std::size_t i = 0; i < capacity; ++i) out[i] = 0;
    return 1;
  }
  std::uint32_t word = 0;
  for (const BitDescription& bit : descriptions_) {
    // Bits placed beyond the word are dropped, like any bit above 15.
    if (bit.position < 0 || bit.position >= 16) continue;
    // The lookup with at() finds every described bit, since AddBit fills both containers. The mask
    // keeps a value inside its own bits: 3 in a one-bit flag adds 1 and leaves the neighbour
    // alone.
    const auto value = static_cast<std::uint32_t>(values_.at(bit.name)) & Mask(bit.width);
    word |= value << bit.position;
  }
  WriteWord(buffer, static_cast<std::uint16_t>(word & 0xFFFFu));
  return 0;
}

int TunableBitField::Deserialize(const void* buffer, std::size_t size) {
  if (size < GetSize() || buffer == nullptr) return 1;
  const std::uint32_t word = ReadWord(buffer);
  int result = 0;
  for (const BitDescription& bit : descriptions_) {
    // The range test keeps the shift defined; a position outside it reads as 0.
    const std::uint32_t shifted = bit.position >= 0 && bit.position < 32 ? word >> bit.position : 0;
    const auto value = static_cast<int>(shifted & Mask(bit.width));
    if (SetValue(bit.name, value) != 0) result = 1;
  }
  return result;
}

std::string TunableBitField::ToText() const {
  return std::string();
}

std::string TunableBitField::ToXml(ComponentTypeMap&, bool top) const {
  return ToXml(top);
}

// The flag for the top node is ignored, so no document header is written here, unlike in
// TunableArray.
std::string TunableBitField::ToXml(bool) const {
  std::string text =
      "<BitParameterBlock Name=\"" + name_ + "\" Size=\"" + std::to_string(GetSize() * 8) + "\">\n";
  for (const BitDescription& bit : descriptions_) {
    text += "<BitParameter Name=\"" + bit.name + "\" Size=\"" + std::to_string(bit.width) +
            "\" Pos=\"" + std::to_string(bit.position) + "\"/>\n";
  }
  text += "</BitParameterBlock>\n";
  return text;
}

std::string TunableBitField::GetName() const {
  return name_;
}

int TunableBitField::GetDefault(const std::string& bit) const {
  const auto it = defaults_.find(bit);
  return it == defaults_.end() ? 0 : it->second;
}

void TunableBitField::SetDefaults() {
  for (auto& [bit, value] : values_) value = GetDefault(bit);
}

int TunableBitField::GetValue(const std::string& bit) const {
  const auto it = values_.find(bit);
  return it == values_.end() ? 0 : it->second;
}

int TunableBitField::SetValue(const std::string& bit, int value) {
  const auto it = values_.find(bit);
  if (it == values_.end()) return 1;
  // The value is kept as given; it is cut to the bit's width only when the word is built.
  it->second = value;
  return 0;
}

std::vector<BitDescription> TunableBitField::GetBits() const {
  return descriptions_;
}

void TunableBitField::AddBit(const std::string& bit, int defaultValue) {
  // Adding a name a second time takes another position, and both positions then share one value.
  descriptions_.push_back(BitDescription{bit, 1, next_position_});
  defaults_[bit] = defaultValue;
  values_[bit] = 0;
  ++next_position_;
}

}  // namespace tunable
