// tamvox-tune: the echo canceller's tuning tree from the command line. Prints
// the text listing, writes the XML tuning description, lists the presets,
// and writes and reads parameter blocks.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "cli_conventions.h"
#include "search_command.h"
#include "tamvox/preproc_control.h"
#include "tamvox/preproc_tuning.h"
#include "tune_files.h"

namespace {

constexpr const char* kProgram = "tamvox-tune";

// A string from the tuning library, freed when it goes.
struct TextDeleter {
  // Strings from the library go back through its own free function; unique_ptr does not call this
  // for null.
  void operator()(char* text) const { tamvox_tuning_free(text); }
};
using Text = std::unique_ptr<char, TextDeleter>;

// The library's string as std::string; a null answer means no memory.
std::string Take(char* text) {
  // Owned before it is copied, so the library's string is freed even if making the std::string
  // throws.
  const Text owned(text);
  if (owned == nullptr) throw std::bad_alloc();
  return owned.get();
}

// The lines of an optional text (null: none).
std::vector<std::string> Lines(char* text) {
  // Takes ownership, like Take, but accepts null. Empty lines inside the text are kept and a final
  // newline adds none: "a\n\nb\n" gives "a", "" and "b".
  const Text owned(text);
  std::vector<std::string> lines;
  if (owned == nullptr) return lines;
  std::string line;
  for (const char* c = owned.get(); *c != '\0'; ++c) {
    if (*c == '\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line += *c;
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

void Warn(const std::string& message) {
  std::cerr << kProgram << ": warning: " << message << "\n";
}

int RunText() {
  std::cout << Take(tamvox_tuning_text());
  return 0;
}

int RunXml(const std::string& directory) {
  // Fetched first but printed last, so standard output stays empty when a directory or file cannot
  // be written.
  const std::string returned = Take(tamvox_tuning_xml_subsystem());
  std::error_code error;
  // A directory that is already there is no error.
  std::filesystem::create_directories(directory, error);
  if (error) {
    throw tamvox_tune::TuneError("cannot create directory " + directory + ": " + error.message());
  }
  // All entries are collected and written in one call, which prepares every temporary file before
  // the first rename. A failure while preparing thus leaves the existing XML files as they were.
  std::vector<std::pair<std::string, std::string>> files;
  for (std::uint32_t i = 0; i < tamvox_tuning_xml_count(); ++i) {
    const std::string key = Take(tamvox_tuning_xml_key(i));
    files.emplace_back((std::filesystem::path(directory) / (key + ".xml")).string(),
                       Take(tamvox_tuning_xml_entry(i)));
  }
  tamvox_tune::WriteFilesAtomically(files);
  std::cout << returned;
  return 0;
}

std::vector<std::string> PresetNames() {
  std::vector<std::string> names;
  // The library has no count for presets: a null name marks the end of the list.
  for (std::uint32_t i = 0; const char* name = TamvoxPreProcPresetName(i); ++i) {
    names.emplace_back(name);
  }
  return names;
}

int RunPresets() {
  std::size_t width = 0;
  for (const std::string& name : PresetNames()) width = std::max(width, name.size());
  for (std::uint32_t i = 0; const char* name = TamvoxPreProcPresetName(i); ++i) {
    // Pads each name to the longest, so the summaries line up: with a width of 7, a name of 4
    // characters gets 3 spaces. The width comes from the same names, so the subtraction cannot go
    // below zero.
    const std::string padded = name + std::string(width - std::strlen(name), ' ');
    std::cout << padded << "  " << TamvoxPreProcPresetSummary(i) << "\n";
  }
  return 0;
}

int RunBlock(const std::string& preset, const std::vector<std::string>& settings,
             const std::string& output) {
  std::vector<const char*> texts;
  // These pointers borrow from `settings`, which must stay unchanged until the library call
  // returns.
  for (const std::string& setting : settings) texts.push_back(setting.c_str());
  std::vector<std::uint8_t> block(TAMVOX_PREPROC_PARAMETER_BLOCK_BYTES);
  std::uint32_t bytes = 0;
  char* warnings = nullptr;
  char* error = nullptr;
  const std::int32_t result =
      tamvox_tuning_make_block(preset.empty() ? nullptr : preset.c_str(), texts.data(),
                               static_cast<std::uint32_t>(texts.size()), block.data(),
                               static_cast<std::uint32_t>(block.size()), &bytes, &warnings, &error);
  // Both texts are taken over before the result is looked at, so they are freed on every path and
  // the warnings are shown even when the block is refused.
  for (const std::string& warning : Lines(warnings)) Warn(warning);
  const std::vector<std::string> reason = Lines(error);
  if (result == TamvoxTuningOutOfMemory) throw std::bad_alloc();
  if (result != TamvoxTuningOk) {
    // Only the first line of the reason is reported; without one the result number stands in.
    throw tamvox_tune::TuneError(reason.empty() ? "the block was not built (result " +
                                                      std::to_string(result) + ")"
                                                : reason.front());
  }
  // The buffer was made at full block size; `bytes` is what the library says it filled.
  block.resize(bytes);
  // Built from a range and not from a C string, since the block is binary and may hold zero bytes.
  tamvox_tune::WriteFilesAtomically({{output, std::string(block.begin(), block.end())}});
  return 0;
}

int RunShow(const std::string& input) {
  // Throws unless the file has exactly the block's size, so the library is not called on a short
  // or long file.
  const std::vector<std::uint8_t> block =
      tamvox_tune::ReadBlockFile(input, TAMVOX_PREPROC_PARAMETER_BLOCK_BYTES);
  char* listing = nullptr;
  char* failures = nullptr;
  const std::int32_t result = tamvox_tuning_read_block(
      block.data(), static_cast<std::uint32_t>(block.size()), &listing, &failures);
  if (result == TamvoxTuningOutOfMemory) throw std::bad_alloc();
  // The listing goes out before the failures are reported, so a block with failures still shows
  // its items. A null listing ends the command as out of memory.
  std::cout << Take(listing);
  const std::vector<std::string> failed = Lines(failures);
  for (const std::string& failure : failed) {
    std::cerr << kProgram << ": error: " << input << ": " << failure << "\n";
  }
  // One failure is enough for status 1, though the listing has been printed.
  return failed.empty() ? 0 : 1;
}

}  // namespace

// Declares the subcommands, parses, then runs the one that was given. CLI11 writes into the local
// variables bound to the options, so they have to live until the command has run. Usage mistakes
// return 2 and errors from the command itself return 1.
int main(int argc, char** argv) {
  CLI::App app{
      "Inspect and edit the echo canceller's tuning parameters: the text listing, the XML\n"
      "tuning description and 646-byte parameter blocks, all built from the default tuning tree.",
      kProgram};
  app.set_version_flag("--version", "tamvox-tune 1.0.0");
  // Exactly one subcommand: none, or two, is a parse error.
  app.require_subcommand(1);
  app.footer(
      "Paths name an item relative to the top module: COMMAND_ID, Aec.nr_coeffs_real,\n"
      "Aec.sw_flag.aec_1_5, Aec.switch.value, Aec.sub_0_real[3]. 'tamvox-tune show' on the\n"
      "default block lists them all.\n"
      "Exit status: 0 on success, 1 on bad input or a block that does not deserialise,\n"
      "2 on bad usage.");

  CLI::App* text = app.add_subcommand(
      "text",
      "Print the default tree's text listing (what each parameter does to echo removal, "
      "convergence and double talk: docs/tuning-guide.md in the source, "
      "/usr/share/doc/tamvox-tools/tuning-guide.md.gz as packaged)");

  std::string xmlDirectory;
  CLI::App* xml = app.add_subcommand(
      "xml", "Write the XML tuning description, one DIR/<type>.xml file per component type");
  xml->add_option("DIR", xmlDirectory, "Directory for the files (created if missing)")->required();

  CLI::App* presets =
      app.add_subcommand("presets", "List the library's presets: name and what each trades");

  std::vector<std::string> settings;
  std::string blockOutput;
  std::string blockPreset;
  CLI::App* block = app.add_subcommand(
      "block",
      "Write a parameter block: the default tree (or a preset's) with each --set applied in "
      "order");
  // The names for the check are fetched while the options are being set up, whichever command is
  // run. A wrong name fails in the parse, so it exits with 2 and not with 1 from RunBlock.
  block
      ->add_option("--preset", blockPreset,
                   "Start from this preset's block instead of the default tree's")
      ->type_name("NAME")
      ->check(CLI::IsMember(PresetNames()));
  // Each --set takes a single value; without the last call here a vector option would also swallow
  // the arguments that follow. Repeated ones gather in `settings` in the order given, which
  // matters as they are applied in that order.
  block
      ->add_option("--set", settings,
                   "Set an item, e.g. Aec.nr_coeffs_real=100, Aec.b_len=LMS_BLEN_1,\n"
                   "Aec.sw_flag.aec_1_5=1, Aec.sub_0_real[3]=120 (repeatable)")
      ->type_name("PATH=VALUE")
      ->allow_extra_args(false);
  block->add_option("-o,--output", blockOutput, "File to write (646 bytes)")
      ->type_name("FILE")
      ->required();

  std::string showInput;
  CLI::App* show = app.add_subcommand(
      "show",
      "Read a parameter block into the default tree and print every item as PATH = value (what "
      "the items do and the presets' trade-offs: docs/tuning-guide.md in the source, "
      "/usr/share/doc/tamvox-tools/tuning-guide.md.gz as packaged)");
  show->add_option("FILE", showInput, "Parameter block (646 bytes)")->required();

  tamvox_tune::SearchCommandOptions searchOptions;
  CLI::App* search = tamvox_tune::AddSearchCommand(app, searchOptions);

  // Has to follow the last add_subcommand, search included, so that both helpers see the full set
  // of commands.
  tool_cli::TidyHelp(app);
  // Checked before the parse, so an unknown command gets this message and not the parser's.
  if (const std::string unknown = tool_cli::UnknownCommand(app, argc, argv); !unknown.empty()) {
    std::cerr << kProgram << ": error: " << unknown << " (see " << kProgram << " --help)\n";
    return 2;
  }
  try {
    // The help and version requests are also thrown as kinds of ParseError, so their handlers must
    // come before the general one, or --help would end as a usage error. app.exit prints the text
    // and returns 0.
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    std::cerr << kProgram << ": error: " << e.what() << " (see " << kProgram << " --help)\n";
    return 2;
  }

  try {
    // A subcommand converts to true when it was given on the command line.
    if (*text) return RunText();
    if (*xml) return RunXml(xmlDirectory);
    if (*presets) return RunPresets();
    if (*block) return RunBlock(blockPreset, settings, blockOutput);
    if (*show) return RunShow(showInput);
    if (*search) return tamvox_tune::RunSearchCommand(searchOptions);
  } catch (const tamvox_tune::TuneError& e) {
    std::cerr << kProgram << ": error: " << e.what() << "\n";
    return 1;
  } catch (const std::exception& e) {
    // Takes what is not a TuneError, such as the bad_alloc thrown for a null string from the
    // library.
    std::cerr << kProgram << ": error: " << e.what() << "\n";
    return 1;
  }
  // Reached only if no subcommand matched, which the parse has already ruled out.
  return 2;
}
