// solenvar-music: synthesises the demo's soundtrack, about 208 seconds whose sections change
// where the scenes change, and writes it as a 16-bit stereo WAV file. The build encodes it
// to Solenvar.mp3.
//
// Every sound is made here: detuned saw pads through a low-pass filter, a sine bass, a
// plucked arpeggio with echo, and a small drum kit from swept sines and noise, mixed
// through a simple reverb. The output stage masters the mix to a target loudness: one gain
// for the whole track, so the sections keep their levels relative to each other, and a
// look-ahead peak limiter that keeps every sample below a ceiling, so nothing clips.
// Deterministic: the same file every run.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <vector>

namespace {

constexpr int kRate = 44100;
constexpr double kLength = 208.0;
constexpr double kPi = 3.14159265358979323846;

// Section start times in seconds, and what plays in each.
struct Section {
  double start;
  int root;        // MIDI note of the chord root
  int minor;       // 1 minor progression, 0 major
  double bpm;
  float pad, bass, arp, drums, bright;  // levels 0..1, bright = filter opening
};

const Section kSections[] = {
    {0.0, 50, 0, 96, 0.9f, 0.0f, 0.0f, 0.0f, 0.25f},     // dawn: pad alone, opening up
    {43.9, 53, 1, 104, 0.7f, 0.5f, 0.6f, 0.0f, 0.45f},   // lilac
    {54.8, 48, 1, 112, 0.6f, 0.8f, 0.5f, 0.7f, 0.55f},   // ember
    {65.85, 55, 0, 120, 0.6f, 0.9f, 0.8f, 1.0f, 0.7f},   // three
    {76.83, 57, 1, 120, 0.6f, 0.9f, 0.8f, 1.0f, 0.8f},   // drift
    {87.8, 52, 0, 100, 0.8f, 0.4f, 0.6f, 0.3f, 0.5f},    // flock
    {98.78, 50, 1, 126, 0.5f, 1.0f, 0.9f, 1.0f, 0.9f},   // aurora
    {123.66, 45, 1, 126, 0.5f, 1.0f, 1.0f, 1.0f, 1.0f},  // lattice
    {145.42, 53, 0, 92, 0.9f, 0.3f, 0.5f, 0.2f, 0.4f},   // rain
    {156.07, 55, 0, 120, 0.7f, 0.9f, 0.9f, 1.0f, 0.9f},  // noon
    {178.09, 50, 0, 112, 0.8f, 0.7f, 0.7f, 0.6f, 0.6f},  // greetings
    {205.0, 38, 1, 60, 0.0f, 0.0f, 0.0f, 0.0f, 0.1f},    // black
};
constexpr int kSectionCount = sizeof(kSections) / sizeof(kSections[0]);

double midi_hz(double note) { return 440.0 * std::pow(2.0, (note - 69.0) / 12.0); }

// Chord of step c (0..3) in a section's progression: four note offsets from the root.
void chord(const Section& s, int c, int out[4]) {
  static const int major[4][4] = {{0, 4, 7, 11}, {-3, 0, 4, 7}, {5, 9, 12, 16}, {7, 11, 14, 17}};
  static const int minor[4][4] = {{0, 3, 7, 10}, {-4, 0, 3, 7}, {5, 8, 12, 15}, {3, 7, 10, 14}};
  const int(*t)[4] = s.minor ? minor : major;
  for (int i = 0; i < 4; ++i) out[i] = s.root + t[c & 3][i];
}

uint32_t g_noise = 0x2545F491u;
float noise() {
  g_noise ^= g_noise << 13;
  g_noise ^= g_noise >> 17;
  g_noise ^= g_noise << 5;
  return static_cast<float>(static_cast<int32_t>(g_noise)) / 2147483648.0f;
}

// A band-limited-enough saw from a phase in [0, 1).
float saw(double phase) { return static_cast<float>(2.0 * (phase - std::floor(phase)) - 1.0); }

struct Comb {
  std::vector<float> buf;
  size_t pos = 0;
  float feedback, damp, low = 0;
  Comb(int n, float fb, float d) : buf(n, 0.0f), feedback(fb), damp(d) {}
  float run(float x) {
    float y = buf[pos];
    low = y * (1 - damp) + low * damp;
    buf[pos] = x + low * feedback;
    pos = (pos + 1) % buf.size();
    return y;
  }
};

struct Allpass {
  std::vector<float> buf;
  size_t pos = 0;
  explicit Allpass(int n) : buf(n, 0.0f) {}
  float run(float x) {
    float b = buf[pos];
    buf[pos] = x + b * 0.5f;
    pos = (pos + 1) % buf.size();
    return b - x;
  }
};

// Output stage. Every section is turned up by the same amount, so that the whole track's
// RMS level (both channels, full scale 1.0) is kTargetRmsDb; peaks above kCeilingDb are
// turned down by the limiter.
constexpr double kTargetRmsDb = -14.0;
constexpr double kCeilingDb = -1.0;
constexpr int kLookahead = kRate / 200;  // 5 ms: the limiter's attack and look-ahead
constexpr double kReleaseSeconds = 0.08;
constexpr double kDriveBlend = 0.05;     // seconds over which the drive moves at a section start

double db_to_gain(double db) { return std::pow(10.0, db / 20.0); }

// The limiter's gain for every frame of the mix multiplied by `drive`. Each frame's gain is
// the mean over the kLookahead frames up to it of a curve that is, at frame j, at most the
// gain every frame in [j, j + kLookahead) needs to stay under the ceiling (recovering
// towards 1 with the release time). Every value in that mean is therefore at most the need
// of the frame itself: the ceiling holds for every frame, and the gain moves smoothly,
// turning down over 5 ms ahead of a peak.
void limiter_gains(const std::vector<float>& left, const std::vector<float>& right,
                   const std::vector<float>& drive, std::vector<float>* out) {
  const size_t n = left.size();
  const int64_t look = kLookahead;
  const double ceiling = db_to_gain(kCeilingDb);
  const double recover = 1.0 - std::exp(-1.0 / (kReleaseSeconds * kRate));
  auto need = [&](int64_t i) -> double {
    if (i < 0 || i >= static_cast<int64_t>(n)) return 1.0;
    const double peak = drive[i] * std::fmax(std::fabs(left[i]), std::fabs(right[i]));
    return peak > ceiling ? ceiling / peak : 1.0;
  };
  out->assign(n, 1.0f);
  std::deque<std::pair<int64_t, double>> window;  // rising minimum of the need ahead
  std::vector<double> recent(look, 1.0);           // the curve's last kLookahead values
  double sum = static_cast<double>(look);
  double curve = 1.0;
  int64_t next = -look + 1;  // the next frame whose need enters the window
  for (int64_t j = -look + 1; j < static_cast<int64_t>(n); ++j) {
    for (; next < j + look; ++next) {
      const double v = need(next);
      while (!window.empty() && window.back().second >= v) window.pop_back();
      window.emplace_back(next, v);
    }
    while (window.front().first < j) window.pop_front();
    curve = std::fmin(window.front().second, curve + (1.0 - curve) * recover);
    double& slot = recent[static_cast<size_t>((j + look) % look)];
    sum += curve - slot;
    slot = curve;
    if (j >= 0) (*out)[static_cast<size_t>(j)] = static_cast<float>(sum / look);
  }
}

size_t section_frame(int si) {
  return si < kSectionCount ? static_cast<size_t>(kSections[si].start * kRate)
                            : static_cast<size_t>(kLength * kRate);
}

// RMS level of each section of the mix, multiplied by gain[i] frame by frame (or 1).
void section_rms(const std::vector<float>& left, const std::vector<float>& right,
                 const std::vector<float>* gain, double out[kSectionCount]) {
  for (int si = 0; si < kSectionCount; ++si) {
    double sum = 0;
    const size_t a = section_frame(si), b = std::min(section_frame(si + 1), left.size());
    for (size_t i = a; i < b; ++i) {
      const double g = gain ? (*gain)[i] : 1.0;
      sum += g * g * (static_cast<double>(left[i]) * left[i] + static_cast<double>(right[i]) * right[i]);
    }
    out[si] = b > a ? std::sqrt(sum / (2.0 * static_cast<double>(b - a))) : 0.0;
  }
}

// The drive of every frame from the drive of each section, moving from one section's to
// the next over kDriveBlend seconds after the section starts (its fade-in).
void drive_curve(const double sectionDrive[kSectionCount], std::vector<float>* drive) {
  const size_t blend = static_cast<size_t>(kDriveBlend * kRate);
  for (int si = 0; si < kSectionCount; ++si) {
    const size_t a = section_frame(si), b = std::min(section_frame(si + 1), drive->size());
    const double from = si > 0 ? sectionDrive[si - 1] : sectionDrive[0];
    for (size_t i = a; i < b; ++i) {
      const double t = i - a < blend ? static_cast<double>(i - a) / blend : 1.0;
      (*drive)[i] = static_cast<float>(from + (sectionDrive[si] - from) * t);
    }
  }
}

// Masters the mix in place. The limiter takes a little level off the sections whose peaks
// it turns down, so each section's drive into it is raised until every section comes out
// at its own level before mastering times one common gain, the one that puts the whole
// track at the target.
void master(std::vector<float>* left, std::vector<float>* right) {
  const size_t n = left->size();
  double before[kSectionCount];
  section_rms(*left, *right, nullptr, before);
  double energy = 0;
  for (int si = 0; si < kSectionCount; ++si) {
    energy += before[si] * before[si] * static_cast<double>(std::min(section_frame(si + 1), n) - section_frame(si));
  }
  const double common = db_to_gain(kTargetRmsDb) / std::sqrt(energy / static_cast<double>(n));
  double sectionDrive[kSectionCount], after[kSectionCount];
  for (double& d : sectionDrive) d = common;
  std::vector<float> drive(n), limit(n), gain(n);
  for (int round = 0; round < 6; ++round) {
    drive_curve(sectionDrive, &drive);
    limiter_gains(*left, *right, drive, &limit);
    for (size_t i = 0; i < n; ++i) gain[i] = drive[i] * limit[i];
    if (round == 5) break;
    section_rms(*left, *right, &gain, after);
    for (int si = 0; si < kSectionCount; ++si) {
      if (after[si] > 0) sectionDrive[si] *= common * before[si] / after[si];
    }
  }
  for (size_t i = 0; i < n; ++i) {
    (*left)[i] *= gain[i];
    (*right)[i] *= gain[i];
  }
}

int16_t to_pcm(float x) {
  const float v = std::nearbyint(x * 32767.0f);
  return static_cast<int16_t>(std::fmax(-32767.0f, std::fmin(32767.0f, v)));
}

const char kUsage[] =
    "usage: solenvar-music OUTPUT.wav\n"
    "\n"
    "Synthesises the demo's soundtrack (208 s, 44100 Hz, 16-bit stereo) and writes it to\n"
    "OUTPUT.wav. The build encodes it with lame into build/Solenvar.mp3, the file the demo\n"
    "plays. An output name starting with \"-\" is refused (write ./-name for such a file).\n"
    "\n"
    "  -h, --help  show this text\n";

void put16(FILE* f, uint32_t v) { std::fputc(v & 0xFF, f); std::fputc((v >> 8) & 0xFF, f); }
void put32(FILE* f, uint32_t v) { put16(f, v & 0xFFFF); put16(f, v >> 16); }

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
  }
  for (int i = 1; i < argc; ++i) {
    if (argv[i][0] == '-' || argv[i][0] == 0) {
      std::fprintf(stderr, "solenvar-music: '%s' is not an output file name%s\n\n%s", argv[i],
                   argv[i][0] ? " (it starts with \"-\")" : "", kUsage);
      return 2;
    }
  }
  if (argc != 2) {
    std::fprintf(stderr, "solenvar-music: %s\n\n%s",
                 argc < 2 ? "no output file given" : "one output file only", kUsage);
    return 2;
  }
  // Opened first, so that a path that cannot be written fails before the long synthesis.
  FILE* f = std::fopen(argv[1], "wb");
  if (!f) {
    std::perror(argv[1]);
    return 1;
  }
  const size_t frames = static_cast<size_t>(kLength * kRate);
  std::vector<float> left(frames), right(frames);

  // Voices are rendered section by section onto the dry mix.
  for (int si = 0; si < kSectionCount; ++si) {
    const Section& s = kSections[si];
    const double end = si + 1 < kSectionCount ? kSections[si + 1].start : kLength;
    const double beat = 60.0 / s.bpm;
    const double bar = 4 * beat;
    const size_t a = static_cast<size_t>(s.start * kRate), b = static_cast<size_t>(end * kRate);
    double padPhase[4][3] = {};
    double bassPhase = 0;
    float lp[2] = {0, 0};
    for (size_t i = a; i < b && i < frames; ++i) {
      const double t = static_cast<double>(i) / kRate - s.start;
      const double span = end - s.start;
      // Fades at the section edges keep the joins soft.
      const double edge = std::fmin(1.0, std::fmin(t / 0.4, (span - t) / 0.25));
      const int barIndex = static_cast<int>(t / bar);
      int notes[4];
      chord(s, barIndex, notes);
      // Pad: three detuned saws per chord note, low-passed.
      float pad = 0;
      for (int n = 0; n < 4; ++n) {
        const double hz = midi_hz(notes[n]);
        for (int d = 0; d < 3; ++d) {
          padPhase[n][d] += hz * (1.0 + (d - 1) * 0.004) / kRate;
          pad += saw(padPhase[n][d]);
        }
      }
      pad *= 0.06f;
      // The dawn section opens its filter over its whole length.
      float bright = s.bright;
      if (si == 0) bright = static_cast<float>(0.08 + 0.5 * t / span);
      const float cut = 0.02f + 0.25f * bright * bright;
      lp[0] += cut * (pad - lp[0]);
      lp[1] += cut * (lp[0] - lp[1]);
      float sample = lp[1] * s.pad;
      // Bass: a sine on the root in eighths with a short decay.
      if (s.bass > 0) {
        const double eighth = beat / 2;
        const double te = std::fmod(t, eighth);
        const int step = static_cast<int>(t / eighth) & 7;
        const int note = notes[0] - 24 + ((step == 3 || step == 7) ? 12 : 0);
        bassPhase += midi_hz(note) / kRate;
        const float env = static_cast<float>(std::exp(-te * 6.0));
        sample += s.bass * 0.22f * env * static_cast<float>(std::sin(2 * kPi * bassPhase));
      }
      // Arpeggio: plucked squares on chord tones in sixteenths.
      if (s.arp > 0) {
        const double sixteenth = beat / 4;
        const int step = static_cast<int>(t / sixteenth);
        const double ts = t - step * sixteenth;
        static const int pattern[8] = {0, 1, 2, 3, 2, 1, 3, 0};
        const int note = notes[pattern[step & 7]] + 12 + ((step & 8) ? 12 : 0);
        const double ph = ts * midi_hz(note);
        const float sq = (ph - std::floor(ph)) < 0.5 ? 1.0f : -1.0f;
        const float env = static_cast<float>(std::exp(-ts * 18.0));
        sample += s.arp * 0.05f * env * sq;
      }
      // Drums: kick on beats, snare on 2 and 4, hats on eighths.
      if (s.drums > 0) {
        const double tb = std::fmod(t, beat);
        const int beatIndex = static_cast<int>(t / beat) & 3;
        const double kickPhase = 2 * kPi * (45.0 * tb + 90.0 * (1 - std::exp(-tb * 30.0)) / 30.0);
        sample += s.drums * 0.5f * static_cast<float>(std::exp(-tb * 9.0) * std::sin(kickPhase));
        if (beatIndex == 1 || beatIndex == 3) {
          sample += s.drums * 0.18f * static_cast<float>(std::exp(-tb * 22.0)) * noise();
        }
        const double th = std::fmod(t, beat / 2);
        sample += s.drums * 0.05f * static_cast<float>(std::exp(-th * 60.0)) * noise();
      }
      sample *= static_cast<float>(edge);
      // A little stereo width from the arpeggio's step.
      const float pan = 0.5f + 0.15f * static_cast<float>(std::sin(t * 0.7));
      left[i] += sample * (1.2f - pan);
      right[i] += sample * (0.2f + pan);
    }
  }

  // Reverb: parallel damped combs and two all-passes per channel.
  Comb combsL[] = {{1557, 0.82f, 0.3f}, {1617, 0.82f, 0.3f}, {1491, 0.82f, 0.3f}, {1422, 0.82f, 0.3f}};
  Comb combsR[] = {{1580, 0.82f, 0.3f}, {1640, 0.82f, 0.3f}, {1514, 0.82f, 0.3f}, {1445, 0.82f, 0.3f}};
  Allpass apL[] = {Allpass(556), Allpass(441)}, apR[] = {Allpass(579), Allpass(464)};
  for (size_t i = 0; i < frames; ++i) {
    float wl = 0, wr = 0;
    for (auto& c : combsL) wl += c.run(left[i] * 0.15f);
    for (auto& c : combsR) wr += c.run(right[i] * 0.15f);
    for (auto& p : apL) wl = p.run(wl);
    for (auto& p : apR) wr = p.run(wr);
    left[i] += 0.35f * wl;
    right[i] += 0.35f * wr;
  }
  master(&left, &right);

  const uint32_t dataBytes = static_cast<uint32_t>(frames * 4);
  std::fwrite("RIFF", 1, 4, f); put32(f, 36 + dataBytes); std::fwrite("WAVE", 1, 4, f);
  std::fwrite("fmt ", 1, 4, f); put32(f, 16); put16(f, 1); put16(f, 2); put32(f, kRate);
  put32(f, kRate * 4); put16(f, 4); put16(f, 16);
  std::fwrite("data", 1, 4, f); put32(f, dataBytes);
  for (size_t i = 0; i < frames; ++i) {
    put16(f, static_cast<uint16_t>(to_pcm(left[i])));
    put16(f, static_cast<uint16_t>(to_pcm(right[i])));
  }
  if (std::fclose(f) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
