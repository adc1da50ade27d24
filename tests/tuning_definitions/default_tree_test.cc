// The default tuning tree: its shape, its 646-byte block, and reading blocks back.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tuning_definitions/switch_param_tuning.h"
#include "tuning_definitions/tree_fixture.h"

namespace {

using tunable_test::BlockWord;
using tunable_test::MakeTree;
using tunable_test::SerializeTree;

// Block words 0 to 47 of the default block, as little-endian bytes.
const std::vector<std::uint8_t> kFirst96Bytes = {
    0x2F, 0x00, 0x82, 0x02, 0x03, 0x00, 0x02, 0x00, 0x96, 0x00, 0x88, 0x00, 0x88, 0x00, 0x88, 0x00,
    0x88, 0x00, 0x88, 0x00, 0x02, 0x00, 0xF7, 0xFF, 0x04, 0x00, 0x00, 0x60, 0xFF, 0x7F, 0x29, 0x7C,
    0xFB, 0xFF, 0xF8, 0xFF, 0xFB, 0xFF, 0xF5, 0xFF, 0x31, 0x00, 0xF2, 0xFF, 0x00, 0x00, 0x02, 0x00,
    0xF8, 0xFF, 0x00, 0x10, 0xFE, 0xFF, 0x27, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF8, 0xFF, 0xFC, 0xFF, 0xFE, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF,
    0xF1, 0xFF, 0xCD, 0x2C, 0x66, 0x66, 0xCD, 0x2C, 0x9A, 0x79, 0x00, 0x70, 0x00, 0x40, 0x00, 0x00,
};

// The 96 listed bytes are words 0 to 47; the resize appends zeros up to 646 bytes, or 323 words:
// two header words and 321 payload words.
std::vector<std::uint8_t> DefaultBlock() {
  std::vector<std::uint8_t> block = kFirst96Bytes;
  block.resize(646, 0);
  return block;
}

// Dereferences the lookup unchecked, so the tree must contain "Aec". The reference is valid only
// while the tree lives.
tunable::TunableInterface& Aec(tunable::TunableModule& tree) {
  return *tree.FindModule("Aec");
}

TEST(DefaultTree, SerializesToTheDefaultBlock) {
  auto tree = MakeTree();
  ASSERT_EQ(tree->GetSize(), 646u);
  // The buffer is larger than needed, which Serialize must accept. The 0xAA fill would expose a
  // byte within the first 646 that was never written.
  std::vector<std::uint8_t> block(6000, 0xAA);
  ASSERT_EQ(tree->Serialize(block.data(), block.size()), 0);
  block.resize(646);
  EXPECT_EQ(block, DefaultBlock());
}

TEST(DefaultTree, EveryNameGivesTheSameBlock) {
  // The name only labels the tree; it doesn't select other defaults, and an empty one is allowed.
  for (const std::string name : {"default", "", "studio", "Aec"}) {
    auto tree = MakeTree(name);
    EXPECT_EQ(tree->GetName(), name);
    EXPECT_EQ(SerializeTree(*tree), DefaultBlock()) << "name '" << name << "'";
  }
}

TEST(DefaultTree, ShapeAndLookups) {
  auto tree = MakeTree();
  EXPECT_EQ(tree->GetTypeName(), "KeaAEC");
  EXPECT_EQ(tree->GetId(), 255);
  EXPECT_EQ(tree->GetOptionCount(), 2u);
  EXPECT_EQ(tree->GetModuleCount(), 1u);
  // Lookups don't descend: "switch" belongs to "Aec" and is found only there.
  EXPECT_EQ(tree->FindModule("switch"), nullptr);

  tunable::TunableInterface* aec = tree->FindModule("Aec");
  ASSERT_NE(aec, nullptr);
  EXPECT_EQ(aec->GetTypeName(), "AcousticEchoCanceler");
  EXPECT_EQ(aec->GetId(), 0);
  EXPECT_EQ(aec->GetSize(), 642u);
  // LENGTH counts the payload alone: 646 bytes less the two header words, 4 bytes, gives 642.
  EXPECT_EQ(aec->GetSize(), static_cast<std::uint64_t>(tree->FindOption("LENGTH")->GetValue()));
  // The counts add up to the size: 36 parameters, 2 bit fields, the enumeration and the switch
  // take 40 words, and the arrays the other 281. That makes 321 words, or 642 bytes.
  EXPECT_EQ(aec->GetParameterCount(), 36u);
  EXPECT_EQ(aec->GetArrayCount(), 12u);
  EXPECT_EQ(aec->GetModuleCount(), 1u);
  EXPECT_EQ(aec->GetEnumerationCount(), 1u);
  EXPECT_EQ(aec->GetBitFieldCount(), 2u);
  EXPECT_EQ(aec->GetOptionCount(), 0u);

  EXPECT_NE(aec->FindParameter("corr_thres"), nullptr);
  EXPECT_NE(aec->FindArray("sub_3_im"), nullptr);
  EXPECT_NE(aec->FindBitField("sw_flag"), nullptr);
  EXPECT_NE(aec->FindEnumeration("b_len"), nullptr);
  // Lookups are case-sensitive, as the pair of checks on this name shows.
  EXPECT_EQ(aec->FindParameter("NR_COEFFS_REAL"), nullptr);
  EXPECT_NE(aec->FindParameter("nr_coeffs_real"), nullptr);
  // Modules are numbered from 0, so the count itself is one past the end and gives null.
  EXPECT_EQ(aec->GetModule(aec->GetModuleCount()), nullptr);

  const tunable::TunableInterface* switchModule = aec->FindModule("switch");
  ASSERT_NE(switchModule, nullptr);
  EXPECT_EQ(switchModule->GetTypeName(), "SwitchParam");
  EXPECT_EQ(switchModule->FindEnumeration("value")->GetValue(), "on");

  EXPECT_EQ(aec->FindArray("data_shift")->GetCount(), 6);
  EXPECT_EQ(aec->FindArray("data_shift")->GetStep(), 1.0f);
  EXPECT_EQ(aec->FindArray("sub_0_real")->GetCount(), 25);
  EXPECT_EQ(aec->FindArray("sub_0_real")->GetStep(), 0.0f);
  EXPECT_EQ(aec->FindParameter("nr_coeffs_real")->GetStep(), 1.0f);
  EXPECT_EQ(aec->FindParameter("corr_thres")->GetStep(), 0.0f);
}

// Payload words 1 to 45 (block words 3 to 47), in item order, as a reader of
// the canceller table sees them.
TEST(DefaultTree, PayloadWordsFollowTheDefaults) {
  // Words are read as signed: the bytes F7 FF of block word 11 appear as -9, the ninth value here.
  const std::vector<int> expected = {
      2,  150, 136, 136, 136, 136, 136, 2,    -9,    4,     24576, 32767, 31785, -5,    -8,
      -5, -11, 49,  -14, 0,   2,   -8,  4096, -2,    39,    16,    0,     0,     0,     0,
      0,  0,   -8,  -4,  -2,  -2,  -1,  -15,  11469, 26214, 11469, 31130, 28672, 16384, 0};
  auto tree = MakeTree();
  const auto block = SerializeTree(*tree);
  ASSERT_EQ(block.size(), 646u);
  EXPECT_EQ(BlockWord(block, 0), 47);
  EXPECT_EQ(BlockWord(block, 1), 642);
  EXPECT_EQ(BlockWord(block, 2), 3);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(BlockWord(block, 3 + i), expected[i]) << "payload word " << i + 1;
  }
  // Words 48 to 322 belong to items whose defaults are zero.
  for (std::size_t word = 48; word < 323; ++word) EXPECT_EQ(BlockWord(block, word), 0) << word;
}

// One change to the default tree and the block words it must change.
struct EditCase {
  const char* label;
  // A plain function pointer suffices because the lambdas in the table capture nothing.
  void (*edit)(tunable::TunableInterface& aec);
  // Counted from the start of the block with both header words, so payload word 1 is block word 3.
  std::size_t block_word;
  int word;
};

int SetSwitchOff(tunable::TunableInterface& aec) {
  return aec.FindModule("switch")->FindEnumeration("value")->SetValue("off");
}

TEST(DefaultTree, SingleEditsChangeOnlyTheirWord) {
  // The expected words show the storage rules. Setting aec_1_42 turns 2 into 10, adding 8, or bit
  // 3. A value of 1.0 is clamped to 32767, the largest 16-bit word, while 201 passes its maximum
  // of 200 unclamped. Element 24 of sub_5_im lands in the last word, 322.
  const EditCase cases[] = {
      {"switch off", [](tunable::TunableInterface& aec) { SetSwitchOff(aec); }, 2, 0},
      {"aec_1_42 set",
       [](tunable::TunableInterface& aec) { aec.FindBitField("sw_flag")->SetValue("aec_1_42", 1); },
       3, 10},
      {"x_max_lim 1.0",
       [](tunable::TunableInterface& aec) { aec.FindParameter("x_max_lim")->SetValue(1.0f); }, 14,
       32767},
      {"nr_coeffs_real above max",
       [](tunable::TunableInterface& aec) {
         aec.FindParameter("nr_coeffs_real")->SetValue(201.0f);
       },
       4, 201},
      {"b_len LMS_BLEN_5",
       [](tunable::TunableInterface& aec) { aec.FindEnumeration("b_len")->SetValue("LMS_BLEN_5"); },
       10, 5},
      {"sub_5_im[24]",
       [](tunable::TunableInterface& aec) { aec.FindArray("sub_5_im")->GetValues()[24] = -7.0f; },
       322, -7},
  };
  const auto reference = DefaultBlock();
  for (const EditCase& c : cases) {
    // Each case gets a new tree, so edits can't add up from one case to the next.
    auto tree = MakeTree();
    c.edit(Aec(*tree));
    const auto block = SerializeTree(*tree);
    ASSERT_EQ(block.size(), 646u) << c.label;
    for (std::size_t word = 0; word < 323; ++word) {
      // Every word but the edited one must match the default, which catches a write that spills
      // into a neighbour.
      const int want = word == c.block_word ? c.word : BlockWord(reference, word);
      EXPECT_EQ(BlockWord(block, word), want) << c.label << ", block word " << word;
    }
  }
}

// The literal numbers have a gap at 3. Both setters refuse it with 1 and leave the old value in
// place, whether it comes as text or number.
TEST(DefaultTree, BlockLengthRejectsMissingLiterals) {
  auto tree = MakeTree();
  tunable::TunableEnumerationInterface* blockLength = Aec(*tree).FindEnumeration("b_len");
  EXPECT_EQ(blockLength->SetValue("LMS_BLEN_3"), 1);
  EXPECT_EQ(blockLength->GetValue(), "LMS_BLEN_2");
  EXPECT_EQ(blockLength->SetNumericValue(3), 1);
  EXPECT_EQ(blockLength->GetValue(), "LMS_BLEN_2");
  EXPECT_EQ(blockLength->SetNumericValue(4), 0);
  EXPECT_EQ(blockLength->GetValue(), "LMS_BLEN_4");
}

TEST(SwitchParamTuning, ValueTextSelectsTheState) {
  struct Case {
    const char* text;
    int result;
    int word;
  };
  // Matching is exact, so "On" fails. The -1 is a filler for failing cases, where no word is
  // compared.
  for (const Case& c : {Case{"on", 0, 3}, Case{"off", 0, 0}, Case{"On", 1, -1}, Case{"", 1, -1}}) {
    tunable::SwitchParamTuning module("switch", c.text);
    EXPECT_EQ(module.GetTypeName(), "SwitchParam");
    std::vector<std::uint8_t> word(2, 0x55);
    EXPECT_EQ(module.Serialize(word.data(), word.size()), c.result) << c.text;
    if (c.result == 0) {
      EXPECT_EQ(tunable_test::BlockWord(word, 0), c.word) << c.text;
    } else {
      // A text that names no literal leaves the value empty, and Serialize then returns 1 before
      // touching the buffer.
      EXPECT_EQ(module.FindEnumeration("value")->GetValue(), "");
      EXPECT_EQ(word, (std::vector<std::uint8_t>{0x55, 0x55})) << "written although failing";
    }
  }
}

TEST(DefaultTreeDeserialize, DefaultBlockRoundTrips) {
  auto tree = MakeTree();
  const auto block = DefaultBlock();
  EXPECT_EQ(tree->Deserialize(block.data(), block.size()), 0);
  // Status is kept at each level of the tree, so the root, Aec and the switch are asked in turn.
  EXPECT_EQ(tree->GetStatus(), 0);
  EXPECT_EQ(Aec(*tree).GetStatus(), 0);
  EXPECT_EQ(Aec(*tree).FindModule("switch")->GetStatus(), 0);
  EXPECT_EQ(SerializeTree(*tree), block);
  // Fixed-point values come back as multiples of 2^-F.
  EXPECT_EQ(Aec(*tree).FindParameter("corr_thres")->GetValue(), 31785.0f / 32768.0f);
}

TEST(DefaultTreeDeserialize, EditedBlockLoadsIntoAFreshTree) {
  auto edited = MakeTree();
  // 2.5 is exact in 12 fraction bits (2.5 * 4096 = 10240), so the value read back can be compared
  // without a tolerance.
  Aec(*edited).FindParameter("st_step_mult")->SetValue(2.5f);
  Aec(*edited).FindArray("sub_1_im")->GetValues()[3] = 120.0f;
  Aec(*edited).FindBitField("dt_flag_dependency")->SetValue("subband_2", 1);
  Aec(*edited).FindEnumeration("b_len")->SetValue("LMS_BLEN_1");
  SetSwitchOff(Aec(*edited));
  const auto block = SerializeTree(*edited);

  auto tree = MakeTree();
  ASSERT_EQ(tree->Deserialize(block.data(), block.size()), 0);
  EXPECT_EQ(Aec(*tree).FindParameter("st_step_mult")->GetValue(), 2.5f);
  EXPECT_EQ(Aec(*tree).FindArray("sub_1_im")->GetValues()[3], 120.0f);
  EXPECT_EQ(Aec(*tree).FindBitField("dt_flag_dependency")->GetValue("subband_2"), 1);
  EXPECT_EQ(Aec(*tree).FindEnumeration("b_len")->GetValue(), "LMS_BLEN_1");
  EXPECT_EQ(Aec(*tree).FindModule("switch")->FindEnumeration("value")->GetValue(), "off");
  // Writing the loaded tree out again covers the items not checked one by one above.
  EXPECT_EQ(SerializeTree(*tree), block);
}

TEST(DefaultTreeDeserialize, UnknownSwitchWordFailsButLaterItemsAreRead) {
  auto block = DefaultBlock();
  block[4] = 5;    // switch word
  block[8] = 100;  // nr_coeffs_real, after the switch module
  // Byte 644 is the low byte of word 322, the last in the block, so reading 9 there shows that the
  // pass ran to the end.
  block[644] = 9;  // last element of sub_5_im
  auto tree = MakeTree();
  EXPECT_EQ(tree->Deserialize(block.data(), block.size()), 1);
  // The failure in the switch is passed up: Aec and the root report 1 as well.
  EXPECT_EQ(tree->GetStatus(), 1);
  EXPECT_EQ(Aec(*tree).GetStatus(), 1);
  EXPECT_EQ(Aec(*tree).FindModule("switch")->GetStatus(), 1);
  // An enumeration that can't take its word keeps the value it had, here the default "on".
  EXPECT_EQ(Aec(*tree).FindModule("switch")->FindEnumeration("value")->GetValue(), "on");
  EXPECT_EQ(Aec(*tree).FindParameter("nr_coeffs_real")->GetValue(), 100.0f);
  EXPECT_EQ(Aec(*tree).FindArray("sub_5_im")->GetValues()[24], 9.0f);

  // A later good block clears every status on the way.
  const auto good = DefaultBlock();
  EXPECT_EQ(tree->Deserialize(good.data(), good.size()), 0);
  EXPECT_EQ(Aec(*tree).FindModule("switch")->GetStatus(), 0);
  EXPECT_EQ(tree->GetStatus(), 0);
}

TEST(DefaultTreeDeserialize, ShortBlockChangesNothing) {
  auto block = DefaultBlock();
  block[0] = 48;
  block[8] = 100;
  auto tree = MakeTree();
  // The 100 bytes given do contain both changed words, so their unchanged values show that the
  // length is checked before anything is read.
  EXPECT_EQ(tree->Deserialize(block.data(), 100), 1);
  EXPECT_EQ(tree->GetStatus(), 1);
  EXPECT_EQ(tree->FindOption("COMMAND_ID")->GetValue(), 47);
  // Aec still has status 0 because the root gives up before passing data to its children.
  EXPECT_EQ(Aec(*tree).GetStatus(), 0);
  EXPECT_EQ(SerializeTree(*tree), DefaultBlock());
  // One byte short is refused just like a large shortfall.
  EXPECT_EQ(tree->Deserialize(block.data(), 645), 1);
  EXPECT_EQ(tree->FindOption("COMMAND_ID")->GetValue(), 47);
}

// COMMAND_ID has the limits 47 to 47, yet 48 is loaded and the call reports success.
TEST(DefaultTreeDeserialize, OptionValuesAreNotCheckedAgainstLimits) {
  auto block = DefaultBlock();
  block[0] = 48;
  auto tree = MakeTree();
  EXPECT_EQ(tree->Deserialize(block.data(), block.size()), 0);
  EXPECT_EQ(tree->FindOption("COMMAND_ID")->GetValue(), 48);
}

TEST(DefaultTree, SerializeNeedsTheWholeBlock) {
  auto tree = MakeTree();
  // One byte less than needed: the call fails and the fill pattern must remain intact, with no
  // partial block.
  std::vector<std::uint8_t> block(645, 0xAA);
  EXPECT_EQ(tree->Serialize(block.data(), block.size()), 1);
  EXPECT_EQ(block, std::vector<std::uint8_t>(645, 0xAA));
}

TEST(DefaultTree, SetDefaultsRestoresEdits) {
  auto tree = MakeTree();
  // The setter doesn't clamp: -300 is far below the minimum of 0 and is kept.
  Aec(*tree).FindParameter("nr_coeffs_real")->SetValue(-300.0f);
  EXPECT_EQ(Aec(*tree).FindParameter("nr_coeffs_real")->GetValue(), -300.0f);
  SetSwitchOff(Aec(*tree));
  tree->FindOption("LENGTH")->SetValue(1);
  Aec(*tree).FindArray("data_shift")->GetValues()[0] = 4.0f;
  // A single call on the root must reach its own options as well as the parameters, arrays and
  // switch below it.
  tree->SetDefaults();
  EXPECT_EQ(SerializeTree(*tree), DefaultBlock());
}

}  // namespace
