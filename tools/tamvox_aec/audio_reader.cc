/*
 * Streams an audio file as blocks of floats and works out how many frames its header claims. The
 * constructor opens and checks the file, then walks the WAV chunks through a separate stream,
 * which leaves the libsndfile position alone. Each Read continues where the last one stopped, with
 * frames_read_ as the running position.
 */
#include "audio_reader.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>

#include "input_files.h"
#include "tool_error.h"

namespace aec_tool {
namespace {

// Appended piece by piece: GCC 12 at -O3 takes "'" + std::string&& for an
// overlapping copy (-Wrestrict) once this is inlined.
std::string Quoted(const std::filesystem::path& path) {
  std::string quoted(1, '\'');
  quoted += path.string();
  quoted += '\'';
  return quoted;
}

// Lowest byte first: 44 AC 00 00 gives 44100. The casts keep a top byte of 0x80 or more from being
// shifted into a sign bit.
std::uint32_t Little32(const unsigned char* bytes) {
  return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
         static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

}  // namespace

std::int64_t WavHeaderClaimedFrames(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  unsigned char head[12];
  if (!file.read(reinterpret_cast<char*>(head), sizeof head)) return -1;
  if (std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0) return -1;
  std::uint32_t block_align = 0;
  // Chunks up to the data chunk; a bounded walk, so a hostile header costs little.
  for (int chunk = 0; chunk < 64; ++chunk) {
    unsigned char header[8];
    if (!file.read(reinterpret_cast<char*>(header), sizeof header)) return -1;
    const std::uint32_t size = Little32(header + 4);
    if (std::memcmp(header, "fmt ", 4) == 0 && size >= 16) {
      unsigned char format[16];
      if (!file.read(reinterpret_cast<char*>(format), sizeof format)) return -1;
      // Bytes per frame, for example 4 for 16-bit stereo.
      block_align = static_cast<std::uint32_t>(format[12]) | format[13] << 8;
      // Skips what is left of the chunk, plus the pad byte that follows an odd size: a size of 18
      // leaves 2 bytes.
      file.seekg(static_cast<std::streamoff>(size - 16 + (size & 1)), std::ios::cur);
    } else if (std::memcmp(header, "data", 4) == 0) {
      // A data chunk that comes before any format chunk leaves block_align at 0, which must not
      // reach the division.
      if (block_align == 0 || size == 0 || size == 0xffffffffu) return -1;
      return size / block_align;
    } else {
      file.seekg(static_cast<std::streamoff>(size + (size & 1)), std::ios::cur);
    }
    if (!file) return -1;
  }
  return -1;
}

AudioReader::AudioReader(const std::filesystem::path& path) : path_(path) {
  CheckAudioInput(path);
  file_ = sf_open(path.c_str(), SFM_READ, &info_);
  if (file_ == nullptr) {
    throw ToolError(Quoted(path) + " is not an audio file that can be read (" +
                    sf_strerror(nullptr) + ")");
  }
  if (info_.samplerate <= 0) {
    // The destructor does not run when the constructor throws, so each failure after opening
    // closes the file itself.
    sf_close(file_);
    throw ToolError(Quoted(path) + " has no valid sample rate");
  }
  try {
    CheckSampleRate(path, info_.samplerate);
  } catch (...) {
    sf_close(file_);
    throw;
  }
  if (info_.frames < 0) info_.frames = 0;
  // The -1 for an unknown claim loses to the frame count, so claimed_frames_ is never below
  // frames().
  claimed_frames_ = std::max<std::int64_t>(info_.frames, WavHeaderClaimedFrames(path));
}

AudioReader::~AudioReader() {
  sf_close(file_);
}

// Adds to what `out` already holds. With 1000 frames in the file and 900 read, asking for 256 is
// cut to 100; after that each call returns 0 and leaves `out` as it was.
std::size_t AudioReader::Read(std::size_t frames, std::vector<float>& out) {
  // Never past the length libsndfile gave at opening, as a whole read would.
  frames = static_cast<std::size_t>(
      std::min<std::int64_t>(static_cast<std::int64_t>(frames), info_.frames - frames_read_));
  const std::size_t start = out.size();
  out.resize(start + frames * static_cast<std::size_t>(info_.channels));
  const sf_count_t read = std::max<sf_count_t>(
      sf_readf_float(file_, out.data() + start, static_cast<sf_count_t>(frames)), 0);
  out.resize(start + static_cast<std::size_t>(read) * info_.channels);
  frames_read_ += read;
  return static_cast<std::size_t>(read);
}

}  // namespace aec_tool
