/*
 * Offers a C tuning library's texts and parameter blocks to Python as plain functions. Each
 * wrapper calls the library, copies the strings it hands over into std::string and frees the
 * originals through TuningText, and failures become C++ exceptions that pybind11 translates.
 * BindTuning registers the wrappers under their Python names.
 */
#include "tuning_functions.h"

#include <pybind11/stl.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tamvox/preproc_control.h"
#include "tamvox/preproc_tuning.h"

namespace py = pybind11;

namespace tamvox_python {
namespace {

// A string the tuning library allocated, freed when it goes.
struct TuningFree {
  void operator()(char* text) const { tamvox_tuning_free(text); }
};
using TuningText = std::unique_ptr<char, TuningFree>;

// For texts that must exist, so null is treated as failed allocation. Ownership is taken before
// the copy, so the text is freed even if the copy throws.
std::string Take(char* text) {
  TuningText owned(text);
  if (!owned) throw std::bad_alloc();
  return std::string(owned.get());
}

// Here null is a regular answer, meaning there is no text, and reaches Python as None.
std::optional<std::string> TakeOptional(char* text) {
  TuningText owned(text);
  if (!owned) return std::nullopt;
  return std::string(owned.get());
}

std::vector<std::pair<std::string, std::string>> XmlEntries() {
  std::vector<std::pair<std::string, std::string>> entries;
  const std::uint32_t count = tamvox_tuning_xml_count();
  for (std::uint32_t i = 0; i < count; ++i) {
    entries.emplace_back(Take(tamvox_tuning_xml_key(i)), Take(tamvox_tuning_xml_entry(i)));
  }
  return entries;
}

// The block and the warnings (None when there are none); ValueError with
// the library's reason for a refused setting or an unknown preset.
std::pair<py::bytes, std::optional<std::string>> MakeBlock(
    const std::optional<std::string>& preset, const std::vector<std::string>& settings) {
  // These pointers borrow from the strings in settings, which must stay unchanged until the
  // library call is done.
  std::vector<const char*> pointers;
  pointers.reserve(settings.size());
  for (const std::string& s : settings) pointers.push_back(s.c_str());
  std::string block(TAMVOX_PREPROC_PARAMETER_BLOCK_BYTES, '\0');
  std::uint32_t bytes = 0;
  // Starting with this code lets the loop make its first round.
  std::int32_t result = TamvoxTuningIncomplete;
  std::optional<std::string> warning_text;
  std::optional<std::string> error_text;
  // A second round only if the block outgrew the usual size.
  for (int round = 0; round < 2 && result == TamvoxTuningIncomplete; ++round) {
    // bytes holds the size reported by the first round.
    if (round == 1) block.assign(bytes, '\0');
    char* warnings = nullptr;
    char* error = nullptr;
    result = tamvox_tuning_make_block(
        preset ? preset->c_str() : nullptr, pointers.empty() ? nullptr : pointers.data(),
        static_cast<std::uint32_t>(pointers.size()), block.data(),
        static_cast<std::uint32_t>(block.size()), &bytes, &warnings, &error);
    // Taken in each round, so the first round's texts are released before a second call replaces
    // them.
    warning_text = TakeOptional(warnings);
    error_text = TakeOptional(error);
  }
  switch (result) {
    case TamvoxTuningOk:
      // Cuts the buffer to the reported length, as it may be larger than the block.
      block.resize(bytes);
      return {py::bytes(block), warning_text};
    case TamvoxTuningBadSetting:
      throw py::value_error(error_text.value_or("a setting was refused"));
    case TamvoxTuningInvalidArgument:
      // The code does not tell which argument was bad, so a given preset is named as the cause,
      // and a setting only when there is none.
      throw py::value_error(preset ? "unknown preset '" + *preset + "'"
                                   : std::string("a setting is missing"));
    case TamvoxTuningOutOfMemory:
      throw std::bad_alloc();
    // Also reached when the block is still incomplete after the second round.
    default:
      throw std::runtime_error("building the parameter block failed (result " +
                               std::to_string(result) + ")");
  }
}

// The listing, and the items that could not take their words (None when
// all could).
std::pair<std::string, std::optional<std::string>> ReadBlock(const py::bytes& block_object) {
  const std::string block = block_object;
  char* listing = nullptr;
  char* failures = nullptr;
  const std::int32_t result = tamvox_tuning_read_block(
      block.data(), static_cast<std::uint32_t>(block.size()), &listing, &failures);
  // Both texts get an owner before the result is examined, so the throws below cannot leak them.
  std::optional<std::string> listing_text = TakeOptional(listing);
  std::optional<std::string> failure_text = TakeOptional(failures);
  if (result == TamvoxTuningInvalidArgument) {
    throw py::value_error("the parameter block has " + std::to_string(block.size()) +
                          " bytes; a block has " +
                          std::to_string(TAMVOX_PREPROC_PARAMETER_BLOCK_BYTES));
  }
  // A missing listing counts as failed allocation too, which makes the dereference below valid.
  if (result == TamvoxTuningOutOfMemory || !listing_text) throw std::bad_alloc();
  return {*listing_text, failure_text};
}

std::optional<std::string> RecordCodeText(std::int32_t code) {
  // Unlike the other texts, this one is const and stays with the library, so it must not go
  // through Take.
  const char* text = tamvox_tuning_record_code_text(code);
  if (text == nullptr) return std::nullopt;
  return std::string(text);
}

}  // namespace

void BindTuning(py::module_& m) {
  // The lambda is needed to pass the raw pointer through Take, which copies and frees it.
  m.def("tuning_text", [] { return Take(tamvox_tuning_text()); });
  m.def("tuning_xml_entries", &XmlEntries);
  m.def("tuning_xml_subsystem", [] { return Take(tamvox_tuning_xml_subsystem()); });
  // pybind11/stl.h converts the arguments: None becomes an empty optional and a list of str
  // becomes the vector.
  m.def("tuning_make_block", &MakeBlock, py::arg("preset"), py::arg("settings"));
  m.def("tuning_read_block", &ReadBlock, py::arg("block"));
  m.def("record_code_text", &RecordCodeText, py::arg("code"));
}

}  // namespace tamvox_python
