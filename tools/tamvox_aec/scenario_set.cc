/*
 * Builds a set of synthetic echo scenarios, writes them as WAV files with a JSON manifest, and
 * reads such a manifest back. A scenario starts its own Draw from MixSeed and draws its speech,
 * levels and rooms from it; the far end is then convolved with a room response, scaled, and summed
 * into the capture by Finish. The order of the draws and of the stream numbers is part of the
 * result: an added draw or a scenario put in the middle changes what follows. One Talkers object
 * serves the whole set and remembers whether espeak-ng has failed. WriteScenarioSet and
 * ReadManifest must agree on the manifest's keys.
 */
#include "scenario_set.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>
#include <numbers>
#include <random>
#include <sstream>

#include "audio_file.h"
#include "double_talk_scenarios.h"
#include "drift_scenarios.h"
#include "pending_output.h"
#include "stereo_scenarios.h"
#include "tool_error.h"

#include "scenario_levels.h"

namespace aec_tool::scenario {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Lengths in samples, synthesis and the written files all go by this rate.
constexpr int kRate = 16000;
constexpr const char* kManifestFormat = "tamvox-aec scenarios 1";

// One stream of random choices, the same on every platform.
class Draw {
 public:
  // The standard fixes the output sequence of mt19937 but not that of the library's distributions,
  // so the methods below do their own arithmetic on the raw numbers.
  explicit Draw(std::uint32_t seed) : engine_(seed) {}
  // Keeps the upper 27 of the 32 bits and divides by 2^27 = 134217728, which gives a value in [0,
  // 1) that a double holds exactly.
  double Uniform() { return static_cast<double>(engine_() >> 5) * (1.0 / 134217728.0); }
  double Between(double low, double high) { return low + (high - low) * Uniform(); }
  // `count` must be at least 1. With 5 entries a uniform value of 0.5 gives index 2; the min keeps
  // the result within the range whatever the rounding.
  std::size_t Index(std::size_t count) {
    return std::min(count - 1, static_cast<std::size_t>(Uniform() * static_cast<double>(count)));
  }
  std::uint32_t Seed() { return engine_(); }
  // Approximates a normal value by four uniform ones: their sum has mean 2 and variance 4/12, so
  // subtracting 2 and scaling by sqrt(3) gives variance 1. Values stay within about 3.46 either
  // way. Each call uses up four draws.
  float Gaussian() {
    double sum = 0.0;
    for (int k = 0; k < 4; ++k) sum += Uniform();
    return static_cast<float>((sum - 2.0) * std::sqrt(3.0));
  }

 private:
  std::mt19937 engine_;
};

// Seeds of the set's streams: the set name, the user's seed and the stream's
// number are mixed so that no two (set, seed, stream) triples share a stream.
std::uint32_t MixSeed(SetName set, std::uint32_t seed, std::uint32_t stream) {
  // The set fills the upper half of the word, then seed and stream are mixed in. The shifts and
  // multiplications spread their bits down into the lower 32, which are returned. The unsigned
  // products are meant to wrap. Changing a constant here changes every generated set.
  std::uint64_t x = (set == SetName::kTune ? 0x7475'6e65ull : 0x6368'6563ull) << 32;
  x ^= static_cast<std::uint64_t>(seed) * 0x9E37'79B9'7F4A'7C15ull;
  x += static_cast<std::uint64_t>(stream) * 0xD1B5'4A32'D192'ED03ull;
  x ^= x >> 31;
  x *= 0xBF58'476D'1CE4'E5B9ull;
  x ^= x >> 27;
  x *= 0x94D0'49BB'1331'11EBull;
  x ^= x >> 31;
  return static_cast<std::uint32_t>(x);
}

// One voice index is used for both voices and builtin, so the two lists must have the same length.
struct TalkerPool {
  std::vector<std::string> sentences;
  std::vector<std::string> voices;  // espeak-ng voice+variant
  std::vector<Voice> builtin;       // the built-in synthesiser's voices
};

// The two sets have no sentence or voice in common. The pools are static, so the reference that
// Talkers keeps remains valid.
const TalkerPool& Pool(SetName set) {
  static const TalkerPool tune{
      {"Good morning everyone, and thank you for joining the call today.",
       "Let us begin with the results of the first quarter, which were better than expected.",
       "The new product line shipped on time, and early feedback has been very positive.",
       "Next, I would like to talk about the plans for the coming months.",
       "Please hold your questions until the end of the presentation.",
       "The weather this weekend should be dry, with a light wind from the west.",
       "Our train leaves at half past seven, so we should meet at the station early.",
       "She painted the kitchen a pale shade of green and hung new curtains.",
       "If the numbers hold, we will open two more offices before the summer.",
       "He forgot his umbrella again and arrived soaked to the bone."},
      {"en-us+m3", "en-gb+f3", "en-gb-scotland+m1", "en-029+f2", "en-us+m1"},
      {{115.0f, 1.0f}, {205.0f, 1.17f}, {130.0f, 1.04f}, {185.0f, 1.12f}, {100.0f, 0.96f}}};
  static const TalkerPool check{
      {"The library closes early on Fridays, so return your books by noon.",
       "A strong cup of coffee is the only thing that gets me through Monday.",
       "The committee will vote on the proposal after a short break.",
       "Turn left at the bakery and follow the river until you see the bridge.",
       "Several birds were nesting under the roof of the old barn.",
       "We measured the temperature every hour and wrote the values in a notebook.",
       "Could you send me the slides before the meeting starts tomorrow?",
       "The orchestra tuned their instruments while the audience found their seats.",
       "Most of the garden was planted with tomatoes, beans and a few sunflowers.",
       "After dinner they walked along the beach and watched the ships come in."},
      {"en-gb-x-rp+m5", "en-us+f4", "en-gb-x-gbclan+m2", "en-gb+f1", "en-gb-x-gbcwmd+m4"},
      {{125.0f, 1.02f}, {215.0f, 1.2f}, {108.0f, 0.98f}, {195.0f, 1.14f}, {140.0f, 1.06f}}};
  return set == SetName::kTune ? tune : check;
}

// One talker of the set: a voice, a speed and the pool's sentences in a drawn
// order with drawn pauses, repeated until `length` is filled.
class Talkers {
 public:
  // Keeps a reference to the options, which must outlive this object.
  explicit Talkers(const ScenarioSetOptions& options)
      : options_(options), pool_(Pool(options.set)) {}

  bool espeak_used() const { return espeak_used_; }
  bool espeak_failed() const { return espeak_failed_; }

  // `avoid` is a voice index not to take (another talker of the scenario).
  std::vector<float> Speech(Draw& draw, std::size_t length, std::size_t* voice_index,
                            std::string* voice_text, std::size_t avoid = SIZE_MAX) {
    std::size_t voice = draw.Index(pool_.voices.size());
    // Steps on to the next voice and wraps at the end, so a pool needs at least two voices for
    // this to help. The default of SIZE_MAX matches no index.
    if (voice == avoid) voice = (voice + 1) % pool_.voices.size();
    *voice_index = voice;
    const int speed = static_cast<int>(std::lround(draw.Between(140.0, 190.0)));
    std::vector<std::size_t> order(pool_.sentences.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    // A Fisher-Yates shuffle: the last open place is swapped with a drawn one at or before it.
    for (std::size_t i = order.size(); i > 1; --i) std::swap(order[i - 1], order[draw.Index(i)]);
    // The seed and the pauses are drawn even if one of them goes unused. Both speech sources thus
    // use up the same number of draws, and the levels and rooms drawn later do not depend on
    // whether espeak-ng is there.
    const std::uint32_t builtin_seed = draw.Seed();
    std::vector<double> pauses(order.size());
    for (double& pause : pauses) pause = draw.Between(0.2, 0.6);

    if (options_.source != SpeechSource::kBuiltin && !espeak_failed_) {
      std::vector<float> out;
      out.reserve(length);
      // The loop ends even if the program returns empty speech, since a pause adds at least 0.2 s,
      // or about 3200 samples. Once all sentences are used, the same order and pauses start over.
      for (std::size_t k = 0; out.size() < length; ++k) {
        const std::size_t sentence = order[k % order.size()];
        auto speech = SpeakWithEspeak(pool_.sentences[sentence], pool_.voices[voice], speed, kRate);
        if (!speech) {
          // The failure is remembered for all later talkers. Sentences already spoken for this one
          // are thrown away, and the built-in voice speaks the whole length.
          espeak_failed_ = true;
          break;
        }
        out.insert(out.end(), speech->begin(), speech->end());
        out.insert(out.end(), static_cast<std::size_t>(pauses[k % pauses.size()] * kRate), 0.0f);
      }
      if (!espeak_failed_) {
        espeak_used_ = true;
        out.resize(length);
        *voice_text = pool_.voices[voice] + " at " + std::to_string(speed) + " wpm";
        return out;
      }
      // With kAuto the code goes on to the built-in voice; a caller who asked for espeak-ng gets
      // an error instead.
      if (options_.source == SpeechSource::kEspeak) {
        throw ToolError("the espeak-ng program is missing or failed");
      }
    }
    const Voice& synthetic = pool_.builtin[voice];
    *voice_text =
        "built-in voice at " + std::to_string(static_cast<int>(synthetic.pitch_hz)) + " Hz";
    // Asks for 10 ms more than needed, so that rounding in the synthesiser does not leave the end
    // short; the resize then sets the exact length.
    std::vector<float> speech = SynthesizeSpeechLike(static_cast<double>(length) / kRate + 0.01,
                                                     kRate, synthetic, builtin_seed);
    speech.resize(length, 0.0f);
    return speech;
  }

 private:
  const ScenarioSetOptions& options_;
  const TalkerPool& pool_;
  bool espeak_used_ = false;
  bool espeak_failed_ = false;
};

// Takes two draws, the bulk delay and the direct-to-reverberant ratio. The response lasts one RT60
// beyond the direct path: a delay of 5 ms and an RT60 of 150 ms give 155 ms.
RoomModel DrawRoom(Draw& draw, double rt60_ms) {
  RoomModel room;
  room.bulk_delay_ms = draw.Between(4.0, 6.0);
  room.rt60_ms = rt60_ms;
  room.length_ms = room.bulk_delay_ms + rt60_ms;
  room.drr_db = static_cast<float>(draw.Between(0.0, 6.0));
  return room;
}

// The far end through `room`, at an active RMS of `dbfs`.
std::vector<float> EchoAt(const std::vector<float>& loudspeaker, const std::vector<float>& room,
                          double dbfs) {
  // The level is set after the convolution, so the gain of the room has no effect on it.
  std::vector<float> echo = Convolve(loudspeaker, room);
  ScaleToActiveDbfs(echo, dbfs);
  return echo;
}

// The reference sets the length and must already be in place. The echo and the near end are cut or
// padded with zeros to match. Empty noise means none; otherwise it must be at least as long as the
// reference.
GeneratedScenario Finish(GeneratedScenario scenario, const std::vector<float>& noise) {
  const std::size_t length = scenario.reference.size();
  scenario.echo.resize(length, 0.0f);
  scenario.near_end.resize(length, 0.0f);
  scenario.capture.resize(length);
  for (std::size_t n = 0; n < length; ++n) {
    const float extra = noise.empty() ? 0.0f : noise[n];
    scenario.capture[n] = scenario.echo[n] + scenario.near_end[n] + extra;
  }
  return scenario;
}

}  // namespace

// Turns the room's acoustic figures into RoomOptions. A decay of 60 dB is a factor of 1000 in
// amplitude, or e^(3 ln 10), so an RT60 of 150 ms becomes a time constant of about 21.7 ms.
std::vector<float> SetRoomResponse(const RoomModel& room, int sample_rate, std::uint32_t seed) {
  RoomOptions options;
  options.bulk_delay_ms = room.bulk_delay_ms;
  options.direct_gain = 1.0f;
  // Amplitude time constant of an energy decay of 60 dB in RT60.
  options.tail_decay_ms = room.rt60_ms / (3.0 * std::log(10.0));
  // The ratio changes direction here: a direct path 6 dB above the tail is a tail at -6 dB against
  // the direct path.
  options.tail_to_direct_db = -room.drr_db;
  options.length_ms = room.length_ms;
  std::vector<float> response = RoomImpulseResponse(options, sample_rate, seed);
  // Fades out the last 5 ms, 80 samples at 16 kHz, so the response does not break off with a step.
  // The index i counts back from the end: the last sample is scaled to almost zero, and the gain
  // rises towards 1 going inwards.
  const std::size_t fade = std::min(response.size(), static_cast<std::size_t>(sample_rate / 200));
  for (std::size_t i = 0; i < fade; ++i) {
    const double x = static_cast<double>(i + 1) / static_cast<double>(fade + 1);
    response[response.size() - 1 - i] *=
        static_cast<float>(0.5 - 0.5 * std::cos(std::numbers::pi * x));
  }
  return response;
}

// Clips with a * tanh(x / a) and searches for the `a` that gives the wanted signal-to-distortion
// ratio. A small `a` flattens the peaks, while a large one leaves the signal nearly linear.
std::vector<float> SoftClip(const std::vector<float>& signal, double sdr_db) {
  auto clipped = [&](double a) {
    std::vector<float> out(signal.size());
    for (std::size_t n = 0; n < signal.size(); ++n) {
      out[n] = static_cast<float>(a * std::tanh(signal[n] / a));
    }
    return out;
  };
  auto sdr = [&](const std::vector<float>& out) {
    double s = 0.0, d = 0.0;
    for (std::size_t n = 0; n < signal.size(); ++n) {
      s += static_cast<double>(signal[n]) * signal[n];
      const double e = static_cast<double>(out[n]) - signal[n];
      d += e * e;
    }
    // Without any difference the ratio would be infinite; 300 dB stands for that and compares as
    // above any practical target.
    return d > 0.0 ? 10.0 * std::log10(s / d) : 300.0;
  };
  double peak = 0.0;
  for (float x : signal) peak = std::max(peak, static_cast<double>(std::fabs(x)));
  // Silence cannot be distorted, and the logarithms below need a peak above zero.
  if (peak == 0.0) return signal;
  // The distortion falls as A grows: bisect on log A.
  double low = std::log(peak * 1e-3), high = std::log(peak * 1e3);
  // The bracket spans a factor of a million, about 13.8 in natural log. Sixty halvings shrink it
  // to the limit of double precision. Each step clips and measures the whole signal, so the cost
  // grows with its length.
  for (int k = 0; k < 60; ++k) {
    const double mid = 0.5 * (low + high);
    if (sdr(clipped(std::exp(mid))) < sdr_db) {
      low = mid;
    } else {
      high = mid;
    }
  }
  // Within the loop `high` moves just to values that reach the target and `low` to ones that miss
  // it, so the upper end is the one to use.
  return clipped(std::exp(high));
}

ScenarioSet BuildScenarioSet(const ScenarioSetOptions& options) {
  const std::size_t length = static_cast<std::size_t>(options.seconds * kRate);
  // Shared by all scenarios, so a failure of espeak-ng in one of them switches the later ones to
  // the built-in voices too.
  Talkers talkers(options);
  ScenarioSet set;
  // A stereo set holds the stereo scenarios alone; the mono ones below are not added to it.
  if (options.stereo) {
    BuildStereoScenarios(
        options,
        [&](std::uint32_t seed, std::size_t samples, std::size_t avoid, std::size_t* voice,
            std::string* text) {
          Draw draw(seed);
          return talkers.Speech(draw, samples, voice, text, avoid);
        },
        set);
    // If the program failed partway, earlier scenarios may still contain its speech, but the set
    // is then reported as built-in.
    set.espeak_used = talkers.espeak_used() && !talkers.espeak_failed();
    return set;
  }
  // Raised before each use, so the first scenario has stream 1. New scenarios placed between
  // existing ones shift the numbers, and with them the signals, of those that follow.
  std::uint32_t stream = 0;

  // Far-end speech and levels for one scenario.
  struct Far {
    std::vector<float> speech;
    std::size_t voice = 0;
    std::string text;
    double far_dbfs = -24.0;
    double echo_dbfs = -30.0;
  };
  // Draws in a fixed order: the speech, the loudspeaker level, then the echo level. The speech
  // returned is already at far_dbfs.
  auto far_talker = [&](Draw& draw) {
    Far far;
    far.speech = talkers.Speech(draw, length, &far.voice, &far.text);
    far.far_dbfs = draw.Between(-26.0, -22.0);
    far.echo_dbfs = draw.Between(-32.0, -28.0);
    ScaleToActiveDbfs(far.speech, far.far_dbfs);
    return far;
  };
  auto single_talk = [&](const std::string& name, const std::string& kind, double rt60_ms,
                         bool laptop) {
    Draw draw(MixSeed(options.set, options.seed, ++stream));
    Far far = far_talker(draw);
    // Drawn for the laptop as well, whose values then replace it. Its ratio comes from one further
    // draw, between 4 and 8 dB.
    RoomModel room = DrawRoom(draw, rt60_ms);
    if (laptop) {
      room.bulk_delay_ms = 1.0;
      room.length_ms = 40.0;
      room.rt60_ms = 40.0;
      room.drr_db = static_cast<float>(draw.Between(4.0, 8.0));
    }
    const std::vector<float> response = SetRoomResponse(room, kRate, draw.Seed());
    GeneratedScenario scenario;
    scenario.name = name;
    scenario.kind = kind;
    // The echo must be made before the next line moves the speech into the reference. The text in
    // `far` is not moved and can still be used for the description.
    scenario.echo = EchoAt(far.speech, response, far.echo_dbfs);
    scenario.reference = std::move(far.speech);
    scenario.description = "far end " + far.text + "; " + RoomText(room);
    set.scenarios.push_back(Finish(std::move(scenario), {}));
  };

  single_talk("room_150ms", "room", 150.0, false);
  single_talk("room_300ms", "room", 300.0, false);
  single_talk("laptop", "laptop", 40.0, true);

  {  // Double talk: near-end spurts in another voice over continuous far-end speech.
    Draw draw(MixSeed(options.set, options.seed, ++stream));
    Far far = far_talker(draw);
    // The RT60 argument is drawn first, and the delay and ratio are drawn inside DrawRoom after
    // it.
    const RoomModel room = DrawRoom(draw, draw.Between(130.0, 170.0));
    const std::vector<float> response = SetRoomResponse(room, kRate, draw.Seed());
    GeneratedScenario scenario;
    scenario.name = "double_talk";
    scenario.kind = "double_talk";
    scenario.echo = EchoAt(far.speech, response, far.echo_dbfs);
    std::size_t near_voice = 0;
    std::string near_text;
    // Passing the far end's voice index as `avoid` makes sure that the two talkers differ.
    std::vector<float> near = talkers.Speech(draw, length, &near_voice, &near_text, far.voice);
    const double near_to_echo_db = draw.Between(-5.0, -1.0);
    // An echo at -30 dBFS and a drawn -3 dB put the near end at -33 dBFS. The level is set on the
    // continuous speech, before it is cut into spurts.
    ScaleToActiveDbfs(near, far.echo_dbfs + near_to_echo_db);
    scenario.near_end.assign(length, 0.0f);
    // 320 samples, or 20 ms, of fade at both ends of a spurt to avoid clicks.
    const std::size_t ramp = kRate / 50;
    std::string spurts;
    std::size_t source = 0;
    // The first 3.5 s at least have the far end alone, and no spurt starts in the last second.
    for (double t = draw.Between(3.5, 4.5); t < options.seconds - 1.0;) {
      const double spurt = draw.Between(1.5, 3.0);
      const std::size_t begin = static_cast<std::size_t>(t * kRate);
      const std::size_t end = std::min(length, static_cast<std::size_t>((t + spurt) * kRate));
      // `source` runs on from one spurt to the next, so the talker resumes where the last spurt
      // stopped and no speech is lost in the gaps.
      for (std::size_t n = begin; n < end && source < near.size(); ++n, ++source) {
        // The distance to the nearer edge: 0 at the first and last sample, which are silent, and
        // 160 a quarter of the way... through a 640-sample spurt, where the gain is 0.5.
        const std::size_t from_edge = std::min(n - begin, end - 1 - n);
        const float fade =
            from_edge < ramp ? static_cast<float>(from_edge) / static_cast<float>(ramp) : 1.0f;
        scenario.near_end[n] = fade * near[source];
      }
      spurts += (spurts.empty() ? "" : ", ") + Fixed(t, 1) + "-" + Fixed(t + spurt, 1);
      t += spurt + draw.Between(1.5, 3.0);
    }
    scenario.reference = std::move(far.speech);
    scenario.description = "far end " + far.text + "; near end " + near_text + ", " +
                           Fixed(near_to_echo_db, 1) + " dB against the echo, spurts at " + spurts +
                           " s; " + RoomText(room);
    set.scenarios.push_back(Finish(std::move(scenario), {}));
  }

  {  // Echo-path change at mid-file: another room from then on.
    Draw draw(MixSeed(options.set, options.seed, ++stream));
    Far far = far_talker(draw);
    const RoomModel first = DrawRoom(draw, draw.Between(130.0, 170.0));
    const RoomModel second = DrawRoom(draw, draw.Between(130.0, 170.0));
    // Separate statements keep the order of the two seeds fixed; as arguments of one call their
    // order would be left to the compiler.
    const std::vector<float> before = SetRoomResponse(first, kRate, draw.Seed());
    const std::vector<float> after = SetRoomResponse(second, kRate, draw.Seed());
    // Both paths at the same level, so the change is in the path alone.
    std::vector<float> echo_before = Convolve(far.speech, before);
    std::vector<float> echo_after = Convolve(far.speech, after);
    // Each gain comes from the active RMS over the whole length, not just over the half that is
    // used.
    const double gain_before = std::pow(10.0, far.echo_dbfs / 20.0) / ActiveRms(echo_before);
    const double gain_after = std::pow(10.0, far.echo_dbfs / 20.0) / ActiveRms(echo_after);
    const std::size_t change = length / 2;
    GeneratedScenario scenario;
    scenario.name = "path_change";
    scenario.kind = "path_change";
    scenario.echo.resize(length);
    // Switches from one sample to the next without a crossfade. Both echoes were convolved with
    // the entire far end, so the second one already carries the reverberation of speech from
    // before the change.
    for (std::size_t n = 0; n < length; ++n) {
      scenario.echo[n] = n < change ? static_cast<float>(echo_before[n] * gain_before)
                                    : static_cast<float>(echo_after[n] * gain_after);
    }
    scenario.path_change_s = static_cast<double>(change) / kRate;
    scenario.reference = std::move(far.speech);
    scenario.description = "far end " + far.text + "; " + RoomText(first) + ", then at " +
                           Fixed(*scenario.path_change_s, 1) + " s " + RoomText(second);
    set.scenarios.push_back(Finish(std::move(scenario), {}));
  }

  {  // Stationary background noise 30 dB below the echo.
    Draw draw(MixSeed(options.set, options.seed, ++stream));
    Far far = far_talker(draw);
    const RoomModel room = DrawRoom(draw, draw.Between(130.0, 170.0));
    const std::vector<float> response = SetRoomResponse(room, kRate, draw.Seed());
    GeneratedScenario scenario;
    scenario.name = "background_noise";
    scenario.kind = "noise";
    scenario.echo = EchoAt(far.speech, response, far.echo_dbfs);
    // For an echo at -30 dBFS the noise is at -60 dBFS, an RMS of 0.001.
    const std::vector<float> noise = BackgroundNoise(
        length, static_cast<float>(std::pow(10.0, (far.echo_dbfs - 30.0) / 20.0)), draw.Seed());
    scenario.reference = std::move(far.speech);
    scenario.description =
        "far end " + far.text + "; noise 30 dB below the echo; " + RoomText(room);
    set.scenarios.push_back(Finish(std::move(scenario), noise));
  }

  {  // Loudspeaker soft clipping: the echo is of the clipped signal, the reference is not.
    Draw draw(MixSeed(options.set, options.seed, ++stream));
    Far far = far_talker(draw);
    const RoomModel room = DrawRoom(draw, draw.Between(130.0, 170.0));
    const std::vector<float> response = SetRoomResponse(room, kRate, draw.Seed());
    const double sdr_db = draw.Between(23.0, 27.0);
    GeneratedScenario scenario;
    scenario.name = "soft_clipping";
    scenario.kind = "clipping";
    // EchoAt scales the result to the drawn echo level, so clipping changes the waveform but not
    // the active level. The reference below is the unclipped speech.
    scenario.echo = EchoAt(SoftClip(far.speech, sdr_db), response, far.echo_dbfs);
    scenario.reference = std::move(far.speech);
    scenario.description = "far end " + far.text + "; loudspeaker A*tanh(x/A) at " +
                           Fixed(sdr_db, 1) + " dB signal-to-distortion; " + RoomText(room);
    set.scenarios.push_back(Finish(std::move(scenario), {}));
  }

  {  // White-noise far end.
    Draw draw(MixSeed(options.set, options.seed, ++stream));
    std::vector<float> far(length);
    // Four draws go into each sample, so the levels and the room drawn afterwards depend on the
    // scenario's length. At the highest level, -22 dBFS, the peaks stay near 0.28 and do not reach
    // full scale.
    for (float& x : far) x = draw.Gaussian();
    const double far_dbfs = draw.Between(-26.0, -22.0);
    const double echo_dbfs = draw.Between(-32.0, -28.0);
    ScaleToActiveDbfs(far, far_dbfs);
    const RoomModel room = DrawRoom(draw, draw.Between(130.0, 170.0));
    const std::vector<float> response = SetRoomResponse(room, kRate, draw.Seed());
    GeneratedScenario scenario;
    scenario.name = "white_noise";
    scenario.kind = "white_noise";
    scenario.echo = EchoAt(far, response, echo_dbfs);
    scenario.reference = std::move(far);
    scenario.description =
        "far end white noise at " + Fixed(far_dbfs, 1) + " dBFS; " + RoomText(room);
    set.scenarios.push_back(Finish(std::move(scenario), {}));
  }

  // The drift and the double-talk kinds each number their streams on from
  // the ones above, so that either family's scenarios stay as they are when
  // the other changes.
  const std::uint32_t base_streams = stream;
  // Eight streams are used up to here, so the drift scenarios start at number 9. The counter is
  // captured by reference and moves on with each seed asked for, which ties those callbacks to
  // this call.
  std::uint32_t drift_stream = base_streams;
  AddDriftScenarios(options,
                    TalkerSource{[&](std::uint32_t seed, std::size_t samples, std::size_t avoid,
                                     std::size_t* voice, std::string* text) {
                                   Draw draw(seed);
                                   return talkers.Speech(draw, samples, voice, text, avoid);
                                 },
                                 [&] { return MixSeed(options.set, options.seed, ++drift_stream); }},
                    set);
  AddDoubleTalkScenarios(
      options, MixSeed(options.set, options.seed, base_streams + 1),
      [&](std::uint32_t seed, std::size_t samples, std::string* voice) {
        Draw draw(seed);
        // This callback has no place for the voice index, so it is received here and dropped.
        std::size_t index = 0;
        return talkers.Speech(draw, samples, &index, voice);
      },
      set);

  set.espeak_used = talkers.espeak_used() && !talkers.espeak_failed();
  return set;
}

namespace {

std::vector<std::int16_t> ToPcm16(const std::vector<float>& samples) {
  std::vector<std::int16_t> out(samples.size());
  for (std::size_t n = 0; n < samples.size(); ++n) out[n] = FloatToPcm16(samples[n]);
  return out;
}

void WriteWav(const fs::path& path, const std::vector<float>& samples) {
  PendingOutput file(path);
  WriteMono16(file, ToPcm16(samples), kRate);
  file.Commit();
}

// `manifest` is used for the error message alone. The key is checked first because operator[] on a
// const json object requires it to exist.
std::string Text(const Json& object, const char* key, const fs::path& manifest) {
  if (!object.contains(key) || !object[key].is_string()) {
    throw ToolError(manifest.string() + ": an entry lacks the text field '" + key + "'");
  }
  return object[key].get<std::string>();
}

// A missing or null entry gives an empty path, which callers can test for; a value of another type
// is an error.
fs::path OptionalPath(const Json& object, const char* key, const fs::path& directory) {
  if (!object.contains(key) || object[key].is_null()) return {};
  if (!object[key].is_string()) {
    throw ToolError((directory / "manifest.json").string() + ": '" + key + "' is not a path");
  }
  return directory / object[key].get<std::string>();
}

}  // namespace

void WriteScenarioSet(const fs::path& directory, const ScenarioSet& set,
                      const ScenarioSetOptions& options) {
  std::error_code error;
  fs::create_directories(directory, error);
  // create_directories reports no error for a directory that is already there, so success is
  // judged by the error code and the path itself, not by the return value.
  if (error || !fs::is_directory(directory)) {
    throw ToolError("cannot create the directory '" + directory.string() + "'" +
                    (error ? ": " + error.message() : std::string()));
  }
  Json list = Json::array();
  for (const GeneratedScenario& scenario : set.scenarios) {
    // The name serves as the folder name, so it must be unique within the set; a second scenario
    // of that name would write to the same files.
    const fs::path folder = directory / scenario.name;
    fs::create_directories(folder, error);
    if (error) throw ToolError("cannot create '" + folder.string() + "': " + error.message());
    WriteWav(folder / "capture.wav", scenario.capture);
    // Mono goes through the same writer as the other signals, while a reference with more channels
    // is interleaved and needs its channel count in the header.
    if (scenario.reference_channels == 1) {
      WriteWav(folder / "reference.wav", scenario.reference);
    } else {
      PendingOutput file(folder / "reference.wav");
      WriteAudio16(file, AudioData{kRate, scenario.reference_channels, scenario.reference});
      file.Commit();
    }
    WriteWav(folder / "near.wav", scenario.near_end);
    WriteWav(folder / "echo.wav", scenario.echo);
    // The paths are relative to the manifest, so the whole directory can be moved.
    Json entry = {{"name", scenario.name},
                  {"kind", scenario.kind},
                  {"description", scenario.description},
                  {"capture", scenario.name + "/capture.wav"},
                  {"reference", scenario.name + "/reference.wav"},
                  {"near_end", scenario.name + "/near.wav"},
                  {"echo", scenario.name + "/echo.wav"},
                  {"seconds", static_cast<double>(scenario.capture.size()) / kRate}};
    // Written as null when the path does not change; ReadManifest takes only a number and so
    // leaves the field unset.
    entry["path_change_s"] = scenario.path_change_s ? Json(*scenario.path_change_s) : Json();
    list.push_back(entry);
  }
  const Json manifest = {
      {"format", kManifestFormat}, {"set", options.set == SetName::kTune ? "tune" : "check"},
      {"seed", options.seed},      {"speech", set.espeak_used ? "espeak-ng" : "builtin"},
      {"sample_rate", kRate},      {"scenarios", list}};
  // Written after the WAV files it lists, so a failure while writing those leaves no new manifest
  // behind.
  PendingOutput file(directory / "manifest.json");
  WriteText(file, manifest.dump(2) + "\n");
  file.Commit();
}

Manifest ReadManifest(const fs::path& directory) {
  const fs::path path = directory / "manifest.json";
  std::ifstream stream(path);
  if (!stream) throw ToolError("cannot read '" + path.string() + "' (is it a scenario directory?)");
  Json json;
  // Parse errors become a ToolError that names the file, like the other failures here.
  try {
    json = Json::parse(stream);
  } catch (const Json::exception& error) {
    throw ToolError(path.string() + ": not a manifest: " + error.what());
  }
  if (!json.is_object() || !json.contains("scenarios") || !json["scenarios"].is_array()) {
    throw ToolError(path.string() + ": not a manifest (no list of scenarios)");
  }
  Manifest manifest;
  // These three fields are optional: when one is missing or has the wrong type, the manifest keeps
  // its default. A negative or fractional seed counts as the wrong type.
  if (json.contains("set") && json["set"].is_string()) manifest.set = json["set"];
  if (json.contains("seed") && json["seed"].is_number_unsigned()) manifest.seed = json["seed"];
  if (json.contains("speech") && json["speech"].is_string()) manifest.speech = json["speech"];
  for (const Json& object : json["scenarios"]) {
    if (!object.is_object()) throw ToolError(path.string() + ": an entry is not an object");
    ManifestEntry entry;
    entry.name = Text(object, "name", path);
    if (object.contains("kind") && object["kind"].is_string()) entry.kind = object["kind"];
    if (object.contains("description") && object["description"].is_string()) {
      entry.description = object["description"];
    }
    // Besides the name, the capture and the reference are the fields an entry must have; the near
    // end and the echo may be left out.
    entry.capture = directory / Text(object, "capture", path);
    entry.reference = directory / Text(object, "reference", path);
    entry.near_end = OptionalPath(object, "near_end", directory);
    entry.echo = OptionalPath(object, "echo", directory);
    if (object.contains("path_change_s") && object["path_change_s"].is_number()) {
      entry.path_change_s = object["path_change_s"].get<double>();
    }
    manifest.scenarios.push_back(std::move(entry));
  }
  // Callers can therefore rely on at least one scenario.
  if (manifest.scenarios.empty()) throw ToolError(path.string() + ": lists no scenarios");
  return manifest;
}

}  // namespace aec_tool::scenario
