// An audio file read block by block through libsndfile.
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <filesystem>
#include <vector>

namespace aec_tool {

class AudioReader {
 public:
  // Opens any file libsndfile reads; throws ToolError for a missing or
  // unreadable file, one that is not audio and one without a valid rate.
  explicit AudioReader(const std::filesystem::path& path);
  ~AudioReader();

  AudioReader(const AudioReader&) = delete;
  AudioReader& operator=(const AudioReader&) = delete;

  const std::filesystem::path& path() const { return path_; }
  int sample_rate() const { return info_.samplerate; }
  int channels() const { return info_.channels; }
  // Frames the file holds as libsndfile sees it.
  std::int64_t frames() const { return info_.frames; }
  // Frames its header claims when that is more than the file holds (a WAV
  // file cut short); otherwise frames().
  std::int64_t claimed_frames() const { return claimed_frames_; }
  std::int64_t frames_read() const { return frames_read_; }

  // Appends up to `frames` interleaved frames at full scale +-1.0 to `out`;
  // returns how many, fewer only at the end of the file.
  std::size_t Read(std::size_t frames, std::vector<float>& out);

 private:
  std::filesystem::path path_;
  SF_INFO info_{};
  SNDFILE* file_ = nullptr;
  std::int64_t claimed_frames_ = 0;
  std::int64_t frames_read_ = 0;
};

// The frames a RIFF/WAVE header's data chunk claims, or -1 when the file is
// not such a file or the size is a placeholder (0 or all ones, as written by
// programs that stream).
std::int64_t WavHeaderClaimedFrames(const std::filesystem::path& path);

}  // namespace aec_tool
