// Leaf items: their words, the checks every leaf makes before reading or
// writing, and the value rules of enumerations and bit fields.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tuning_framework/test_items.h"
#include "tuning_framework/tunable_bit_field.h"
#include "tuning_framework/tunable_enumeration.h"

namespace {

using tunable::Serializable;
using tunable_test::TestArray;
using tunable_test::TestOption;
using tunable_test::TestParameter;

// Runs common checks over a table of leaf items, then tests the rules particular to each kind. A
// table entry pairs a factory with the words its item must write, and the tests call the factory
// anew, so a change made to one item cannot reach another test. The common checks work through a
// Serializable pointer, whose deleter calls Destroy.
struct ItemDeleter {
  void operator()(Serializable* item) const { item->Destroy(); }
};
using ItemPtr = std::unique_ptr<Serializable, ItemDeleter>;

// Keeps the low 16 bits of each int and stores the low byte first: -9 becomes F7 FF and 0xFFFF
// becomes FF FF, so signed and unsigned words can both be given.
std::vector<std::uint8_t> Words(std::initializer_list<int> words) {
  std::vector<std::uint8_t> bytes;
  for (int w : words) {
    bytes.push_back(static_cast<std::uint8_t>(w & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>((w >> 8) & 0xFF));
  }
  return bytes;
}

// One leaf of each kind in a non-default state, with the words it writes.
struct LeafCase {
  const char* kind;
  std::function<ItemPtr()> make;
  std::vector<std::uint8_t> words;
};

// The order of the entries matters, because the text listing test pairs its expected strings with
// them by index.
std::vector<LeafCase> LeafCases() {
  return {
      {"integer parameter",
       [] {
         auto* p = new TestParameter<0>;
         p->SetValue(-9.0f);
         return ItemPtr(p);
       },
       Words({-9})},
      {"fixed-point parameter",
       [] {
         auto* p = new TestParameter<15>("frac", 0.0f, 1.0f, 0.5f);
         // With 15 fractional bits the scale is 32768, so 0.75 is written as 24576.
         p->SetValue(0.75f);
         return ItemPtr(p);
       },
       Words({24576})},
      {"option",
       [] {
         auto* o = new TestOption;
         // The value needs 17 bits. Only the low 16 are written, which drops the leading 1 and
         // leaves 0x2345.
         o->SetValue(0x12345);
         return ItemPtr(o);
       },
       Words({0x2345})},
      {"bit field",
       [] {
         auto* b = new tunable::TunableBitField("flags");
         b->AddBit("a", 0);
         b->AddBit("b", 0);
         b->AddBit("c", 0);
         // Bits a and c hold positions 0 and 2, so the word is 1 + 4 = 5.
         b->SetValue("a", 1);
         b->SetValue("c", 3);  // masked to its one bit
         return ItemPtr(b);
       },
       Words({5})},
      {"enumeration",
       [] {
         auto* e = new tunable::TunableEnumeration("mode", "slow");
         e->AddLiteral("slow", 1);
         e->AddLiteral("fast", 7);
         e->SetValue("fast");
         return ItemPtr(e);
       },
       Words({7})},
      {"array",
       [] {
         auto* a = new TestArray<3>;
         // The elements cover rounding away from zero in both directions (1.5 to 2, -2.5 to -3)
         // and saturation (70000 to 32767).
         a->GetValues()[0] = 1.5f;
         a->GetValues()[1] = -2.5f;
         a->GetValues()[2] = 70000.0f;
         return ItemPtr(a);
       },
       Words({2, -3, 32767})},
  };
}

TEST(LeafItems, SerializeWritesTheirWords) {
  for (const LeafCase& c : LeafCases()) {
    ItemPtr item = c.make();
    EXPECT_EQ(item->GetSize(), c.words.size()) << c.kind;
    // The buffer is longer than the capacity passed to Serialize, so a write past the item's own
    // words lands in a filler byte and is noticed.
    std::vector<std::uint8_t> out(c.words.size() + 2, 0xAA);
    EXPECT_EQ(item->Serialize(out.data(), c.words.size()), 0) << c.kind;
    EXPECT_EQ(std::vector<std::uint8_t>(out.begin(), out.begin() + c.words.size()), c.words)
        << c.kind;
    EXPECT_EQ(out[c.words.size()], 0xAA) << c.kind << ": wrote beyond its words";
  }
}

TEST(LeafItems, WordsReadBackToTheSameWords) {
  for (const LeafCase& c : LeafCases()) {
    ItemPtr written = c.make();
    std::vector<std::uint8_t> words(written->GetSize());
    ASSERT_EQ(written->Serialize(words.data(), words.size()), 0) << c.kind;
    ItemPtr read = c.make();
    ASSERT_EQ(read->Deserialize(words.data(), words.size()), 0) << c.kind;
    std::vector<std::uint8_t> again(words.size());
    ASSERT_EQ(read->Serialize(again.data(), again.size()), 0) << c.kind;
    // Words are compared, not values, because a round trip may change the value: the option's
    // 0x12345 comes back as 0x2345 and the array's 1.5 as 2, yet both write the same words again.
    EXPECT_EQ(again, words) << c.kind;
  }
}

TEST(LeafItems, SerializeChecksBufferAndCapacity) {
  for (const LeafCase& c : LeafCases()) {
    ItemPtr item = c.make();
    const std::size_t size = item->GetSize();
    EXPECT_EQ(item->Serialize(nullptr, size), 1) << c.kind;
    std::vector<std::uint8_t> out(size, 0xAA);
    // One byte short of the item's size must be refused, even though part of the item would fit.
    EXPECT_EQ(item->Serialize(out.data(), size - 1), 1) << c.kind;
    if (size == 2) {
      // One-word items clear the byte they were given.
      EXPECT_EQ(out[0], 0x00) << c.kind;
      EXPECT_EQ(out[1], 0xAA) << c.kind;
    } else {
      // The array, at three words, is the case that gets here. It must leave the buffer untouched
      // when refused, unlike the one-word items above.
      EXPECT_EQ(out, std::vector<std::uint8_t>(size, 0xAA)) << c.kind;
    }
    EXPECT_EQ(item->Serialize(out.data(), 0), 1) << c.kind;
  }
}

TEST(LeafItems, DeserializeChecksBufferAndSize) {
  for (const LeafCase& c : LeafCases()) {
    ItemPtr item = c.make();
    std::vector<std::uint8_t> before(item->GetSize());
    ASSERT_EQ(item->Serialize(before.data(), before.size()), 0);
    // Zero words differ from what every case writes, so a value taken over from a refused read
    // would show in the second Serialize.
    const std::vector<std::uint8_t> zeros(before.size(), 0);
    EXPECT_EQ(item->Deserialize(zeros.data(), zeros.size() - 1), 1) << c.kind;
    EXPECT_EQ(item->Deserialize(nullptr, zeros.size()), 1) << c.kind;
    std::vector<std::uint8_t> after(before.size());
    ASSERT_EQ(item->Serialize(after.data(), after.size()), 0);
    EXPECT_EQ(after, before) << c.kind << ": changed by a refused read";
  }
}

TEST(LeafItems, TextListingNamesParametersOptionsAndArraysOnly) {
  // Follows the order of LeafCases. The two empty strings belong to the bit field and the
  // enumeration, which list nothing. The sizes are those of the framework classes, not of the test
  // subclasses, and come from sizeof because they depend on the platform.
  const std::vector<std::string> expected = {
      "TunableParametergain: size(" + std::to_string(sizeof(tunable::TunableParameter)) +
          "), ...\n",
      "TunableParameterfrac: size(" + std::to_string(sizeof(tunable::TunableParameter)) +
          "), ...\n",
      "TunableOptionID: size(" + std::to_string(sizeof(tunable::TunableOption)) + "), ...\n",
      "",
      "",
      "TunableArraytaps: size(" + std::to_string(sizeof(tunable::TunableArray<3>)) + "), ...\n",
  };
  const auto cases = LeafCases();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(cases[i].make()->ToText(), expected[i]) << cases[i].kind;
  }
}

TEST(TunableParameter, ReadsSignedWordsDividedByTheScale) {
  TestParameter<15> fraction("frac", 0.0f, 1.0f, 0.5f);
  const auto words = Words({-32768});
  ASSERT_EQ(fraction.Deserialize(words.data(), words.size()), 0);
  // -32768 / 32768 is -1, below this parameter's minimum of 0: reading a word does not clamp to
  // the limits.
  EXPECT_EQ(fraction.GetValue(), -1.0f);
  TestParameter<10> tenths("ld", 0.0f, 31.0f, 4.0f);
  const auto word = Words({4097});
  ASSERT_EQ(tenths.Deserialize(word.data(), word.size()), 0);
  EXPECT_EQ(tenths.GetValue(), 4097.0f / 1024.0f);
}

TEST(TunableParameter, ValuesOutsideTheLimitsAreKept) {
  TestParameter<0> gain;
  // The limits here are -15 and 15. SetValue neither rejects nor clamps 201, so a caller that
  // needs the range kept must check it first.
  gain.SetValue(201.0f);
  EXPECT_EQ(gain.GetValue(), 201.0f);
  EXPECT_EQ(gain.ReservedQuery(), 0);
}

TEST(TunableOption, NegativeValueWritesItsLowBitsAndReadsBackUnsigned) {
  TestOption option;
  option.SetValue(-1);
  std::uint8_t word[2] = {};
  ASSERT_EQ(option.Serialize(word, 2), 0);
  EXPECT_EQ(word[0], 0xFF);
  EXPECT_EQ(word[1], 0xFF);
  ASSERT_EQ(option.Deserialize(word, 2), 0);
  // The sign is lost on the way: -1 writes FF FF, and an option reads that as 65535, where a
  // parameter or an array would read -1.
  EXPECT_EQ(option.GetValue(), 65535);
}

TEST(TunableArray, ReadsSignedWordsAsTheyAre) {
  TestArray<3> array;
  const auto words = Words({-32768, 5, 32767});
  ASSERT_EQ(array.Deserialize(words.data(), words.size()), 0);
  // No scale is applied and the word is taken as signed, so 00 80 gives -32768 and not 32768.
  EXPECT_EQ(array.GetValues()[0], -32768.0f);
  EXPECT_EQ(array.GetValues()[1], 5.0f);
  EXPECT_EQ(array.GetValues()[2], 32767.0f);
  EXPECT_EQ(array.GetLength(), 3u);
  EXPECT_EQ(array.GetCount(), 3);
}

TEST(TunableArray, SetDefaultsFillsEveryElement) {
  TestArray<4> array("taps", 2.0f);
  // Moves one element off the default so that the loop can tell whether SetDefaults reached the
  // last one.
  array.GetValues()[3] = 9.0f;
  array.SetDefaults();
  for (int i = 0; i < 4; ++i) EXPECT_EQ(array.GetValues()[i], 2.0f) << i;
}

TEST(TunableEnumeration, LiteralRules) {
  tunable::TunableEnumeration mode("mode", "b");
  // Naming a default in the constructor does not make it current; until a literal is set the value
  // is empty and Serialize fails. That failure leaves the buffer alone, unlike the refusal of a
  // short buffer.
  EXPECT_EQ(mode.GetValue(), "");
  std::uint8_t word[2] = {0xAA, 0xAA};
  EXPECT_EQ(mode.Serialize(word, 2), 1) << "no current literal";
  EXPECT_EQ(word[0], 0xAA);

  mode.AddLiteral("b", 2);
  // Two literals may share a number, whereas adding a name again overwrites its number.
  mode.AddLiteral("a", 2);
  mode.AddLiteral("c", 9);
  mode.AddLiteral("c", 3);  // replaces the number
  EXPECT_EQ(mode.GetLiterals(),
            (std::map<std::string, std::int32_t>{{"a", 2}, {"b", 2}, {"c", 3}}));

  EXPECT_EQ(mode.SetValue("b"), 0);
  // Names match by exact case, and a failed set, by name or by number, keeps the current literal.
  EXPECT_EQ(mode.SetValue("B"), 1);
  EXPECT_EQ(mode.GetValue(), "b");
  EXPECT_EQ(mode.SetNumericValue(7), 1);
  EXPECT_EQ(mode.GetValue(), "b");
  EXPECT_EQ(mode.SetNumericValue(2), 0);
  EXPECT_EQ(mode.GetValue(), "a") << "the literal that sorts first wins";
  EXPECT_EQ(mode.SetNumericValue(3), 0);
  EXPECT_EQ(mode.GetValue(), "c");

  const auto nine = Words({9});
  // The number 9 belonged to c until the second AddLiteral replaced it with 3, so it no longer
  // matches and the read is refused.
  EXPECT_EQ(mode.Deserialize(nine.data(), nine.size()), 1);
  EXPECT_EQ(mode.GetValue(), "c");
  const auto big = Words({0xFFFF});
  // Read as signed, FF FF would be -1 and would not match 65535.
  mode.AddLiteral("max", 65535);
  EXPECT_EQ(mode.Deserialize(big.data(), big.size()), 0) << "word read as unsigned";
  EXPECT_EQ(mode.GetValue(), "max");
}

TEST(TunableBitField, BitsInOrderOfAddition) {
  tunable::TunableBitField flags("flags");
  flags.AddBit("x", 1);
  flags.AddBit("y", 0);
  flags.AddBit("z", 1);
  const auto bits = flags.GetBits();
  ASSERT_EQ(bits.size(), 3u);
  // Positions count up from 0 in the order of the AddBit calls, so reordering those calls changes
  // the meaning of a stored word.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(bits[i].position, i);
    EXPECT_EQ(bits[i].width, 1);
  }
  EXPECT_EQ(flags.GetValue("x"), 0) << "values start at 0 until SetDefaults";
  flags.SetDefaults();
  EXPECT_EQ(flags.GetValue("x"), 1);
  EXPECT_EQ(flags.GetValue("z"), 1);
  EXPECT_EQ(flags.GetDefault("z"), 1);

  // An unknown name makes SetValue return 1, but the getters return 0, the same as for a bit that
  // is clear.
  EXPECT_EQ(flags.SetValue("w", 1), 1);
  EXPECT_EQ(flags.GetValue("w"), 0);
  EXPECT_EQ(flags.GetDefault("w"), 0);

  const auto word = Words({0xFFFA});  // x = 0, y = 1, z = 0 and bits above ignored
  ASSERT_EQ(flags.Deserialize(word.data(), word.size()), 0);
  EXPECT_EQ(flags.GetValue("x"), 0);
  EXPECT_EQ(flags.GetValue("y"), 1);
  EXPECT_EQ(flags.GetValue("z"), 0);
  std::uint8_t out[2] = {};
  ASSERT_EQ(flags.Serialize(out, 2), 0);
  // Bits without a name are dropped rather than carried along: FFFA comes in and 0002 goes out.
  EXPECT_EQ(out[0], 0x02);
  EXPECT_EQ(out[1], 0x00);
}

}  // namespace
