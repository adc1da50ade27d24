// Interleaved 16 kHz float frames delivered block by block: from a vector,
// from a file (resampled on the way), or one channel group of a shared
// source.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "audio_reader.h"
#include "stream_resampler.h"

namespace aec_tool {

class FrameSource {
 public:
  virtual ~FrameSource() = default;
  virtual int channels() const = 0;
  // Appends up to `frames` frames to `out` and returns how many; fewer only
  // at the end.
  virtual std::size_t Read(std::size_t frames, std::vector<float>& out) = 0;
};

class MemorySource : public FrameSource {
 public:
  MemorySource(const std::vector<float>& samples, int channels)
      : samples_(samples), channels_(channels) {}
  int channels() const override { return channels_; }
  std::size_t Read(std::size_t frames, std::vector<float>& out) override;

 private:
  const std::vector<float>& samples_;
  int channels_;
  std::size_t position_ = 0;  // in samples
};

// A file resampled to `rate` as it is read. A file that holds fewer frames
// than its header claims, or whose reading stops early, is reported through
// `warn`.
class FileSource : public FrameSource {
 public:
  FileSource(std::unique_ptr<AudioReader> reader, int rate,
             std::function<void(const std::string&)> warn);
  int channels() const override { return reader_->channels(); }
  std::size_t Read(std::size_t frames, std::vector<float>& out) override;
  const AudioReader& reader() const { return *reader_; }

 private:
  std::unique_ptr<AudioReader> reader_;
  std::unique_ptr<StreamResampler> resampler_;  // none at the file's own rate
  std::function<void(const std::string&)> warn_;
  std::vector<float> input_, ready_;
  std::size_t ready_offset_ = 0;  // in samples
  bool ended_ = false;
};

// Splits a source's channels into consecutive groups, each read as a source
// of its own. A group read ahead of the others leaves their frames queued.
class ChannelSplit {
 public:
  ChannelSplit(std::unique_ptr<FrameSource> source, std::vector<int> group_channels);
  ~ChannelSplit();
  FrameSource& group(std::size_t index);

 private:
  class Group;
  // Reads one more block of the shared source into every group's queue;
  // false at its end.
  bool Fill();

  std::unique_ptr<FrameSource> source_;
  std::vector<std::unique_ptr<Group>> groups_;
  std::vector<float> block_;
  bool ended_ = false;
};

// Frames a source is read in.
inline constexpr std::size_t kReadBlockFrames = 4096;

}  // namespace aec_tool
