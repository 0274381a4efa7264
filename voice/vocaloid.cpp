#include "voice/vocaloid.h"

#include <algorithm>
#include <cstdint>
#include <memory>

#include "midi/karaoke_file.h"
#include "midi/midi_track.h"
#include "platform/message_sink.h"
#include "platform/sjis.h"
#include "voice/lyric_reading.h"

namespace vmp {
namespace {

bool IsSungNote(const CMidiEvent& e, int channel) {
  return e.kind == EventKind::NoteWithDuration && e.channel == channel;
}

// The last character of a Shift-JIS text (empty for an empty text).
std::string_view LastCharacter(std::string_view text) {
  size_t last = 0;
  for (size_t p = 0; p < text.size(); p += IsSjisLeadByte(uint8_t(text[p])) && p + 1 < text.size() ? 2 : 1) {
    last = p;
  }
  return text.substr(last);
}

}  // namespace

void AlignLyrics(CXfKaraokeFile& file, int singingChannel) {
  CMidiTrack* main = file.Track();
  CMidiTrack* lyrics = file.LyricTrack();
  if (!main || !lyrics) return;
  // Both tracks are walked forward together: `next` is the first lyric-track event at or
  // after the note, `nextTick` its absolute tick, `beforeTick` that of the event before it.
  int next = 0;
  long long nextTick = lyrics->EventCount() > 0 ? lyrics->Event(0).delta : 0;
  long long beforeTick = 0;
  long long tick = 0;
  long long previousEnd = -1;  // of the channel's previous note, -1 before the first
  for (int i = 0; i < main->EventCount(); ++i) {
    const CMidiEvent& note = main->Event(i);
    tick += note.delta;
    if (!IsSungNote(note, singingChannel)) continue;
    // A note that the previous one leads into legato is a melisma: SpreadOverMelismas sings
    // it on once the readings are known (a kanji word split here would be read in pieces).
    const bool legato = previousEnd >= 0 && tick - previousEnd < kRestTicks;
    previousEnd = tick + std::max(note.duration, 0);
    while (next < lyrics->EventCount() && nextTick < tick) {
      beforeTick = nextTick;
      ++next;
      if (next < lyrics->EventCount()) nextTick += lyrics->Event(next).delta;
    }
    if (next >= lyrics->EventCount()) break;  // every lyric lies before the note
    if (next == 0 || nextTick == tick || legato) continue;
    int source = next - 1;
    if (!lyrics->Event(source).IsMeta(meta::kLyric)) continue;
    if (LyricText(lyrics->Event(source)) == "/") {
      --source;
      if (source < 0 || !lyrics->Event(source).IsMeta(meta::kLyric)) continue;
    }
    const std::string text = LyricText(lyrics->Event(source));
    if (text.size() <= 3) continue;
    // The event keeps its first two bytes (one character, never half of one) and the rest
    // moves to a new lyric at the note.
    size_t cut = 2;
    if (!IsSjisLeadByte(static_cast<uint8_t>(text[0])) && IsSjisLeadByte(static_cast<uint8_t>(text[1]))) cut = 1;
    SetLyricText(lyrics->Event(source), text.substr(0, cut));
    CMidiEvent rest;
    rest.kind = EventKind::Meta;
    rest.subtype = meta::kLyric;
    SetLyricText(rest, text.substr(cut));
    const long long delta = tick - beforeTick;
    rest.delta = static_cast<int32_t>(delta);
    if (lyrics->Insert(next, kInsertBefore, std::move(rest)) < 0) break;
    lyrics->Event(next + 1).delta = static_cast<int32_t>(nextTick - tick);
    // The inserted lyric lies at the note: the next note looks from it on.
    nextTick = tick;
  }
}

bool LyricsAreWholeText(const CXfKaraokeFile& file) {
  const CMidiTrack* lyrics = file.LyricTrack();
  if (!lyrics) return true;
  for (int i = 0; i < lyrics->EventCount(); ++i) {
    const CMidiEvent& e = lyrics->Event(i);
    if (!e.IsMeta(meta::kLyric)) continue;
    const std::string text = LyricText(e);
    for (size_t p = 0; p < text.size();) {
      const auto lead = static_cast<uint8_t>(text[p]);
      if (IsSjisLeadByte(lead) && p + 1 < text.size()) {
        if (!(lead == 0x81 && static_cast<uint8_t>(text[p + 1]) == 0x7C)) return false;
        p += 2;
      } else {
        ++p;
      }
    }
  }
  return true;
}

std::vector<NoteEntry> BuildNoteList(const CXfKaraokeFile& file, int singingChannel, bool wholeText) {
  std::vector<NoteEntry> entries;
  const CMidiTrack* main = file.Track();
  const CMidiTrack* lyrics = file.LyricTrack();
  if (!main) return entries;
  const std::unique_ptr<CTrackTimes> times = lyrics ? std::make_unique<CTrackTimes>(*lyrics) : nullptr;
  long long tick = 0;
  for (int i = 0; i < main->EventCount(); ++i) {
    const CMidiEvent& e = main->Event(i);
    tick += e.delta;
    if (IsSungNote(e, singingChannel)) {
      NoteEntry entry{static_cast<int>(tick), e.data1, e.duration, {}};
      if (lyrics) entry.units = SplitSyllables(LyricAtTick(*lyrics, tick, *times).text, wholeText);
      entries.push_back(std::move(entry));
    } else if (e.IsEndOfTrack()) {
      NoteEntry end{static_cast<int>(tick), -1, 0, {}};
      end.units.push_back(SyllableUnit{Utf8ToSjis("あ"), std::string("a"), kWithConsonant});
      entries.push_back(std::move(end));
    }
  }
  return entries;
}

void SpreadOverMelismas(std::vector<NoteEntry>& entries) {
  auto legato = [](const NoteEntry& before, const NoteEntry& after) {
    return int64_t(after.tick) - (int64_t(before.tick) + std::max(before.duration, 0)) < kRestTicks;
  };
  for (size_t i = 0; i < entries.size();) {
    size_t end = i + 1;
    if (entries[i].note >= 0 && !entries[i].units.empty()) {
      while (end < entries.size() && entries[end].note >= 0 && entries[end].units.empty() &&
             legato(entries[end - 1], entries[end])) {
        ++end;
      }
    }
    const size_t notes = end - i;
    if (notes > 1) {
      std::vector<SyllableUnit> units = std::move(entries[i].units);
      const size_t own = std::min(units.size(), notes);
      for (size_t k = 0; k < own; ++k) entries[i + k].units.assign(1, units[k]);
      // Units left over stay with the last note; notes left over carry the last vowel.
      for (size_t k = own; k < units.size(); ++k) entries[end - 1].units.push_back(units[k]);
      if (own < notes) {
        const std::vector<SyllableUnit> vowel = SplitSyllables(VowelOf(LastCharacter(units[own - 1].kana)), false);
        for (size_t k = own; k < notes; ++k) entries[i + k].units = vowel;
      }
    }
    i = end;
  }
}

void DivideEntries(const std::vector<NoteEntry>& entries, std::vector<SungNote>& out) {
  bool cut = false;
  for (const NoteEntry& entry : entries) {
    const int n = static_cast<int>(entry.units.size());
    if (n == 0) continue;
    const int q = entry.duration / n;
    for (int i = 0; i < n; ++i) {
      // The list holds kMaxSungNotes sung syllables and, after them, the end of the song.
      const bool end = entry.note < 0;
      if (static_cast<int>(out.size()) >= kMaxSungNotes + (end ? 1 : 0)) {
        cut = true;
        break;
      }
      const SyllableUnit& unit = entry.units[static_cast<size_t>(i)];
      out.push_back({entry.tick + i * q, entry.note, q < 2 ? 10 : q - 1, unit.kana, unit.phoneme,
                     unit.consonant});
    }
  }
  if (cut) ShowMessage(kTooManySungNotesMessage);
}

void CVocaloid::ConvertLyrics(CXfKaraokeFile& file, int channel, const std::string& programFolder) {
  notes_.clear();
  singingChannel = channel;
  if (file.Division() != kSingingDivision) ShowMessage(kResolutionWarning);
  file.RemoveLyricBrackets();
  RemoveCharacters(file, ' ', Utf8ToSjis("　"));
  RemoveCharacters(file, '<', {});
  SpellOutDigits(file);
  ApplyKanjiDictionary(file, channel, programFolder);
  AlignLyrics(file, channel);
  ExpandLongVowels(file);
  const bool wholeText = LyricsAreWholeText(file);
  if (!wholeText) {
    ApplyImeReadings(file);
    ApplyEnglishWords(file, programFolder);
  }
  std::vector<NoteEntry> entries = BuildNoteList(file, channel, wholeText);
  SpreadOverMelismas(entries);
  DivideEntries(entries, notes_);
}

}  // namespace vmp
