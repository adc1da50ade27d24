// Parameter blocks from the fuzz input into the cancellers, a few frames
// after each change.
//
// Input: one byte chooses the target (multi-channel canceller, single
// channel, or cancellers built from a tree deserialised from the input) and
// the engine's kernel set (optimised, plain or portable), one
// byte the channel counts; then a short program of operations: a block made
// of the default block with patched words, a block of raw bytes of any size,
// a block patched with extreme words, a frame, a reset, a reference provider
// with changing answers, a frame through ProcessBuffers with buffers of any
// format, capacity and fill. Every input is finite, so whatever the
// parameters the engine must never recover from a non-finite value (its
// recovery would keep output and statistics finite and hide the fault), and
// output and statistics must be finite.
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/kernel_mode.h"
#include "fuzz_entries.h"
#include "fuzz_signal.h"
#include "fuzz_support.h"
#include "modules/kea_aec.h"
#include "modules/kea_single_channel_aec.h"
#include "sample_format/audio_buffer.h"
#include "sample_format/sample_format.h"
#include "tuning_definitions/create_tuning.h"
#include "tuning_framework/tunable_module.h"

namespace tamvox::fuzz {
namespace {

constexpr std::size_t kBlockBytes = 646;
constexpr std::size_t kBlockWords = kBlockBytes / 2;
constexpr int kMaxOperations = 16;
// Frames are what costs; this keeps one input in the millisecond range.
constexpr int kMaxFrames = 6;
constexpr std::size_t kMaxRawBlockBytes = 1400;

using Block = std::array<std::int16_t, kBlockWords>;

struct TreeDeleter {
  void operator()(tunable::TunableModule* tree) const { tree->Destroy(); }
};
using Tree = std::unique_ptr<tunable::TunableModule, TreeDeleter>;

const Block& DefaultBlock() {
  static const Block block = [] {
    Block words{};
    Tree tree(tunable::CreateTuning("default"));
    Require(tree->Serialize(words.data(), sizeof words) == 0, "default tree serialises");
    return words;
  }();
  return block;
}

// Words that sit at the edges of what the engine's conversions see.
constexpr std::int16_t kExtremeWords[] = {-32768, -200, -100, -64, -63, -16, -15,  -1,
                                          0,      1,    2,    3,   5,   6,   15,   16,
                                          63,     64,   100,  199, 200, 201, 2000, 32767};

// Either canceller behind the operations of one input.
class Target {
 public:
  virtual ~Target() = default;
  virtual int SetParameters(const std::int16_t* block, std::uint64_t size) = 0;
  virtual void Reset() = 0;
  virtual void ProcessFrame(FuzzInput& input) = 0;
  virtual IDualInputAudioModule& Module() = 0;
  // Frames in which a channel's engine met a non-finite value and reset.
  virtual std::uint32_t Recoveries() const = 0;
};

void CheckStatistics(const float* statistics) {
  if (statistics != nullptr) RequireFinite(statistics, 2, "statistics");
}

void CheckResult(int result, int count) {
  Require(result == 0 || result == 20 || result == 23 || result == 25 || result == 26,
          "Process answers a module result");
  Require(count == kModuleFrameSize, "Process reports one frame");
}

class MultiChannelTarget final : public Target {
 public:
  MultiChannelTarget(KeaAEC* module, int captureChannels, int referenceChannels)
      : module_(module),
        capture_(captureChannels),
        reference_(referenceChannels),
        captureFrame_(static_cast<std::size_t>(captureChannels) * kModuleFrameSize),
        referenceFrame_(static_cast<std::size_t>(referenceChannels) * kModuleFrameSize),
        outputFrame_(static_cast<std::size_t>(captureChannels) * kModuleFrameSize) {}
  ~MultiChannelTarget() override { module_->Release(); }

  int SetParameters(const std::int16_t* block, std::uint64_t size) override {
    return module_->SetParameters(block, size);
  }
  void Reset() override { module_->Reset(); }
  IDualInputAudioModule& Module() override { return *module_; }
  std::uint32_t Recoveries() const override { return module_->RecoveryCount(); }
  void ProcessFrame(FuzzInput& input) override {
    const bool withReference = (input.TakeByte() & 7) != 0;
    FillEchoFrame(input, captureFrame_.data(), capture_, referenceFrame_.data(), reference_);
    int count = -1;
    const int result =
        module_->Process(captureFrame_.data(), withReference ? referenceFrame_.data() : nullptr,
                         outputFrame_.data(), &count);
    CheckResult(result, count);
    RequireFinite(outputFrame_.data(), outputFrame_.size(), "multi-channel output");
    CheckStatistics(module_->GetStatistics());
  }

 private:
  KeaAEC* module_;
  int capture_;
  int reference_;
  std::vector<float> captureFrame_;
  std::vector<float> referenceFrame_;
  std::vector<float> outputFrame_;
};

class SingleChannelTarget final : public Target {
 public:
  explicit SingleChannelTarget(KeaSingleChannelAEC* channel) : channel_(channel) {}
  ~SingleChannelTarget() override { channel_->Release(); }

  int SetParameters(const std::int16_t* block, std::uint64_t size) override {
    return channel_->SetParameters(block, size);
  }
  void Reset() override { channel_->Reset(); }
  IDualInputAudioModule& Module() override { return *channel_; }
  std::uint32_t Recoveries() const override { return channel_->RecoveryCount(); }
  void ProcessFrame(FuzzInput& input) override {
    const bool withReference = (input.TakeByte() & 7) != 0;
    float capture[kModuleFrameSize];
    float reference[kModuleFrameSize];
    float output[kModuleFrameSize];
    FillEchoFrame(input, capture, 1, reference, 1);
    int count = -1;
    const int result =
        channel_->Process(capture, withReference ? reference : nullptr, output, &count);
    CheckResult(result, count);
    RequireFinite(output, kModuleFrameSize, "single-channel output");
    CheckStatistics(channel_->GetStatistics());
  }

 private:
  KeaSingleChannelAEC* channel_;
};

// A block of exactly `size` bytes on the heap, so that a read past its end
// is caught by the address sanitizer.
int SetRawParameters(Target& target, FuzzInput& input) {
  std::uint64_t size = input.TakeU16() % (kMaxRawBlockBytes + 1);
  if (input.TakeBool()) size = kBlockBytes;
  std::vector<std::uint8_t> bytes(size);
  input.TakeBytes(bytes.data(), bytes.size());
  // An empty vector has no storage; any non-null pointer will do for size 0.
  static const std::int16_t kNoWords[1] = {0};
  const auto* block = size == 0 ? kNoWords : reinterpret_cast<const std::int16_t*>(bytes.data());
  return target.SetParameters(block, size);
}

int SetPatchedParameters(Target& target, FuzzInput& input, bool extreme) {
  Block block = DefaultBlock();
  const int patches = 1 + input.TakeByte() % 24;
  for (int k = 0; k < patches; ++k) {
    const std::size_t index = input.TakeU16() % kBlockWords;
    block[index] =
        extreme ? kExtremeWords[input.TakeByte() % std::size(kExtremeWords)] : input.TakeI16();
  }
  auto bytes = std::make_unique<std::int16_t[]>(kBlockWords);
  std::memcpy(bytes.get(), block.data(), kBlockBytes);
  return target.SetParameters(bytes.get(), kBlockBytes);
}

struct BufferDeleter {
  void operator()(wave_io::AudioBuffer* buffer) const { wave_io::ReleaseAudioBuffer(buffer); }
};
using Buffer = std::unique_ptr<wave_io::AudioBuffer, BufferDeleter>;

std::uint16_t TakeSampleBytes(FuzzInput& input) {
  static constexpr std::uint16_t kBytes[] = {1, 2, 3, 4, 8, 0, 16};
  return kBytes[input.TakeByte() % std::size(kBytes)];
}

// A buffer of the format with a capacity and fill near one frame; its data
// are finite floats or small integers, whatever the format says.
Buffer TakeBuffer(FuzzInput& input, const wave_io::SampleFormat& format) {
  static constexpr std::uint64_t kCapacities[] = {160, 159, 161, 320, 0, 1};
  const std::uint64_t capacity = kCapacities[input.TakeByte() % std::size(kCapacities)];
  Buffer buffer(wave_io::CreateAudioBuffer(format, capacity));
  const std::size_t bytes = wave_io::BytesPerFrame(format) * capacity;
  for (std::size_t i = 0; i + 4 <= bytes; i += 4) {
    const float x = static_cast<float>(input.TakeI16()) / 32768.0f;
    std::memcpy(buffer->data + i, &x, sizeof x);
  }
  const std::uint8_t fill = input.TakeByte();
  // Now and then a fill beyond the capacity: a record that lies about itself.
  buffer->fill = fill < 128   ? capacity
                 : fill < 192 ? 0
                 : fill < 250 ? fill % (capacity + 1)
                              : capacity + fill;
  return buffer;
}

// One frame through the buffer-based entry: formats that match or not, any
// container size and tag, capacities and fills around one frame.
void ProcessBuffersFrame(IDualInputAudioModule& module, FuzzInput& input) {
  wave_io::SampleFormat format{16000, 1, 2, 2, wave_io::kFormatTagPcm, true};
  const std::uint8_t shape = input.TakeByte();
  format.channels = (shape & 1) != 0 ? input.TakeByte() % 4
                                     : static_cast<std::uint16_t>(module.GetOutputChannelCount());
  if ((shape & 2) != 0) {
    format.containerBytes = TakeSampleBytes(input);
    format.validBytes = (shape & 4) != 0 ? TakeSampleBytes(input) : format.containerBytes;
  }
  if ((shape & 8) != 0) format.formatTag = input.TakeByte() % 5;
  if ((shape & 16) != 0) format.formatTag = wave_io::kFormatTagFloat;
  format.active = (shape & 32) == 0;
  wave_io::SampleFormat outputFormat = format;
  if ((shape & 64) != 0) outputFormat.channels = input.TakeByte() % 4;
  Buffer capture = TakeBuffer(input, format);
  Buffer reference = TakeBuffer(input, format);
  Buffer output = TakeBuffer(input, outputFormat);
  int count = -1;
  const int result = module.ProcessBuffers(*capture, *reference, *output, &count);
  Require(result == 0 || result == 20 || result == 23 || result == 25 || result == 26,
          "ProcessBuffers answers a module result");
}

// A reference source outside the canceller whose answers follow a pattern
// from the input: processing or not, with a frame or without, changing from
// one question to the next.
class ScriptedProvider final : public ReferenceProvider {
 public:
  void Load(FuzzInput& input) {
    pattern_ = input.TakeU16();
    const float level = static_cast<float>(input.TakeByte()) / 255.0f;
    for (int i = 0; i < kModuleFrameSize; ++i) {
      frame_[i] = level * static_cast<float>((i * 37) % 64 - 32) / 32.0f;
    }
  }
  bool HasProcessingState() const override { return Next(); }
  const float* GetReferenceFrame() const override { return Next() ? frame_ : nullptr; }

 private:
  bool Next() const {
    const bool bit = (pattern_ >> (step_ % 16)) & 1;
    ++step_;
    return bit;
  }
  std::uint16_t pattern_ = 0;
  mutable unsigned step_ = 0;
  float frame_[kModuleFrameSize] = {};
};

void RunProgram(Target& target, FuzzInput& input) {
  ScriptedProvider provider;
  int frames = 0;
  for (int op = 0; op < kMaxOperations && input.Remaining() != 0; ++op) {
    int result = 0;
    switch (input.TakeByte() % 7) {
      case 0:
        result = SetPatchedParameters(target, input, false);
        break;
      case 1:
        result = SetPatchedParameters(target, input, true);
        break;
      case 2:
        result = SetRawParameters(target, input);
        break;
      case 3:
        if (input.TakeBool()) {
          target.Reset();
        } else {
          provider.Load(input);
          target.Module().SetReferenceProvider(input.TakeBool() ? &provider : nullptr);
        }
        break;
      case 6:
        if (frames++ < kMaxFrames) ProcessBuffersFrame(target.Module(), input);
        break;
      default:
        if (frames++ < kMaxFrames) target.ProcessFrame(input);
        break;
    }
    Require(result == 0 || result == 20 || result == 26 || (result >= 30 && result <= 49),
            "SetParameters answers a module or record result");
    Require(target.Recoveries() == 0, "finite input never makes the engine recover");
  }
  // Every input ends with frames on whatever parameters it left.
  for (; frames < 2; ++frames) target.ProcessFrame(input);
  Require(target.Recoveries() == 0, "finite input never makes the engine recover");
  target.Module().SetReferenceProvider(nullptr);
}

std::unique_ptr<Target> MakeTarget(const tunable::TunableModule& tree, bool single,
                                   int captureChannels, int referenceChannels) {
  if (single) {
    return std::make_unique<SingleChannelTarget>(CreateKeaSingleChannelAEC(tree));
  }
  KeaAEC* module = CreateKeaAEC(&tree, captureChannels, referenceChannels);
  Require(module != nullptr, "a KeaAEC tree with 1..4 channels makes a module");
  return std::make_unique<MultiChannelTarget>(module, captureChannels, referenceChannels);
}

}  // namespace

int FuzzParameterBlock(const std::uint8_t* data, std::size_t size) {
  const long liveBefore = LiveLockedBlocks();
  {
    FuzzInput input(data, size);
    const std::uint8_t kind = input.TakeByte();
    const std::uint8_t counts = input.TakeByte();
    const int captureChannels = 1 + (counts & 3);
    const int referenceChannels = 1 + ((counts >> 2) & 3);
    const bool single = (kind & 1) != 0;
    static constexpr engine::KernelMode kModes[] = {
        engine::KernelMode::optimised, engine::KernelMode::plain,
        engine::KernelMode::optimised_portable, engine::KernelMode::optimised_sse2};
    engine::set_kernel_mode(kModes[(kind >> 2) & 3]);

    Tree tree(tunable::CreateTuning("default"));
    if ((kind & 2) != 0) {
      // The tree's words come from the input: a length, then that many bytes
      // (the exact size, so Deserialize cannot read beyond them unseen).
      std::vector<std::uint8_t> words(input.TakeU16() % 1024);
      input.TakeBytes(words.data(), words.size());
      tree->Deserialize(words.data(), words.size());
    }
    std::unique_ptr<Target> target = MakeTarget(*tree, single, captureChannels, referenceChannels);
    RunProgram(*target, input);
  }
  engine::set_kernel_mode(engine::KernelMode::optimised);
  Require(LiveLockedBlocks() == liveBefore, "every locked block is released");
  return 0;
}

}  // namespace tamvox::fuzz
