// XML elements of each kind, the number format of limits, and the component
// types that modules collect.
#include "tuning_framework/xml_text.h"

#include <gtest/gtest.h>

#include <string>

#include "tuning_framework/test_items.h"
#include "tuning_framework/tunable_bit_field.h"
#include "tuning_framework/tunable_enumeration.h"
#include "tuning_framework/tunable_module.h"

namespace {

using tunable_test::TestArray;
using tunable_test::TestOption;
using tunable_test::TestParameter;

// Compares the XML text of limits, leaf items and modules with exact strings, so attribute order,
// spacing and line ends all count. A leaf returns its whole element. A module returns just a line
// naming itself and puts the description of its type into a map passed by the caller, so the
// module tests look in that map for the contents.
TEST(FormatLimit, PrintsLikeADefaultStream) {
  struct Case {
    float limit;
    const char* text;
  };
  // The format keeps six significant digits, so 32767/32768 = 0.99996948 becomes 0.999969 and
  // 1234567 becomes 1.23457e+06. Small values switch to an exponent below 0.0001, and negative
  // zero keeps its sign.
  for (const Case& c :
       {Case{200.0f, "200"}, Case{-15.0f, "-15"}, Case{0.0f, "0"}, Case{-0.0f, "-0"},
        Case{32767.0f / 32768.0f, "0.999969"}, Case{0.0015f, "0.0015"}, Case{0.97f, "0.97"},
        Case{0.0001f, "0.0001"}, Case{0.00001f, "1e-05"}, Case{123456.0f, "123456"},
        Case{1234567.0f, "1.23457e+06"}, Case{31.0f, "31"}, Case{2.5f, "2.5"}}) {
    EXPECT_EQ(tunable::FormatLimit(c.limit), c.text) << c.text;
  }
}

TEST(LeafXml, IntegerParameterIsSignedForNegativeOrInvertedLimits) {
  struct Case {
    float min, max;
    const char* element;
  };
  // Signed appears when min is below 0 or above max. The pair 5 and 1 has no negative limit but is
  // inverted, so it counts as signed; the equal pair 3 and 3 does not.
  for (const Case& c :
       {Case{0.0f, 200.0f, "<IntegerParameter Name=\"p\" Size=\"16\" Min=\"0\" Max=\"200\"/>\n"},
        Case{-15.0f, 15.0f,
             "<IntegerParameter Name=\"p\" Signed=\"true\" Size=\"16\" Min=\"-15\" Max=\"15\"/>\n"},
        Case{5.0f, 1.0f,
             "<IntegerParameter Name=\"p\" Signed=\"true\" Size=\"16\" Min=\"5\" Max=\"1\"/>\n"},
        Case{3.0f, 3.0f, "<IntegerParameter Name=\"p\" Size=\"16\" Min=\"3\" Max=\"3\"/>\n"}}) {
    TestParameter<0> p("p", c.min, c.max, 0.0f);
    EXPECT_EQ(p.ToXml(false), c.element);
  }
}

TEST(LeafXml, FixedPointParameterLeavesOneBitForTheSign) {
  // Integral is what remains of 16 bits after the sign and the fraction: 16 - 1 - 15 = 0, 16 - 1 -
  // 12 = 3 and 16 - 1 - 10 = 5. A negative minimum adds no Signed attribute here, unlike for
  // integer parameters.
  TestParameter<15> f15("a", 0.0f, 32767.0f / 32768.0f, 0.0f);
  TestParameter<12> f12("b", 0.0f, 7.0f, 0.0f);
  TestParameter<10> f10("c", -1.0f, 31.0f, 0.0f);
  EXPECT_EQ(f15.ToXml(false),
            "<FixedPointParameter Name=\"a\" Integral=\"0\" Fractional=\"15\" Size=\"16\" "
            "Min=\"0\" Max=\"0.999969\"/>\n");
  EXPECT_EQ(f12.ToXml(false),
            "<FixedPointParameter Name=\"b\" Integral=\"3\" Fractional=\"12\" Size=\"16\" "
            "Min=\"0\" Max=\"7\"/>\n");
  EXPECT_EQ(f10.ToXml(false),
            "<FixedPointParameter Name=\"c\" Integral=\"5\" Fractional=\"10\" Size=\"16\" "
            "Min=\"-1\" Max=\"31\"/>\n");
}

TEST(LeafXml, HeaderOnlyForParametersOptionsAndArrays) {
  const std::string header = tunable::XmlDocumentHeader();
  TestOption option;
  TestArray<4> array;
  TestParameter<0> parameter;
  tunable::TunableBitField flags("flags");
  flags.AddBit("a", 0);
  flags.AddBit("b", 1);
  tunable::TunableEnumeration mode("mode", "x");
  // Added out of order on purpose: the literals are listed sorted by name, x before y, while bits
  // keep their order of addition.
  mode.AddLiteral("y", 2);
  mode.AddLiteral("x", 1);

  const std::string optionElement =
      "<IntegerParameter Name=\"ID\" Size=\"16\" Min=\"10\" Max=\"20\"/>\n";
  // An array element gives its length in place of limits, so the zeros returned by GetMin and
  // GetMax do not appear.
  const std::string arrayElement =
      "<IntegerParameter Name=\"taps\" Size=\"16\" ArrayLength=\"4\"/>\n";
  const std::string flagsElement =
      "<BitParameterBlock Name=\"flags\" Size=\"16\">\n"
      "<BitParameter Name=\"a\" Size=\"1\" Pos=\"0\"/>\n"
      "<BitParameter Name=\"b\" Size=\"1\" Pos=\"1\"/>\n"
      "</BitParameterBlock>\n";
  const std::string modeElement =
      "<EnumParameter Name=\"mode\" Size=\"16\">\n"
      "<ValuePair Literal=\"x\" Numerical=\"1\"/>\n"
      "<ValuePair Literal=\"y\" Numerical=\"2\"/>\n"
      "</EnumParameter>\n";

  EXPECT_EQ(option.ToXml(false), optionElement);
  EXPECT_EQ(option.ToXml(true), header + optionElement);
  EXPECT_EQ(array.ToXml(false), arrayElement);
  EXPECT_EQ(array.ToXml(true), header + arrayElement);
  EXPECT_EQ(parameter.ToXml(true), header + parameter.ToXml(false));
  // Asking for the header makes no difference to bit fields and enumerations; both return the bare
  // element.
  EXPECT_EQ(flags.ToXml(true), flagsElement);
  EXPECT_EQ(flags.ToXml(false), flagsElement);
  EXPECT_EQ(mode.ToXml(true), modeElement);

  tunable::ComponentTypeMap typeMap;
  // The overload that takes a map must give the same text as the one without it.
  EXPECT_EQ(option.ToXml(typeMap, true), header + optionElement);
  EXPECT_EQ(mode.ToXml(typeMap, false), modeElement);
  EXPECT_TRUE(typeMap.empty()) << "leaves do not touch the map";
}

// A parent holding two children of one type: the type is described once, by
// its first instance, and both components are listed.
TEST(ModuleXml, TypeDescribedOnceForTwoInstances) {
  tunable::TunableModule parent(0, "Parent", "root", "");
  auto* left = new tunable::TunableModule(0, "Child", "left", "");
  left->AddParameter(new TestParameter<0>("first"));
  auto* right = new tunable::TunableModule(0, "Child", "right", "");
  // The second child differs in its parameter name, so the text stored for the shared type shows
  // which instance supplied it. Modules that share a type name are therefore expected to hold the
  // same items, since those of later instances are not described.
  right->AddParameter(new TestParameter<0>("second"));
  parent.AddModule(left);
  parent.AddModule(right);

  tunable::ComponentTypeMap typeMap;
  EXPECT_EQ(parent.ToXml(typeMap, false), "<Component Name=\"root\" Type=\"Parent\"/>\n");
  // Three modules but two types. The count has to be checked before the lookups below, because
  // operator[] on a map inserts an empty entry for a missing key.
  ASSERT_EQ(typeMap.size(), 2u);
  EXPECT_EQ(typeMap["Parent"],
            "<ComponentType Name=\"Parent\">\n"
            "<Component Name=\"left\" Type=\"Child\"/>\n"
            "<Component Name=\"right\" Type=\"Child\"/>\n"
            "</ComponentType>\n");
  EXPECT_EQ(typeMap["Child"],
            "<ComponentType Name=\"Child\">\n"
            "<IntegerParameter Name=\"first\" Signed=\"true\" Size=\"16\" Min=\"-15\" "
            "Max=\"15\"/>\n"
            "</ComponentType>\n");
}

TEST(ModuleXml, EmptyTopModule) {
  tunable::TunableModule module(0, "Bare", "bare", "");
  tunable::ComponentTypeMap typeMap;
  // For a top module the returned text starts with an include line, whose file name is taken from
  // the type, "Bare", and not from the instance name "bare".
  EXPECT_EQ(module.ToXml(typeMap, true),
            "<xi:include href = \"Bare.xml\"/>\n\n<Component Name=\"bare\" Type=\"Bare\"/>\n");
  // The flag also changes the stored description: a top module gets a mapping, an Enabled
  // parameter and a Subeffects block, none of which appear for the parent in the test above.
  EXPECT_EQ(typeMap["Bare"],
            "<ComponentType Name=\"Bare\" "
            "Mapping=\"ModuleGuid:{xxxxxxxx-xxxx-xxxx-xxxxx-xxxxxxxxxxxx}\">\n"
            "<BooleanParameter Name=\"Enabled\" Mapping=\"ModuleEnable\"/>\n"
            "<ParameterBlock Name=\"Subeffects\" "
            "Mapping=\"ParamId:{xxxxxxxx-xxxx-xxxx-xxxxx-xxxxxxxxxxxx}:y\">\n"
            "</ParameterBlock>\n"
            "</ComponentType>\n");
  // A top module leaves a second entry, under its type name with "Subsystem" in front, holding the
  // same text as the overload without a map.
  EXPECT_EQ(typeMap["SubsystemBare"], module.ToXml(true));
}

}  // namespace
