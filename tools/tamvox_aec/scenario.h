// Synthetic echo scenarios: a far-end talker played through a simulated room
// into a microphone that also hears a near-end talker and background noise.
// Used by the demo and by benchmarks that need a repeatable test signal
// (CMake target tamvox_aec_scenario).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace aec_tool::scenario {

// Parameters of the built-in speech-like synthesiser.
struct Voice {
  float pitch_hz = 120.0f;
  float formant_scale = 1.0f;  // about 1.15 gives a shorter, higher vocal tract
};

// Formant-synthesised syllables grouped into phrases with pauses, with the
// level changes, pitch movement and silences of running speech. Output is
// normalised to an RMS of 0.1 over the voiced parts.
std::vector<float> SynthesizeSpeechLike(double seconds, int sample_rate, const Voice& voice,
                                        std::uint32_t seed);

// Speech from the espeak-ng program, started as a separate process with a
// fixed argument list (no shell). Returns nothing when the program is missing
// or fails. Output is mono at `sample_rate`.
std::optional<std::vector<float>> SpeakWithEspeak(const std::string& text, const std::string& voice,
                                                  int words_per_minute, int sample_rate);

struct RoomOptions {
  double bulk_delay_ms = 3.0;       // loudspeaker to microphone, direct path
  float direct_gain = 0.5f;         // amplitude of the direct path
  double tail_decay_ms = 25.0;      // amplitude time constant of the tail
  float tail_to_direct_db = -3.0f;  // energy of the tail against the direct path
  double length_ms = 150.0;
};

// A direct path, a few early reflections and an exponentially decaying
// diffuse tail.
std::vector<float> RoomImpulseResponse(const RoomOptions& options, int sample_rate,
                                       std::uint32_t seed);

// Share of the response's energy in its first `samples` samples.
double EnergyShareWithin(const std::vector<float>& response, std::size_t samples);

// Linear convolution cut to the length of `signal`.
std::vector<float> Convolve(const std::vector<float>& signal, const std::vector<float>& response);

// Gently low-passed noise with the given RMS.
std::vector<float> BackgroundNoise(std::size_t length, float rms, std::uint32_t seed);

struct Segment {
  double start_s = 0.0;
  double end_s = 0.0;
};

enum class SpeechSource { kAuto, kEspeak, kBuiltin };

struct EchoScenarioOptions {
  int sample_rate = 16000;
  double seconds = 16.0;
  Segment near_end_active{10.0, 13.5};
  float far_end_rms_dbfs = -24.0f;
  float near_end_rms_dbfs = -30.0f;
  float noise_rms_dbfs = -66.0f;
  RoomOptions room;
  SpeechSource source = SpeechSource::kAuto;
  std::uint32_t seed = 1;
};

struct EchoScenario {
  int sample_rate = 16000;
  std::vector<float> far_end;   // the loudspeaker signal, i.e. the reference
  std::vector<float> room;      // impulse response from loudspeaker to microphone
  std::vector<float> echo;      // far end as the microphone hears it
  std::vector<float> near_end;  // near-end talker at the microphone
  std::vector<float> noise;
  std::vector<float> mic;             // echo + near end + noise
  std::vector<Segment> far_end_only;  // windows for measuring echo reduction
  Segment double_talk;
  bool espeak_used = false;
};

// Builds the scenario; every signal has the same length.
EchoScenario BuildEchoScenario(const EchoScenarioOptions& options);

// RMS level of samples [begin, end) in dB relative to full scale.
double LevelDbfs(const std::vector<float>& signal, std::size_t begin, std::size_t end);

}  // namespace aec_tool::scenario
