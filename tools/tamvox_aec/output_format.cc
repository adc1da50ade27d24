/*
 * Maps a file extension to a libsndfile format through one table, built on first use and then only
 * read. The table starts from fixed entries, gains the library's other containers and loses
 * whatever this build cannot write. Lookup, the list of extensions and the check all use it, so an
 * error message names exactly the extensions that are accepted.
 */
#include "output_format.h"

#include <sndfile.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <vector>

#include "tool_error.h"

namespace aec_tool {
namespace {

// Extension (lower case, no dot) to format: the names libsndfile gives its
// containers, plus the usual other names for some of them.
const std::map<std::string, int>& Formats() {
  // A static local is initialised once even when several threads arrive together, and later calls
  // only read it.
  static const std::map<std::string, int> formats = [] {
    std::map<std::string, int> table = {
        {"wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16},
        {"flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
        {"aif", SF_FORMAT_AIFF | SF_FORMAT_PCM_16},
        {"aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16},
        {"au", SF_FORMAT_AU | SF_FORMAT_PCM_16},
        {"snd", SF_FORMAT_AU | SF_FORMAT_PCM_16},
        {"caf", SF_FORMAT_CAF | SF_FORMAT_PCM_16},
        {"w64", SF_FORMAT_W64 | SF_FORMAT_PCM_16},
        {"raw", SF_FORMAT_RAW | SF_FORMAT_PCM_16},
        {"pcm", SF_FORMAT_RAW | SF_FORMAT_PCM_16},
        {"ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS},
        {"oga", SF_FORMAT_OGG | SF_FORMAT_VORBIS},
        {"opus", SF_FORMAT_OGG | SF_FORMAT_OPUS},
        {"rf64", SF_FORMAT_RF64 | SF_FORMAT_PCM_16},
        {"mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III},
    };
    // The rest of libsndfile's containers under their own extensions, where
    // they take 16-bit mono (the first container of an extension wins).
    int count = 0;
    sf_command(nullptr, SFC_GET_FORMAT_MAJOR_COUNT, &count, sizeof count);
    // The loop index goes in through info.format, and the call replaces it with the container's
    // format code.
    for (int i = 0; i < count; ++i) {
      SF_FORMAT_INFO info{};
      info.format = i;
      if (sf_command(nullptr, SFC_GET_FORMAT_MAJOR, &info, sizeof info) != 0) continue;
      if (info.extension == nullptr || table.count(info.extension) > 0) continue;
      // Plain 16-bit samples are preferred; the differential form is tried only for a container
      // that refuses them.
      for (int subtype : {SF_FORMAT_PCM_16, SF_FORMAT_DPCM_16}) {
        SF_INFO probe{};
        probe.samplerate = 16000;
        probe.channels = 1;
        probe.format = info.format | subtype;
        if (sf_format_check(&probe)) {
          table.emplace(info.extension, probe.format);
          break;
        }
      }
    }
    // Only what this libsndfile can write (Opus and MP3 depend on its build).
    for (auto entry = table.begin(); entry != table.end();) {
      // The library judges a format together with a rate and channel count, so the probe is a
      // plausible mono file. erase returns the next entry, which is why the loop header has no
      // increment.
      SF_INFO probe{};
      probe.samplerate = 16000;
      probe.channels = 1;
      probe.format = entry->second;
      entry = sf_format_check(&probe) ? std::next(entry) : table.erase(entry);
    }
    return table;
  }();
  return formats;
}

std::string LowerExtension(const std::filesystem::path& path) {
  // 'Take.WAV' gives 'wav', and 'take.' gives an empty string. The unsigned char parameter matters
  // because std::tolower is undefined for negative values.
  std::string extension = path.extension().string();
  if (!extension.empty()) extension.erase(0, 1);
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension;
}

}  // namespace

std::optional<int> OutputFormatFor(const std::filesystem::path& path) {
  // A name such as '.flac' counts as having no extension in std::filesystem, so it gets WAV.
  if (!path.has_extension()) return SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  const auto found = Formats().find(LowerExtension(path));
  if (found == Formats().end()) return std::nullopt;
  return found->second;
}

std::string WritableExtensions() {
  std::string list;
  // The map is ordered by key, so the list comes out sorted.
  for (const auto& [extension, format] : Formats()) {
    list += (list.empty() ? "." : ", .") + extension;
  }
  return list;
}

void CheckOutputExtension(const std::filesystem::path& path) {
  if (OutputFormatFor(path)) return;
  throw UsageError("cannot write '" + path.string() + "': no audio format is named '" +
                   path.extension().string() + "'; the formats that can be written are " +
                   WritableExtensions() + " (or no extension, for WAV)");
}

}  // namespace aec_tool
