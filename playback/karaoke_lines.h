// The karaoke screen's words: the song's lines (LyricLines) timed on the playback time base
// (96 ticks a quarter note), and what a karaoke display shows at a tick.
//
// Before the first line comes near, the title and credits. Then two lines at a time, as
// Japanese karaoke screens show them: the upper line (left-aligned) and the lower one
// (right-aligned) take turns, so that the line being sung and the next one are both on
// screen and a finished line gives its place to the one after next. Each syllable is
// coloured as it is sung, a wipe through it over its sung length. Before a line that starts
// after a long rest a countdown runs (one mark a beat); a silence of two bars or more clears
// the screen, which shows the next lines again a bar or two before they are sung.
//
// Texts are Shift-JIS. Built and read on one thread (the display's).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "song/lyric_lines.h"

namespace vmp {

class CMidiTrack;
class CSongData;

struct KaraokeSyllable {
  std::vector<RubyPart> parts;  // the shown text with its readings
  int64_t startTick = 0;
  int64_t endTick = 0;  // where its wipe ends: its sung end, never after the next syllable
};

struct KaraokeLine {
  int first = 0;  // its syllables
  int count = 0;
  int64_t startTick = 0;  // the first syllable's start
  int64_t endTick = 0;    // the last syllable's end
  int64_t showTick = 0;   // from when it is on screen when it opens a page
  bool opensPage = false;  // shown on a cleared screen (the first line, after a long silence)
  bool countdown = false;  // a countdown leads into it
};

class CKaraokeLyrics {
 public:
  // The lines of `song` (with its "Skip" beats removed, as the karaoke file leaves them
  // out), timed at the lyric metas of `lyricTrack` (a karaoke file's, at `division`) when it
  // lists as many syllables, else on the song's grid.
  void Build(const CSongData& song, const CMidiTrack* lyricTrack, int division);
  // Gives the kanji of a syllable written without a reading in brackets the reading `kana`
  // (the reading as the singer sings the syllable): the kana the text and the reading share
  // at their start and end stay plain, the rest of the reading goes above the kanji.
  void SetReading(int syllable, const std::string& kana);

  // What the screen shows at a tick.
  struct Screen {
    bool title = true;        // the title and credits (nothing of the words is shown yet)
    int lines[2] = {-1, -1};  // the upper and lower line, -1 when empty
    int countdownLine = -1;   // the line a countdown leads into
    int countdownBeats = 0;   // marks left (beats before it starts)
  };
  Screen At(double tick) const;
  // How much of a syllable is sung at `tick`, from 0 to 1.
  double Sung(int syllable, double tick) const;

  const std::vector<KaraokeSyllable>& Syllables() const { return syllables_; }
  const std::vector<KaraokeLine>& Lines() const { return lines_; }
  // The marks of a countdown: the beats of a bar of three, else four.
  int CountdownBeats() const { return beatsPerBar_ == 3 ? 3 : 4; }
  int TicksPerBeat() const;

 private:
  std::vector<KaraokeSyllable> syllables_;
  std::vector<KaraokeLine> lines_;
  int beatsPerBar_ = 4;
};

}  // namespace vmp
