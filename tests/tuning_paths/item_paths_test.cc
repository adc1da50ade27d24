// The internals of tamvox-tune: path resolution, value parsing and
// formatting, and naming the items of a block that do not deserialise.
#include "tuning_paths/item_paths.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tuning_definitions/create_tuning.h"

namespace {

using tuning_paths::ItemRef;
using tuning_paths::TuningError;

// The tree is released through its own Destroy() instead of delete; unique_ptr skips the call when
// it holds null.
struct TreeDeleter {
  void operator()(tunable::TunableModule* tree) const { tree->Destroy(); }
};
using Tree = std::unique_ptr<tunable::TunableModule, TreeDeleter>;
// Each call builds a new tree, which lets a test change values without affecting the next case.
Tree DefaultTree() {
  return Tree(tunable::CreateTuning("default"));
}

// Joins two bytes, low byte first, and reads them as a signed 16-bit number: the bytes FF FF give
// -1, not 65535. There is no bounds check, so 2 * word + 1 must lie inside the block.
int Word(const std::vector<std::uint8_t>& block, std::size_t word) {
  return static_cast<std::int16_t>(block[2 * word] | (block[2 * word + 1] << 8));
}

TEST(TunePaths, ResolvesEveryKind) {
  struct Case {
    const char* path;
    ItemRef::Kind kind;
  };
  auto tree = DefaultTree();
  for (const Case& c :
       {Case{"COMMAND_ID", ItemRef::Kind::kOption}, Case{"LENGTH", ItemRef::Kind::kOption},
        Case{"Aec.nr_coeffs_real", ItemRef::Kind::kParameter},
        Case{"Aec.h_max_lim", ItemRef::Kind::kParameter},
        Case{"Aec.b_len", ItemRef::Kind::kEnumeration},
        Case{"Aec.switch.value", ItemRef::Kind::kEnumeration},
        Case{"Aec.sw_flag.aec_1_5", ItemRef::Kind::kBit},
        Case{"Aec.dt_flag_dependency.subband_2", ItemRef::Kind::kBit},
        Case{"Aec.sub_0_real[3]", ItemRef::Kind::kArrayElement},
        Case{"Aec.data_shift[5]", ItemRef::Kind::kArrayElement}}) {
    const ItemRef item = tuning_paths::ResolvePath(*tree, c.path);
    EXPECT_EQ(item.kind, c.kind) << c.path;
    // The item must carry the path exactly as it was asked for, array index included.
    EXPECT_EQ(item.path, c.path);
  }
}

// Matching is exact in case and depth, and a group, a flag word or an array without an index is
// not a value by itself. Indexes count from 0: sub_0_real has 25 elements, so [25] is the first
// one past its end, and [6] is the same for the 6 elements of data_shift.
TEST(TunePaths, RejectsPathsThatNameNoValue) {
  auto tree = DefaultTree();
  for (const char* path : {"",
                           "Aec",
                           "aec.nr_coeffs_real",
                           "Aec.NR_COEFFS_REAL",
                           "Aec.nr_coeffs_real.x",
                           "nr_coeffs_real",
                           "Aec..b_len",
                           "Aec.",
                           ".Aec.b_len",
                           "Aec.switch",
                           "Aec.switch.Value",
                           "Aec.sw_flag",
                           "Aec.sw_flag.aec_1_7",
                           "Aec.sw_flag.aec_1_5.x",
                           "Aec.sub_0_real",
                           "Aec.sub_0_real[25]",
                           "Aec.sub_0_real[-1]",
                           "Aec.sub_0_real[]",
                           "Aec.sub_0_real[1",
                           "Aec.sub_0_real[x]",
                           "Aec.data_shift[6]",
                           "Aec.nr_coeffs_real[0]",
                           "COMMAND_ID[0]",
                           "default.COMMAND_ID"}) {
    EXPECT_THROW(tuning_paths::ResolvePath(*tree, path), TuningError) << "'" << path << "'";
  }
}

// Only a missing "=" or an empty path is refused here. An empty value passes the split, and it is
// left to ApplyValue to refuse it where the item cannot take it.
TEST(TunePaths, AssignmentSplitsAtTheFirstEquals) {
  const auto a = tuning_paths::ParseAssignment("Aec.b_len=LMS_BLEN_1");
  EXPECT_EQ(a.path, "Aec.b_len");
  EXPECT_EQ(a.value, "LMS_BLEN_1");
  const auto b = tuning_paths::ParseAssignment("COMMAND_ID=");
  EXPECT_EQ(b.value, "");
  EXPECT_EQ(tuning_paths::ParseAssignment("x=a=b").value, "a=b");
  EXPECT_THROW(tuning_paths::ParseAssignment("COMMAND_ID"), TuningError);
  EXPECT_THROW(tuning_paths::ParseAssignment("=3"), TuningError);
}

// A setting and the block word it becomes, with whether it warns.
struct SetCase {
  const char* path;
  const char* value;
  std::size_t block_word;
  int word;
  bool warns;
};

// A value with a warning is still stored, rounded or clamped where needed. Fractions are scaled:
// 0.5 * 32768 gives 16384 and 2.25 * 4096 gives 9216, while 1 would give 32768 and is clamped to
// 32767. Halves round away from zero, so 2.5 becomes 3 and -2.5 becomes -3. Setting aec_1_5 gives
// 2 | 16 because the default already has one flag set, the one that clearing aec_1_3 removes to
// leave 0.
TEST(TunePaths, ValuesBecomeTheirWords) {
  const SetCase cases[] = {
      {"COMMAND_ID", "48", 0, 48, true},
      {"COMMAND_ID", "47", 0, 47, false},
      {"COMMAND_ID", "-1", 0, -1, true},  // 0xFFFF
      {"COMMAND_ID", "65535", 0, -1, true},
      {"COMMAND_ID", "-32768", 0, -32768, true},
      {"Aec.switch.value", "off", 2, 0, false},
      {"Aec.sw_flag.aec_1_5", "1", 3, 2 | 16, false},
      {"Aec.sw_flag.aec_1_3", "0", 3, 0, false},
      {"Aec.nr_coeffs_real", "100", 4, 100, false},
      {"Aec.nr_coeffs_real", "201", 4, 201, true},
      {"Aec.nr_coeffs_real", "2.5", 4, 3, true},
      {"Aec.nr_coeffs_real", "-2.5", 4, -3, true},
      {"Aec.nr_coeffs_real", "1e9", 4, 32767, true},
      {"Aec.b_len", "LMS_BLEN_1", 10, 1, false},
      {"Aec.h_max_lim", "0.5", 13, 16384, false},
      {"Aec.h_max_lim", "1", 13, 32767, true},
      {"Aec.h_max_lim", "-1", 13, -32768, true},
      {"Aec.st_step_mult", "2.25", 45, 9216, false},
      {"Aec.sub_0_real[3]", "120", 51, 120, false},
      {"Aec.sub_0_real[3]", "-32768", 51, -32768, false},
      {"Aec.sub_0_real[3]", "40000", 51, 32767, true},
      {"Aec.sub_0_real[3]", "0.4", 51, 0, true},
      {"Aec.sub_5_im[24]", "-7", 322, -7, false},
  };
  for (const SetCase& c : cases) {
    // A fresh tree for each case keeps the expected words independent of the order of the table.
    auto tree = DefaultTree();
    const ItemRef item = tuning_paths::ResolvePath(*tree, c.path);
    const std::string warning = tuning_paths::ApplyValue(item, c.value);
    EXPECT_EQ(!warning.empty(), c.warns) << c.path << "=" << c.value << ": '" << warning << "'";
    if (!warning.empty()) {
      // A warning has to fit on one line.
      EXPECT_EQ(warning.find('\n'), std::string::npos);
    }
    const auto block = tuning_paths::SerializeBlock(*tree);
    // This has to stop the test before Word indexes the block: 646 bytes are 323 words, and the
    // last case reads word 322, which is bytes 644 and 645.
    ASSERT_EQ(block.size(), 646u);
    EXPECT_EQ(Word(block, c.block_word), c.word) << c.path << "=" << c.value;
  }
}

// These values throw where the table above would only warn. The limits differ by kind: a parameter
// clamps 1e9 but refuses 1e50, and an option refuses 65536 although it takes 65535 as the word
// 0xFFFF. Enumeration names must match in case, and their numbers are not accepted in place of
// names.
TEST(TunePaths, RefusedValuesChangeNothing) {
  struct Case {
    const char* path;
    const char* value;
  };
  for (const Case& c : {Case{"Aec.b_len", "LMS_BLEN_3"},
                        Case{"Aec.b_len", "lms_blen_1"},
                        Case{"Aec.b_len", "2"},
                        Case{"Aec.switch.value", "ON"},
                        Case{"Aec.sw_flag.aec_1_5", "2"},
                        Case{"Aec.sw_flag.aec_1_5", "-1"},
                        Case{"Aec.sw_flag.aec_1_5", "true"},
                        Case{"Aec.sw_flag.aec_1_5", ""},
                        Case{"Aec.nr_coeffs_real", "abc"},
                        Case{"Aec.nr_coeffs_real", ""},
                        Case{"Aec.nr_coeffs_real", "12x"},
                        Case{"Aec.nr_coeffs_real", " 12"},
                        Case{"Aec.nr_coeffs_real", "nan"},
                        Case{"Aec.nr_coeffs_real", "inf"},
                        Case{"Aec.nr_coeffs_real", "1e50"},
                        Case{"COMMAND_ID", "47.5"},
                        Case{"COMMAND_ID", "4294967296"},
                        Case{"COMMAND_ID", "65536"},
                        Case{"COMMAND_ID", "100000"},
                        Case{"LENGTH", "-32769"},
                        Case{"LENGTH", "2147483647"},
                        Case{"Aec.sub_0_real[0]", "x"}}) {
    auto tree = DefaultTree();
    const auto before = tuning_paths::SerializeBlock(*tree);
    const ItemRef item = tuning_paths::ResolvePath(*tree, c.path);
    EXPECT_THROW(tuning_paths::ApplyValue(item, c.value), TuningError) << c.path << "=" << c.value;
    // Comparing the whole block, not just the word of the item, also catches a write that strays
    // into a neighbour.
    EXPECT_EQ(tuning_paths::SerializeBlock(*tree), before) << c.path << "=" << c.value;
  }
}

// Items outnumber words because each flag bit is an item of its own: the 9 bits share 2 words, so
// 330 items cover the 323 words. The six bits of sw_flag take indexes 3 to 8, which puts
// nr_coeffs_real at 9 although it is word 4 of the block.
TEST(TunePaths, ListsEveryValueInBlockOrder) {
  auto tree = DefaultTree();
  const auto items = tuning_paths::ListItems(*tree);
  // 2 options, switch, 6 + 3 bits, 36 parameters, b_len, 6 + 11 * 25 elements.
  ASSERT_EQ(items.size(), 330u);
  EXPECT_EQ(items[0].path, "COMMAND_ID");
  EXPECT_EQ(items[2].path, "Aec.switch.value");
  EXPECT_EQ(items[3].path, "Aec.sw_flag.aec_1_2");
  EXPECT_EQ(items[9].path, "Aec.nr_coeffs_real");
  EXPECT_EQ(items[15].path, "Aec.b_len");
  EXPECT_EQ(items.back().path, "Aec.sub_5_im[24]");
  // Every listed path must resolve back to itself, so that a listing can be used as input.
  for (const ItemRef& item : items) {
    EXPECT_EQ(tuning_paths::ResolvePath(*tree, item.path).path, item.path);
  }
}

// Every value printed from a loaded block, set again into a fresh tree,
// gives the same block back.
TEST(TunePaths, FormattedValuesSetTheSameBlock) {
  auto source = DefaultTree();
  // Some of these fractions, such as 0.123, fall between two words and are rounded when set. The
  // round trip is therefore measured from the serialised block, not from these texts.
  for (const char* setting : {"COMMAND_ID=48", "Aec.corr_thres=0.123", "Aec.st_step_mult=6.9",
                              "Aec.far_near_ld_max=30.001", "Aec.sub_1_im[7]=-12",
                              "Aec.b_len=LMS_BLEN_5", "Aec.sw_flag.aec_1_6=1"}) {
    const auto a = tuning_paths::ParseAssignment(setting);
    tuning_paths::ApplyValue(tuning_paths::ResolvePath(*source, a.path), a.value);
  }
  const auto block = tuning_paths::SerializeBlock(*source);
  auto loaded = DefaultTree();
  ASSERT_TRUE(tuning_paths::LoadBlock(*loaded, block).empty());
  auto rebuilt = DefaultTree();
  for (const ItemRef& item : tuning_paths::ListItems(*loaded)) {
    const std::string text = tuning_paths::FormatValue(item);
    // Only a warning containing "whole" fails here. Others may appear, since a printed value can
    // lie outside its advised range, as COMMAND_ID=48 does, and still be stored as it is.
    EXPECT_EQ(tuning_paths::ApplyValue(tuning_paths::ResolvePath(*rebuilt, item.path), text)
                  .find("whole"),
              std::string::npos)
        << item.path << " = " << text;
  }
  EXPECT_EQ(tuning_paths::SerializeBlock(*rebuilt), block);
}

// Word n starts at byte 2 * n, so bytes 4, 20 and 8 are the low bytes of words 2, 10 and 4. A bad
// word does not stop the load: nr_coeffs_real comes after the failing switch and still becomes 99,
// while the switch keeps its earlier value. Failures are reported in block order.
TEST(TunePaths, LoadBlockNamesFailingItems) {
  auto tree = DefaultTree();
  auto block = tuning_paths::SerializeBlock(*tree);
  block[4] = 5;   // switch word
  block[20] = 3;  // b_len
  block[8] = 99;  // nr_coeffs_real, still read
  const auto failures = tuning_paths::LoadBlock(*tree, block);
  ASSERT_EQ(failures.size(), 2u);
  // With a start position of 0, rfind can match only at the beginning, so this tests a prefix and
  // leaves the rest of the message free.
  EXPECT_EQ(failures[0].rfind("Aec.switch.value: cannot take word 5", 0), 0u) << failures[0];
  EXPECT_EQ(failures[1].rfind("Aec.b_len: cannot take word 3", 0), 0u) << failures[1];
  EXPECT_EQ(tuning_paths::FormatValue(tuning_paths::ResolvePath(*tree, "Aec.nr_coeffs_real")),
            "99");
  EXPECT_EQ(tuning_paths::FormatValue(tuning_paths::ResolvePath(*tree, "Aec.switch.value")), "on");

  // A block of the wrong length gives a single failure, not one for each item beyond its end.
  block.resize(100);
  EXPECT_EQ(tuning_paths::LoadBlock(*tree, block).size(), 1u);
}

}  // namespace
