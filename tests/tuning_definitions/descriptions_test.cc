// Text listing and XML description of the default tree against golden texts
// written from the canceller's parameter table.
#include <gtest/gtest.h>

#include <fstream>
#include <locale>
#include <sstream>
#include <string>
#include <vector>

#include "tuning_definitions/tree_fixture.h"
#include "tuning_framework/tunable_array.h"
#include "tuning_framework/tunable_module.h"
#include "tuning_framework/tunable_option.h"
#include "tuning_framework/tunable_parameter.h"

namespace {

using tunable_test::MakeTree;

// Compares the text listing and the XML of the default tuning tree with golden files and with
// lines quoted in the tests. ToXml fills a map from type name to XML text and returns the
// top-level text; the tests check both, including what changes when the same map is passed a
// second time. The entry test runs once per locale name, since number formatting could otherwise
// follow the host's global locale. ReadGolden, Lines and HasLine are the shared helpers for
// loading and comparing text.
std::string ReadGolden(const std::string& name) {
  std::ifstream in(std::string(TAMVOX_TUNING_GOLDEN_DIR) + "/" + name, std::ios::binary);
  // Not fatal: a missing file is reported by name here, then an empty string is returned and the
  // caller's comparison fails too.
  EXPECT_TRUE(in) << "missing golden file " << name;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The search resumes after the inserted text, so a replacement that contains the searched text is
// not replaced again. The searched text must not be empty, because an empty one is found at every
// position and the loop would not end.
void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
}

// Drops the newlines, and a final newline adds no empty line. Callers that compare with
// newline-terminated text must add it back.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// True when the line occurs whole and ends in a newline. The first line of the text has no newline
// before it, so it is matched at position 0; other lines must follow a newline, which rejects a
// match on the tail of a longer line.
bool HasLine(const std::string& text, const std::string& line) {
  return text.find(line + "\n") != std::string::npos &&
         (text.rfind(line + "\n", 0) == 0 || text.find("\n" + line + "\n") != std::string::npos);
}

TEST(DefaultTreeText, MatchesGolden) {
  // The golden text holds placeholders such as {module} where the listing prints class sizes, as
  // these differ between platforms. They must be filled in before the comparison.
  std::string golden = ReadGolden("default_tree.txt");
  // The sizes are those of this build's classes.
  ReplaceAll(golden, "{module}", std::to_string(sizeof(tunable::TunableModule)));
  ReplaceAll(golden, "{parameter}", std::to_string(sizeof(tunable::TunableParameter)));
  ReplaceAll(golden, "{option}", std::to_string(sizeof(tunable::TunableOption)));
  ReplaceAll(golden, "{array6}", std::to_string(sizeof(tunable::TunableArray<6>)));
  ReplaceAll(golden, "{array25}", std::to_string(sizeof(tunable::TunableArray<25>)));
  auto tree = MakeTree();
  EXPECT_EQ(tree->ToText(), golden);
}

// A host's global locale with a decimal comma and grouped thousands, as
// German hosts have, built here so that no installed locale is needed.
struct DecimalComma : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
  char do_thousands_sep() const override { return '.'; }
  // The character with value 3 asks for groups of three digits. With this facet 1234.5 prints as
  // 1.234,5, and a limit such as 0.999969 would print as 0,999969 through a stream that uses the
  // global locale.
  std::string do_grouping() const override { return "\3"; }
};

// The XML is the same whatever the host's global locale.
class DefaultTreeXmlLocale : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    // Comparing with a std::string compares the characters; two const char* operands would compare
    // addresses. For "Classic" nothing is installed and the current global locale stays in force.
    if (GetParam() == std::string("DecimalComma")) {
      // The new locale owns the facet and deletes it. New streams copy the global locale when they
      // are built, so it has to be in place before the test body calls ToXml.
      previous_ = std::locale::global(std::locale(std::locale::classic(), new DecimalComma));
    }
  }
  // The global locale is shared by the whole process, so it must be put back or later tests would
  // run with the decimal comma.
  void TearDown() override { std::locale::global(previous_); }
  // Starts as a copy of the current global locale, so TearDown is also correct when SetUp changed
  // nothing.
  std::locale previous_ = std::locale();
};

TEST_P(DefaultTreeXmlLocale, EntriesMatchGolden) {
  auto tree = MakeTree();
  tunable::ComponentTypeMap typeMap;
  const std::string returned = tree->ToXml(typeMap, true);

  std::vector<std::string> keys;
  // Takes the keys in the map's own order, so the expected list fixes both the set of entries and
  // their order.
  for (const auto& entry : typeMap) keys.push_back(entry.first);
  EXPECT_EQ(keys, (std::vector<std::string>{"AcousticEchoCanceler", "KeaAEC", "SubsystemKeaAEC",
                                            "SwitchParam"}));
  for (const std::string& key : keys) {
    EXPECT_EQ(typeMap[key], ReadGolden(key + ".xml")) << "entry " << key;
  }
  // The text returned to the caller is the same one stored under the subsystem's name.
  EXPECT_EQ(returned, typeMap["SubsystemKeaAEC"]);
  EXPECT_EQ(Lines(typeMap["AcousticEchoCanceler"]).size(), 70u);
}

INSTANTIATE_TEST_SUITE_P(GlobalLocales, DefaultTreeXmlLocale,
                         ::testing::Values("Classic", "DecimalComma"));

// Lines quoted for the canceller entry, checked on their own so that a fault
// in the golden file cannot hide them.
TEST(DefaultTreeXml, CancellerEntryHoldsQuotedLines) {
  auto tree = MakeTree();
  tunable::ComponentTypeMap typeMap;
  tree->ToXml(typeMap, true);
  const std::string& entry = typeMap["AcousticEchoCanceler"];
  const std::vector<std::string> lines = Lines(entry);
  // Guards the fixed indices up to 9 and the size() - 2 below.
  ASSERT_GE(lines.size(), 10u);
  EXPECT_EQ(lines.front(), "<ComponentType Name=\"AcousticEchoCanceler\">");
  EXPECT_EQ(lines[1], "<Component Name=\"switch\" Type=\"SwitchParam\"/>");
  EXPECT_EQ(lines[2], "<BitParameterBlock Name=\"sw_flag\" Size=\"16\">");
  EXPECT_EQ(lines[9], "</BitParameterBlock>");
  EXPECT_EQ(lines[lines.size() - 2],
            "<IntegerParameter Name=\"sub_5_im\" Size=\"16\" ArrayLength=\"25\"/>");
  EXPECT_EQ(lines.back(), "</ComponentType>");
  // Fixed-point entries split 16 bits into a sign, integral and fractional bits: 0 + 15, 5 + 10
  // and 3 + 12 each leave one for the sign. With 15 fractional bits the largest value is 32767 /
  // 32768, printed as 0.999969.
  for (const char* line : {
           "<IntegerParameter Name=\"nr_shl_norm\" Signed=\"true\" Size=\"16\" Min=\"-15\" "
           "Max=\"15\"/>",
           "<FixedPointParameter Name=\"h_max_lim\" Integral=\"0\" Fractional=\"15\" Size=\"16\" "
           "Min=\"0\" Max=\"0.999969\"/>",
           "<FixedPointParameter Name=\"far_near_ld_max\" Integral=\"5\" Fractional=\"10\" "
           "Size=\"16\" Min=\"0\" Max=\"31\"/>",
           "<FixedPointParameter Name=\"st_step_mult\" Integral=\"3\" Fractional=\"12\" "
           "Size=\"16\" "
           "Min=\"0\" Max=\"7\"/>",
           "<IntegerParameter Name=\"data_shift\" Size=\"16\" ArrayLength=\"6\"/>",
           "<IntegerParameter Name=\"nr_coeffs_real\" Size=\"16\" Min=\"0\" Max=\"200\"/>",
       }) {
    EXPECT_TRUE(HasLine(entry, line)) << line;
  }
  // Only the six filter lengths (limits 0 and 200) are unsigned integers.
  int unsignedIntegers = 0;
  for (const std::string& line : lines) {
    // Array parameters carry no Min attribute and signed ones carry Signed, so neither is counted.
    if (line.rfind("<IntegerParameter", 0) == 0 && line.find("Min=") != std::string::npos &&
        line.find("Signed=") == std::string::npos) {
      ++unsignedIntegers;
      EXPECT_NE(line.find("Name=\"nr_coeffs_"), std::string::npos) << line;
    }
  }
  EXPECT_EQ(unsignedIntegers, 6);
}

TEST(DefaultTreeXml, QuotedTopEntries) {
  auto tree = MakeTree();
  tunable::ComponentTypeMap typeMap;
  const std::string returned = tree->ToXml(typeMap, true);
  // The includes name the other entries in the map. The subsystem entry is missing because it is
  // this very text, stored after the list was built.
  EXPECT_EQ(returned,
            "<xi:include href = \"AcousticEchoCanceler.xml\"/>\n"
            "<xi:include href = \"KeaAEC.xml\"/>\n"
            "<xi:include href = \"SwitchParam.xml\"/>\n"
            "\n"
            "<Component Name=\"default\" Type=\"KeaAEC\"/>\n");
  // The numerical values need not be consecutive: "on" is 3, not 1.
  EXPECT_EQ(typeMap["SwitchParam"],
            "<ComponentType Name=\"SwitchParam\">\n"
            "<EnumParameter Name=\"value\" Size=\"16\">\n"
            "<ValuePair Literal=\"off\" Numerical=\"0\"/>\n"
            "<ValuePair Literal=\"on\" Numerical=\"3\"/>\n"
            "</EnumParameter>\n"
            "</ComponentType>\n");
  EXPECT_EQ(typeMap["KeaAEC"],
            "<ComponentType Name=\"KeaAEC\" "
            "Mapping=\"ModuleGuid:{xxxxxxxx-xxxx-xxxx-xxxxx-xxxxxxxxxxxx}\">\n"
            "<BooleanParameter Name=\"Enabled\" Mapping=\"ModuleEnable\"/>\n"
            "<ParameterBlock Name=\"Subeffects\" "
            "Mapping=\"ParamId:{xxxxxxxx-xxxx-xxxx-xxxxx-xxxxxxxxxxxx}:y\">\n"
            "<IntegerParameter Name=\"COMMAND_ID\" Size=\"16\" Min=\"47\" Max=\"47\"/>\n"
            "<IntegerParameter Name=\"LENGTH\" Size=\"16\" Min=\"642\" Max=\"642\"/>\n"
            "<Component Name=\"Aec\" Type=\"AcousticEchoCanceler\"/>\n"
            "</ParameterBlock>\n"
            "</ComponentType>\n");
}

TEST(DefaultTreeXml, SecondCallIncludesTheSubsystemEntry) {
  auto tree = MakeTree();
  tunable::ComponentTypeMap typeMap;
  tree->ToXml(typeMap, true);
  // A copy is needed because the second call writes into typeMap; it serves as the reference for
  // the entries that must not change.
  const tunable::ComponentTypeMap first = typeMap;
  const std::string returned = tree->ToXml(typeMap, true);
  // The map now holds the subsystem entry from the first call, so the include list built from it
  // gains a fourth line, in key order.
  EXPECT_EQ(returned,
            "<xi:include href = \"AcousticEchoCanceler.xml\"/>\n"
            "<xi:include href = \"KeaAEC.xml\"/>\n"
            "<xi:include href = \"SubsystemKeaAEC.xml\"/>\n"
            "<xi:include href = \"SwitchParam.xml\"/>\n"
            "\n"
            "<Component Name=\"default\" Type=\"KeaAEC\"/>\n");
  for (const char* key : {"AcousticEchoCanceler", "KeaAEC", "SwitchParam"}) {
    EXPECT_EQ(typeMap[key], first.at(key)) << key;
  }
  // The second call overwrites the stored entry, which therefore includes its own file name from
  // now on.
  EXPECT_EQ(typeMap["SubsystemKeaAEC"], returned);
}

TEST(DefaultTreeXml, WithoutAMapOnlyTheTopLinesRemain) {
  // The tree's name appears only as the Name of the top component; the type names and the include
  // files stay the same.
  auto tree = MakeTree("bench");
  EXPECT_EQ(tree->ToXml(true),
            "<xi:include href = \"AcousticEchoCanceler.xml\"/>\n"
            "<xi:include href = \"KeaAEC.xml\"/>\n"
            "<xi:include href = \"SwitchParam.xml\"/>\n"
            "\n"
            "<Component Name=\"bench\" Type=\"KeaAEC\"/>\n");
  // With false the include lines and the blank line after them are left out.
  EXPECT_EQ(tree->ToXml(false), "<Component Name=\"bench\" Type=\"KeaAEC\"/>\n");
}

TEST(DefaultTreeXml, LeavesOfTheCanceller) {
  auto tree = MakeTree();
  // A reference into the tree, so it must not be used after the tree is gone.
  tunable::TunableInterface& aec = *tree->FindModule("Aec");
  const std::string element =
      "<IntegerParameter Name=\"nr_coeffs_real\" Size=\"16\" Min=\"0\" Max=\"200\"/>\n";
  EXPECT_EQ(aec.FindParameter("nr_coeffs_real")->ToXml(false), element);
  const std::string top = aec.FindParameter("nr_coeffs_real")->ToXml(true);
  const std::vector<std::string> lines = Lines(top);
  // Six opening lines plus the element itself. No closing tags follow, so this text is not a
  // complete XML document on its own.
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[0], "<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
  EXPECT_EQ(lines[1], "<ComponentTypeSet xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"");
  EXPECT_EQ(lines[2],
            "xsi:noNamespaceSchemaLocation=\".. / .. / .. / Schemas / ComponentTypeSet.xsd\">");
  EXPECT_EQ(lines[3],
            "<ComponentType Name=\"TamvoxApo\" "
            "Mapping=\"ModuleGuid:{xxxxxxxx-xxxx-xxxx-xxxxx-xxxxxxxxxxxx}\">");
  EXPECT_EQ(lines[4], "<BooleanParameter Name=\"Enabled\" Mapping=\"ModuleEnable\"/>");
  EXPECT_EQ(lines[5],
            "<ParameterBlock Name=\"Subeffects\" "
            "Mapping=\"ParamId:{xxxxxxxx-xxxx-xxxx-xxxxx-xxxxxxxxxxxx}:y\">");
  // Lines removed the newline that the element text ends with, so it is added back for the
  // comparison.
  EXPECT_EQ(lines[6] + "\n", element);
  // Unlike the parameter above, an enumeration starts directly with its own element even when
  // asked for the top-level form.
  EXPECT_EQ(aec.FindEnumeration("b_len")->ToXml(true).rfind(
                "<EnumParameter Name=\"b_len\" Size=\"16\">\n", 0),
            0u);
}

}  // namespace
