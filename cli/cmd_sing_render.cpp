// velmorant sing FILE.mid|SONG.mwd -o OUT.wav [--singer N] [--voice-only] [...]: the sung
// performance written to a WAV file, faster than real time.
//
// The song is arranged (as `velmorant arrange` does), its lyrics are converted and the
// singing sequence is written as the window's singing run writes it (RenderSinging). The
// sequence's voice events are then sung by the singing plug-in into memory, and the sequence
// itself is rendered through the synthesizer for the accompaniment; the two are mixed and
// brought to a loudness like `velmorant render`.
//
// Timing. In the sequence the voice keeps the karaoke times and the accompaniment is moved
// later by the singing delay setting, to meet a singer whose sound comes that much late. Our
// singer sings at once (and a declared plug-in latency is removed from its output), so the
// rendered accompaniment is advanced by exactly the shift the sequence gave its first events:
// in the file, voice and accompaniment both sound at the karaoke times.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cli/commands.h"
#include "cli/progress.h"
#include "common/services.h"
#include "common/settings.h"
#include "midi/karaoke_file.h"
#include "midi/midi_file.h"
#include "platform/folders.h"
#include "playback/offline_render.h"
#include "song/musicxml_reader.h"
#include "voice/offline_singing.h"
#include "voice/plugin_folder.h"
#include "voice/vocalist_list.h"
#include "voice/vocaloid.h"
#include "voice/vocaloid_file_writer.h"

namespace vmp::cli {
namespace {

// The capacity the singing run opens its sequence with (more for a larger sequence).
constexpr int kSequencePlayerCapacity = 983040;
constexpr int kSingingChannel = 0;
constexpr int kLongestDelayMs = 3000;
// Sung after the song's last note so that its release fades out.
constexpr int kVoiceTailMs = 500;
// Share of the progress bar the voice takes when the accompaniment is rendered too.
constexpr double kVoiceShare = 0.2;

// The singing delay of the settings record, read without writing it back: the defaults when
// the file is missing or short, clamped to the setting's range.
int SingingDelaySetting() {
  SetupRecord record;
  const std::string path =
      JoinPath(ProgramFilesFolder(ProgramFolder(), UserFolder(), InstalledDataFolder()), kSetupFileName);
  std::ifstream in(path, std::ios::binary);
  SetupRecord read;
  if (in.read(reinterpret_cast<char*>(&read), sizeof read)) record = read;
  return std::clamp(record.singingDelayMs, 0, kLongestDelayMs);
}

bool ParseSinger(const std::string& text, int& singer) {
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || value < 0 || value > 1000000) return false;
  singer = static_cast<int>(value);
  return true;
}

// Removes the command's working files however it ends.
struct WorkingFiles {
  std::string arranged, sequence;
  ~WorkingFiles() {
    if (!arranged.empty()) std::remove(arranged.c_str());
    if (!sequence.empty()) std::remove(sequence.c_str());
  }
};

}  // namespace

int RunSing(const Args& arguments) {
  Args args = arguments;
  RenderOptions options;
  std::string value;
  if (!TakeOption(args, "-o", options.wavPath)) return UsageError("sing: -o OUT.wav is required");
  int singerNumber = 0;
  if (TakeOption(args, "--singer", value) && !ParseSinger(value, singerNumber)) {
    return UsageError("sing: --singer takes a singer's number from 0, not '" + value + "'");
  }
  if (TakeOption(args, "--soundfont", value)) options.soundFont = value;
  if (TakeOption(args, "--loudness", value) && !ParseLoudness(value, options.loudnessLufs)) {
    return UsageError("sing: --loudness takes off or a target from -60 to -5 LUFS, not '" + value + "'");
  }
  const bool voiceOnly = TakeFlag(args, "--voice-only");
  const bool quiet = TakeFlag(args, "--quiet");
  if (args.empty()) return UsageError("sing: give a song or a karaoke file");
  const std::string input = args.front();
  const Args arrangeOptions(args.begin() + 1, args.end());
  const bool isSong = IsSongPath(input);
  if (!isSong && !arrangeOptions.empty()) return UsageError("sing: unexpected argument: " + arrangeOptions.front());
  if (!CanOpen(input)) {
    std::fprintf(stderr, "velmorant: cannot read %s\n", input.c_str());
    return kExitFailure;
  }

  // The singer and the plug-in first: nothing is arranged for a performance that cannot sing.
  const CVocalistList singers(VoiceFolder());
  if (singers.Count() == 0) return kExitFailure;  // the list has said so, with the folder
  if (singerNumber >= singers.Count()) {
    std::fprintf(stderr, "velmorant: sing: there is no singer %d (the voice folder lists %d, from 0)\n",
                 singerNumber, singers.Count());
    return kExitFailure;
  }
  COfflineSinger singer;
  if (!singer.Load(SingingPluginPath(), kSingingChannel)) {
    std::fprintf(stderr, "velmorant: sing: the singing plug-in %s cannot be used\n", SingingPluginPath().c_str());
    return kExitFailure;
  }

  WorkingFiles files;
  const auto start = std::chrono::steady_clock::now();
  std::string karaokePath = input;
  if (isSong) {
    files.arranged = options.wavPath + ".arranged.mid";
    if (const int rc = ArrangeToFile(input, arrangeOptions, files.arranged); rc != kExitOk) return rc;
    karaokePath = files.arranged;
  }
  int status = 0;
  CXfKaraokeFile karaoke(karaokePath, 0, &status);
  if (status != 1 || !karaoke.Track() || !karaoke.LyricTrack()) {
    std::fprintf(stderr, "velmorant: sing: %s is not a karaoke file with lyrics\n", karaokePath.c_str());
    return kExitFailure;
  }
  CVocaloid vocaloid;
  vocaloid.ConvertLyrics(karaoke, kSingingChannel, ProgramFolder());
  const int delayMs = SingingDelaySetting();
  files.sequence = options.wavPath + ".singing.mid";
  if (!RenderSinging(vocaloid, files.sequence, karaoke, delayMs, singerNumber, &singers.Entries(), 0,
                     QuarterNoteTime(karaoke), 0)) {
    std::fprintf(stderr, "velmorant: sing: the singing sequence could not be written to %s\n",
                 files.sequence.c_str());
    return kExitFailure;
  }
  const CMidiFile0 sequence(files.sequence,
                            std::max(kSequencePlayerCapacity, FileCapacityFor(FileSize(files.sequence))));
  if (!sequence.Track() || sequence.Track()->EventCount() == 0) {
    std::fprintf(stderr, "velmorant: sing: the singing sequence %s cannot be read\n", files.sequence.c_str());
    return kExitFailure;
  }

  // The voice: every event at its karaoke time, released before each rest.
  const CTempoClock clock(*sequence.Track(), sequence.Division());
  std::vector<VoiceEventAt> events = SequenceVoiceEvents(*sequence.Track(), clock, kSingingChannel);
  AddRestReleases(vocaloid.Notes(), clock, kSingingChannel, events);
  int64_t lastTick = 0;
  for (const SungNote& n : vocaloid.Notes()) lastTick = std::max<int64_t>(lastTick, int64_t(n.tick) + std::max(n.length, 0));
  const int64_t voiceFrames = clock.FrameAt(lastTick) + int64_t(kVoiceTailMs) * CVstHostMain::kSampleRate / 1000;

  // The voice is sung on a thread of its own while the synthesizer renders the accompaniment;
  // the mix waits for it. The progress bar follows both from the rendering thread.
  CProgressBar bar("sing", quiet);
  std::vector<float> voice;
  std::atomic<double> voiceDone{0.0};
  std::thread voiceThread;
  struct Joiner {
    std::thread& thread;
    ~Joiner() {
      if (thread.joinable()) thread.join();
    }
  } joiner{voiceThread};
  if (voiceOnly) {
    voice = singer.Render(events, voiceFrames, [&](double f) { bar.Update(f); });
  } else {
    voiceThread = std::thread([&] {
      voice = singer.Render(events, voiceFrames, [&](double f) { voiceDone.store(f); });
    });
    options.midiPath = files.sequence;
    options.progress = [&](double f) { bar.Update(kVoiceShare * voiceDone.load() + (1.0 - kVoiceShare) * f); };
  }

  // The accompaniment as the sequence moved it: its first events lie this many frames late.
  int firstTempo = 500000;
  karaoke.Track()->FirstTempo(firstTempo);
  const int64_t shiftFrames = clock.FrameAt(SingingDelayTicks(karaoke.Division(), firstTempo, delayMs));
  options.mix = [&](std::vector<float>& stereo) {
    if (voiceThread.joinable()) voiceThread.join();
    if (singer.Failed()) return false;  // a voice cut short is no performance
    const size_t cut = std::min(stereo.size(), static_cast<size_t>(shiftFrames) * 2);
    stereo.erase(stereo.begin(), stereo.begin() + static_cast<std::ptrdiff_t>(cut));
    if (stereo.size() < voice.size() * 2) stereo.resize(voice.size() * 2, 0.0f);
    for (size_t i = 0; i < voice.size(); ++i) {
      stereo[2 * i] += voice[i];
      stereo[2 * i + 1] += voice[i];
    }
    return true;
  };
  const RenderResult result = RenderMidiToWav(options);
  bar.Finish();
  if (singer.Failed()) {
    std::remove(options.wavPath.c_str());
    std::fprintf(stderr, "velmorant: sing: the singer stopped before the end of the song; %s was not written\n",
                 options.wavPath.c_str());
    return kExitFailure;
  }
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (result.status != RenderStatus::Ok) {
    std::fprintf(stderr, "velmorant: sing: %s%s%s\n", RenderStatusText(result.status),
                 result.detail.empty() ? "" : ": ", result.detail.c_str());
    return kExitFailure;
  }
  if (!quiet) {
    std::printf("sang %.2f s to %s in %.2f s (%.0fx real time)\n", result.Seconds(), options.wavPath.c_str(),
                elapsed, elapsed > 0 ? result.Seconds() / elapsed : 0.0);
  }
  ReportLoudness("sing", options, result, quiet);
  return kExitOk;
}

}  // namespace vmp::cli
