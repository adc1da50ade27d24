#include "double_talk_scenarios.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <random>

#include "scenario_levels.h"

namespace aec_tool::scenario {
namespace {

constexpr int kRate = 16000;
// The late twin's echo: its direct path after 124 to 126 ms, beyond the
// linear stage's reach with the delay tracker off.
constexpr double kLateShiftMs = 120.0;
// The start kind's first spurt: both talkers from 0 s over the whole first
// window of the near-end figures.
constexpr double kStartSpurtSeconds = 5.0;

class Draw {
 public:
  explicit Draw(std::uint32_t seed) : engine_(seed) {}
  double Between(double low, double high) {
    const double u = static_cast<double>(engine_() >> 5) * (1.0 / 134217728.0);
    return low + (high - low) * u;
  }
  std::uint32_t Seed() { return engine_(); }

 private:
  std::mt19937 engine_;
};

// "en-gb+f1 at 160 wpm" -> "en-gb+f1"; the built-in voices differ by pitch,
// which their text ends with, so it stays whole.
std::string VoiceName(const std::string& text) {
  if (text.rfind("built-in", 0) == 0) return text;
  return text.substr(0, text.find(" at "));
}

const GeneratedScenario* Find(const ScenarioSet& set, const std::string& name) {
  for (const GeneratedScenario& scenario : set.scenarios) {
    if (scenario.name == name) return &scenario;
  }
  return nullptr;
}

// Near-end speech in spurts, `near_to_echo_db` against the echo's active
// level: the first from `first_s` lasting `first_spurt_s` (drawn when 0),
// then spurts of 1.5 to 3 s with gaps of 1.5 to 3 s, 20 ms fades at their
// edges. Returns the spurts' times as text.
std::string PlaceSpurts(Draw& draw, const std::vector<float>& speech, double first_s,
                        double first_spurt_s, double seconds, std::vector<float>& near) {
  const std::size_t length = near.size();
  const std::size_t ramp = kRate / 50;
  std::string spurts;
  // The speech's leading silence is skipped, so that a spurt at 0 s talks at 0 s.
  std::size_t source = 0;
  while (source < speech.size() && std::fabs(speech[source]) < 1e-4f) ++source;
  double spurt = first_spurt_s > 0.0 ? first_spurt_s : draw.Between(1.5, 3.0);
  for (double t = first_s; t < seconds - 1.0;) {
    const std::size_t begin = static_cast<std::size_t>(t * kRate);
    const std::size_t end = std::min(length, static_cast<std::size_t>((t + spurt) * kRate));
    for (std::size_t n = begin; n < end && source < speech.size(); ++n, ++source) {
      const std::size_t from_edge = std::min(n - begin, end - 1 - n);
      // The start kind's first spurt begins at full level: both talk at 0 s.
      const bool fade_in = begin > 0 || n - begin > end - 1 - n;
      const float fade = from_edge < ramp && fade_in
                             ? static_cast<float>(from_edge) / static_cast<float>(ramp)
                             : 1.0f;
      near[n] = fade * speech[source];
    }
    spurts += (spurts.empty() ? "" : ", ") + Fixed(t, 1) + "-" + Fixed(t + spurt, 1);
    t += spurt + draw.Between(1.5, 3.0);
    spurt = draw.Between(1.5, 3.0);
  }
  return spurts;
}

struct TwinPlan {
  const char* twin_of;
  const char* name;
  double first_s;        // 0: from the start
  double first_spurt_s;  // 0: drawn
  bool late;
};

}  // namespace

void AddDoubleTalkScenarios(const ScenarioSetOptions& options, std::uint32_t seed,
                            const TalkerSpeech& speech, ScenarioSet& set) {
  static constexpr TwinPlan kPlans[] = {
      {"room_150ms", "room_150ms_double_talk", -1.0, 0.0, false},
      {"laptop", "laptop_double_talk", -1.0, 0.0, false},
      {"background_noise", "background_noise_double_talk", -1.0, 0.0, false},
      {"soft_clipping", "soft_clipping_double_talk", -1.0, 0.0, false},
      {"room_150ms", "double_talk_start", 0.0, kStartSpurtSeconds, false},
      {"room_150ms", "double_talk_late", -1.0, 0.0, true},
  };
  Draw draw(seed);
  std::vector<GeneratedScenario> added;
  for (const TwinPlan& plan : kPlans) {
    const std::uint32_t talker_seed = draw.Seed();
    const double near_to_echo_db = draw.Between(-5.0, -1.0);
    const double first_s = plan.first_s >= 0.0 ? plan.first_s : draw.Between(3.5, 4.5);
    const GeneratedScenario* single = Find(set, plan.twin_of);
    if (single == nullptr) continue;
    GeneratedScenario scenario;
    scenario.name = plan.name;
    scenario.kind = "double_talk";
    scenario.reference = single->reference;
    const std::size_t length = single->reference.size();
    // What is neither echo nor near end in the twin: its noise.
    std::vector<float> noise(length);
    for (std::size_t n = 0; n < length; ++n) noise[n] = single->capture[n] - single->echo[n];
    scenario.echo = single->echo;
    std::string where = "twin of " + std::string(plan.twin_of);
    if (plan.late) {
      const std::size_t shift = static_cast<std::size_t>(kLateShiftMs * kRate / 1000.0);
      std::vector<float> late(length, 0.0f);
      for (std::size_t n = shift; n < length; ++n) late[n] = scenario.echo[n - shift];
      scenario.echo = std::move(late);
      where += " with its echo " + Fixed(kLateShiftMs, 0) + " ms later";
    }

    // A near-end voice other than the far end's.
    const std::string far_voice = VoiceName(single->description.substr(
        8, single->description.find(';') == std::string::npos ? std::string::npos
                                                              : single->description.find(';') - 8));
    std::string voice;
    std::vector<float> near_speech;
    for (std::uint32_t attempt = 0; attempt < 8; ++attempt) {
      near_speech = speech(talker_seed + attempt, length, &voice);
      if (VoiceName(voice) != far_voice) break;
    }
    const double echo_rms = ActiveRms(scenario.echo);
    const double speech_rms = ActiveRms(near_speech);
    if (speech_rms > 0.0) {
      const double gain = echo_rms * std::pow(10.0, near_to_echo_db / 20.0) / speech_rms;
      for (float& x : near_speech) x = static_cast<float>(x * gain);
    }
    scenario.near_end.assign(length, 0.0f);
    const std::string spurts = PlaceSpurts(draw, near_speech, first_s, plan.first_spurt_s,
                                           options.seconds, scenario.near_end);
    scenario.capture.resize(length);
    for (std::size_t n = 0; n < length; ++n) {
      scenario.capture[n] = scenario.echo[n] + scenario.near_end[n] + noise[n];
    }
    scenario.description = where + "; near end " + voice + ", " + Fixed(near_to_echo_db, 1) +
                           " dB against the echo, spurts at " + spurts + " s; " +
                           single->description;
    added.push_back(std::move(scenario));
  }
  for (GeneratedScenario& scenario : added) set.scenarios.push_back(std::move(scenario));
}

}  // namespace aec_tool::scenario
