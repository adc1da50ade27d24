/*
 * Builds three stereo far ends and, for each, a twin with a near-end talker on top. StereoDraw
 * supplies every random value, so the order of its calls is part of the result: one draw more or
 * less shifts all that follow. For each scenario the far-end speech is made first, Play turns it
 * into echo and reference, AddNearEnd lays spurts over the echo's length, and Finish sums the
 * parts into the capture. Play must therefore run before the other two, which take their length
 * from the echo.
 */
#include "stereo_scenarios.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <random>

#include "scenario.h"

#include "scenario_levels.h"

namespace aec_tool::scenario {
namespace {

constexpr int kRate = 16000;
constexpr double kNoiseBelowEchoDb = 60.0;

// The stereo kinds' own random stream: seeded from the set, the user's seed
// and the scenario's number, apart from the mono kinds' streams.
class StereoDraw {
 public:
  StereoDraw(SetName set, std::uint32_t seed, std::uint32_t scenario) {
    std::seed_seq sequence{0x73746572u, set == SetName::kTune ? 1u : 2u, seed, scenario};
    engine_.seed(sequence);
  }
  // Takes one engine output and keeps its top 27 bits; 134217728 is 2^27, so the factor lies in
  // [0, 1) and `high` itself is left out apart from rounding. An output of 2^31 gives 2^26 / 2^27
  // = 0.5, the middle of the range.
  double Between(double low, double high) {
    return low + (high - low) * (static_cast<double>(engine_() >> 5) * (1.0 / 134217728.0));
  }
  std::uint32_t Seed() { return engine_(); }

 private:
  std::mt19937 engine_;
};

struct Room {
  RoomModel model;
  std::vector<float> response;
};

// Uses four draws in a fixed order: delay, RT60, DRR, response seed. The response is as long as
// the delay and the decay together, so 5 ms and 150 ms give 155 ms.
Room DrawRoom(StereoDraw& draw) {
  Room room;
  room.model.bulk_delay_ms = draw.Between(4.0, 6.0);
  room.model.rt60_ms = draw.Between(130.0, 170.0);
  room.model.length_ms = room.model.bulk_delay_ms + room.model.rt60_ms;
  room.model.drr_db = static_cast<float>(draw.Between(0.0, 6.0));
  room.response = SetRoomResponse(room.model, kRate, draw.Seed());
  return room;
}

std::string RoomText(const Room& room) {
  return "RT60 " + Fixed(room.model.rt60_ms, 0) + " ms, bulk delay " +
         Fixed(room.model.bulk_delay_ms, 1) + " ms, DRR " + Fixed(room.model.drr_db, 1) + " dB";
}

// Two loudspeaker signals through their rooms: the echo at `echo_dbfs`, the
// reference interleaved.
void Play(const std::vector<float>& left, const std::vector<float>& right, const Room& left_room,
          const Room& right_room, double echo_dbfs, GeneratedScenario& scenario) {
  const std::vector<float> a = Convolve(left, left_room.response);
  const std::vector<float> b = Convolve(right, right_room.response);
  scenario.echo.resize(left.size());
  // Both convolutions must give at least as many samples as `left` has, and `right` must be no
  // shorter than `left`.
  for (std::size_t n = 0; n < left.size(); ++n) scenario.echo[n] = a[n] + b[n];
  // The level is set on the sum of both sides, not on each, so what each room adds to the echo
  // still differs.
  ScaleToActiveDbfs(scenario.echo, echo_dbfs);
  scenario.reference_channels = 2;
  scenario.reference.resize(2 * left.size());
  for (std::size_t n = 0; n < left.size(); ++n) {
    // The reference takes the loudspeaker signals as they were before the rooms.
    scenario.reference[2 * n] = left[n];
    scenario.reference[2 * n + 1] = right[n];
  }
}

// Near-end spurts of 1.5 to 3 s with pauses of as long, from 4 s on, a few
// dB below the echo (as the mono double-talk kind).
std::string AddNearEnd(StereoDraw& draw, const std::vector<float>& talk, double echo_dbfs,
                       double seconds, GeneratedScenario& scenario) {
  std::vector<float> near = talk;
  const double near_to_echo_db = draw.Between(-5.0, -1.0);
  // Scaled before it is cut into spurts, so the level is that of the whole speech and not of the
  // parts that happen to be used.
  ScaleToActiveDbfs(near, echo_dbfs + near_to_echo_db);
  const std::size_t length = scenario.echo.size();
  scenario.near_end.assign(length, 0.0f);
  const std::size_t ramp = kRate / 50;
  std::string spurts;
  std::size_t source = 0;
  // No spurt begins in the last second, and one that would run past the end is cut at `length`. As
  // the first start is at least 3.5 s, a run of 4.5 s or less gets none.
  for (double t = draw.Between(3.5, 4.5); t < seconds - 1.0;) {
    const double spurt = draw.Between(1.5, 3.0);
    const std::size_t begin = static_cast<std::size_t>(t * kRate);
    const std::size_t end = std::min(length, static_cast<std::size_t>((t + spurt) * kRate));
    // `source` runs on from spurt to spurt and stands still in the pauses, so each spurt takes up
    // the speech where the one before left it.
    for (std::size_t n = begin; n < end && source < near.size(); ++n, ++source) {
      // Distance to the nearer end of the spurt, 0 on its first and last sample. The ramp is 16000
      // / 50 = 320 samples (20 ms), so a sample 160 from an edge gets a factor of 0.5, and the
      // spurt starts and ends without a click.
      const std::size_t from_edge = std::min(n - begin, end - 1 - n);
      const float fade =
          from_edge < ramp ? static_cast<float>(from_edge) / static_cast<float>(ramp) : 1.0f;
      scenario.near_end[n] = fade * near[source];
    }
    spurts += (spurts.empty() ? "" : ", ") + Fixed(t, 1) + "-" + Fixed(t + spurt, 1);
    t += spurt + draw.Between(1.5, 3.0);
  }
  return Fixed(near_to_echo_db, 1) + " dB against the echo, spurts at " + spurts + " s";
}

// The capture: echo, near end and a noise floor 60 dB below the echo, so
// that no figure rests on digital silence.
void Finish(GeneratedScenario& scenario, double echo_dbfs, std::uint32_t noise_seed) {
  const std::size_t length = scenario.echo.size();
  // Without double talk near_end is still empty and becomes silence here; after AddNearEnd it
  // already has this length and stays as it is.
  scenario.near_end.resize(length, 0.0f);
  // The level is passed as a linear amplitude: an echo at -30 dBFS puts the noise at -90 dBFS,
  // which is 10^(-90/20), about 0.0000316.
  const std::vector<float> noise = BackgroundNoise(
      length, static_cast<float>(std::pow(10.0, (echo_dbfs - kNoiseBelowEchoDb) / 20.0)),
      noise_seed);
  scenario.capture.resize(length);
  for (std::size_t n = 0; n < length; ++n) {
    scenario.capture[n] = scenario.echo[n] + scenario.near_end[n] + noise[n];
  }
}

}  // namespace

void BuildStereoScenarios(const ScenarioSetOptions& options, const StereoSpeech& speech,
                          ScenarioSet& set) {
  const std::size_t length = static_cast<std::size_t>(options.seconds * kRate);
  for (const bool double_talk : {false, true}) {
    const std::string twin = double_talk ? "_double_talk" : "";
    // Each far end twice: the twin draws the same far end, rooms and levels
    // (the same stream), then its near end.
    for (int kind = 0; kind < 3; ++kind) {
      // The stream is numbered by `kind` alone, without the twin, which is what gives both twins
      // the same draws. A draw that depends on `double_talk` has to come after all the shared
      // ones.
      StereoDraw draw(options.set, options.seed, static_cast<std::uint32_t>(kind));
      const double far_dbfs = draw.Between(-26.0, -22.0);
      const double echo_dbfs = draw.Between(-32.0, -28.0);
      const Room left_room = DrawRoom(draw);
      const Room right_room = DrawRoom(draw);
      // Drawn here and not at Finish, since by then the twin's near end has moved the stream on
      // and the two would differ in noise.
      const std::uint32_t noise_seed = draw.Seed();
      std::size_t voice = 0;
      std::string voice_text;
      std::vector<float> first = speech(draw.Seed(), length, SIZE_MAX, &voice, &voice_text);
      ScaleToActiveDbfs(first, far_dbfs);
      GeneratedScenario scenario;
      std::string far_text;
      // With one talker this stays equal to `voice`, which the near end avoids anyway; only the
      // first kind changes it.
      std::size_t second_voice = voice;
      if (kind == 0) {
        std::string other_text;
        std::vector<float> second = speech(draw.Seed(), length, voice, &second_voice, &other_text);
        ScaleToActiveDbfs(second, far_dbfs);
        scenario.name = "stereo_different";
        Play(first, second, left_room, right_room, echo_dbfs, scenario);
        far_text = "left " + voice_text + ", right " + other_text;
      } else if (kind == 1) {
        // 0.5 ms is 8 samples at 16 kHz.
        const std::size_t late = 8;
        const double right_db = draw.Between(-3.0, 0.0);
        std::vector<float> right(length, 0.0f);
        const float gain = static_cast<float>(std::pow(10.0, right_db / 20.0));
        // Starts at `late` so that n - late cannot wrap below zero; the first 8 samples stay
        // silent. Sample 8 takes first[0], at -3 dB times 0.708.
        for (std::size_t n = late; n < length; ++n) right[n] = gain * first[n - late];
        scenario.name = "stereo_one_source";
        Play(first, right, left_room, right_room, echo_dbfs, scenario);
        far_text = voice_text + " in both, right 0.5 ms late at " + Fixed(right_db, 1) + " dB";
      } else {
        // Constant-power pan from mostly left to mostly right over one
        // second at mid-stream.
        const double move_s = std::floor(options.seconds / 2.0);
        std::vector<float> left(length), right(length);
        for (std::size_t n = 0; n < length; ++n) {
          const double t = static_cast<double>(n) / kRate;
          const double x = std::clamp(t - move_s, 0.0, 1.0);
          // The angle goes from 9 to 81 degrees, so neither side falls silent: gains start at
          // 0.988 left and 0.156 right, meet at 0.707 halfway and end swapped. The squares of
          // cosine and sine add up to 1, which keeps the power constant.
          const double angle = (0.1 + 0.8 * x) * std::numbers::pi / 2.0;
          left[n] = static_cast<float>(std::cos(angle) * first[n]);
          right[n] = static_cast<float>(std::sin(angle) * first[n]);
        }
        scenario.name = "stereo_moving";
        scenario.path_change_s = move_s;
        Play(left, right, left_room, right_room, echo_dbfs, scenario);
        far_text = voice_text + " moving from left to right at " + Fixed(move_s, 1) + "-" +
                   Fixed(move_s + 1.0, 1) + " s";
      }
      // Both fields end up the same, such as "stereo_moving_double_talk"; `kind` has to be built
      // first, because the next line changes `name`.
      scenario.kind = scenario.name + twin;
      scenario.name += twin;
      std::string near_text;
      if (double_talk) {
        std::size_t near_voice = 0;
        std::string near_voice_text;
        // Another voice than the far end's (both of them for two talkers).
        std::vector<float> near;
        // `speech` can avoid one voice only, so the second talker is avoided by drawing again.
        // After eight tries the last speech is used, whichever voice it has.
        for (int attempt = 0; attempt < 8; ++attempt) {
          near = speech(draw.Seed(), length, voice, &near_voice, &near_voice_text);
          if (near_voice != second_voice) break;
        }
        near_text = "; near end " + near_voice_text + ", " +
                    AddNearEnd(draw, near, echo_dbfs, options.seconds, scenario);
      }
      Finish(scenario, echo_dbfs, noise_seed);
      scenario.description = "far end " + far_text + near_text + "; left room " +
                             RoomText(left_room) + ", right room " + RoomText(right_room) +
                             "; noise 60 dB below the echo";
      set.scenarios.push_back(std::move(scenario));
    }
  }
}

}  // namespace aec_tool::scenario
