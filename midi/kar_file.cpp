#include "midi/kar_file.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "common/services.h"
#include "midi/karaoke_file.h"
#include "midi/midi_file.h"
#include "platform/sjis.h"
#include "song/lyric_lines.h"
#include "song/song_data.h"

namespace vmp {

std::vector<KarText> KarLyrics(const CSongData& song, const std::vector<int64_t>& ticks) {
  std::vector<KarText> out;
  // The breaks are the song's own; the ticks where the karaoke timing placed each syllable.
  for (const LyricSyllable& syllable : LyricLines(song, kKaraokeDivision)) {
    if (out.size() >= ticks.size()) break;
    const char* mark = syllable.start == LyricBreak::Paragraph ? "\\"
                       : syllable.start == LyricBreak::Line    ? "/"
                                                               : "";
    out.push_back({ticks[out.size()], std::string(mark) + WithoutReadings(syllable.text)});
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
  const std::vector<KarText> words = KarLyrics(song, karaoke.LyricTrack()->MetaTicks(meta::kLyric));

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
