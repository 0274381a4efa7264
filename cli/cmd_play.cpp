// velmorant play FILE.mid|SONG.mwd [--port NAME] [--wav OUT.wav] [arrange options]: plays
// a MIDI or karaoke file, or arranges a song first (as `velmorant arrange` does, into
// "temp.mid" of the user folder) and plays the karaoke file, with the scrolling lyric line
// in the terminal. Ctrl-C stops cleanly with All Notes Off.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "common/services.h"
#include "cli/commands.h"
#include "midi/karaoke_file.h"
#include "platform/folders.h"
#include "platform/sjis.h"
#include "playback/lyric_ticker.h"
#include "playback/lyric_timeline.h"
#include "playback/sequencer.h"

#include "song/musicxml_reader.h"
#include "song/song_data.h"

namespace vmp::cli {
namespace {

volatile std::sig_atomic_t g_interrupted = 0;

void OnInterrupt(int) { g_interrupted = 1; }

// True when the file starts as a format-0 Standard MIDI File (a karaoke file is one).
bool IsFormat0(const std::string& path) {
  char header[10] = {};
  std::ifstream in(path, std::ios::binary);
  in.read(header, sizeof header);
  return in.gcount() == sizeof header && std::string_view(header, 4) == "MThd" &&
         header[8] == 0 && header[9] == 0;
}

// Shows the lyric line: rewritten in place on a terminal, one line per change otherwise.
class TickerView {
 public:
  TickerView() : terminal_(isatty(STDOUT_FILENO) != 0) {}
  void Show(const CLyricTicker& ticker) {
    const std::string text = SjisToUtf8(ticker.Text());
    if (terminal_) {
      std::printf("\r\033[K%s", text.c_str());
    } else {
      std::printf("%s\n", text.c_str());
    }
    std::fflush(stdout);
  }
  void Finish() {
    if (terminal_) std::printf("\n");
  }

 private:
  bool terminal_;
};

}  // namespace

int RunPlay(const Args& arguments) {
  Args args = arguments;
  std::string error;
  if (!TakePortOptions(args, error)) return UsageError(error);
  if (args.empty()) return UsageError("play: give a MIDI file or a song");
  const std::string input = args.front();
  const Args options(args.begin() + 1, args.end());
  const bool isSong = IsSongPath(input);
  if (!isSong && !options.empty()) return UsageError("play: unexpected argument: " + options.front());
  if (!CanOpen(input)) {
    std::fprintf(stderr, "velmorant: cannot read %s\n", input.c_str());
    return kExitFailure;
  }

  CLyricTicker ticker;
  auto timeline = std::make_unique<CVmKaraoke>();
  std::unique_ptr<CMidiFile0> song;
  std::string midiPath = input;
  if (isSong) {
    int bars = 0, beatsPerBar = 0, keyIndex = 0;
    CSongData source(input, bars, beatsPerBar, keyIndex);
    if (source.ReadResult() != SongReadResult::Read) {
      std::fprintf(stderr, "velmorant: cannot read %s\n", input.c_str());
      return kExitFailure;
    }
    const std::string folder = UserFolder();
    if (folder.empty()) {
      std::fprintf(stderr, "velmorant: the user folder cannot be created\n");
      return kExitFailure;
    }
    midiPath = JoinPath(folder, "temp.mid");
    if (const int rc = ArrangeToFile(input, options, midiPath); rc != kExitOk) return rc;
    int from = 1, to = 1;
    BarRange(options, source.UsableBars(), from, to);
    auto working = std::make_unique<CSongData>(source, from - 1, to);
    // The arrangement leaves "Skip" beats out, so the line follows the song without them.
    working->RemoveSkipBeats();
    timeline->Build(*working, 48);
    ticker.ResetToCredits(FieldText(source.header.title), FieldText(source.header.composer),
                          FieldText(source.header.lyricist));
  } else {
    ticker.ResetToCredits(FileNameOf(input), "", "");
  }

  int status = 0;
  std::unique_ptr<CXfKaraokeFile> karaoke;
  if (IsFormat0(midiPath)) karaoke = std::make_unique<CXfKaraokeFile>(midiPath, 0, &status);
  if (karaoke && status == 1) {
    karaoke->RemoveLyricBrackets();
    if (!isSong && karaoke->LyricTrack()) {
      timeline->BuildFromLyricTrack(*karaoke->LyricTrack(), karaoke->Division());
    }
    song = std::move(karaoke);
  } else {
    karaoke.reset();
    song = std::make_unique<CMidiFile0>(midiPath, FileCapacityFor(FileSize(midiPath)));
  }
  if (!song->Track() || song->Track()->EventCount() == 0) {
    std::fprintf(stderr, "velmorant: %s holds nothing to play\n", midiPath.c_str());
    return kExitFailure;
  }

  TickerView view;
  view.Show(ticker);
  std::atomic<int> latestTick{0};
  std::atomic<bool> ended{false};
  auto filter = std::make_shared<CLyricTickFilter>();
  g_interrupted = 0;
  auto previous = std::signal(SIGINT, OnInterrupt);
  CSongPlayback playback;
  const bool started = playback.Play(
      *song, [&ended] { ended = true; },
      [&latestTick, filter](int, int tick, CMidiEvent* event) {
        // Keeps only the newest tick: the line never falls behind the music.
        if (filter->Accept(tick, event)) latestTick = tick;
      },
      1, 0);
  bool stopped = false;
  if (started) {
    int shownTick = 0;
    while (!ended.load() && !PlayControl().IsIdle()) {
      if (g_interrupted) {
        stopped = true;
        break;
      }
      const int tick = latestTick.load();
      if (tick != shownTick) {
        shownTick = tick;
        if (ticker.AppendDue(*timeline, tick)) view.Show(ticker);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  playback.StopPlayback();
  std::signal(SIGINT, previous);
  view.Finish();
  if (stopped) std::fprintf(stderr, "velmorant: stopped\n");
  return started ? kExitOk : kExitFailure;
}

}  // namespace vmp::cli
