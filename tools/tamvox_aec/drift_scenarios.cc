/*
 * Synthesises 16 kHz echo scenarios with a drifting loudspeaker clock, a long delay or a gliding
 * echo path. Far-end speech is drawn, convolved with drawn room responses and scaled to a drawn
 * echo level; AddWithTwin then appends the scenario and a copy with near-end speech. Each scenario
 * has its own seeded Choices, and the order of draws is part of the result: moving or adding one
 * changes the values drawn after it.
 */
#include "drift_scenarios.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <sstream>

#include "scenario_levels.h"

namespace aec_tool::scenario {
namespace {

constexpr int kRate = 16000;

// The set's way of drawing: uniform doubles from a 32-bit Mersenne twister.
class Choices {
 public:
  explicit Choices(std::uint32_t seed) : engine_(seed) {}
  // Keeps the top 27 bits and divides by 2^27, giving values in [0, 1) that a double holds
  // exactly. The engine's sequence is fixed by the C++ standard, while the results of
  // std::uniform_real_distribution may differ between libraries.
  double Uniform() { return static_cast<double>(engine_() >> 5) * (1.0 / 134217728.0); }
  double Between(double low, double high) { return low + (high - low) * Uniform(); }
  std::uint32_t Seed() { return engine_(); }

 private:
  std::mt19937 engine_;
};

RoomModel DrawRoom(Choices& draw, double bulk_delay_ms) {
  RoomModel room;
  room.bulk_delay_ms = bulk_delay_ms;
  room.rt60_ms = draw.Between(130.0, 170.0);
  // The response has to hold the delay and the decay after it: 16 ms of delay and an RT60 of 150
  // ms need 166 ms.
  room.length_ms = bulk_delay_ms + room.rt60_ms;
  room.drr_db = static_cast<float>(draw.Between(0.0, 6.0));
  return room;
}

// Sums the power series of the modified Bessel function I0, making each term from the one before
// by the factor (x / 2k)^2. It stops once a term no longer matters to the sum; for x = 0 the first
// factor is 0 and the result is 1.
double BesselI0(double x) {
  double sum = 1.0, term = 1.0;
  for (int k = 1; k < 60 && term > 1e-18 * sum; ++k) {
    const double half = x / (2.0 * k);
    term *= half * half;
    sum += term;
  }
  return sum;
}

struct Far {
  std::vector<float> speech;  // longer than the scenario: drift reads ahead
  std::size_t voice = 0;
  std::string text;
  double echo_dbfs = -30.0;
};

Far DrawFar(Choices& draw, const TalkerSource& talkers, std::size_t length) {
  Far far;
  // SIZE_MAX stands where the twin passes the far end's voice to get a different one, so it names
  // no voice to avoid here.
  far.speech = talkers.speech(draw.Seed(), length, SIZE_MAX, &far.voice, &far.text);
  ScaleToActiveDbfs(far.speech, draw.Between(-26.0, -22.0));
  far.echo_dbfs = draw.Between(-32.0, -28.0);
  return far;
}

// Brings echo and near end to the reference's length, padding with silence or cutting, and
// rebuilds the capture as their sum. The reference must therefore be set first.
GeneratedScenario Finish(GeneratedScenario scenario) {
  const std::size_t length = scenario.reference.size();
  scenario.echo.resize(length, 0.0f);
  scenario.near_end.resize(length, 0.0f);
  scenario.capture.resize(length);
  for (std::size_t n = 0; n < length; ++n) {
    scenario.capture[n] = scenario.echo[n] + scenario.near_end[n];
  }
  return scenario;
}

// The twin: the same far end and echo with near-end spurts in another
// voice, as the set's double_talk scenario has them.
GeneratedScenario DoubleTalkTwin(const GeneratedScenario& single, std::size_t far_voice,
                                 double echo_dbfs, Choices& draw, const TalkerSource& talkers) {
  const std::size_t length = single.reference.size();
  const double seconds = static_cast<double>(length) / kRate;
  GeneratedScenario twin = single;
  twin.name = single.name + "_double_talk";
  twin.kind = single.kind + "_double_talk";
  std::size_t voice = 0;
  std::string text;
  std::vector<float> near = talkers.speech(draw.Seed(), length, far_voice, &voice, &text);
  const double near_to_echo_db = draw.Between(-5.0, -1.0);
  // Both levels are in dB, so they add: an echo at -30 dBFS and a draw of -3 dB put the near end
  // at -33 dBFS.
  ScaleToActiveDbfs(near, echo_dbfs + near_to_echo_db);
  twin.near_end.assign(length, 0.0f);
  const std::size_t ramp = kRate / 50;
  std::string spurts;
  std::size_t source = 0;
  // Spurts start only while more than a second remains, and one that runs past the end is cut
  // there. A start at 4 s with a 2 s spurt and a 2.5 s gap puts the next at 8.5 s.
  for (double t = draw.Between(3.5, 4.5); t < seconds - 1.0;) {
    const double spurt = draw.Between(1.5, 3.0);
    const std::size_t begin = static_cast<std::size_t>(t * kRate);
    const std::size_t end = std::min(length, static_cast<std::size_t>((t + spurt) * kRate));
    // `source` moves only inside spurts, so the speech resumes after a gap where it stopped, and
    // spurts fall silent once it runs out.
    for (std::size_t n = begin; n < end && source < near.size(); ++n, ++source) {
      // The distance to the nearer edge sets the gain over 320 samples, or 20 ms: 0 at the first
      // and last sample, 0.5 at 160 samples in.
      const std::size_t from_edge = std::min(n - begin, end - 1 - n);
      const float fade =
          from_edge < ramp ? static_cast<float>(from_edge) / static_cast<float>(ramp) : 1.0f;
      twin.near_end[n] = fade * near[source];
    }
    // The list of start times stops growing at 60 characters to keep the description short; the
    // spurts themselves go on.
    if (spurts.size() < 60) spurts += (spurts.empty() ? "" : ", ") + Fixed(t, 1);
    t += spurt + draw.Between(1.5, 3.0);
  }
  twin.description = single.description + "; near end " + text + ", " + Fixed(near_to_echo_db, 1) +
                     " dB against the echo, spurts from " + spurts + " ... s";
  return Finish(std::move(twin));
}

void AddWithTwin(GeneratedScenario single, std::size_t far_voice, double echo_dbfs, Choices& draw,
                 const TalkerSource& talkers, ScenarioSet& set) {
  // The twin copies from `single`, so it has to be made before `single` is moved into the set.
  GeneratedScenario twin = DoubleTalkTwin(single, far_voice, echo_dbfs, draw, talkers);
  set.scenarios.push_back(Finish(std::move(single)));
  set.scenarios.push_back(std::move(twin));
}

}  // namespace

// Output sample m is the signal at position m * ratio, interpolated by a Kaiser-windowed sinc over
// 128 taps, from 63 before the whole position to 64 after it. Taps outside the signal count as
// zero. A ratio above 1 reads ahead, so `signal` needs about length * ratio samples plus 64 to
// avoid fading into silence.
std::vector<float> ReadAtRate(const std::vector<float>& signal, double ratio, std::size_t length) {
  constexpr int kSide = 64;
  constexpr double kBeta = 8.0;
  // The window tabulated finely over its span, interpolated linearly.
  constexpr int kWindowSteps = 1024;  // a sample
  static const std::vector<double> window = [] {
    // Holds one half of the symmetric window. The two extra entries are zero and let the
    // interpolation read j + 1 at the very edge, where |t| = 64 gives j = 65536.
    std::vector<double> table(kSide * kWindowSteps + 2);
    const double scale = 1.0 / BesselI0(kBeta);
    for (std::size_t j = 0; j < table.size(); ++j) {
      const double edge = static_cast<double>(j) / (kSide * kWindowSteps);
      table[j] = edge >= 1.0 ? 0.0 : BesselI0(kBeta * std::sqrt(1.0 - edge * edge)) * scale;
    }
    return table;
  }();
  const auto window_at = [&](double t) {
    const double at = std::fabs(t) * kWindowSteps;
    const std::size_t j = static_cast<std::size_t>(at);
    if (j + 1 >= window.size()) return 0.0;
    const double f = at - static_cast<double>(j);
    return window[j] + f * (window[j + 1] - window[j]);
  };
  // Reading faster than 1 shifts frequencies up, so the cutoff falls with the ratio to keep
  // aliasing out: 1.0002 gives about 0.9698. At 1 or below it stays at 0.97.
  const double cutoff = 0.97 * std::min(1.0, 1.0 / ratio);  // of the Nyquist frequency
  const double step = std::numbers::pi * cutoff;
  const double step_sin = std::sin(step), step_cos = std::cos(step);
  std::vector<float> out(length, 0.0f);
  const long size = static_cast<long>(signal.size());
  for (std::size_t m = 0; m < length; ++m) {
    const double position = static_cast<double>(m) * ratio;
    const long whole = static_cast<long>(std::floor(position));
    const long first = whole - kSide + 1;
    // sin(pi c t) from tap to tap by rotation: t falls by 1 each tap.
    double t = position - static_cast<double>(first);
    // Computed afresh for each output sample, so rounding in the rotation builds up over 128 taps
    // at most.
    double s = std::sin(step * t), c = std::cos(step * t);
    double sum = 0.0;
    for (long k = first; k <= whole + kSide; ++k) {
      if (k >= 0 && k < size) {
        const double a = step * t;
        // At t = 0 the quotient would be 0 / 0; its limit is the cutoff itself.
        const double sinc = std::fabs(a) < 1e-12 ? cutoff : cutoff * s / a;
        sum += signal[static_cast<std::size_t>(k)] * sinc * window_at(t);
      }
      // Angle subtraction by one step. It runs for skipped taps too, or sine and cosine would fall
      // out of step with t, and the new sine is held back because the cosine still needs the old
      // one.
      const double next_s = s * step_cos - c * step_sin;
      c = c * step_cos + s * step_sin;
      s = next_s;
      t -= 1.0;
    }
    out[m] = static_cast<float>(sum);
  }
  return out;
}

void AddDriftScenarios(const ScenarioSetOptions& options, const TalkerSource& talkers,
                       ScenarioSet& set) {
  const std::size_t length = static_cast<std::size_t>(options.seconds * kRate);

  // Clock drift: the loudspeaker plays the reference on its own clock, `ppm`
  // fast against the microphone's, so the echo comes ever earlier; its bulk
  // delay starts long enough to end 12 to 20 ms after the reference.
  const double drift_seconds = kDriftLengthFactor * options.seconds;
  for (const double ppm : {50.0, 200.0}) {
    Choices draw(talkers.next_stream_seed());
    const std::size_t drift_length = static_cast<std::size_t>(drift_seconds * kRate);
    // A tenth of a second more than the scenario, 1600 samples, feeds the faster reading. At 200
    // ppm over 60 s the reading ends 192 samples ahead, and the filter needs 64 more.
    Far far = DrawFar(draw, talkers, drift_length + kRate / 10);
    // At 200 ppm a 60 s scenario drifts by 12 ms.
    const double drift_ms = ppm * 1e-6 * drift_seconds * 1000.0;
    // The drift is added to the wanted final delay: with a draw of 15 ms and 12 ms of drift, the
    // echo starts 27 ms late and ends 15 ms late.
    const RoomModel room = DrawRoom(draw, draw.Between(12.0, 20.0) + drift_ms);
    const std::vector<float> response = SetRoomResponse(room, kRate, draw.Seed());
    const std::vector<float> heard = ReadAtRate(far.speech, 1.0 + ppm * 1e-6, drift_length);
    GeneratedScenario scenario;
    scenario.name = "drift_" + Fixed(ppm, 0) + "ppm";
    scenario.kind = "drift";
    scenario.echo = Convolve(heard, response);
    ScaleToActiveDbfs(scenario.echo, far.echo_dbfs);
    // Cut only now, since ReadAtRate above needed the extra speech.
    far.speech.resize(drift_length);
    scenario.reference = std::move(far.speech);
    scenario.description = "far end " + far.text + "; loudspeaker clock " + Fixed(ppm, 0) +
                           " ppm fast (the echo " + Fixed(drift_ms, 1) +
                           " ms earlier at the end); " + RoomText(room);
    AddWithTwin(std::move(scenario), far.voice, far.echo_dbfs, draw, talkers, set);
  }

  // Long delays: device buffers in front of the room.
  const struct {
    const char* name;
    double low_ms, high_ms;
  } delays[] = {{"long_delay_near", 120.0, 200.0}, {"long_delay_far", 250.0, 400.0}};
  for (const auto& delay : delays) {
    Choices draw(talkers.next_stream_seed());
    Far far = DrawFar(draw, talkers, length);
    // The drawn delay goes into the room's bulk delay, so the response itself begins with the wait
    // and the reference stays unshifted.
    const RoomModel room = DrawRoom(draw, draw.Between(delay.low_ms, delay.high_ms));
    const std::vector<float> response = SetRoomResponse(room, kRate, draw.Seed());
    GeneratedScenario scenario;
    scenario.name = delay.name;
    scenario.kind = "long_delay";
    scenario.echo = Convolve(far.speech, response);
    ScaleToActiveDbfs(scenario.echo, far.echo_dbfs);
    scenario.reference = std::move(far.speech);
    scenario.description = "far end " + far.text + "; " + RoomText(room);
    AddWithTwin(std::move(scenario), far.voice, far.echo_dbfs, draw, talkers, set);
  }

  {  // A moving talker or device: the path glides through four rooms whose
     // direct paths lie a drawn 1.5 to 3 ms apart in all, over 4 to 8 s.
    Choices draw(talkers.next_stream_seed());
    Far far = DrawFar(draw, talkers, length);
    constexpr int kRooms = 4;
    const double first_ms = draw.Between(4.0, 6.0);
    const double span_ms = draw.Between(1.5, 3.0);
    const double start_s = draw.Between(0.35, 0.45) * options.seconds;
    const double glide_s = draw.Between(4.0, 8.0);
    std::vector<std::vector<float>> echoes;
    // Declared outside the loop because the description below reports the last room.
    RoomModel room;
    for (int k = 0; k < kRooms; ++k) {
      // Spaces the direct paths evenly: a first delay of 5 ms and a span of 3 ms give 5, 6, 7 and
      // 8 ms. Decay and direct-to-reverberant ratio are drawn anew for each room.
      room = DrawRoom(draw, first_ms + span_ms * k / (kRooms - 1));
      std::vector<float> echo = Convolve(far.speech, SetRoomResponse(room, kRate, draw.Seed()));
      // Bringing the echoes to one level keeps the glide from also being a change in loudness
      // between rooms.
      ScaleToActiveDbfs(echo, far.echo_dbfs);
      echoes.push_back(std::move(echo));
    }
    GeneratedScenario scenario;
    scenario.name = "moving_path";
    scenario.kind = "moving_path";
    scenario.echo.assign(length, 0.0f);
    for (std::size_t n = 0; n < length; ++n) {
      const double t = static_cast<double>(n) / kRate;
      const double x = std::clamp((t - start_s) / glide_s, 0.0, 1.0);
      // A raised cosine from 0 to 3, so the movement starts and stops gently; before and after the
      // glide x is clamped and the path rests in the first or last room.
      const double along = (kRooms - 1) * (0.5 - 0.5 * std::cos(std::numbers::pi * x));
      double sum = 0.0;
      for (int k = 0; k < kRooms; ++k) {
        // Triangular weights that sum to 1, with at most two rooms sounding at once. Halfway,
        // `along` is 1.5 and rooms 1 and 2 get 0.5 each; a quarter of the way it is about 0.44,
        // giving room 0 0.56 and room 1 0.44.
        sum += std::max(0.0, 1.0 - std::fabs(along - k)) * echoes[k][n];
      }
      scenario.echo[n] = static_cast<float>(sum);
    }
    // Marks the start of the glide, not its middle or end.
    scenario.path_change_s = start_s;
    scenario.reference = std::move(far.speech);
    scenario.description = "far end " + far.text + "; from " + Fixed(start_s, 1) + " s over " +
                           Fixed(glide_s, 1) + " s the direct path moves from " +
                           Fixed(first_ms, 1) + " to " + Fixed(first_ms + span_ms, 1) +
                           " ms through four rooms, the last " + RoomText(room);
    AddWithTwin(std::move(scenario), far.voice, far.echo_dbfs, draw, talkers, set);
  }
}

}  // namespace aec_tool::scenario
