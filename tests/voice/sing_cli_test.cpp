// `velmorant sing` of this build, measured on what it writes: every bundled song sung by the
// stand-in singer in tune, on time and silent in its rests; and with the accompaniment, the
// accompaniment at the karaoke file's own times in spite of the singing delay the sequence
// carries. The notes and tempo come from the arranged karaoke file and `velmorant sing-notes`;
// pitch and onsets are estimated here from the samples.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "midi/midi_file.h"
#include "playback/loudness.h"
#include "song/song_data.h"
#include "tools/mwdmake/mwd_writer.h"
#include "tools/mwdmake/song_text.h"
#include "tests/playback/wav_reader.h"
#include "tests/support/test_support.h"

namespace vmp {
namespace {

using test::Rms;

constexpr double kRate = 44100.0;
constexpr int kDecimation = 4;  // pitch is estimated at 11025 Hz
constexpr int kMaxSung = 2048;  // sung notes the converter's list holds

struct SungLine {
  int tick = 0, length = 0, note = 0;
  std::string onsetPhoneme;  // the syllable's first phoneme ("k", "m'", "a", ...)
};

std::string Velmorant() {
  static const test::TempFolder userData;
  return "XDG_DATA_HOME=" + userData.Path() + " " + test::BinaryPath("cli/velmorant") +
         " --program-folder " + test::SourcePath("data");
}

// The karaoke file's ticks as sample frames, through its tempo map.
class TickClock {
 public:
  explicit TickClock(const std::string& midiPath) {
    const CMidiFile0 file(midiPath, FileCapacityFor(int64_t(test::ReadBytes(midiPath).size())));
    division_ = file.Division();
    int64_t tick = 0;
    if (!file.Track()) return;
    for (int i = 0; i < file.Track()->EventCount(); ++i) {
      const CMidiEvent& e = file.Track()->Event(i);
      tick += e.delta;
      if (e.IsMeta(meta::kTempo) && e.value > 0) tempos_.push_back({tick, e.value});
    }
  }
  double Frame(int64_t tick) const {
    double frame = 0;
    int64_t at = 0;
    int tempo = 500000;
    for (const auto& [t, value] : tempos_) {
      if (t >= tick) break;
      frame += double(t - at) * tempo / 1e6 / division_ * kRate;
      at = t;
      tempo = value;
    }
    return frame + double(tick - at) * tempo / 1e6 / division_ * kRate;
  }
  int Division() const { return division_; }

 private:
  int division_ = 480;
  std::vector<std::pair<int64_t, int>> tempos_;
};

std::vector<SungLine> SingNotes(const std::string& midiPath) {
  std::string out;
  EXPECT_EQ(test::RunCommand(Velmorant() + " sing-notes " + midiPath + " 2>/dev/null", &out), 0);
  std::vector<SungLine> lines;
  std::istringstream in(out);
  for (std::string text; std::getline(in, text);) {
    std::istringstream fields(text);
    SungLine l;
    std::string kana;
    if (fields >> l.tick >> l.length >> l.note >> kana >> l.onsetPhoneme && l.note >= 0) lines.push_back(l);
  }
  return lines;
}

std::vector<double> Mono(const test::WavContent& wav) {
  std::vector<double> mono(wav.Frames());
  for (size_t i = 0; i < mono.size(); ++i) {
    mono[i] = (wav.samples[2 * i] + wav.samples[2 * i + 1]) / 2.0;
  }
  return mono;
}

// Normalised autocorrelation pitch (Hz, 0 when unvoiced) of the decimated signal over
// [from, from + length): the first lag whose peak comes close to the best one, refined by a
// parabola. 60..1100 Hz.
double Pitch(const std::vector<double>& d, size_t from, size_t length) {
  const double rate = kRate / kDecimation;
  const int minLag = int(rate / 1100), maxLag = int(rate / 60);
  if (from + length + size_t(maxLag) + 2 > d.size()) return 0;
  std::vector<double> r(size_t(maxLag) + 2, 0.0);
  for (int lag = minLag - 1; lag <= maxLag + 1; ++lag) {
    double xy = 0, xx = 0, yy = 0;
    for (size_t i = 0; i < length; ++i) {
      const double x = d[from + i], y = d[from + i + size_t(lag)];
      xy += x * y, xx += x * x, yy += y * y;
    }
    r[size_t(lag)] = xx > 0 && yy > 0 ? xy / std::sqrt(xx * yy) : 0;
  }
  const double best = *std::max_element(r.begin() + minLag, r.begin() + maxLag + 1);
  if (best < 0.6) return 0;
  for (int lag = minLag; lag <= maxLag; ++lag) {
    const double a = r[size_t(lag) - 1], b = r[size_t(lag)], c = r[size_t(lag) + 1];
    if (b >= 0.9 * best && b >= a && b >= c) {
      const double denom = a - 2 * b + c;
      return rate / (lag + (denom != 0 ? 0.5 * (a - c) / denom : 0));
    }
  }
  return 0;
}

double Cents(double hz, int note) { return 1200.0 * std::log2(hz / (440.0 * std::pow(2.0, (note - 69) / 12.0))); }

struct SongFigures {
  int notes = 0, inTune = 0, onsetsMeasured = 0, onsetsLate = 0, rests = 0, loudRests = 0;
  double worstOnsetMs = 0;
};

// A song file arranged (seed 3) and sung by `velmorant sing --voice-only`: its karaoke file
// and the voice, mono and decimated for the pitch estimate, with its loud level.
struct SungVoice {
  test::TempFolder work;
  std::string karaoke = work.File("song.mid");
  std::unique_ptr<TickClock> clock;
  std::vector<double> s, d;
  double loud = 0;

  // `loudness`: the --loudness option (empty: the default, -16 LUFS).
  SungVoice(const std::string& songPath, const std::string& loudness) {
    const std::string wavPath = work.File("voice.wav");
    std::string out;
    EXPECT_EQ(test::RunCommand(Velmorant() + " arrange " + songPath + " -o " + karaoke + " --seed 3 2>/dev/null"),
              0);
    EXPECT_EQ(test::RunCommand(Velmorant() + " sing " + karaoke + " -o " + wavPath + " --voice-only" +
                                   (loudness.empty() ? "" : " --loudness " + loudness),
                               &out),
              0);
    if (loudness.empty()) {
      EXPECT_NE(out.find("loudness -16.0 LUFS"), std::string::npos) << out;
    }
    clock = std::make_unique<TickClock>(karaoke);
    const test::WavContent wav = test::ReadWav(wavPath);
    EXPECT_TRUE(wav.valid);
    s = Mono(wav);
    d.assign(s.size() / kDecimation, 0.0);
    for (size_t i = 0; i < d.size(); ++i) {
      for (int k = 0; k < kDecimation; ++k) d[i] += s[i * kDecimation + size_t(k)];
    }
    // The loud level of the song: the 95th percentile of its 10 ms levels.
    std::vector<double> levels;
    for (size_t at = 0; at + 441 <= s.size(); at += 441) levels.push_back(Rms(s, double(at), double(at + 441)));
    std::sort(levels.begin(), levels.end());
    loud = levels.empty() ? 0 : levels[levels.size() * 95 / 100];
  }

  // Whether the median pitch over the note's sustained middle half is within 50 cents.
  bool InTune(int64_t tick, int length, int note) const {
    const double start = clock->Frame(tick), end = clock->Frame(tick + length);
    std::vector<double> hz;
    const size_t window = 512, from = size_t(start + (end - start) / 4) / kDecimation,
                 to = size_t(start + (end - start) * 3 / 4) / kDecimation;
    for (size_t at = from; at + window <= to; at += 256) {
      if (const double p = Pitch(d, at, window); p > 0) hz.push_back(p);
    }
    if (hz.empty()) return false;
    std::nth_element(hz.begin(), hz.begin() + long(hz.size() / 2), hz.end());
    return std::fabs(Cents(hz[hz.size() / 2], note)) <= 50;
  }

  // The loudest 10 ms level in a rest from `endTick` to `nextTick`, once the note has faded
  // (150 ms) and until the next one may begin (30 ms before it), against the loud level (dB).
  double RestLevelDb(int64_t endTick, int64_t nextTick) const {
    const double ms = kRate / 1000, next = clock->Frame(nextTick);
    double worst = 0;
    for (double at = clock->Frame(endTick) + 150 * ms; at + 441 <= next - 30 * ms; at += 441) {
      worst = std::max(worst, Rms(s, at, at + 441));
    }
    return worst > 0 && loud > 0 ? 20 * std::log10(worst / loud) : -200;
  }
};

SongFigures MeasureSong(const std::string& song, const std::string& loudness) {
  const SungVoice voice(test::SourcePath("data/Library/" + song), loudness);
  const std::vector<SungLine> notes = SingNotes(voice.karaoke);
  const TickClock& clock = *voice.clock;
  const std::vector<double>& s = voice.s;
  const std::vector<double>& d = voice.d;

  SongFigures f;
  const double ms = kRate / 1000;
  for (size_t i = 0; i < notes.size(); ++i) {
    const SungLine& n = notes[i];
    const double start = clock.Frame(n.tick);
    ++f.notes;
    if (voice.InTune(n.tick, n.length, n.note)) ++f.inTune;
    // Onset: from silence, where the level before the tick is low, the first millisecond that
    // reaches a tenth of the note's peak. Sung legato, where the line leaves the note before:
    // for a step of two semitones or more, where its pitch has moved a third of the way; for
    // a syllable that starts with a stop, fricative, affricate or tap, also where its level
    // halves or its voicing stops. Vowels, nasals and glides flow from the note before with no
    // such mark: they are timed only by a step in pitch. The pitch estimate (a 23 ms window)
    // follows a glide late where the vowel changes with it (its first formant passes near the
    // fundamental), so an onset timed by pitch alone may be 35 ms off.
    double onset = -1;
    double limitMs = 30;
    const double before = Rms(s, start - 120 * ms, start - 60 * ms);
    if (before < 0.05 * Rms(s, start + 20 * ms, start + 120 * ms)) {
      double peak = 0;
      for (double at = start - 100 * ms; at < start + 200 * ms; at += 44) peak = std::max(peak, Rms(s, at, at + 44));
      for (double at = start - 100 * ms; at < start + 200 * ms; at += 44) {
        if (peak > 0 && Rms(s, at, at + 44) >= 0.1 * peak) {
          onset = at;
          break;
        }
      }
    } else if (i > 0) {
      const int interval = n.note - notes[i - 1].note;
      const bool step = std::abs(interval) >= 2;
      const std::string& first = n.onsetPhoneme;
      const bool smooth = first.size() == 1 ? std::string("aiMeoNmnJjw").find(first[0]) != std::string::npos
                                            : first == "m'" || first == "N'";
      for (double c = start - 40 * ms; c < start + 100 * ms && (step || !smooth); c += 4 * ms) {
        const double p = Pitch(d, size_t(c / kDecimation) - 128, 256);
        const bool moved = p > 0 && Cents(p, notes[i - 1].note) * (interval > 0 ? 1 : -1) >= 100.0 * std::abs(interval) / 3;
        const bool marked = !smooth && (p == 0 || Rms(s, c - 5 * ms, c + 5 * ms) < 0.5 * before);
        if ((step && moved) || marked) {
          onset = c;
          if (!marked) limitMs = 35;
          break;
        }
      }
    }
    if (onset >= 0) {
      ++f.onsetsMeasured;
      const double errorMs = (onset - start) / ms;
      f.worstOnsetMs = std::max(f.worstOnsetMs, std::fabs(errorMs));
      if (std::fabs(errorMs) > limitMs) {
        ++f.onsetsLate;
        ADD_FAILURE() << song << ": the note at tick " << n.tick << " starts " << errorMs << " ms off";
      }
    }
    // Rests longer than a beat are silent (40 dB below the loud level).
    if (i + 1 < notes.size() && notes[i + 1].tick - (n.tick + n.length) > clock.Division()) {
      ++f.rests;
      const double db = voice.RestLevelDb(n.tick + n.length, notes[i + 1].tick);
      if (db > -40) {
        ++f.loudRests;
        ADD_FAILURE() << song << ": the voice sounds in the rest after tick " << n.tick << " (" << db << " dB)";
      }
    }
  }
  return f;
}

TEST(SingCommand, EveryBundledSongIsSungInTuneOnTimeAndSilentInItsRests) {
  if (!std::ifstream(test::BinaryPath("cli/velmorant-tools"))) GTEST_SKIP() << "velmorant-tools is not built";
  // The shortest song goes the default way, brought to -16 LUFS; the others keep their own
  // level, which measures the same and spares the loudness step (render's, tested there).
  const struct {
    const char* song;
    const char* loudness;
  } songs[] = {{"furusato.mwd", "off"}, {"haru_ga_kita.mwd", "off"}, {"kojo_no_tsuki.mwd", "off"}, {"sakura.mwd", ""}};
  for (const auto& [song, loudness] : songs) {
    const SongFigures f = MeasureSong(song, loudness);
    std::printf("%-18s %3d notes, %3d in tune; %3d onsets measured, worst %.1f ms; %d rests, %d loud\n", song,
                f.notes, f.inTune, f.onsetsMeasured, f.worstOnsetMs, f.rests, f.loudRests);
    ASSERT_GT(f.notes, 20) << song;
    EXPECT_GE(f.inTune * 10, f.notes * 9) << song;
    // Most notes start from silence or with a clear step in pitch: the timing is measured on
    // them (the rest are repeated pitches sung legato).
    EXPECT_GE(f.onsetsMeasured * 2, f.notes) << song;
  }
}

// The song's melody as the song file holds it, read by the independent reader of the
// arrangement tests: (tick, length, note) at 480 ticks per quarter note.
std::vector<SungLine> MelodyNotes(const std::string& songPath) {
  std::string out;
  EXPECT_EQ(test::RunCommand(std::string(test::kSystemPython) + " " + test::SourcePath("tests/run/check_melody.py") +
                                 " --notes " + songPath,
                             &out),
            0);
  std::vector<SungLine> notes;
  std::istringstream in(out);
  for (SungLine l; in >> l.tick >> l.length >> l.note;) notes.push_back(l);
  return notes;
}

// Every note of the melody is sung, melismas included: in tune on 9 of 10 of the song's own
// notes, and silent in its rests longer than a beat and after its end. The bundled songs have
// no rests inside their melodies; a short song of melismas that end in rests has them.
TEST(SingCommand, EveryMelodyNoteOfTheSongIsSungInTuneMelismasIncluded) {
  if (!std::ifstream(test::BinaryPath("cli/velmorant-tools"))) GTEST_SKIP() << "velmorant-tools is not built";
  test::TempFolder made;
  const std::string melismas = made.File("melismas.mwd");
  ASSERT_EQ(test::RunCommand(test::BinaryPath("tools/mwdmake/mwdmake") + " " +
                             test::SourcePath("tests/voice/melismas_and_rests.txt") + " " + melismas),
            0);
  for (const std::string& path : {test::SourcePath("data/Library/furusato.mwd"),
                                 test::SourcePath("data/Library/kojo_no_tsuki.mwd"), melismas}) {
    const std::string song = std::filesystem::path(path).filename().string();
    const SungVoice voice(path, "off");
    const std::vector<SungLine> notes = MelodyNotes(path);
    ASSERT_GT(notes.size(), 10u) << song;
    int inTune = 0, rests = 0;
    for (size_t i = 0; i < notes.size(); ++i) {
      const SungLine& n = notes[i];
      if (voice.InTune(n.tick, n.length, n.note)) {
        ++inTune;
      } else {
        std::printf("%s: the note at tick %d (%d) is not in tune\n", song.c_str(), n.tick, n.note);
      }
      // The end of the song is a rest too: until the end of the file (the voice's tail).
      const int64_t end = int64_t(n.tick) + n.length;
      const int64_t next = i + 1 < notes.size() ? notes[i + 1].tick : end + 2 * voice.clock->Division();
      if (next - end > voice.clock->Division()) {
        ++rests;
        const double db = voice.RestLevelDb(end, next);
        EXPECT_LE(db, -40) << song << ": the voice sounds in the rest after tick " << n.tick;
      }
    }
    std::printf("%-18s %3zu melody notes, %3d in tune; %d rests longer than a beat\n", song.c_str(), notes.size(),
                inTune, rests);
    EXPECT_GE(inTune * 10, int(notes.size()) * 9) << song;
    EXPECT_GT(rests, 0) << song;
  }
}

// The 10 ms level envelope of samples.
std::vector<double> Envelope(const std::vector<double>& s, size_t frames) {
  std::vector<double> e;
  for (size_t at = 0; at + 441 <= std::min(s.size(), frames); at += 441) e.push_back(Rms(s, double(at), double(at + 441)));
  return e;
}

TEST(SingCommand, TheAccompanimentKeepsTheKaraokeTimesWhateverTheSingingDelay) {
  if (!std::ifstream(test::BinaryPath("cli/velmorant-tools"))) GTEST_SKIP() << "velmorant-tools is not built";
  test::TempFolder work;
  const std::string karaoke = work.File("song.mid");
  ASSERT_EQ(test::RunCommand(Velmorant() + " arrange " + test::SourcePath("data/Library/sakura.mwd") + " -o " +
                             karaoke + " --seed 5 2>/dev/null"),
            0);
  // At their own levels the mix minus the voice alone is the accompaniment alone.
  const std::string common = " --loudness off --quiet";
  ASSERT_EQ(test::RunCommand(Velmorant() + " sing " + karaoke + " -o " + work.File("mix.wav") + common), 0);
  ASSERT_EQ(test::RunCommand(Velmorant() + " sing " + karaoke + " -o " + work.File("voice.wav") + " --voice-only" + common), 0);
  ASSERT_EQ(test::RunCommand(Velmorant() + " render " + karaoke + " -o " + work.File("render.wav") + common), 0);
  const std::vector<double> mix = Mono(test::ReadWav(work.File("mix.wav")));
  const std::vector<double> voice = Mono(test::ReadWav(work.File("voice.wav")));
  const std::vector<double> render = Mono(test::ReadWav(work.File("render.wav")));
  ASSERT_GT(voice.size(), 44100u * 10);
  // The mix is as long as the song, not the singing delay longer.
  EXPECT_NEAR(double(mix.size()), double(render.size()), 0.6 * kRate);
  std::vector<double> accompaniment(mix.size());
  for (size_t i = 0; i < mix.size(); ++i) accompaniment[i] = mix[i] - (i < voice.size() ? voice[i] : 0.0);
  EXPECT_GT(Rms(accompaniment, 0, double(accompaniment.size())), 100.0);

  // The rendered karaoke file (accompaniment and guide melody) lines up with it at lag 0:
  // the envelopes of the first 40 s correlate best there, within 10 ms.
  const size_t frames = size_t(40 * kRate);
  const std::vector<double> a = Envelope(accompaniment, frames), b = Envelope(render, frames);
  int bestLag = 0;
  double best = -1;
  for (int lag = -300; lag <= 300; ++lag) {
    double xy = 0, xx = 0, yy = 0;
    for (size_t i = 0; i < a.size(); ++i) {
      const long j = long(i) + lag;
      if (j < 0 || j >= long(b.size())) continue;
      xy += a[i] * b[size_t(j)], xx += a[i] * a[i], yy += b[size_t(j)] * b[size_t(j)];
    }
    const double r = xx > 0 && yy > 0 ? xy / std::sqrt(xx * yy) : 0;
    if (r > best) best = r, bestLag = lag;
  }
  std::printf("accompaniment against the karaoke render: best lag %d ms, correlation %.3f\n", bestLag * 10, best);
  EXPECT_EQ(bestLag, 0);
  EXPECT_GT(best, 0.8);
}

// The guide vocal against the band, both at their own levels (the window's too: the host
// plays the voice at gain 1 beside the synthesizer at its usual gain): the voice a few LU
// above the accompaniment on every bundled song, and its peaks well below full scale.
TEST(SingCommand, TheVoiceLeadsTheAccompanimentByAFewLuWithoutClipping) {
  if (!std::ifstream(test::BinaryPath("cli/velmorant-tools"))) GTEST_SKIP() << "velmorant-tools is not built";
  if (!HaveLoudnessMeter()) GTEST_SKIP() << "this build cannot measure loudness";
  for (const std::string song : {"furusato.mwd", "haru_ga_kita.mwd", "kojo_no_tsuki.mwd", "sakura.mwd"}) {
    test::TempFolder work;
    const std::string karaoke = work.File("song.mid");
    ASSERT_EQ(test::RunCommand(Velmorant() + " arrange " + test::SourcePath("data/Library/" + song) + " -o " +
                               karaoke + " --seed 3 2>/dev/null"),
              0);
    const std::string common = " --loudness off --quiet";
    ASSERT_EQ(test::RunCommand(Velmorant() + " sing " + karaoke + " -o " + work.File("mix.wav") + common), 0);
    ASSERT_EQ(test::RunCommand(Velmorant() + " sing " + karaoke + " -o " + work.File("voice.wav") + " --voice-only" +
                               common),
              0);
    const test::WavContent mix = test::ReadWav(work.File("mix.wav")), voice = test::ReadWav(work.File("voice.wav"));
    ASSERT_TRUE(mix.valid && voice.valid && mix.channels == 2 && voice.channels == 2) << song;
    std::vector<float> sung(voice.samples.size()), band(mix.samples.size());
    for (size_t i = 0; i < band.size(); ++i) {
      const float v = i < voice.samples.size() ? voice.samples[i] / 32768.0f : 0.0f;
      if (i < sung.size()) sung[i] = v;
      band[i] = mix.samples[i] / 32768.0f - v;
    }
    LoudnessFigures a, b;
    ASSERT_TRUE(MeasureLoudness(sung, 2, int(kRate), a) && MeasureLoudness(band, 2, int(kRate), b)) << song;
    const double lead = a.integratedLufs - b.integratedLufs;
    std::printf("%-18s voice %.1f LUFS %.1f dBTP, accompaniment %.1f LUFS: the voice %+.1f LU\n", song.c_str(),
                a.integratedLufs, a.truePeakDbtp, b.integratedLufs, lead);
    EXPECT_GE(lead, 1.5) << song;
    EXPECT_LE(lead, 8.0) << song;
    EXPECT_LT(a.truePeakDbtp, -3.0) << song;
  }
}

// A song file of `bars` bars of `perBar` notes (4: quarter notes, every fourth bar two and a
// half-note rest; 8: eighth notes), a syllable on each; `lastLyric` on the very last note.
std::string WriteLongSong(const test::TempFolder& folder, int bars, int perBar, const std::string& lastLyric) {
  const char* chords[] = {"C", "F", "G", "Am"};
  const char* tune[] = {"C4", "D4", "E4", "F4", "G4", "A4", "G4", "E4", "D4", "C4", "E4", "G4"};
  const char* words[] = {"さ", "く", "ら", "は", "な", "が", "さ", "い", "た", "よ", "う", "た", "う"};
  std::string text = "title: long\ntempo: 160\nkey: C\ntime: 4/4\n\n";
  int n = 0;
  for (int b = 0; b < bars; ++b) {
    text += std::string("[") + chords[b % 4] + "]";
    const bool shortBar = perBar == 4 && b % 4 == 3;
    const int count = shortBar ? 2 : perBar;
    for (int i = 0; i < count; ++i, ++n) {
      const bool last = b == bars - 1 && i == count - 1;
      text += std::string(" ") + tune[n % 12] + (perBar == 4 ? "/4 " : "/8 ") + (last ? lastLyric : words[n % 13]);
    }
    text += shortBar ? " r/2\n" : "\n";
  }
  CSongData song;
  std::optional<SongLayout> layout;
  SongTextError error;
  EXPECT_TRUE(ParseSongText(text, song, layout, error)) << error.ToString();
  return folder.Write("long.mwd", WriteSongImage(song, SongLayout::Full));
}

// Songs longer than the designed voice track could hold are sung to their last bar: 250 bars
// with 876 syllables (and the melismas the arrangement's ornaments give them), and 2048
// syllables in eighth notes (all the sung-note list holds); one syllable more is cut with
// the designed message.
TEST(SingCommand, LongSongsAreSungToTheirLastBar) {
  if (!std::ifstream(test::BinaryPath("cli/velmorant-tools"))) GTEST_SKIP() << "velmorant-tools is not built";
  const struct {
    int bars, perBar;
    const char* lastLyric;
    size_t syllables;
    bool cut;
  } cases[] = {{250, 4, "う", 876, false}, {256, 8, "う", 2048, false}, {256, 8, "かな", 2049, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.syllables);
    test::TempFolder work;
    const std::string song = WriteLongSong(work, c.bars, c.perBar, c.lastLyric);
    const std::string karaoke = work.File("song.mid"), wavPath = work.File("voice.wav");
    ASSERT_EQ(test::RunCommand(Velmorant() + " arrange " + song + " -o " + karaoke + " --seed 3 2>/dev/null"), 0);
    const std::vector<SungLine> notes = SingNotes(karaoke);
    if (c.cut) {
      EXPECT_EQ(notes.size(), size_t(kMaxSung));
    } else {
      EXPECT_GE(notes.size(), c.syllables);
      EXPECT_LE(notes.size(), size_t(kMaxSung));
    }
    std::string out;
    ASSERT_EQ(test::RunCommand(Velmorant() + " sing " + karaoke + " -o " + wavPath +
                                   " --voice-only --loudness off --quiet 2>&1",
                               &out),
              0)
        << out;
    EXPECT_EQ(out.find("歌う音が多すぎるため") != std::string::npos, c.cut) << out;
    EXPECT_EQ(out.find("MDTK"), std::string::npos) << out;
    // The voice sounds in each of the last eight sung notes of a third of a beat or more, as
    // loud as in the song.
    const TickClock clock(karaoke);
    const std::vector<double> s = Mono(test::ReadWav(wavPath));
    const double typical = Rms(s, 0, double(s.size()));
    ASSERT_GT(typical, 100.0);
    int checked = 0;
    for (size_t i = notes.size(); i-- > 0 && checked < 8;) {
      if (notes[i].length < clock.Division() / 3) continue;
      ++checked;
      const double start = clock.Frame(notes[i].tick), end = clock.Frame(int64_t(notes[i].tick) + notes[i].length);
      EXPECT_GT(Rms(s, start + (end - start) / 4, end - (end - start) / 4), 0.3 * typical) << "note " << i;
    }
    EXPECT_EQ(checked, 8);
  }
}

TEST(SingCommand, RefusesWhatItCannotSing) {
  if (!std::ifstream(test::BinaryPath("cli/velmorant-tools"))) GTEST_SKIP() << "velmorant-tools is not built";
  test::TempFolder work;
  const std::string song = test::SourcePath("data/Library/sakura.mwd");
  const struct {
    std::string args;
    int status;
    const char* says;
  } cases[] = {
      {"sing " + song, 2, "-o OUT.wav is required"},
      {"sing " + song + " -o " + work.File("a.wav") + " --singer 7", 1, "there is no singer 7"},
      {"sing " + song + " -o " + work.File("a.wav") + " --singer x", 2, "--singer takes"},
      {"sing " + song + " -o " + work.File("a.wav") + " --loudness 3", 2, "--loudness takes"},
      {"sing " + work.File("missing.mwd") + " -o " + work.File("a.wav"), 1, "cannot read"},
      {"sing " + test::SourcePath("data/PATTERN.DB") + " -o " + work.File("a.wav"), 1, "not a karaoke file"},
  };
  for (const auto& c : cases) {
    std::string out;
    const int status = test::RunCommand(Velmorant() + " " + c.args + " 2>&1", &out);
    EXPECT_EQ(status, c.status) << c.args << "\n" << out;
    EXPECT_NE(out.find(c.says), std::string::npos) << c.args << "\n" << out;
  }
  EXPECT_FALSE(std::ifstream(work.File("a.wav")));
}

}  // namespace
}  // namespace vmp
