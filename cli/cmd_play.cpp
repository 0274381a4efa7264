// velmorant play FILE.mid|SONG.mwd [--port NAME] [--wav OUT.wav] [--karaoke] [arrange options]:
// plays a MIDI or karaoke file, or arranges a song first (as `velmorant arrange` does, into
// "temp.mid" of the user folder) and plays the karaoke file, with the scrolling lyric line
// in the terminal. With --karaoke a song's words show as on the karaoke screen instead: two
// lines with the sung part highlighted. Ctrl-C stops cleanly with All Notes Off.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/services.h"
#include "cli/commands.h"
#include "midi/karaoke_file.h"
#include "platform/folders.h"
#include "platform/sjis.h"
#include "playback/karaoke_lines.h"
#include "playback/lyric_ticker.h"
#include "playback/lyric_timeline.h"
#include "playback/playback_clock.h"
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

// The karaoke screen's two lines in a terminal. On a terminal both lines are redrawn in
// place with the sung part highlighted (bold yellow, or underlined where NO_COLOR asks for
// no colours); to a pipe or a file each line is written once, as it comes on screen.
class KaraokeView {
 public:
  KaraokeView(const CKaraokeLyrics& words, std::string title, std::string credits)
      : words_(words), title_(std::move(title)), credits_(std::move(credits)),
        terminal_(isatty(STDOUT_FILENO) != 0) {
    const char* noColor = std::getenv("NO_COLOR");
    colour_ = !(noColor && *noColor);
  }

  void Show(std::optional<double> tick) {
    const CKaraokeLyrics::Screen screen = tick ? words_.At(*tick) : CKaraokeLyrics::Screen{};
    if (!terminal_) {
      for (int line : screen.lines) {
        if (line > printed_) {
          std::printf("%s\n", Plain(line).c_str());
          printed_ = line;
        }
      }
      if (screen.title && !titled_) {
        std::printf("%s\n%s\n", title_.c_str(), credits_.c_str());
        titled_ = true;
      }
      std::fflush(stdout);
      return;
    }
    std::string upper = title_, lower = "    " + credits_;
    if (!screen.title) {
      upper = Highlighted(screen, 0, *tick);
      lower = "    " + Highlighted(screen, 1, *tick);
    }
    if (upper == shown_[0] && lower == shown_[1]) return;
    shown_[0] = upper;
    shown_[1] = lower;
    std::printf("\r\033[K%s\n\r\033[K%s\033[1A\r", upper.c_str(), lower.c_str());
    std::fflush(stdout);
  }

  void Finish() {
    if (terminal_) std::printf("\n\n");
  }

 private:
  std::string Plain(int line) const {
    std::string text;
    const KaraokeLine& l = words_.Lines()[size_t(line)];
    for (int s = l.first; s < l.first + l.count; ++s) {
      for (const RubyPart& part : words_.Syllables()[size_t(s)].parts) text += SjisToUtf8(part.base);
    }
    return text;
  }

  // The line in a slot, its sung part highlighted up to the character the wipe has reached.
  std::string Highlighted(const CKaraokeLyrics::Screen& screen, int slot, double tick) const {
    const int line = screen.lines[slot];
    if (line < 0) return {};
    std::string sung, rest;
    const KaraokeLine& l = words_.Lines()[size_t(line)];
    for (int s = l.first; s < l.first + l.count; ++s) {
      std::string text;
      for (const RubyPart& part : words_.Syllables()[size_t(s)].parts) text += SjisToUtf8(part.base);
      // Characters (UTF-8 sequences) of the syllable sung so far.
      std::vector<size_t> starts;
      for (size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) starts.push_back(i);
      }
      const auto done = static_cast<size_t>(words_.Sung(s, tick) * double(starts.size()) + 1e-9);
      const size_t cut = done < starts.size() ? starts[done] : text.size();
      if (rest.empty()) {
        sung += text.substr(0, cut);
        rest += text.substr(cut);
      } else {
        rest += text;
      }
    }
    std::string countdown;
    if (screen.countdownLine == line) {
      for (int i = 0; i < screen.countdownBeats; ++i) countdown += "●";
      countdown += " ";
    }
    if (sung.empty()) return countdown + rest;
    return countdown + (colour_ ? "\033[1;33m" : "\033[4m") + sung + "\033[0m" + rest;
  }

  const CKaraokeLyrics& words_;
  std::string title_, credits_;
  bool terminal_;
  bool colour_ = true;
  int printed_ = -1;
  bool titled_ = false;
  std::string shown_[2];
};

}  // namespace

int RunPlay(const Args& arguments) {
  Args args = arguments;
  std::string error;
  if (!TakePortOptions(args, error)) return UsageError(error);
  const bool karaokeLines = TakeFlag(args, "--karaoke");
  if (args.empty()) return UsageError("play: give a MIDI file or a song");
  const std::string input = args.front();
  const Args options(args.begin() + 1, args.end());
  const bool isSong = IsSongPath(input);
  if (!isSong && !options.empty()) return UsageError("play: unexpected argument: " + options.front());
  if (karaokeLines && !isSong) return UsageError("play: --karaoke shows the words of a song (SONG.mwd)");
  if (!CanOpen(input)) {
    std::fprintf(stderr, "velmorant: cannot read %s\n", input.c_str());
    return kExitFailure;
  }

  CLyricTicker ticker;
  auto timeline = std::make_unique<CVmKaraoke>();
  std::unique_ptr<CSongData> keptWorking;  // the song the karaoke lines are made of
  std::string title, credits;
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
    keptWorking = std::move(working);
    title = SjisToUtf8(std::string(FieldText(source.header.title)));
    credits = "作曲 : " + SjisToUtf8(std::string(FieldText(source.header.composer))) + "  作詞 : " +
              SjisToUtf8(std::string(FieldText(source.header.lyricist)));
  } else {
    ticker.ResetToCredits(FileNameOf(input), "", "");
  }

  int status = 0;
  std::unique_ptr<CXfKaraokeFile> karaoke;
  if (IsFormat0(midiPath)) karaoke = std::make_unique<CXfKaraokeFile>(midiPath, 0, &status);
  CKaraokeLyrics words;
  if (karaoke && status == 1 && karaokeLines) words.Build(*keptWorking, karaoke->LyricTrack(), karaoke->Division());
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
  KaraokeView karaokeView(words, title, credits);
  if (karaokeLines) {
    karaokeView.Show(std::nullopt);
  } else {
    view.Show(ticker);
  }
  std::atomic<int> latestTick{0};
  std::atomic<bool> ended{false};
  auto filter = std::make_shared<CLyricTickFilter>();
  CPlaybackClock clock;
  clock.SetTempoMap(TempoMapOf(*song));
  g_interrupted = 0;
  auto previous = std::signal(SIGINT, OnInterrupt);
  CSongPlayback playback;
  const bool started = playback.Play(
      *song, [&ended] { ended = true; },
      [&latestTick, &clock, filter](int, int tick, CMidiEvent* event) {
        clock.Mark(tick);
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
      if (karaokeLines) {
        karaokeView.Show(clock.TickAt(CPlaybackClock::Clock::now()));
      } else if (const int tick = latestTick.load(); tick != shownTick) {
        shownTick = tick;
        if (ticker.AppendDue(*timeline, tick)) view.Show(ticker);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(karaokeLines ? 40 : 20));
    }
  }
  playback.StopPlayback();
  std::signal(SIGINT, previous);
  if (karaokeLines) {
    karaokeView.Finish();
  } else {
    view.Finish();
  }
  if (stopped) std::fprintf(stderr, "velmorant: stopped\n");
  return started ? kExitOk : kExitFailure;
}

}  // namespace vmp::cli
