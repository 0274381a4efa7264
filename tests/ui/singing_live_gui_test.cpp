// The window's singing on a real-time sound device: a PulseAudio daemon of the test's own,
// its null sink split in two by remapping sinks, the voice (ALSA, "pulse:voice") on the left
// and the built-in synthesizer (through ALSA's default device) on the right, recorded with
// parecord. Both must come out whole and in step: the voice sounds where the karaoke file
// puts it against the accompaniment, after the singing delay. A binary of its own: ALSA
// decides what its default device is when it first loads its configuration, which must see
// the daemon running.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QSpinBox>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <sstream>

#include "app/voice_singing.h"
#include "midi/midi_file.h"
#include "platform/message_sink.h"
#include "platform/wave_device.h"
#include "playback/midi_port.h"
#include "playback/offline_render.h"
#include "styles/zoac.h"
#include "tests/playback/wav_reader.h"
#include "tests/support/pulse_daemon.h"
#include "tests/support/test_support.h"
#include "tests/ui/gui_helpers.h"
#include "ui/dialogs.h"
#include "ui/main_dialog.h"
#include "ui/qt_sink.h"
#include "voice/offline_singing.h"
#include "voice/vocaloid_file_writer.h"

namespace vmp {
namespace {

namespace fs = std::filesystem;
using test::Rms;

constexpr double kRate = 44100.0;

// Both channels of a 16-bit stereo WAV file.
void ReadStereo(const std::string& path, std::vector<double>& left, std::vector<double>& right) {
  const std::vector<uint8_t> bytes = test::ReadBytes(path);
  size_t at = 12;
  while (at + 8 <= bytes.size()) {
    const uint32_t size = bytes[at + 4] | bytes[at + 5] << 8 | bytes[at + 6] << 16 | uint32_t(bytes[at + 7]) << 24;
    if (std::memcmp(&bytes[at], "data", 4) == 0) {
      const size_t end = std::min(bytes.size(), at + 8 + size_t(size));
      for (size_t i = at + 8; i + 3 < end; i += 4) {
        left.push_back(int16_t(bytes[i] | bytes[i + 1] << 8));
        right.push_back(int16_t(bytes[i + 2] | bytes[i + 3] << 8));
      }
      return;
    }
    at += 8 + size;
  }
}

// The first millisecond from `from` whose level reaches `threshold`; -1 when none.
double Onset(const std::vector<double>& s, double from, double to, double threshold) {
  for (double at = std::max(0.0, from); at + 44 < std::min(to, double(s.size())); at += 44) {
    if (Rms(s, at, at + 44) >= threshold) return at;
  }
  return -1;
}

// The level every 2 ms (88 frames).
constexpr int kHop = 88;
std::vector<double> Envelope(const std::vector<double>& s) {
  std::vector<double> e;
  for (size_t at = 0; at + kHop <= s.size(); at += kHop) e.push_back(Rms(s, double(at), double(at + kHop)));
  return e;
}

// Frames by which the live envelope lies later than `offset` predicts around frame `at` of
// the reference: the envelopes from `before` to `after` seconds around it correlated over
// lags up to `most` seconds, refined by a parabola; `peak` gets the best correlation.
double LocalLag(const std::vector<double>& live, const std::vector<double>& reference, double offset, double at,
                double before = 1.5, double after = 1.5, double mostSeconds = 0.1, double* peak = nullptr) {
  const long centre = long(at / kHop), shift = long(offset / kHop);
  const long from = std::max(0L, centre - long(before * kRate / kHop));
  const long to = std::min(long(reference.size()), centre + long(after * kRate / kHop));
  const int most = int(mostSeconds * kRate / kHop);
  std::vector<double> r(size_t(2 * most + 1), 0.0);
  for (int lag = -most; lag <= most; ++lag) {
    double xy = 0, xx = 0, yy = 0;
    for (long i = from; i < to; ++i) {
      const long j = i + shift + lag;
      if (j < 0 || j >= long(live.size())) continue;
      xy += reference[size_t(i)] * live[size_t(j)], xx += reference[size_t(i)] * reference[size_t(i)];
      yy += live[size_t(j)] * live[size_t(j)];
    }
    r[size_t(lag + most)] = xx > 0 && yy > 0 ? xy / std::sqrt(xx * yy) : 0;
  }
  const size_t best = size_t(std::max_element(r.begin(), r.end()) - r.begin());
  if (peak) *peak = r[best];
  double fine = double(best);
  if (best > 0 && best + 1 < r.size()) {
    const double a = r[best - 1], b = r[best], c = r[best + 1], denom = a - 2 * b + c;
    if (denom != 0) fine += 0.5 * (a - c) / denom;
  }
  return (fine - most) * kHop;
}

// How much an envelope moves from `from` to `to` (frames): its standard deviation over its
// mean; a held vowel moves little, a syllable's consonant much.
double Variation(const std::vector<double>& envelope, double from, double to) {
  const size_t a = size_t(std::max(0.0, from / kHop)), b = std::min(envelope.size(), size_t(std::max(0.0, to / kHop)));
  if (b <= a + 1) return 0;
  double sum = 0, squares = 0;
  for (size_t i = a; i < b; ++i) sum += envelope[i], squares += envelope[i] * envelope[i];
  const double n = double(b - a), mean = sum / n;
  return mean > 0 ? std::sqrt(std::max(0.0, squares / n - mean * mean)) / mean : 0;
}

// What the singing sequence holds, in seconds from its start through its tempo map: when
// each sung note starts (its note sequence, NRPN 80/0 on channel 0) and the accompaniment's
// first note.
struct SequenceTimes {
  std::vector<double> notes;
  double firstAccompaniment = -1, end = 0;
};
SequenceTimes ReadSequence(const std::string& path) {
  const CMidiFile0 file(path, FileCapacityFor(int64_t(test::ReadBytes(path).size())));
  SequenceTimes t;
  if (!file.Track()) return t;
  double seconds = 0;
  int tempo = 500000;
  uint8_t lastController = 0, lastValue = 0;
  for (int i = 0; i < file.Track()->EventCount(); ++i) {
    const CMidiEvent& e = file.Track()->Event(i);
    seconds += double(e.delta) * tempo / 1e6 / file.Division();
    if (e.IsMeta(meta::kTempo) && e.value > 0) tempo = e.value;
    if (e.kind == EventKind::ControlChange && e.channel == 0) {
      if (e.subtype == 98 && e.value == 0 && lastController == 99 && lastValue == 80) t.notes.push_back(seconds);
      lastController = e.subtype;
      lastValue = static_cast<uint8_t>(e.value);
    }
    if (e.kind == EventKind::NoteWithDuration && e.channel != 0 && t.firstAccompaniment < 0) t.firstAccompaniment = seconds;
    t.end = seconds;
  }
  return t;
}

// The sung notes as the sequence text lists them (tick and length of each note, the end of
// the song last), for the releases before rests that the singing run adds to what it plays.
std::vector<SungNote> SequenceNotes(const CMidiTrack& track) {
  std::string text;
  for (int i = 0; i < track.EventCount(); ++i) {
    const CMidiEvent& e = track.Event(i);
    if (e.IsMeta(meta::kText)) text += std::string(e.PayloadText()).substr(8);
  }
  std::vector<SungNote> notes;
  std::istringstream lines(text);
  bool events = false;
  int id = -1;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("[", 0) == 0) {
      events = line == "[EventList]";
      id = line.rfind("[ID#", 0) == 0 ? std::atoi(line.c_str() + 4) : -1;
      continue;
    }
    const size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    const std::string key = line.substr(0, equals), value = line.substr(equals + 1);
    if (events && value.rfind("ID#", 0) == 0 && std::atoi(value.c_str() + 3) > 0) {
      SungNote n;
      n.tick = std::atoi(key.c_str()) - kPreMeasureTicks;
      n.note = 60;
      notes.push_back(n);
    } else if (events && value == "EOS") {
      SungNote n;
      n.tick = std::atoi(key.c_str()) - kPreMeasureTicks;
      n.note = -1;
      notes.push_back(n);
    } else if (id > 0 && key == "Length" && size_t(id) <= notes.size()) {
      notes[size_t(id) - 1].length = std::atoi(value.c_str());
    }
  }
  return notes;
}

TEST(SingingLive, VoiceAndAccompanimentComeOutWholeAndInStep) {
  if (!test::PulseDaemon::Available()) GTEST_SKIP() << "pulseaudio is not installed";
  test::PulseDaemon pulse({
      "load-module module-null-sink sink_name=mix rate=44100 channels=2 channel_map=front-left,front-right",
      "load-module module-remap-sink sink_name=voice master=mix channels=1 master_channel_map=front-left "
      "channel_map=mono remix=no",
      "load-module module-remap-sink sink_name=band master=mix channels=1 master_channel_map=front-right "
      "channel_map=mono",
      "set-default-sink band",
  });
  ASSERT_TRUE(pulse.Ready()) << pulse.Log();
  SetEngineReportPause(std::chrono::milliseconds(0));
  const test::WindowFolders folders;
  folders.AddReadingDictionaries();
  const MidiOutSettings savedMidi = GetMidiOutSettings();
  MidiOutSettings midi;
  midi.port = "fluidsynth";
  midi.audioDriver = "alsa";  // ALSA's default device: the daemon's default sink, "band"
  SetMidiOutSettings(midi);
  const test::ScopedWaveOut wave({"alsa:pulse:voice", ""});
  const std::string wav = folders.user.File("live.wav");

  QtMessageSink sink;
  SetSink(&sink);
  test::BoxAnswerer boxes;
  int delayMs = 0;
  {
    CMainDialog window(folders.Options([] { return test::PluginSinging(SINGER_PLUGIN_PATH); }));
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.Controller().LoadSongFile(folders.song);
    window.SpinWidget(ctl::kEndBar)->setValue(8);
    test::ChooseSinger(window);
    delayMs = window.Controller().SingingDelayForRun();

    ASSERT_TRUE(pulse.StartRecording("mix.monitor", wav, 2));
    ASSERT_TRUE(pulse.WaitForRecording(wav));
    test::Click(window.ButtonControl(2));
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.ButtonControl(2)->isEnabled(); }, 60000));
    const SequenceTimes planned = ReadSequence(folders.user.File("VMP/temp.mid"));
    ASSERT_GT(planned.notes.size(), 10u);
    QTest::qWait(int(planned.end * 1000) + 1500);
    test::Click(window.ButtonControl(2));
    pulse.StopRecording();
    EXPECT_TRUE(boxes.Seen().isEmpty()) << boxes.Seen().join(" | ").toStdString();
    test::Click(window.ButtonControl(0));
  }
  SetSink(nullptr);
  SetMidiOutSettings(savedMidi);

  std::vector<double> voice, band;
  ReadStereo(wav, voice, band);
  const std::string sequencePath = folders.user.File("VMP/temp.mid");
  const SequenceTimes planned = ReadSequence(sequencePath);
  ASSERT_GT(voice.size(), size_t(planned.end * kRate));

  // The same sequence rendered offline at its own times, by the same singer and synthesizer:
  // what each onset measure gives where nothing is late.
  const CMidiFile0 sequence(sequencePath, FileCapacityFor(int64_t(test::ReadBytes(sequencePath).size())));
  const CTempoClock clock(*sequence.Track(), sequence.Division());
  std::vector<double> voiceRef, bandRef;
  {
    COfflineSinger singer;
    ASSERT_TRUE(singer.Load(SINGER_PLUGIN_PATH, 0));
    std::vector<VoiceEventAt> events = SequenceVoiceEvents(*sequence.Track(), clock, 0);
    AddRestReleases(SequenceNotes(*sequence.Track()), clock, 0, events);
    const std::vector<float> sung = singer.Render(events, int64_t((planned.end + 1) * kRate));
    for (float v : sung) voiceRef.push_back(v * 32767.0);
    RenderOptions options;
    options.midiPath = sequencePath;
    options.wavPath = folders.user.File("band.wav");
    options.loudnessLufs.reset();
    options.mix = [&](std::vector<float>& stereo) {
      for (size_t i = 0; i + 1 < stereo.size(); i += 2) bandRef.push_back((stereo[i] + stereo[i + 1]) / 2 * 32767.0);
      return true;
    };
    ASSERT_EQ(RenderMidiToWav(options).status, RenderStatus::Ok);
  }

  // The band's first note anchors each recording. In the sequence the accompaniment lies the
  // singing delay after its karaoke time while the voice keeps its own: heard in step, the
  // voice comes the delay later against the band than in the offline render.
  auto peakOf = [](const std::vector<double>& s) {
    double peak = 0;
    for (size_t i = 0; i + 441 < s.size(); i += 441) peak = std::max(peak, Rms(s, double(i), double(i + 441)));
    return peak;
  };
  auto firstOnset = [&](const std::vector<double>& s) { return Onset(s, 0, double(s.size()), 0.1 * peakOf(s)); };
  const double bandLive = firstOnset(band), bandOffline = firstOnset(bandRef);
  ASSERT_GE(bandLive, 0);
  ASSERT_GE(bandOffline, 0);
  const std::vector<double> bandEnvelope = Envelope(band), refEnvelope = Envelope(bandRef);
  const double livePeak = peakOf(voice);
  const std::vector<double> voiceEnvelope = Envelope(voice), voiceRefEnvelope = Envelope(voiceRef);
  ASSERT_GT(livePeak, 500.0);
  int measured = 0, silent = 0;
  double worst = 0;
  std::string errors;
  std::vector<double> offsets;
  for (size_t k = 0; k < planned.notes.size(); ++k) {
    const double offAt = planned.notes[k] * kRate;  // the note's place in the offline render
    // The band around this note, where it lies in the recording (the synthesizer's own
    // latency may drift from that of its first note).
    const double bandAt = bandLive + (offAt - bandOffline) + LocalLag(bandEnvelope, refEnvelope, bandLive - bandOffline, offAt);
    const double liveAt = bandAt + delayMs / 1000.0 * kRate;
    const double next = (k + 1 < planned.notes.size() ? planned.notes[k + 1] * kRate : offAt + 0.3 * kRate) - offAt;
    // Whole: every note is heard.
    if (Rms(voice, liveAt + 0.04 * kRate, liveAt + std::max(0.08 * kRate, next - 0.02 * kRate)) < 0.05 * livePeak) {
      ++silent;
      ADD_FAILURE() << "note " << k << " is not heard";
    }
    // In step: where the syllable marks its start (a consonant, a breath), how far the live
    // voice lies from where the offline render has it.
    if (Variation(voiceRefEnvelope, offAt - 0.1 * kRate, offAt + 0.25 * kRate) < 0.3) continue;
    double match = 0;
    const double lag = LocalLag(voiceEnvelope, voiceRefEnvelope, liveAt - offAt, offAt, 0.1, 0.25, 0.06, &match);
    if (match < 0.8) continue;
    ++measured;
    const double errorMs = lag * 1000 / kRate;
    offsets.push_back(errorMs);
    errors += " " + std::to_string(int(std::lround(errorMs)));
  }
  // The voice keeps its place against the accompaniment: the accompaniment as a whole lies
  // within 30 ms of where the karaoke file puts it against the voice (the synthesizer's own
  // output buffer, about 23 ms, is not part of the singing delay), and every note within 30
  // ms of that place (what the sequencer's timing and a busy machine allow): no block came
  // late, early or twice.
  std::vector<double> sorted = offsets;
  std::sort(sorted.begin(), sorted.end());
  const double median = sorted.empty() ? 0 : sorted[sorted.size() / 2];
  for (size_t k = 0; k < offsets.size(); ++k) worst = std::max(worst, std::fabs(offsets[k] - median));
  std::printf("singing delay %d ms; %zu notes, %d not heard; %d measured (ms off:%s): median %.1f ms, the "
              "farthest %.1f ms from it\n",
              delayMs, planned.notes.size(), silent, measured, errors.c_str(), median, worst);
  EXPECT_GE(measured, 5);
  EXPECT_LE(std::fabs(median), 30.0);
  EXPECT_LE(worst, 30.0);
  // The accompaniment goes on to the end of the sequence.
  const double bandEnd = bandLive + (double(bandRef.size()) - bandOffline) - 0.5 * kRate;
  EXPECT_GT(Rms(band, bandEnd - kRate, bandEnd), 0.1 * Rms(bandRef, double(bandRef.size()) - 1.5 * kRate, double(bandRef.size()) - 0.5 * kRate));
}

}  // namespace
}  // namespace vmp
