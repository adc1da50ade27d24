/*
 * Delivers interleaved frames on demand from memory, from a file or from a subset of another
 * source's channels. Each Read appends to the caller's vector and counts in frames, while the
 * internal offsets count samples. FileSource pulls fixed-size blocks and buffers what the caller
 * hasn't taken. In ChannelSplit, a group that runs short calls Fill, which queues the next shared
 * block for all groups at once.
 */
#include "frame_source.h"

#include <algorithm>

namespace aec_tool {

std::size_t MemorySource::Read(std::size_t frames, std::vector<float>& out) {
  const std::size_t wanted = frames * static_cast<std::size_t>(channels_);
  // Dividing and multiplying back rounds down to whole frames: with 2 channels and 5 samples left,
  // 4 are given.
  const std::size_t given = std::min(wanted, samples_.size() - position_) /
                            static_cast<std::size_t>(channels_) * channels_;
  out.insert(out.end(), samples_.begin() + static_cast<std::ptrdiff_t>(position_),
             samples_.begin() + static_cast<std::ptrdiff_t>(position_ + given));
  position_ += given;
  return given / static_cast<std::size_t>(channels_);
}

FileSource::FileSource(std::unique_ptr<AudioReader> reader, int rate,
                       std::function<void(const std::string&)> warn)
    : reader_(std::move(reader)), warn_(std::move(warn)) {
  if (reader_->claimed_frames() > reader_->frames() && warn_) {
    // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) on a literal
    // added to a temporary string at -O3.
    std::string message = "'";
    message += reader_->path().string();
    message += "' holds " + std::to_string(reader_->frames()) +
               " frames where its header claims " + std::to_string(reader_->claimed_frames()) +
               " (cut short?); only those it holds are processed";
    warn_(message);
  }
  // With equal rates the pointer stays null, and Read takes that as the sign to copy samples
  // through unchanged.
  if (reader_->sample_rate() != rate) {
    resampler_ =
        std::make_unique<StreamResampler>(reader_->sample_rate(), rate, reader_->channels());
  }
}

std::size_t FileSource::Read(std::size_t frames, std::vector<float>& out) {
  const std::size_t channels = static_cast<std::size_t>(reader_->channels());
  while (ready_.size() - ready_offset_ < frames * channels && !ended_) {
    // Drops the samples already delivered before adding more, so the buffer doesn't grow with the
    // length of the file.
    ready_.erase(ready_.begin(), ready_.begin() + static_cast<std::ptrdiff_t>(ready_offset_));
    ready_offset_ = 0;
    input_.clear();
    const std::size_t read = reader_->Read(kReadBlockFrames, input_);
    if (resampler_) {
      resampler_->Process(input_.data(), read, ready_);
    } else {
      ready_.insert(ready_.end(), input_.begin(), input_.end());
    }
    // A short block marks the end of the input. Finish then adds the resampler's remaining output,
    // once, because ended_ stops the loop.
    if (read < kReadBlockFrames) {
      ended_ = true;
      if (resampler_) resampler_->Finish(ready_);
      if (reader_->frames_read() < reader_->frames() && warn_) {
        warn_("reading '" + reader_->path().string() + "' stopped after " +
              std::to_string(reader_->frames_read()) + " of its " +
              std::to_string(reader_->frames()) + " frames; only those were processed");
      }
    }
  }
  const std::size_t given = std::min(frames * channels, ready_.size() - ready_offset_);
  out.insert(out.end(), ready_.begin() + static_cast<std::ptrdiff_t>(ready_offset_),
             ready_.begin() + static_cast<std::ptrdiff_t>(ready_offset_ + given));
  ready_offset_ += given;
  return given / channels;
}

class ChannelSplit::Group : public FrameSource {
 public:
  Group(ChannelSplit& owner, int first, int count) : owner_(owner), first_(first), count_(count) {}
  int channels() const override { return count_; }
  std::size_t Read(std::size_t frames, std::vector<float>& out) override {
    const std::size_t wanted = frames * static_cast<std::size_t>(count_);
    // Fill appends to this queue through Take, so the loop ends once enough is queued or the
    // source is exhausted.
    while (queue_.size() - offset_ < wanted && owner_.Fill()) {
    }
    const std::size_t given = std::min(wanted, queue_.size() - offset_);
    out.insert(out.end(), queue_.begin() + static_cast<std::ptrdiff_t>(offset_),
               queue_.begin() + static_cast<std::ptrdiff_t>(offset_ + given));
    offset_ += given;
    // Waiting until over half the queue is consumed avoids shifting the remainder on every read.
    if (offset_ > queue_.size() / 2) {
      queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(offset_));
      offset_ = 0;
    }
    return given / static_cast<std::size_t>(count_);
  }

  void Take(const std::vector<float>& block, int width) {
    const std::size_t frames = block.size() / static_cast<std::size_t>(width);
    for (std::size_t n = 0; n < frames; ++n) {
      // With width 4, first_ 2 and count_ 2, samples 2 and 3 are taken, then 6 and 7.
      const float* frame = block.data() + n * static_cast<std::size_t>(width) + first_;
      queue_.insert(queue_.end(), frame, frame + count_);
    }
  }

 private:
  ChannelSplit& owner_;
  int first_;
  int count_;
  std::vector<float> queue_;
  std::size_t offset_ = 0;
};

// Groups get consecutive channels: counts {2, 1} start at 0 and 2. Their sum must not exceed the
// source's channels, or Take would read past a frame.
ChannelSplit::ChannelSplit(std::unique_ptr<FrameSource> source, std::vector<int> group_channels)
    : source_(std::move(source)) {
  int first = 0;
  for (int count : group_channels) {
    groups_.push_back(std::make_unique<Group>(*this, first, count));
    first += count;
  }
}

// Defined here because destroying the groups needs the complete Group type.
ChannelSplit::~ChannelSplit() = default;

FrameSource& ChannelSplit::group(std::size_t index) {
  return *groups_[index];
}

bool ChannelSplit::Fill() {
  if (ended_) return false;
  block_.clear();
  const std::size_t read = source_->Read(kReadBlockFrames, block_);
  // A short but non-empty block is still queued and returns true; the next call returns false.
  if (read < kReadBlockFrames) ended_ = true;
  for (auto& group : groups_) group->Take(block_, source_->channels());
  return read > 0;
}

}  // namespace aec_tool
