/*
 * Builds repeatable echo test signals: far-end speech is convolved with a simulated room and
 * summed with near-end speech and noise into one microphone signal. BuildEchoScenario runs the
 * chain and picks one speech source for both talkers, either the espeak-ng program or the formant
 * synthesiser. Each random stage makes its own Random from the seed it is given, so its output
 * does not depend on what other stages drew. Levels are set after synthesis, by measuring RMS and
 * applying one gain, and the echo is computed from the far end after that scaling.
 */
#include "scenario.h"

#include <fcntl.h>
#include <kiss_fftr.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <numbers>
#include <random>

#include "audio_file.h"
#include "resample.h"
#include "tool_error.h"

// POSIX leaves this declaration to the program; passing it to posix_spawnp gives the child this
// process's environment.
extern char** environ;

namespace aec_tool::scenario {
namespace {

constexpr float kPi = std::numbers::pi_v<float>;

// Uniform in [0, 1) from the generator's bits, the same on every platform.
class Random {
 public:
  explicit Random(std::uint32_t seed) : engine_(seed) {}
  // The top 24 bits fit a float exactly, so nothing rounds up to 1: the largest result is
  // 16777215/16777216. The standard fixes the output of mt19937 but not that of
  // std::uniform_real_distribution.
  float Uniform() { return static_cast<float>(engine_() >> 8) * (1.0f / 16777216.0f); }
  float Between(float low, float high) { return low + (high - low) * Uniform(); }
  float Signed() { return 2.0f * Uniform() - 1.0f; }
  // Approximately normal (sum of four uniforms), unit variance.
  float Gaussian() {
    // Each uniform has variance 1/12, so the sum of four has mean 2 and variance 1/3; subtracting
    // 2 and scaling by sqrt(3) gives mean 0 and variance 1. Values stay within about ±3.46, and
    // each call uses four draws.
    return (Uniform() + Uniform() + Uniform() + Uniform() - 2.0f) * std::sqrt(3.0f);
  }

 private:
  std::mt19937 engine_;
};

// Two-pole resonator with unity gain at 0 Hz (cascade formant synthesis).
class Resonator {
 public:
  // The bandwidth sets the pole radius and the frequency its angle; a0_ then cancels the gain at 0
  // Hz, which is a0 / (1 - b1 - b2). The output history is kept, so a filter can be retuned in
  // mid-sound without restarting. At 16 kHz a bandwidth of 80 Hz gives r of about 0.984.
  void Tune(float frequency, float bandwidth, float sample_rate) {
    const float r = std::exp(-kPi * bandwidth / sample_rate);
    b1_ = 2.0f * r * std::cos(2.0f * kPi * frequency / sample_rate);
    b2_ = -r * r;
    a0_ = 1.0f - b1_ - b2_;
  }
  float Run(float x) {
    const float y = a0_ * x + b1_ * y1_ + b2_ * y2_;
    // The older output must be saved first, or both history slots would hold y.
    y2_ = y1_;
    y1_ = y;
    return y;
  }

 private:
  // With these defaults Run returns its input unchanged until Tune is called.
  float a0_ = 1.0f, b1_ = 0.0f, b2_ = 0.0f, y1_ = 0.0f, y2_ = 0.0f;
};

// Centre frequencies of the first three formants in Hz, before the voice's formant_scale is
// applied.
struct Vowel {
  float f1, f2, f3;
};

// SynthesizeSpeechLike starts from index 5, the schwa, and picks the others by a random index, so
// reordering the table changes the output for every seed.
constexpr std::array<Vowel, 7> kVowels{{
    {730, 1090, 2440},  // a
    {530, 1840, 2480},  // e
    {270, 2290, 3010},  // i
    {570, 840, 2410},   // o
    {300, 870, 2240},   // u
    {500, 1500, 2500},  // schwa
    {660, 1720, 2410},  // ae
}};

// Arguments share one unit, samples in the calls here. The gain is 0 outside [0, length) and
// reaches 0.5 halfway through a ramp. The attack is tested first, so the ramps only join smoothly
// when length is at least attack + release: the shortest frication is 40 ms against 25 ms of
// ramps, the shortest nucleus 80 ms against 60 ms.
float RaisedCosineEnvelope(float position, float length, float attack, float release) {
  if (position < 0.0f || position >= length) return 0.0f;
  if (position < attack) return 0.5f - 0.5f * std::cos(kPi * position / attack);
  if (position > length - release)
    return 0.5f - 0.5f * std::cos(kPi * (length - position) / release);
  return 1.0f;
}

// Only samples above 1e-5 in magnitude are measured, so pauses do not raise the gain, but the gain
// is applied to all samples. If half the samples are 0 and the rest ±0.2, a target of 0.1 gives a
// gain of 0.5.
void NormaliseActiveRms(std::vector<float>& signal, float target_rms) {
  double sum = 0.0;
  std::size_t count = 0;
  for (float x : signal) {
    if (std::fabs(x) > 1e-5f) {
      sum += static_cast<double>(x) * x;
      ++count;
    }
  }
  // An empty or silent signal is left as it is, which also avoids a division by zero.
  if (count == 0 || sum <= 0.0) return;
  const float gain = target_rms / static_cast<float>(std::sqrt(sum / count));
  for (float& x : signal) x *= gain;
}

// Unlike NormaliseActiveRms this counts silent samples too, which suits continuous noise.
double Rms(const std::vector<float>& signal) {
  double sum = 0.0;
  for (float x : signal) sum += static_cast<double>(x) * x;
  return signal.empty() ? 0.0 : std::sqrt(sum / signal.size());
}

// For example -20 dB gives 0.1 and -24 dB about 0.063.
float DbToAmplitude(float db) {
  return std::pow(10.0f, db / 20.0f);
}

}  // namespace

// A cursor `n` moves forward through onset, nucleus and gap, and sound is added at the cursor. It
// may run past the end, so each loop also checks n + i < length. All choices come from one
// generator in program order, so adding, removing or moving a draw changes everything after it for
// a given seed.
std::vector<float> SynthesizeSpeechLike(double seconds, int sample_rate, const Voice& voice,
                                        std::uint32_t seed) {
  const std::size_t length = static_cast<std::size_t>(seconds * sample_rate);
  std::vector<float> out(length, 0.0f);
  Random random(seed);
  const float rate = static_cast<float>(sample_rate);
  std::array<Resonator, 3> formants;
  Resonator fricative;
  // Filter states, pitch phase and formant histories live outside the loops, so they carry over
  // from one syllable to the next.
  float glottal_state1 = 0.0f, glottal_state2 = 0.0f, radiation_state = 0.0f;
  float phase = 0.0f;
  Vowel previous = kVowels[5];

  // Leading silence of 50 to 200 ms, 800 to 3200 samples at 16 kHz; a signal shorter than the
  // drawn silence stays all zero.
  std::size_t n = static_cast<std::size_t>(random.Between(0.05f, 0.2f) * rate);
  while (n < length) {
    // One phrase: a few words of one to three syllables, falling pitch.
    const int syllables = 4 + static_cast<int>(random.Uniform() * 9.0f);
    const float phrase_gain = random.Between(0.7f, 1.0f);
    for (int s = 0; s < syllables && n < length; ++s) {
      // The pitch factor falls towards 0.75 without reaching it; with four syllables it runs 1,
      // 0.9375, 0.875, 0.8125.
      const float declination = 1.0f - 0.25f * static_cast<float>(s) / syllables;
      const float stress = (random.Uniform() < 0.35f) ? 1.0f : random.Between(0.45f, 0.8f);
      // Consonant onset: a fricative, a plosive burst, or none.
      const float kind = random.Uniform();
      // The thresholds give a fricative in 35% of syllables, a plosive in 25%, and a vowel with no
      // onset in the remaining 40%.
      if (kind < 0.35f) {
        const std::size_t frication = static_cast<std::size_t>(random.Between(0.04f, 0.11f) * rate);
        fricative.Tune(random.Between(3000.0f, 6200.0f), 900.0f, rate);
        const float level = 0.25f * phrase_gain * stress;
        for (std::size_t i = 0; i < frication && n + i < length; ++i) {
          const float envelope = RaisedCosineEnvelope(
              static_cast<float>(i), static_cast<float>(frication), 0.01f * rate, 0.015f * rate);
          out[n + i] += level * envelope * fricative.Run(random.Gaussian());
        }
        n += frication;
      } else if (kind < 0.6f) {
        const std::size_t closure = static_cast<std::size_t>(random.Between(0.02f, 0.05f) * rate);
        // The closure is skipped over without writing, which leaves the short silence heard before
        // a plosive.
        n += closure;
        const std::size_t burst = static_cast<std::size_t>(0.012f * rate);
        fricative.Tune(random.Between(1500.0f, 4000.0f), 1500.0f, rate);
        for (std::size_t i = 0; i < burst && n + i < length; ++i) {
          // The burst lasts 12 ms with a 3 ms time constant, so it has decayed to about exp(-4),
          // or 0.018, when it is cut off.
          const float envelope = std::exp(-static_cast<float>(i) / (0.003f * rate));
          out[n + i] += 0.4f * phrase_gain * envelope * fricative.Run(random.Gaussian());
        }
        n += burst;
      }
      // Vowel nucleus with formant transitions from the previous vowel.
      const Vowel target =
          kVowels[static_cast<std::size_t>(random.Uniform() * kVowels.size()) % kVowels.size()];
      const std::size_t nucleus = static_cast<std::size_t>(random.Between(0.08f, 0.24f) * rate);
      const float transition = 0.04f * rate;
      const float pitch_start = voice.pitch_hz * declination * random.Between(0.95f, 1.12f);
      const float pitch_end = pitch_start * random.Between(0.85f, 1.05f);
      for (std::size_t i = 0; i < nucleus && n + i < length; ++i) {
        const float position = static_cast<float>(i);
        // Tuning needs an exp and a cos per formant, so it runs once per 16 samples, or 1 ms at 16
        // kHz. Sample 0 is included, so no nucleus starts on the previous vowel's last tuning.
        if (i % 16 == 0) {
          // Formants glide over the first 40 ms and then hold. At 16 kHz `transition` is 640, so
          // at i = 320 a move of f1 from 500 to 730 Hz stands at 615 Hz.
          const float blend = std::min(1.0f, position / transition);
          const float f1 = previous.f1 + (target.f1 - previous.f1) * blend;
          const float f2 = previous.f2 + (target.f2 - previous.f2) * blend;
          const float f3 = previous.f3 + (target.f3 - previous.f3) * blend;
          formants[0].Tune(f1 * voice.formant_scale, 80.0f, rate);
          formants[1].Tune(f2 * voice.formant_scale, 110.0f, rate);
          // The cap keeps the third formant below half the sample rate. At 8 kHz the cap is 3600
          // Hz, which a formant of 3010 Hz scaled by 1.2 (3612 Hz) would exceed.
          formants[2].Tune(std::min(f3 * voice.formant_scale, 0.45f * rate), 160.0f, rate);
        }
        const float progress = position / static_cast<float>(nucleus);
        const float pitch =
            (pitch_start + (pitch_end - pitch_start) * progress) * (1.0f + 0.01f * random.Signed());
        // `phase` counts pitch periods. At 115 Hz and 16 kHz it grows by about 0.0072 a sample, so
        // a pulse comes about every 139 samples.
        phase += pitch / rate;
        float excitation = 0.0f;
        if (phase >= 1.0f) {
          // Subtracting 1 keeps the fraction left over, so the average pulse spacing follows the
          // pitch instead of being rounded up to whole samples.
          phase -= 1.0f;
          excitation = 1.0f;
        }
        excitation += 0.02f * random.Gaussian();  // aspiration
        // Glottal roll-off (two one-pole low-passes), tract, lip radiation.
        glottal_state1 += 0.25f * (excitation - glottal_state1);
        glottal_state2 += 0.25f * (glottal_state1 - glottal_state2);
        float y = glottal_state2;
        for (Resonator& formant : formants) y = formant.Run(y);
        // The difference of neighbouring samples removes the constant part, which the resonators
        // pass at unity gain.
        const float radiated = y - radiation_state;
        radiation_state = y;
        const float envelope =
            RaisedCosineEnvelope(position, static_cast<float>(nucleus), 0.02f * rate, 0.04f * rate);
        out[n + i] += 6.0f * phrase_gain * stress * envelope * radiated;
      }
      // The next syllable's formants start their glide from this vowel.
      previous = target;
      n += nucleus;
      // Gap between syllables, longer between words.
      n += static_cast<std::size_t>(
          (random.Uniform() < 0.4f ? random.Between(0.06f, 0.16f) : random.Between(0.0f, 0.03f)) *
          rate);
    }
    n += static_cast<std::size_t>(random.Between(0.3f, 0.8f) * rate);  // pause between phrases
  }
  NormaliseActiveRms(out, 0.1f);
  return out;
}

// The program writes a temporary WAV file, which is read back, averaged to mono and resampled. A
// failed start, an unsuccessful exit, a ToolError while reading and an empty recording all give
// nullopt, so callers have one failure case to handle.
std::optional<std::vector<float>> SpeakWithEspeak(const std::string& text, const std::string& voice,
                                                  int words_per_minute, int sample_rate) {
  std::string temporary =
      (std::filesystem::temp_directory_path() / "tamvox-aec-speech-XXXXXX.wav").string();
  // mkstemps creates the file and replaces the X characters in place; the 4 is the length of the
  // ".wav" suffix it must keep. Only the name is needed afterwards, so the descriptor is closed at
  // once.
  const int descriptor = ::mkstemps(temporary.data(), 4);
  if (descriptor < 0) return std::nullopt;
  ::close(descriptor);

  const std::string speed = std::to_string(words_per_minute);
  std::vector<std::string> arguments = {"espeak-ng", "-v", voice,     "-s",
                                        speed,       "-w", temporary, text};
  std::vector<char*> argv;
  // `argv` points into the strings of `arguments`, which must therefore stay unchanged until the
  // spawn call has returned. The list has to end with a null pointer.
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child reads nothing from the tool's input and its messages do not mix with the tool's own
  // output.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t child = 0;
  const int spawn_result =
      posix_spawnp(&child, "espeak-ng", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);

  std::optional<std::vector<float>> speech;
  int status = 0;
  // waitpid is reached only if a child was started, and WEXITSTATUS has a meaning only after
  // WIFEXITED. Some systems report a missing program as exit status 127 instead of a spawn error,
  // and the status test covers that too.
  if (spawn_result == 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
      WEXITSTATUS(status) == 0) {
    try {
      AudioData audio = ReadAudio(temporary);
      AudioData mono;
      mono.sample_rate = audio.sample_rate;
      mono.channels = 1;
      mono.samples.resize(static_cast<std::size_t>(audio.frames()));
      for (std::size_t i = 0; i < mono.samples.size(); ++i) {
        float sum = 0.0f;
        // Samples are interleaved, so channel c of frame i is at i * channels + c.
        for (int c = 0; c < audio.channels; ++c) sum += audio.samples[i * audio.channels + c];
        mono.samples[i] = sum / static_cast<float>(audio.channels);
      }
      if (!mono.samples.empty()) speech = Resample(mono, sample_rate).samples;
    } catch (const ToolError&) {
      speech.reset();
    }
  }
  ::unlink(temporary.c_str());
  return speech;
}

// The tail is built apart from the direct path so that its energy can be measured and scaled to
// the wanted ratio before the two are added.
std::vector<float> RoomImpulseResponse(const RoomOptions& options, int sample_rate,
                                       std::uint32_t seed) {
  const float rate = static_cast<float>(sample_rate);
  const std::size_t length = static_cast<std::size_t>(options.length_ms * 1e-3 * sample_rate);
  const std::size_t direct = static_cast<std::size_t>(options.bulk_delay_ms * 1e-3 * sample_rate);
  // The response is extended if needed so that index `direct` exists even when length_ms is
  // shorter than the bulk delay.
  std::vector<float> response(std::max(length, direct + 1), 0.0f);
  Random random(seed);
  response[direct] = options.direct_gain;

  // Diffuse tail: decaying noise, slightly low-passed, starting 1 ms after the
  // direct path; plus a handful of early reflections off nearby surfaces.
  std::vector<float> tail(response.size(), 0.0f);
  // Time constant in samples: 25 ms at 16 kHz is 400 samples, after which the amplitude is down to
  // 1/e.
  const float tau = static_cast<float>(options.tail_decay_ms * 1e-3) * rate;
  const std::size_t tail_start = direct + static_cast<std::size_t>(0.001f * rate);
  float smoothed = 0.0f;
  for (std::size_t n = tail_start; n < tail.size(); ++n) {
    smoothed += 0.6f * (random.Gaussian() - smoothed);
    tail[n] = smoothed * std::exp(-static_cast<float>(n - tail_start) / tau);
  }
  for (int k = 0; k < 5; ++k) {
    // Reflections fall 1 to 12 ms after the start of the tail and are added before its energy is
    // measured, so they count towards tail_to_direct_db.
    const std::size_t at =
        tail_start + static_cast<std::size_t>(random.Between(0.001f, 0.012f) * rate);
    if (at < tail.size()) tail[at] += random.Signed() * 3.0f;
  }
  double tail_energy = 0.0;
  for (float x : tail) tail_energy += static_cast<double>(x) * x;
  // Wanted tail energy: a direct gain of 0.5 and -3 dB give 0.25 * 0.501, about 0.125.
  const double wanted = static_cast<double>(options.direct_gain) * options.direct_gain *
                        std::pow(10.0, options.tail_to_direct_db / 10.0);
  // Energy grows with the square of the gain, hence the root. A tail with no room in the response
  // has no energy and leaves the direct path alone.
  const float gain = tail_energy > 0.0 ? static_cast<float>(std::sqrt(wanted / tail_energy)) : 0.0f;
  for (std::size_t n = 0; n < response.size(); ++n) response[n] += gain * tail[n];
  return response;
}

double EnergyShareWithin(const std::vector<float>& response, std::size_t samples) {
  double inside = 0.0, total = 0.0;
  for (std::size_t n = 0; n < response.size(); ++n) {
    const double e = static_cast<double>(response[n]) * response[n];
    total += e;
    if (n < samples) inside += e;
  }
  // A response without energy counts as wholly inside, which avoids 0/0.
  return total > 0.0 ? inside / total : 1.0;
}

std::vector<float> Convolve(const std::vector<float>& signal, const std::vector<float>& response) {
  std::vector<float> out(signal.size(), 0.0f);
  if (signal.empty() || response.empty()) return out;
  // Overlap-add with FFT blocks.
  int size = 1024;
  while (static_cast<std::size_t>(size) < 2 * response.size()) size *= 2;
  // A block and the response together give block + response - 1 samples, exactly `size`, so the
  // FFT's circular convolution does not wrap. For a 2400-tap response `size` is 8192 and the block
  // 5793 samples.
  const std::size_t block = static_cast<std::size_t>(size) - response.size() + 1;
  const int bins = size / 2 + 1;
  kiss_fftr_cfg forward = kiss_fftr_alloc(size, 0, nullptr, nullptr);
  kiss_fftr_cfg inverse = kiss_fftr_alloc(size, 1, nullptr, nullptr);
  std::vector<float> buffer(size, 0.0f);
  std::copy(response.begin(), response.end(), buffer.begin());
  std::vector<kiss_fft_cpx> response_spectrum(bins), spectrum(bins);
  kiss_fftr(forward, buffer.data(), response_spectrum.data());
  // KISS FFT does not normalise, so a forward and an inverse transform together multiply by
  // `size`.
  const float scale = 1.0f / static_cast<float>(size);
  for (std::size_t start = 0; start < signal.size(); start += block) {
    // The buffer still holds the previous block's output; clearing it also supplies the zero
    // padding after the new samples.
    std::fill(buffer.begin(), buffer.end(), 0.0f);
    const std::size_t count = std::min(block, signal.size() - start);
    std::copy_n(signal.begin() + static_cast<std::ptrdiff_t>(start), count, buffer.begin());
    kiss_fftr(forward, buffer.data(), spectrum.data());
    for (int k = 0; k < bins; ++k) {
      // Copies are needed because the real part is overwritten before the imaginary part is
      // computed.
      const kiss_fft_cpx a = spectrum[k], b = response_spectrum[k];
      spectrum[k].r = a.r * b.r - a.i * b.i;
      spectrum[k].i = a.r * b.i + a.i * b.r;
    }
    kiss_fftri(inverse, spectrum.data(), buffer.data());
    // Each block's output reaches into the next block's range, so results are added, not assigned.
    // Whatever rings on past the end of the signal is dropped.
    for (int i = 0; i < size && start + i < out.size(); ++i) out[start + i] += buffer[i] * scale;
  }
  kiss_fftr_free(forward);
  kiss_fftr_free(inverse);
  return out;
}

std::vector<float> BackgroundNoise(std::size_t length, float rms, std::uint32_t seed) {
  std::vector<float> noise(length, 0.0f);
  Random random(seed);
  float state = 0.0f;
  for (float& x : noise) {
    state += 0.5f * (random.Gaussian() - state);
    x = state;
  }
  // The low-pass lowers the level by an amount that varies with the draw, so the gain comes from
  // the measured RMS.
  const double current = Rms(noise);
  if (current > 0.0) {
    const float gain = rms / static_cast<float>(current);
    for (float& x : noise) x *= gain;
  }
  return noise;
}

double LevelDbfs(const std::vector<float>& signal, std::size_t begin, std::size_t end) {
  end = std::min(end, signal.size());
  if (end <= begin) return -120.0;
  double sum = 0.0;
  for (std::size_t n = begin; n < end; ++n) sum += static_cast<double>(signal[n]) * signal[n];
  const double mean = sum / static_cast<double>(end - begin);
  // The floor for near silence equals the value for an empty range: a mean of 1e-12 is -120 dB. A
  // mean of 0.01 gives -20 dB.
  return mean > 1e-12 ? 10.0 * std::log10(mean) : -120.0;
}

namespace {

// Sentences are joined with pauses and repeated until `length` is filled.
std::optional<std::vector<float>> EspeakTalker(const std::vector<std::string>& sentences,
                                               const std::string& voice, int words_per_minute,
                                               int sample_rate, std::size_t length) {
  // All sentences are spoken before any are joined, and a single failure gives up the whole
  // talker, so a result never lacks a sentence.
  std::vector<std::vector<float>> parts;
  for (const std::string& sentence : sentences) {
    auto speech = SpeakWithEspeak(sentence, voice, words_per_minute, sample_rate);
    if (!speech) return std::nullopt;
    parts.push_back(std::move(*speech));
  }
  std::vector<float> out;
  out.reserve(length);
  const std::size_t pause = static_cast<std::size_t>(0.35 * sample_rate);
  // The pause added in each round makes `out` grow even if a part is empty. The last round usually
  // overshoots, and the resize below cuts it, possibly within a word.
  for (std::size_t k = 0; out.size() < length; ++k) {
    const std::vector<float>& part = parts[k % parts.size()];
    out.insert(out.end(), part.begin(), part.end());
    out.insert(out.end(), pause, 0.0f);
  }
  out.resize(length);
  return out;
}

const std::vector<std::string>& FarEndSentences() {
  static const std::vector<std::string> sentences = {
      "Good morning everyone, and thank you for joining the call today.",
      "Let us begin with the results of the first quarter, which were better than expected.",
      "The new product line shipped on time, and early customer feedback has been very positive.",
      "Next, I would like to talk about the plans for the coming months.",
      "Please hold your questions until the end of the presentation.",
  };
  return sentences;
}

const std::vector<std::string>& NearEndSentences() {
  static const std::vector<std::string> sentences = {
      "Sorry to interrupt, could you repeat the last number please?",
      "I think the sound was breaking up for a moment.",
  };
  return sentences;
}

}  // namespace

EchoScenario BuildEchoScenario(const EchoScenarioOptions& options) {
  EchoScenario scenario;
  const int rate = options.sample_rate;
  scenario.sample_rate = rate;
  const std::size_t length = static_cast<std::size_t>(options.seconds * rate);
  // Both ends are clamped to the signal, so an interval wholly past its end becomes empty.
  const std::size_t near_begin =
      std::min(length, static_cast<std::size_t>(options.near_end_active.start_s * rate));
  const std::size_t near_end =
      std::min(length, static_cast<std::size_t>(options.near_end_active.end_s * rate));
  const std::size_t near_length = near_end - near_begin;

  std::optional<std::vector<float>> far, near;
  if (options.source != SpeechSource::kBuiltin) {
    far = EspeakTalker(FarEndSentences(), "en-us", 165, rate, length);
    // The near end is tried only after the far end worked, and any failure drops both, so the
    // talkers never come from different sources. kAuto then falls back to the synthesiser, while
    // kEspeak throws.
    if (far) near = EspeakTalker(NearEndSentences(), "en-gb+f3", 150, rate, near_length);
    if (!far || !near) {
      if (options.source == SpeechSource::kEspeak) {
        throw ToolError("the espeak-ng program is missing or failed");
      }
      far.reset();
      near.reset();
    }
  }
  // This must be read before the fallback below fills `far`.
  scenario.espeak_used = far.has_value();
  if (!far) {
    // Different seed offsets for the near end, room and noise keep these stages from replaying the
    // far end's random sequence.
    far = SynthesizeSpeechLike(options.seconds, rate, Voice{115.0f, 1.0f}, options.seed);
    near = SynthesizeSpeechLike(static_cast<double>(near_length) / rate, rate, Voice{205.0f, 1.17f},
                                options.seed + 1000);
  }
  // The levels apply to the active parts, so a talker with long pauses is not made louder.
  NormaliseActiveRms(*far, DbToAmplitude(options.far_end_rms_dbfs));
  NormaliseActiveRms(*near, DbToAmplitude(options.near_end_rms_dbfs));

  scenario.far_end = std::move(*far);
  scenario.room = RoomImpulseResponse(options.room, rate, options.seed + 7);
  scenario.echo = Convolve(scenario.far_end, scenario.room);
  scenario.near_end.assign(length, 0.0f);
  // The near end's length went through seconds and back and may have been truncated by a sample,
  // so only what exists is copied.
  std::copy_n(near->begin(), std::min(near->size(), near_length),
              scenario.near_end.begin() + static_cast<std::ptrdiff_t>(near_begin));
  scenario.noise =
      BackgroundNoise(length, DbToAmplitude(options.noise_rms_dbfs), options.seed + 13);
  scenario.mic.resize(length);
  for (std::size_t n = 0; n < length; ++n) {
    // The limits are the range of 16-bit samples. Only the sum is clamped; the separate echo,
    // near-end and noise signals keep their values.
    scenario.mic[n] = std::clamp(scenario.echo[n] + scenario.near_end[n] + scenario.noise[n], -1.0f,
                                 32767.0f / 32768.0f);
  }

  // Far-end-only windows of two seconds, before and after the double talk.
  const double near_start_s = static_cast<double>(near_begin) / rate;
  const double near_stop_s = static_cast<double>(near_end) / rate;
  // A window starts every two seconds if at least one second is left. With 16 s and near-end
  // speech from 10 to 13.5 s, windows up to 10 s are kept, 10-12 is dropped, 12-14 shrinks to
  // 13.5-14, and 14-16 is kept.
  for (double t = 0.0; t + 1.0 <= options.seconds; t += 2.0) {
    Segment window{t, std::min(t + 2.0, options.seconds)};
    // Strict comparisons leave a window that only touches the double talk unclipped.
    if (window.end_s > near_start_s && window.start_s < near_stop_s) {
      // Clip the window to the side of the double talk it mostly lies on.
      if (window.start_s < near_start_s)
        window.end_s = near_start_s;
      else if (window.end_s > near_stop_s)
        window.start_s = near_stop_s;
      else
        continue;
    }
    // Pieces shorter than half a second after clipping are dropped.
    if (window.end_s - window.start_s >= 0.5) scenario.far_end_only.push_back(window);
  }
  scenario.double_talk = Segment{near_start_s, near_stop_s};
  return scenario;
}

}  // namespace aec_tool::scenario
