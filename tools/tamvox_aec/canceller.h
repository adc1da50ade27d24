// One echo-cancellation stream through the library's exported functions:
// the stream interface and the control interface, nothing else.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct PreProcHandle;

namespace aec_tool {

inline constexpr int kSampleRate = 16000;
inline constexpr int kFrameSamples = 160;
inline constexpr std::size_t kParameterBlockBytes = 646;

struct CancellerStatistics {
  float far_near_ld = 0.0f;
  float band_ratio_mean = 0.0f;
  std::uint32_t reference_delay = 0;     // samples in front of the canceller
  std::int32_t delay_estimate = -1;      // the tracker's, samples; -1 while none
  float clock_skew_ppm = 0.0f;           // the skew the reference is resampled by
  float clock_skew_estimate_ppm = 0.0f;  // the tracker's; NaN while none
};

// The names of the library's presets, in its order.
std::vector<std::string> PresetNames();

class Canceller {
 public:
  // Throws ToolError when the library refuses to initialise.
  Canceller(int capture_channels, int reference_channels);
  ~Canceller();

  Canceller(const Canceller&) = delete;
  Canceller& operator=(const Canceller&) = delete;

  // Applies a parameter block of 646 bytes (little-endian words); throws
  // ToolError when the canceller refuses it.
  void SetParameters(const std::vector<std::uint8_t>& block);

  // Sets the residual-echo suppression level (0 is off); throws ToolError
  // for a level the library does not have.
  void SetSuppression(std::uint32_t level);

  // Sets the reference mode (TAMVOX_PREPROC_REFERENCE_MIX or _SEPARATE);
  // throws ToolError when the library refuses it.
  void SetReferenceMode(std::uint32_t mode);

  // Applies a named preset; throws ToolError for a name the library lacks.
  void SetPreset(const std::string& name);

  // Switches the library's delay tracker on or off.
  void SetDelayTracking(bool on);
  // Sets a fixed clock skew in ppm (stops skew tracking); throws ToolError
  // for one the library refuses.
  void SetClockSkew(float ppm);
  // Switches the library's clock-skew tracker on or off.
  void SetSkewTracking(bool on);

  // The output's delay behind the capture in milliseconds (0 when the
  // canceller is switched off).
  float LatencyMs() const;

  // One 10 ms frame: 160 sample frames of capture then reference samples,
  // interleaved, in; 160 mono samples out.
  void ProcessFrame(const std::int16_t* interleaved, std::int16_t* output);

  // The statistics after the last frame.
  CancellerStatistics Statistics() const;

 private:
  PreProcHandle* handle_ = nullptr;
};

}  // namespace aec_tool
