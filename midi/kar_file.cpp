#include "midi/kar_file.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "common/services.h"
#include "midi/karaoke_file.h"
#include "midi/midi_file.h"
#include "platform/sjis.h"
#include "song/song_data.h"

namespace vmp {
namespace {

// A line breaks at a phrase's end once it holds this many bytes, and at any word once it
// holds the larger number.
constexpr size_t kPhraseBytes = 16;
constexpr size_t kLineBytes = 48;

// "漢[かん]" -> "漢": the reading in brackets is for singing, not for the words shown.
std::string WithoutReadings(const std::string& sjis) {
  std::string out;
  bool inside = false;
  for (size_t i = 0; i < sjis.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(sjis[i]);
    const size_t width = IsSjisLeadByte(c) && i + 1 < sjis.size() ? 2 : 1;
    if (width == 1 && c == '[') {
      inside = true;
    } else if (width == 1 && c == ']') {
      inside = false;
    } else if (!inside) {
      out.append(sjis, i, width);
    }
    i += width - 1;
  }
  return out;
}

// Lines of verse written in Latin letters start with a capital.
bool StartsCapital(const std::string& sjis) {
  const size_t first = sjis.find_first_not_of(' ');
  return first != std::string::npos && sjis[first] >= 'A' && sjis[first] <= 'Z';
}

}  // namespace

std::vector<KarText> KarLyrics(CSongData& song, const std::vector<int64_t>& ticks, int ticksPerBar) {
  std::vector<KarText> out;
  bool restSince = false;   // a rest since the previous syllable
  size_t lineBytes = 0;
  bool wordEnded = true;    // the previous syllable ended a word (Japanese: always)
  bool phraseEnded = false;  // ... ended with a punctuation mark
  const int cells = std::min(song.BeatCount() * 2, CSongData::kMaxCells);
  for (int c = 0; c < cells && out.size() < ticks.size(); ++c) {
    const MelodyCell& cell = song.melodyCells[size_t(c)];
    const int slots = cell.notes[2] == note_code::kAbsent ? 2 : 3;
    for (int s = 0; s < slots && out.size() < ticks.size(); ++s) {
      if (cell.notes[s] == note_code::kRest) restSince = true;
      // The karaoke timing lists every non-empty syllable text of the slots it walks.
      std::string text = song.SyllableText(c, s);
      if (text.empty()) continue;
      const size_t index = out.size();
      const int64_t tick = ticks[index];
      const std::string shown = WithoutReadings(text);
      std::string prefix;
      if (index == 0 || (index > 0 && tick - ticks[index - 1] >= 2 * int64_t(ticksPerBar))) {
        prefix = "\\";
      } else if (restSince ||
                 (lineBytes >= kPhraseBytes && (phraseEnded || (wordEnded && StartsCapital(shown)))) ||
                 (lineBytes >= kLineBytes && wordEnded)) {
        prefix = "/";
      }
      if (!prefix.empty()) lineBytes = 0;
      lineBytes += shown.size();
      // A phrase ends at a punctuation mark; Latin words end at a blank; Japanese lines may
      // break after any syllable.
      const size_t end = shown.find_last_not_of(' ');
      phraseEnded = end != std::string::npos && std::strchr(",.;:!?", shown[end]) != nullptr;
      wordEnded = shown.empty() || shown.back() == ' ' ||
                  std::any_of(shown.begin(), shown.end(), [](char b) { return uint8_t(b) >= 0x80; });
      out.push_back({tick, prefix + shown});
      restSince = false;
    }
  }
  return out;
}

bool WriteKarFile(const CXfKaraokeFile& karaoke, CSongData& song, const std::string& path,
                  std::string& error) {
  if (!karaoke.Track() || karaoke.State() != FileState::Note || !karaoke.LyricTrack()) {
    error = "the arranged file has no karaoke data";
    return false;
  }
  // The lyric ticks exactly as the arrangement's karaoke timing placed them.
  std::vector<int64_t> ticks;
  int64_t time = 0;
  const CMidiTrack& lyrics = *karaoke.LyricTrack();
  for (int i = 0; i < lyrics.EventCount(); ++i) {
    const CMidiEvent& e = *lyrics.EventAt(i);
    time += e.delta;
    if (e.IsMeta(meta::kLyric)) ticks.push_back(time);
  }
  // The karaoke timing gives every beat of the song a quarter note's ticks.
  const int ticksPerBar = karaoke.Division() * std::max<int>(song.beatsPerBar, 1);
  const std::vector<KarText> words = KarLyrics(song, ticks, ticksPerBar);

  const int capacity = std::max(kFileCapacity, karaoke.used * 4);
  CMidiFile1 kar(karaoke, capacity);
  if (kar.TrackCount() == 0) {
    error = "the arrangement could not be split into tracks";
    return false;
  }
  kar.Track(0)->InsertMetaTextAtStart(meta::kText, "@KMIDI KARAOKE FILE");

  auto track = std::make_unique<CMidiTrack>(TrackForm::Raw, std::max(kTrackCapacity, capacity / 2));
  track->AddMeta(0, meta::kTrackName, "Words");
  track->AddMeta(0, meta::kText, "@V0100");
  track->AddMeta(0, meta::kText, "@I" + Utf8ToSjis("VelmorantPlayer arrangement"));
  bool japanese = false;
  for (const KarText& w : words) {
    for (unsigned char c : w.text) japanese |= c >= 0x80;
  }
  track->AddMeta(0, meta::kText, japanese ? "@LJAPN" : "@LENGL");
  for (std::string_view field : {FieldText(song.header.title), FieldText(song.header.composer),
                                 FieldText(song.header.lyricist)}) {
    if (!field.empty()) track->AddMeta(0, meta::kText, "@T" + std::string(field));
  }
  int64_t last = 0;
  for (const KarText& w : words) {
    if (track->AddMeta(static_cast<int>(w.tick - last), meta::kText, w.text) < 0) {
      error = "the lyric track is full";
      return false;
    }
    last = w.tick;
  }
  // The words end with the music.
  int64_t end = 0, t = 0;
  const CMidiTrack& main = *karaoke.Track();
  for (int i = 0; i < main.EventCount(); ++i) {
    const CMidiEvent& e = *main.EventAt(i);
    t += e.delta;
    end = std::max(end, t + (e.kind == EventKind::NoteWithDuration ? e.duration : 0));
  }
  track->AddEndOfTrack(static_cast<int>(std::max<int64_t>(0, end - last)));
  track->ToNoteForm();
  if (kar.AdoptTrack(std::move(track)) < 0) {
    error = "the file has no room for the words track";
    return false;
  }
  if (!kar.Save(path)) {
    error = "cannot write " + path;
    return false;
  }
  return true;
}

bool ConvertToKarFile(const std::string& karaokePath, CSongData& song, const std::string& path,
                      std::string& error) {
  int status = 0;
  auto karaoke = std::make_unique<CXfKaraokeFile>(karaokePath, 0, &status);
  if (status != 1) {
    error = "the arranged file " + karaokePath + " is not a karaoke file";
    return false;
  }
  return WriteKarFile(*karaoke, song, path, error);
}

}  // namespace vmp
