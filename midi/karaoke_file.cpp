// The karaoke file: XF chunk reading and writing, lyric timing from the song document and
// the rewrite of an arranged file.
#include "midi/karaoke_file.h"

#include <algorithm>
#include <cstring>

#include "common/services.h"
#include "midi/detail/smf_image.h"
#include "midi/track_transforms.h"
#include "platform/sjis.h"
#include "song/song_data.h"

namespace vmp {
namespace {

constexpr ModuleMessage kXfdtMessages[] = {
    {xfdt::kNotKaraokeFile, "カラオケ用MIDIファイルではありません。"},
    {xfdt::kInternal, "カラオケ用MIDIファイルで内部エラーが発生しました。"},
    {xfdt::kNoMasterVolume,
     "GM Restのあとにマスターボリュームがないため、無音になる可能性があります。"},
};
constexpr ModuleTable kXfdtTable{"XFDT", kXfdtMessages,
                                 "カラオケ用MIDIファイルでエラーが発生しました。"};

constexpr int kHalfBeatTicks = 240;
constexpr int kTripletSubdivision = 3;

// A missing chunk: status 0 when the caller asked for one, else the XFDT message.
void MissingChunk(int* status) {
  if (status) {
    *status = 0;
  } else {
    ReportXfdt(xfdt::kNotKaraokeFile);
  }
}

// True when a chunk header with this tag starts at the buffer's cursor.
bool ChunkTagAt(const CMidiBuffer& buffer, const char* tag) {
  const int used = std::clamp(buffer.used, 0, buffer.Capacity());
  if (buffer.cursor < 0 || int64_t{buffer.cursor} + 8 > used) return false;
  return std::memcmp(buffer.Bytes() + buffer.cursor, tag, 4) == 0;
}

}  // namespace

const ModuleTable& XfdtTable() { return kXfdtTable; }
void ReportXfdt(uint32_t code, std::string_view detail) { Report(kXfdtTable, code, detail); }

// ---- CXfKaraokeFile ----

CXfKaraokeFile::CXfKaraokeFile(const CMidiTrack& source, std::unique_ptr<CMidiTrack> lyrics,
                               int newDivision)
    : CMidiFile0(source, newDivision), lyricTrack(std::move(lyrics)) {
  BuildXfih();
}

CXfKaraokeFile::CXfKaraokeFile(std::unique_ptr<CMidiTrack> source,
                               std::unique_ptr<CMidiTrack> lyrics, int newDivision)
    : CMidiFile0(std::move(source), newDivision), lyricTrack(std::move(lyrics)) {
  BuildXfih();
}

void CXfKaraokeFile::BuildXfih() {
  xfihBytes.resize(8 + sizeof kXfihData);
  std::memcpy(xfihBytes.data(), "XFIH", 4);
  PutBigEndian32(sizeof kXfihData, xfihBytes.data() + 4);
  std::memcpy(xfihBytes.data() + 8, kXfihData, sizeof kXfihData);
}

CXfKaraokeFile::CXfKaraokeFile(const std::string& path, int yield, int* status)
    : CMidiFile0(kFileCapacity), yieldMs(yield) {
  if (status) *status = 0;
  const bool loaded = path.empty() ? LoadWithDialog("mid") : Load(path);
  if (loaded && used > 0) Parse(yield, status);
}

CXfKaraokeFile::~CXfKaraokeFile() = default;

bool CXfKaraokeFile::Parse(int yield, int* status) {
  yieldMs = yield;
  detail::SmfHeader header;
  if (detail::ReadSmfHeader(*this, header) != detail::HeaderStatus::Ok || header.format != 0) {
    if (!status) {
      ReportXfdt(xfdt::kNotKaraokeFile);
      return false;
    }
    // Asked for a status: a format-1 file is merged into one track and read on as format 0.
    CMidiFile1 file1(Bytes(), std::clamp(used, 0, Capacity()), true, Capacity());
    if (file1.State() != FileState::Note || file1.TrackCount() == 0) {
      *status = 0;
      return false;
    }
    CMidiFile0 merged(Capacity());
    file1.MergeInto(merged);
    merged.state = FileState::Note;
    merged.ToRawForm();
    if (!merged.BuildImage(false)) {
      *status = 0;
      return false;
    }
    std::memcpy(Bytes(), merged.Bytes(), static_cast<size_t>(merged.used));
    used = merged.used;
  }
  SetTrack(nullptr);
  lyricTrack.reset();
  xfihTrack.reset();
  xfihBytes.clear();
  state = FileState::Image;
  if (!ReadHeader(true)) return false;

  const int trackCapacity = std::max(kTrackCapacity, Capacity());
  bool unknownReported = false;
  bool truncated = false;
  // Reads the chunk at the cursor; a chunk cut short keeps what the file holds of it.
  auto readChunk = [&](int capacity, std::unique_ptr<CMidiTrack>& out) {
    const detail::ChunkStatus read =
        detail::ReadNextTrack(*this, capacity, yield, unknownReported, out);
    if (read == detail::ChunkStatus::Truncated) truncated = true;
    return read != detail::ChunkStatus::End;
  };
  std::unique_ptr<CMidiTrack> chunk;
  if (!ChunkTagAt(*this, "MTrk") || !readChunk(trackCapacity, chunk)) {
    SetTrack(std::make_unique<CMidiTrack>(TrackForm::Note, kTrackCapacity));
    state = FileState::Note;
    MissingChunk(status);
    return false;
  }
  SetTrack(std::move(chunk));
  state = FileState::Raw;
  ToNoteForm();

  if (!ChunkTagAt(*this, "XFIH")) {
    MissingChunk(status);
    return false;
  }
  const int start = cursor;
  const uint64_t length = uint64_t{GetBigEndian32(Bytes() + start + 4)} + 8;
  const uint64_t available = uint64_t(std::clamp(used, 0, Capacity()) - start);
  xfihBytes.assign(Bytes() + start, Bytes() + start + std::min(length, available));
  if (!readChunk(kTrackCapacity, xfihTrack)) {
    MissingChunk(status);
    return false;
  }

  if (!ChunkTagAt(*this, "XFKM") || !readChunk(kTrackCapacity, lyricTrack)) {
    lyricTrack.reset();
    MissingChunk(status);
    return false;
  }
  if (truncated && !status) ReportXfdt(xfdt::kTruncated);
  if (status) *status = 1;
  return true;
}

bool CXfKaraokeFile::CheckVolume(bool fix) {
  return Track() ? Track()->CheckVolumeAfterReset(fix) : false;
}

void CXfKaraokeFile::AddEndOfTracks(int delta) {
  if (lyricTrack) lyricTrack->AddEndOfTrack(delta);
  if (Track()) Track()->AddEndOfTrack(delta);
}

bool CXfKaraokeFile::Save(const std::string& path, bool restoreForms, WriteSync sync) {
  CMidiTrack* main = Track();
  if (!main || Capacity() < kHeaderBytes) {
    ReportXfdt(xfdt::kInternal);
    return false;
  }
  if (!CheckVolume(false)) ReportXfdt(xfdt::kNoMasterVolume);

  detail::WriteSmfHeader(*this, 0, 1, division);
  const TrackForm formBefore = main->Form();
  // A file that is done with needs no raw events: its chunk is written from the note form
  // where that gives the same bytes.
  if (restoreForms || main->Form() != TrackForm::Note || !main->BuildChunkFromNoteForm("MTrk")) {
    if (main->Form() == TrackForm::Note) main->ToRawForm();
    main->BuildChunk("MTrk");
  }
  bool ok = main->Form() == TrackForm::Chunk && detail::AppendChunk(*this, *main);
  if (!ok) ReportXfdt(xfdt::kInternal);

  if (ok) {
    if (int64_t{used} + int64_t(xfihBytes.size()) <= Capacity()) {
      std::memcpy(Bytes() + used, xfihBytes.data(), xfihBytes.size());
      used += static_cast<int>(xfihBytes.size());
    } else {
      ok = false;
      ReportXfdt(xfdt::kInternal);
    }
  }
  if (ok) {
    if (lyricTrack && lyricTrack->Form() == TrackForm::Raw && lyricTrack->BuildChunk("XFKM") &&
        detail::AppendChunk(*this, *lyricTrack)) {
      if (restoreForms) lyricTrack->Parse();
    } else {
      if (lyricTrack && lyricTrack->Form() == TrackForm::Chunk) lyricTrack->Parse();
      ok = false;
      ReportXfdt(xfdt::kInternal);
    }
  }

  bool written = false;
  if (ok) written = path.empty() ? SaveWithDialog("mid") : CMidiBuffer::Save(path, sync);

  if (!restoreForms) {
    state = FileState::Image;
    return ok && written;
  }
  // The main track returns from its chunk to the form it had.
  if (main->Form() == TrackForm::Chunk) main->Parse();
  if (formBefore == TrackForm::Note && main->Form() == TrackForm::Raw) main->ToNoteForm();
  state = main->Form() == TrackForm::Note ? FileState::Note : FileState::Raw;
  return ok && written;
}

void CXfKaraokeFile::RemoveLyricBrackets() {
  if (!lyricTrack) return;
  for (int i = 0; i < lyricTrack->EventCount(); ++i) {
    CMidiEvent& e = *lyricTrack->EventAt(i);
    if (!e.IsMeta(meta::kLyric) || !e.HasPayload()) continue;
    const int oldLength = std::clamp(e.length, 0, e.BlockBytes());
    uint8_t* text = e.Data();
    // The result is never longer than the text, so it is rewritten in place.
    int out = 0;
    int lastCharStart = -1;  // start of the last kept character in the output
    for (int pos = 0; pos < oldLength;) {
      const uint8_t b = text[pos];
      const int size = IsSjisLeadByte(b) && pos + 1 < oldLength ? 2 : 1;
      if (size == 1 && b == ']') {
        ++pos;
        continue;
      }
      if (size == 1 && b == '[') {
        if (lastCharStart >= 0) {
          out = lastCharStart;
          // The character before the removed one, if any, becomes the last one again.
          lastCharStart = -1;
          for (int p = 0; p < out;) {
            lastCharStart = p;
            p += IsSjisLeadByte(text[p]) && p + 1 < out ? 2 : 1;
          }
        }
        ++pos;
        continue;
      }
      lastCharStart = out;
      std::memmove(text + out, text + pos, static_cast<size_t>(size));
      out += size;
      pos += size;
    }
    std::memset(text + out, 0, static_cast<size_t>(oldLength - out));
    e.length = out;
  }
}

// ---- Lyric timing and the rewrite of an arranged file ----

std::vector<KaraokeLyric> TimeKaraokeLyrics(const CSongData& song, int subdivision,
                                            int& trailingTicks) {
  std::vector<KaraokeLyric> lyrics;
  int d = 0;
  auto position = [&](int cell, int slot, int length) {
    // An empty field has no text to give (most positions): no string is made for it.
    if (song.melodyCells[size_t(cell)].syllables[slot][0] != '\0') {
      std::string text = song.PeekSyllable(cell, slot);
      if (!text.empty()) {
        lyrics.push_back({d, std::move(text)});
        d = 0;
      }
    }
    d += length;
  };
  auto plainCell = [&](int cell) {
    const MelodyCell& c = song.melodyCells[size_t(cell)];
    if (c.notes[2] == note_code::kAbsent) {
      position(cell, 0, 120);
      position(cell, 1, 120);
    } else {
      position(cell, 0, 80);
      position(cell, 1, 80);
      position(cell, 2, 80);
    }
  };
  const int beats = song.BeatCount();
  for (int beat = 0; beat < beats && 2 * beat + 1 < CSongData::kMaxCells; ++beat) {
    const int a = 2 * beat;
    const int b = a + 1;
    const MelodyCell& A = song.melodyCells[size_t(a)];
    const MelodyCell& B = song.melodyCells[size_t(b)];
    if (subdivision == kTripletSubdivision && A.notes[2] == note_code::kAbsent &&
        B.notes[2] == note_code::kAbsent) {
      // The beat swings: A counts two thirds of it, B one third.
      if (A.notes[0] < -1 || A.notes[1] >= 0 || B.notes[0] >= 0 || B.notes[1] < 0) {
        position(a, 0, 160);
        position(a, 1, 160);
        position(b, 0, 80);
        position(b, 1, 80);
      } else {
        position(a, 0, 2 * kHalfBeatTicks * 2 / 3);
        position(b, 1, kHalfBeatTicks * 2 / 3);
      }
    } else {
      plainCell(a);
      plainCell(b);
    }
  }
  trailingTicks = d;
  return lyrics;
}

namespace {

// The rewrite of the engine's file, read into `arranged`, as the karaoke file at `path`.
bool WriteKaraokeFile(const CSongData& song, CMidiFile0& arranged, const std::string& path,
                      int subdivision, std::string_view source) {
  if (!arranged.Track() || arranged.State() != FileState::Note) {
    ReportXfdt(xfdt::kInternal, source);
    return false;
  }
  // The lyrics are timed without the skip beats: on a copy (large, kept off the stack)
  // only when there are some to remove.
  std::unique_ptr<CSongData> copy;
  const CSongData* timed = &song;
  if (song.HasSkipBeats()) {
    copy = std::make_unique<CSongData>(song);
    copy->RemoveSkipBeats();
    timed = copy.get();
  }

  arranged.ChangeResolution(kKaraokeDivision);
  SwapChannels(*arranged.Track(), 1, 0);

  auto lyricTrack = std::make_unique<CMidiTrack>(TrackForm::Raw, kTrackCapacity);
  int trailing = 0;
  for (const KaraokeLyric& lyric : TimeKaraokeLyrics(*timed, subdivision, trailing)) {
    if (lyricTrack->AddMeta(lyric.delta, meta::kLyric, lyric.text) < 0) break;
  }

  CXfKaraokeFile karaoke(arranged.ReleaseTrack(), std::move(lyricTrack), kKaraokeDivision);
  karaoke.AddEndOfTracks(trailing);
  karaoke.Track()->MoveGmOnFirst();
  // An arrangement is made again in moments: the write does not wait for the disk.
  return karaoke.Save(path, false, WriteSync::RenameOnly);
}

}  // namespace

bool BuildKaraokeFile(const CSongData& song, const std::string& path, int subdivision) {
  CMidiFile0 arranged(path, kFileCapacity);
  return WriteKaraokeFile(song, arranged, path, subdivision, path);
}

bool BuildKaraokeFile(const CSongData& song, std::span<const uint8_t> arrangedFile,
                      const std::string& path, int subdivision) {
  CMidiFile0 arranged(arrangedFile, kFileCapacity);
  if (WriteKaraokeFile(song, arranged, path, subdivision, "arranged file")) return true;
  // Without a karaoke file the arrangement itself is the result, as when it was rewritten
  // in place.
  WriteFileAtomically(path, arrangedFile, WriteSync::RenameOnly);
  return false;
}

}  // namespace vmp
