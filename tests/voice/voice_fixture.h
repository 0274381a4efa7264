// Karaoke files made in memory for the singing-voice tests: notes of channel 0 and lyric
// syllables at absolute ticks.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "midi/karaoke_file.h"
#include "midi/midi_track.h"
#include "platform/sjis.h"
#include "voice/lyric_reading.h"

namespace vmp::test {

// Returns the Shift JIS form of a UTF-8 string, the encoding the lyric meta events carry.
inline std::string S(const std::string& utf8) { return Utf8ToSjis(utf8); }

// A note at an absolute tick lasting `duration` ticks; pitch 60 on channel 0 unless set.
struct TestNote {
  int tick;
  int duration;
  int note = 60;
  int channel = 0;
};
struct TestLyric {
  int tick;
  std::string text;  // UTF-8
};

// Notes and lyrics must each come in ascending tick order, since each event's delta is its tick
// minus the one before. For notes at 0 (length 240) and 480 (length 240), the deltas are 0 and
// 480, and End of Track follows at 720 with delta 240.
inline std::unique_ptr<CXfKaraokeFile> MakeKaraoke(const std::vector<TestNote>& notes,
                                                   const std::vector<TestLyric>& lyrics,
                                                   int division = 480) {
  CMidiTrack main(TrackForm::Note);
  int previous = 0, end = 0;
  for (const TestNote& n : notes) {
    main.AddNote(n.channel, n.tick - previous, n.note, 100, n.duration);
    previous = n.tick;
    end = std::max(end, n.tick + n.duration);
  }
  main.AddEndOfTrack(end - previous);
  auto lyricTrack = std::make_unique<CMidiTrack>(TrackForm::Raw);
  previous = 0;
  for (const TestLyric& l : lyrics) {
    // Meta type 5 is the standard MIDI lyric event; the text is stored in Shift JIS.
    lyricTrack->AddMeta(l.tick - previous, 5, Utf8ToSjis(l.text));
    previous = l.tick;
  }
  // Clamped to 0 so that a lyric after the last note's end closes the track at its own tick.
  lyricTrack->AddEndOfTrack(std::max(0, end - previous));
  return std::make_unique<CXfKaraokeFile>(main, std::move(lyricTrack), division);
}

// The lyric events as (absolute tick, UTF-8 text).
inline std::vector<std::pair<int, std::string>> Lyrics(const CXfKaraokeFile& file) {
  std::vector<std::pair<int, std::string>> out;
  int tick = 0;
  const CMidiTrack& track = *file.LyricTrack();
  for (int i = 0; i < track.EventCount(); ++i) {
    // Deltas of every event are summed, lyric or not, so each lyric gets its absolute tick.
    tick += track.Event(i).delta;
    if (track.Event(i).IsMeta(5)) out.emplace_back(tick, SjisToUtf8(LyricText(track.Event(i))));
  }
  return out;
}

inline std::vector<std::string> LyricTexts(const CXfKaraokeFile& file) {
  std::vector<std::string> out;
  for (const auto& [tick, text] : Lyrics(file)) out.push_back(text);
  return out;
}

}  // namespace vmp::test
