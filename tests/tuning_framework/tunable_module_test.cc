// Modules: sizes, serialisation of their items, status, defaults, lookups
// and destruction.
#include "tuning_framework/tunable_module.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tuning_framework/test_items.h"

namespace {

using tunable::TunableModule;
using tunable_test::TestArray;
using tunable_test::TestOption;
using tunable_test::TestParameter;

// A module holding one item of each kind, added in a mixed order:
// option, parameter, child module (one enumeration "value"), bit field, array,
// enumeration "value". Serialised: 7 words.
class MixedModule : public TunableModule {
 public:
  // The order of the Add calls fixes the layout that the tests index into: option at word 0,
  // parameter 1, child 2, bit field 3, array 4 and 5, enumeration 6. Changing it means changing
  // the expected blocks.
  explicit MixedModule(const std::string& type = "Mixed", const std::string& value = "up")
      : TunableModule(3, type, "mixed", value) {
    AddOption(new TestOption);
    AddParameter(new TestParameter<0>);
    // Its type is SwitchParam, so SetDefaults selects the value text "up" over the enumeration's
    // own default "down". The outer module has another type, so its value text has no such effect.
    auto* child = new TunableModule(0, "SwitchParam", "child", "up");
    child->AddEnumeration(NewUpDown());
    AddModule(child);
    auto* flags = new tunable::TunableBitField("flags");
    flags->AddBit("a", 1);
    flags->AddBit("b", 0);
    AddBitField(flags);
    AddArray(new TestArray<2>("taps", 4.0f));
    AddEnumeration(NewUpDown());
    // Has to follow the Add calls, since it works on the items already present. Without it the
    // bits would stay 0 and the enumerations would have no current literal, which makes Serialize
    // fail.
    SetDefaults();
  }

  // Makes a new enumeration on each call, because the module that receives it destroys it along
  // with its other items; one object must not be added to two modules.
  static tunable::TunableEnumeration* NewUpDown() {
    auto* e = new tunable::TunableEnumeration("value", "down");
    e->AddLiteral("down", 0);
    e->AddLiteral("up", 1);
    return e;
  }
};

std::vector<int> WordsOf(const std::vector<std::uint8_t>& bytes) {
  std::vector<int> words;
  // Testing i + 1 leaves out an odd last byte and also handles an empty block without the
  // wraparound that size() - 1 would bring.
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    words.push_back(static_cast<std::int16_t>(bytes[i] | (bytes[i + 1] << 8)));
  }
  return words;
}

TEST(TunableModule, EmptyModule) {
  TunableModule module(7, "Empty", "nothing", "");
  EXPECT_EQ(module.GetSize(), 0u);
  // With nothing to write, a null buffer of capacity 0 is accepted, whereas a leaf refuses it.
  EXPECT_EQ(module.Serialize(nullptr, 0), 0);
  EXPECT_EQ(module.ToText(), "TunableClassEmpty: size(" + std::to_string(sizeof(TunableModule)) +
                                 "), ...\nTunableClassEmpty end.\n");
  EXPECT_EQ(module.GetId(), 7);
  EXPECT_EQ(module.GetName(), "nothing");
  EXPECT_EQ(module.GetStatus(), 0);
  EXPECT_EQ(module.ReservedQuery(), 0);
}

TEST(TunableModule, SerializesItemsInOrderOfAddition) {
  MixedModule module;
  EXPECT_EQ(module.GetSize(), 14u);
  std::vector<std::uint8_t> block(14);
  ASSERT_EQ(module.Serialize(block.data(), block.size()), 0);
  // option 12, parameter -9, child "up" (type SwitchParam takes its value
  // text), bits a=1, taps 4 4, own enumeration at its default "down".
  EXPECT_EQ(WordsOf(block), (std::vector<int>{12, -9, 1, 1, 4, 4, 0}));
}

TEST(TunableModule, SerializeRefusesASmallBufferWithoutWriting) {
  MixedModule module;
  std::vector<std::uint8_t> block(13, 0xAA);
  // The total size is checked before the first item writes, so all 13 bytes keep their filler.
  // Were the items left to run out of room themselves, the block would be partly written.
  EXPECT_EQ(module.Serialize(block.data(), block.size()), 1);
  EXPECT_EQ(block, std::vector<std::uint8_t>(13, 0xAA));
  EXPECT_EQ(module.Serialize(nullptr, 14), 1);
}

TEST(TunableModule, FailingItemDoesNotStopLaterItems) {
  // A switch module whose value text is not a literal has no current literal,
  // so its enumeration fails to serialise.
  TunableModule bad(0, "SwitchParam", "bad", "sideways");
  bad.AddEnumeration(MixedModule::NewUpDown());
  bad.AddParameter(new TestParameter<0>("after"));
  bad.SetDefaults();
  std::vector<std::uint8_t> block(4, 0xAA);
  // The failed item still takes up its two bytes, so the parameter lands at bytes 2 and 3 and not
  // at the start. One failure is enough to make the whole result 1.
  EXPECT_EQ(bad.Serialize(block.data(), block.size()), 1);
  EXPECT_EQ(block[0], 0xAA) << "the failing enumeration writes nothing";
  EXPECT_EQ(WordsOf(block)[1], -9) << "the parameter after it is written";
}

TEST(TunableModule, DeserializeReadsEveryItemAndSetsStatus) {
  MixedModule module;
  // child word 7 matches no literal; everything else is valid.
  const std::vector<std::uint8_t> block = {20, 0, 0xFE, 0xFF, 7, 0, 2, 0, 9, 0, 0xF6, 0xFF, 1, 0};
  // The words are 20, -2, 7, 2, 9, -10 and 1. The child refuses 7 and keeps "up", and the items
  // after it are still read: 2 is binary 10, which clears a and sets b.
  EXPECT_EQ(module.Deserialize(block.data(), block.size()), 1);
  // The failure travels upwards: the child keeps status 1 for its enumeration, and the parent
  // reports 1 for the child.
  EXPECT_EQ(module.GetStatus(), 1);
  EXPECT_EQ(module.GetModule(0)->GetStatus(), 1);
  EXPECT_EQ(module.GetModule(0)->FindEnumeration("value")->GetValue(), "up");
  EXPECT_EQ(module.FindOption("ID")->GetValue(), 20);
  EXPECT_EQ(module.FindParameter("gain")->GetValue(), -2.0f);
  EXPECT_EQ(module.FindBitField("flags")->GetValue("a"), 0);
  EXPECT_EQ(module.FindBitField("flags")->GetValue("b"), 1);
  EXPECT_EQ(module.FindArray("taps")->GetValues()[1], -10.0f);
  EXPECT_EQ(module.FindEnumeration("value")->GetValue(), "up");
}

TEST(TunableModule, DeserializeOfTooFewBytesChangesNothing) {
  MixedModule module;
  const std::vector<std::uint8_t> block(13, 0);
  // The size is checked before the first item reads. The option would otherwise become 0 instead
  // of keeping its 12.
  EXPECT_EQ(module.Deserialize(block.data(), block.size()), 1);
  EXPECT_EQ(module.GetStatus(), 1);
  EXPECT_EQ(module.FindOption("ID")->GetValue(), 12);
  EXPECT_EQ(module.Deserialize(nullptr, 14), 1);
  const std::vector<std::uint8_t> good = {12, 0, 0xF7, 0xFF, 1, 0, 1, 0, 4, 0, 4, 0, 0, 0};
  // The status describes the latest read only, so a good block after two refused ones brings it
  // back to 0.
  EXPECT_EQ(module.Deserialize(good.data(), good.size()), 0);
  EXPECT_EQ(module.GetStatus(), 0);
}

TEST(TunableModule, SetDefaultsAppliesTheSwitchRuleOnlyToSwitchModules) {
  struct Case {
    const char* type;
    const char* value;
    std::string expected;
  };
  // Type and value text are both matched by exact case. "Switchparam" gets the ordinary default
  // "down", while "UP" in a real switch module selects nothing and does not fall back to "down".
  for (const Case& c : {Case{"SwitchParam", "up", "up"}, Case{"SwitchParam", "down", "down"},
                        Case{"SwitchParam", "UP", ""}, Case{"Switchparam", "up", "down"},
                        Case{"Other", "up", "down"}}) {
    TunableModule module(0, c.type, "m", c.value);
    module.AddEnumeration(MixedModule::NewUpDown());
    module.SetDefaults();
    EXPECT_EQ(module.FindEnumeration("value")->GetValue(), c.expected) << c.type << " " << c.value;
  }
  // A value text that is not a literal keeps whatever was current.
  TunableModule module(0, "SwitchParam", "m", "sideways");
  module.AddEnumeration(MixedModule::NewUpDown());
  // Makes a literal current that differs from the default "down", so that falling back to the
  // default would be noticed.
  module.FindEnumeration("value")->SetValue("up");
  module.SetDefaults();
  EXPECT_EQ(module.FindEnumeration("value")->GetValue(), "up");
}

TEST(TunableModule, SetDefaultsResetsEveryKindAndChildren) {
  MixedModule module;
  module.FindOption("ID")->SetValue(99);
  module.FindParameter("gain")->SetValue(100.0f);
  // The child is set to "down" because its reset value is "up", by the switch rule; the module's
  // own enumeration is moved the opposite way.
  module.GetModule(0)->FindEnumeration("value")->SetValue("down");
  module.FindBitField("flags")->SetValue("b", 1);
  module.FindArray("taps")->GetValues()[0] = -1.0f;
  module.FindEnumeration("value")->SetValue("up");
  module.SetDefaults();
  std::vector<std::uint8_t> block(14);
  ASSERT_EQ(module.Serialize(block.data(), block.size()), 0);
  EXPECT_EQ(WordsOf(block), (std::vector<int>{12, -9, 1, 1, 4, 4, 0}));
}

TEST(TunableModule, LookupsAreExactAndBounded) {
  MixedModule module;
  EXPECT_NE(module.FindParameter("gain"), nullptr);
  EXPECT_EQ(module.FindParameter("Gain"), nullptr);
  EXPECT_EQ(module.FindParameter("gai"), nullptr);
  EXPECT_EQ(module.FindParameter("gain "), nullptr);
  EXPECT_NE(module.FindModule("child"), nullptr);
  EXPECT_EQ(module.FindModule("SwitchParam"), nullptr) << "modules are found by instance name";
  EXPECT_EQ(module.FindArray("flags"), nullptr) << "each kind looks in its own list";

  const MixedModule& constModule = module;
  // The const and non-const lookups must lead to the same object, not to a copy.
  EXPECT_EQ(constModule.FindOption("ID"), module.FindOption("ID"));
  EXPECT_EQ(constModule.GetBitField(0), module.FindBitField("flags"));

  EXPECT_EQ(module.GetModuleCount(), 1u);
  EXPECT_EQ(module.GetArrayCount(), 1u);
  EXPECT_EQ(module.GetParameterCount(), 1u);
  EXPECT_EQ(module.GetOptionCount(), 1u);
  EXPECT_EQ(module.GetEnumerationCount(), 1u);
  EXPECT_EQ(module.GetBitFieldCount(), 1u);
  EXPECT_EQ(module.GetModule(1), nullptr);
  EXPECT_EQ(module.GetArray(1), nullptr);
  EXPECT_EQ(module.GetParameter(1), nullptr);
  EXPECT_EQ(module.GetOption(1), nullptr);
  EXPECT_EQ(module.GetEnumeration(1), nullptr);
  EXPECT_EQ(module.GetBitField(1), nullptr);
  // The largest possible index. A bounds check written as index + 1 <= count would wrap to 0 and
  // let it through.
  EXPECT_EQ(module.GetParameter(static_cast<std::size_t>(-1)), nullptr);

  ASSERT_EQ(module.GetItemCount(), 6u);
  EXPECT_EQ(module.GetItem(0), module.GetOption(0));
  // GetItem counts across all kinds in order of addition, while the getters for one kind count
  // within that kind: the child is item 2 but module 0.
  EXPECT_EQ(module.GetItem(2), module.GetModule(0));
  EXPECT_EQ(module.GetItem(6), nullptr);
}

TEST(TunableModule, FirstOfTwoSameNamesIsFound) {
  TunableModule module(0, "Dup", "dup", "");
  auto* first = new TestParameter<0>("p");
  module.AddParameter(first);
  module.AddParameter(new TestParameter<0>("p"));
  // Names need not be unique and adding a duplicate is not refused; a lookup by name stops at the
  // earliest one added.
  EXPECT_EQ(module.FindParameter("p"), first);
}

// Items that record their destruction, to check the order of Destroy.
std::vector<std::string>& DestroyLog() {
  // One log is shared by the logging classes and lives until the program ends, so a test has to
  // clear it before it starts recording.
  static std::vector<std::string> log;
  return log;
}

class LoggedOption final : public tunable::TunableOption {
 public:
  explicit LoggedOption(std::string name) : name_(std::move(name)) {}
  ~LoggedOption() override { DestroyLog().push_back(name_); }
  std::string GetName() const override { return name_; }
  int GetMin() const override { return 0; }
  int GetMax() const override { return 0; }
  int GetDefault() const override { return 0; }
  int GetTag() const override { return 0; }

 private:
  std::string name_;
};

class LoggedModule final : public TunableModule {
 public:
  explicit LoggedModule(std::string name) : TunableModule(0, "Logged", name, "") {
    // The option's name is built from the module's, so the log shows which module an option
    // belonged to.
    AddOption(new LoggedOption(name + ".option"));
  }
  // This body runs before the base class part is torn down, so GetName still works here and the
  // module is logged ahead of its option.
  ~LoggedModule() override { DestroyLog().push_back(GetName()); }
};

class LoggedEnumeration final : public tunable::TunableEnumeration {
 public:
  LoggedEnumeration() : TunableEnumeration("enumeration", "") {}
  ~LoggedEnumeration() override { DestroyLog().push_back("enumeration"); }
};

TEST(TunableModule, DestroyGoesKindByKind) {
  DestroyLog().clear();
  auto* top = new TunableModule(0, "Top", "top", "");
  // The kinds are added interleaved, with the enumeration first, so that destruction by kind
  // cannot be mistaken for order of addition. Modules go first, then options, and the enumeration
  // last; within a kind the order of addition holds.
  top->AddEnumeration(new LoggedEnumeration);
  top->AddOption(new LoggedOption("o1"));
  top->AddModule(new LoggedModule("m1"));
  top->AddOption(new LoggedOption("o2"));
  top->AddModule(new LoggedModule("m2"));
  top->Destroy();
  EXPECT_EQ(DestroyLog(), (std::vector<std::string>{"m1", "m1.option", "m2", "m2.option", "o1",
                                                    "o2", "enumeration"}));
}

}  // namespace
