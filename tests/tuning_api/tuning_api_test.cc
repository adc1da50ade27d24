// The tuning tree through include/tamvox/preproc_tuning.h: the text and XML
// descriptions, blocks built from settings and read back, and the meanings
// of the record codes, each against a reference from outside the wrapper.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "modules/parameter_block_parser.h"
#include "tamvox/preproc_control.h"
#include "tamvox/preproc_tuning.h"
#include "tuning_definitions/create_tuning.h"

namespace {

// Blocks are arrays of 16-bit words, low byte first, so word n occupies bytes 2n and 2n+1; the
// tests below patch single bytes on that footing.
constexpr std::uint32_t kBlockBytes = TAMVOX_PREPROC_PARAMETER_BLOCK_BYTES;
using Block = std::vector<std::uint8_t>;

// A string from the library as std::string ("<null>" for null), freed.
std::string Take(char* text) {
  // Null becomes a visible marker, so a test can tell "no string" from an empty one.
  if (text == nullptr) return "<null>";
  // The copy has to be made before the free, which ends the life of the library's buffer.
  std::string copy = text;
  tamvox_tuning_free(text);
  return copy;
}

// Binary mode keeps line endings as stored, which makes the comparisons byte for byte. A file that
// can't be opened yields an empty string.
std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// EXPECT is used because gtest's ASSERT macros need a function returning void; after a failed call
// the block is returned as it stands, with the failure recorded.
Block PresetBlock(const char* name) {
  Block block(kBlockBytes);
  std::uint32_t bytes = 0;
  EXPECT_EQ(TamvoxPreProcGetPresetBlock(name, block.data(), kBlockBytes, &bytes), PreProcOk);
  return block;
}

// Holds what one make_block call hands back. The strings are copies already released to the
// library, so tests own nothing.
struct Made {
  std::int32_t result;
  Block block;
  std::uint32_t bytes;
  std::string warnings;
  std::string error;
};

Made Make(const char* preset, const std::vector<const char*>& settings) {
  // The 0xEE fill lets a test see whether a refused call wrote to the caller's buffer.
  Made made{0, Block(kBlockBytes, 0xEE), 0, {}, {}};
  char* warnings = nullptr;
  char* error = nullptr;
  made.result =
      tamvox_tuning_make_block(preset, settings.data(), static_cast<std::uint32_t>(settings.size()),
                               made.block.data(), kBlockBytes, &made.bytes, &warnings, &error);
  made.warnings = Take(warnings);
  made.error = Take(error);
  return made;
}

TEST(TuningText, IsTheDefaultTreesListing) {
  struct TreeDeleter {
    void operator()(tunable::TunableModule* tree) const { tree->Destroy(); }
  };
  // The listing includes class sizes, which vary by build, so a tree built here serves as
  // reference instead of a fixed file. The tree is released through Destroy(), hence the custom
  // deleter.
  const std::unique_ptr<tunable::TunableModule, TreeDeleter> tree(tunable::CreateTuning("default"));
  EXPECT_EQ(Take(tamvox_tuning_text()), tree->ToText());
}

TEST(TuningXml, EntriesAndSubsystemAreTheGoldenFiles) {
  const std::string golden = TAMVOX_TUNING_GOLDEN_DIR;
  // The index order of the library must match this sorted order: "SubsystemKeaAEC" precedes
  // "SwitchParam" because 'u' sorts before 'w'.
  const std::vector<std::string> keys = {"AcousticEchoCanceler", "KeaAEC", "SubsystemKeaAEC",
                                         "SwitchParam"};
  ASSERT_EQ(tamvox_tuning_xml_count(), keys.size());
  for (std::uint32_t i = 0; i < keys.size(); ++i) {
    EXPECT_EQ(Take(tamvox_tuning_xml_key(i)), keys[i]);
    EXPECT_EQ(Take(tamvox_tuning_xml_entry(i)), ReadFile(golden + "/" + keys[i] + ".xml"))
        << keys[i];
  }
  // With four entries the valid indexes are 0 to 3; the first one past the end gives null, not an
  // empty string.
  EXPECT_EQ(tamvox_tuning_xml_key(4), nullptr);
  EXPECT_EQ(tamvox_tuning_xml_entry(4), nullptr);
  EXPECT_EQ(Take(tamvox_tuning_xml_subsystem()), ReadFile(golden + "/SubsystemKeaAEC.xml"));
}

TEST(MakeBlock, NoSettingsIsTheDefaultBlockWithOrWithoutThePreset) {
  // The cast gives both list elements the type const char*; a bare nullptr would leave the list's
  // element type undeducible.
  for (const char* preset : {static_cast<const char*>(nullptr), "default"}) {
    const Made made = Make(preset, {});
    EXPECT_EQ(made.result, TamvoxTuningOk);
    EXPECT_EQ(made.bytes, kBlockBytes);
    EXPECT_EQ(made.block, PresetBlock("default"));
    EXPECT_EQ(made.warnings, "<null>");
    EXPECT_EQ(made.error, "<null>");
  }
}

// A later setting of the same path wins, and a value outside its limits is stored with a warning,
// not refused.
TEST(MakeBlock, SettingsInOrderWithTheirWarnings) {
  const Made made =
      Make(nullptr, {"Aec.nr_coeffs_real=100", "COMMAND_ID=48", "Aec.nr_coeffs_real=120"});
  ASSERT_EQ(made.result, TamvoxTuningOk) << made.error;
  Block expected = PresetBlock("default");
  // Writing the low byte alone is enough, since 48 and 120 fit in a byte and the high bytes of
  // both default words are zero.
  expected[0] = 48;   // word 0: the record id
  expected[8] = 120;  // word 4: nr_coeffs_real, the later setting
  EXPECT_EQ(made.block, expected);
  EXPECT_EQ(made.warnings, "COMMAND_ID: 48 is outside its limits 47 to 47; stored as word 48\n");
}

TEST(MakeBlock, RefusalsAndArguments) {
  // The out-of-range id comes before the unknown path, so its warning must survive the refusal
  // that follows.
  const Made bad = Make(nullptr, {"COMMAND_ID=48", "Aec.nope=1", "Aec.nr_coeffs_real=1"});
  EXPECT_EQ(bad.result, TamvoxTuningBadSetting);
  EXPECT_NE(bad.error.find("unknown path 'Aec.nope'"), std::string::npos) << bad.error;
  EXPECT_NE(bad.warnings.find("COMMAND_ID"), std::string::npos) << "warnings before the refusal";
  EXPECT_EQ(bad.block, Block(kBlockBytes, 0xEE)) << "nothing copied";

  const Made unknown = Make("no_such_preset", {});
  EXPECT_EQ(unknown.result, TamvoxTuningInvalidArgument);
  EXPECT_NE(unknown.error.find("no_such_preset"), std::string::npos);

  std::uint32_t bytes = 0;
  // A size query: without a buffer the call still reports the bytes needed, and null is accepted
  // for both text outputs.
  EXPECT_EQ(tamvox_tuning_make_block(nullptr, nullptr, 0, nullptr, 0, &bytes, nullptr, nullptr),
            TamvoxTuningIncomplete);
  EXPECT_EQ(bytes, kBlockBytes);
  Block block(kBlockBytes);
  // The byte count output is required even when the buffer is large enough.
  EXPECT_EQ(tamvox_tuning_make_block(nullptr, nullptr, 0, block.data(), kBlockBytes, nullptr,
                                     nullptr, nullptr),
            TamvoxTuningInvalidArgument);
  EXPECT_EQ(tamvox_tuning_make_block(nullptr, nullptr, 1, block.data(), kBlockBytes, &bytes,
                                     nullptr, nullptr),
            TamvoxTuningInvalidArgument);
  // A null entry is refused even when a valid setting comes before it.
  const char* withNull[] = {"COMMAND_ID=47", nullptr};
  EXPECT_EQ(tamvox_tuning_make_block(nullptr, withNull, 2, block.data(), kBlockBytes, &bytes,
                                     nullptr, nullptr),
            TamvoxTuningInvalidArgument);
}

// The listing of a block, read back as settings, builds the same block.
TEST(ReadBlock, ListsEveryItemAndRoundTrips) {
  const Made made = Make(nullptr, {"Aec.b_len=LMS_BLEN_1", "Aec.sub_0_real[3]=120"});
  ASSERT_EQ(made.result, TamvoxTuningOk);
  char* listing = nullptr;
  // Starts as a non-null junk value, to prove that the call itself writes null when nothing fails.
  char* failures = reinterpret_cast<char*>(1);
  ASSERT_EQ(tamvox_tuning_read_block(made.block.data(), kBlockBytes, &listing, &failures),
            TamvoxTuningOk);
  EXPECT_EQ(failures, nullptr);
  const std::vector<std::string> lines = Lines(Take(listing));
  ASSERT_EQ(lines.size(), 330u);
  EXPECT_EQ(lines.front(), "COMMAND_ID = 47");
  std::vector<std::string> settings;
  for (const std::string& line : lines) {
    std::string setting = line;
    // The listing writes "COMMAND_ID = 47" while a setting is written "COMMAND_ID=47", so the
    // first " = " is shortened.
    const std::size_t equals = setting.find(" = ");
    if (equals != std::string::npos) setting.replace(equals, 3, "=");
    settings.push_back(setting);
  }
  std::vector<const char*> texts;
  // The pointers are taken only once the settings vector is complete; growing it later could move
  // the strings and leave the pointers dangling.
  for (const std::string& s : settings) texts.push_back(s.c_str());
  const Made again = Make(nullptr, texts);
  ASSERT_EQ(again.result, TamvoxTuningOk) << again.error;
  EXPECT_EQ(again.block, made.block);
}

TEST(ReadBlock, ItemsThatCannotTakeTheirWordsAreNamed) {
  Block block = PresetBlock("default");
  // Byte 4 is the low byte of word 2. The switch knows only 0 (off) and 3 (on).
  block[4] = 5;  // word 2: the switch word, no literal's number
  char* listing = nullptr;
  char* failures = nullptr;
  EXPECT_EQ(tamvox_tuning_read_block(block.data(), kBlockBytes, &listing, &failures),
            TamvoxTuningBadBlock);
  EXPECT_EQ(Lines(Take(listing)).size(), 330u) << "the rest is still read";
  const std::vector<std::string> failed = Lines(Take(failures));
  ASSERT_EQ(failed.size(), 1u);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(failed[0].rfind("Aec.switch.value: cannot take word 5", 0), 0u) << failed[0];

  EXPECT_EQ(tamvox_tuning_read_block(block.data(), kBlockBytes - 2, &listing, nullptr),
            TamvoxTuningInvalidArgument);
  // The pointer still held the listing freed above; the refused call must reset it to null, or a
  // caller could free it twice.
  EXPECT_EQ(listing, nullptr);
  EXPECT_EQ(tamvox_tuning_read_block(nullptr, kBlockBytes, &listing, nullptr),
            TamvoxTuningInvalidArgument);
  EXPECT_EQ(tamvox_tuning_read_block(block.data(), kBlockBytes, nullptr, nullptr),
            TamvoxTuningInvalidArgument);
}

// The id and the length a record code's text names ("... id N) whose length
// is not M bytes", the parenthesis optional); false for other texts.
bool IdAndLength(const std::string& text, int& id, int& bytes) {
  const std::string whose = " whose length is not ";
  const std::size_t at = text.find(whose);
  if (at == std::string::npos) return false;
  // Searches backwards to take the id nearest the length phrase. For "(id 47) whose length is not
  // 642 bytes" it gives id 47, leaves ")" in between, and reads 642.
  const std::size_t idAt = text.rfind("id ", at);
  if (idAt == std::string::npos) return false;
  std::size_t used = 0;
  id = std::stoi(text.substr(idAt + 3), &used);
  const std::string between = text.substr(idAt + 3 + used, at - (idAt + 3 + used));
  if (!between.empty() && between != ")") return false;
  bytes = std::stoi(text.substr(at + whose.size()), &used);
  return text.compare(at + whose.size() + used, 6, " bytes") == 0;
}

// Each text against the parser: the id and length it names are the ones the
// parser takes, and one word more gives the code.
TEST(RecordCodeText, EveryCodeAgreesWithTheParser) {
  EXPECT_EQ(tamvox_tuning_record_code_text(29), nullptr);
  EXPECT_EQ(tamvox_tuning_record_code_text(50), nullptr);
  EXPECT_EQ(tamvox_tuning_record_code_text(0), nullptr);
  for (std::int32_t code = 30; code <= 49; ++code) {
    const char* text = tamvox_tuning_record_code_text(code);
    ASSERT_NE(text, nullptr) << code;
    SCOPED_TRACE(text);
    int idNumber = 0;
    int lengthBytes = 0;
    if (IdAndLength(text, idNumber, lengthBytes)) {
      const auto id = static_cast<std::int16_t>(idNumber);
      // The parser counts 16-bit words: a text naming 642 bytes is checked with 321 words, which
      // must pass, and 322, which must give the code.
      const auto words = static_cast<std::int16_t>(lengthBytes / 2);
      EXPECT_EQ(tamvox::CheckParameterRecord(id, words), 0);
      EXPECT_EQ(tamvox::CheckParameterRecord(id, static_cast<std::int16_t>(words + 1)), code);
    } else if (code == 43) {
      EXPECT_EQ(tamvox::CheckParameterRecord(69, 0), 43);
      EXPECT_NE(std::string(text).find("id 69"), std::string::npos);
    } else {
      // Only code 49 may end up here; another code whose text lost its id or length fails this
      // check.
      EXPECT_EQ(code, 49);
      EXPECT_EQ(tamvox::CheckParameterRecord(50, 1), 49);
    }
  }
}

}  // namespace
