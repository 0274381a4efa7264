#include "voice/vocaloid_file_writer.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <utility>

#include "midi/karaoke_file.h"
#include "midi/midi_track.h"
#include "voice/kana_phoneme.h"
#include "voice/singing_cc.h"
#include "voice/vocalist_list.h"

namespace vmp {

namespace {

constexpr std::array<ModuleMessage, 1> kVofwMessages = {{
    {vofw::kWrongTempo, "テンポの値が不正です。"},
}};
constexpr ModuleTable kVofwTable{"VOFW", kVofwMessages, "CVocaloidFileWriter::ErrorMsg"};

// The tempo map starts here when the source has no tempo at tick 0.
constexpr int kTempoMapStart = 250000;

template <typename... Args>
std::string Format(const char* format, Args... args) {
  char buffer[160];
  std::snprintf(buffer, sizeof buffer, format, args...);
  return buffer;
}

struct TempoEntry {
  int64_t tick;
  int tempo;
};

// The tempo events of the track with their absolute ticks.
std::vector<TempoEntry> TempoEvents(const CMidiTrack& track) {
  std::vector<TempoEntry> out;
  int64_t tick = 0;
  for (int i = 0; i < track.EventCount(); ++i) {
    const CMidiEvent& e = track.Event(i);
    tick += e.delta;
    if (e.IsMeta(meta::kTempo)) out.push_back({tick, e.value});
  }
  return out;
}

}  // namespace

int64_t TextEventBound(const std::vector<std::string>& lines) {
  // Text metas hold whole lines up to 127 bytes each (a longer line is split), so there are
  // at most as many as lines plus one per 64 bytes.
  if (lines.empty()) return 0;
  int64_t textBytes = 0;
  for (const std::string& line : lines) textBytes += int64_t(line.size()) + 1;
  return int64_t(lines.size()) + textBytes / 64 + 2;
}

int VoiceTrackCapacity(const std::vector<std::string>& lines, size_t pairs) {
  // A meta costs at most 8 bytes beside its text, a control change at most 4 (its delta,
  // status and two data bytes).
  int64_t textBytes = 0;
  for (const std::string& line : lines) textBytes += int64_t(line.size()) + 1;
  const int64_t metas = TextEventBound(lines);
  const int64_t events = metas + int64_t(pairs) + 2;
  const int64_t chunkBytes = 8 + textBytes + 8 * metas + 4 * int64_t(pairs) + 64;
  // A track's event table holds a third of its capacity in events.
  const int64_t needed = std::max(3 * events + 3, chunkBytes) + 4096;
  return static_cast<int>(std::clamp<int64_t>(needed, kSequenceCapacity / 2, int64_t{1} << 28));
}

int64_t SingingDelayTicks(int division, int tempo, int delayMs) {
  const int64_t msPerQuarter = std::max(1, tempo / 1000);  // a tempo below 1 ms would divide by 0
  const int64_t bpm = 60000 / msPerQuarter;
  return static_cast<int64_t>(division) * bpm * delayMs / 60000;
}

const ModuleTable& VofwTable() { return kVofwTable; }

void ReportVofw(uint32_t code) { Report(kVofwTable, code); }

int QuarterNoteTime(const CXfKaraokeFile& source) {
  int tempo = 500000;
  if (const CMidiTrack* track = source.Track()) {
    int first = 0;
    if (track->FirstTempo(first)) tempo = first;
  }
  return std::clamp(tempo / 1000, 100, 2000);
}

CVocaloidFileWriter::CVocaloidFileWriter(const CXfKaraokeFile& source, const std::vector<SungNote>& notes,
                                         int singingChannel, const std::string& singerName,
                                         int voiceValue, int transposeOctaves, int quarterMs, int form,
                                         int lyricMode)
    : source_(source),
      notes_(notes),
      channel_(std::clamp(singingChannel, 0, 15)),
      singerName_(singerName),
      voiceValue_(voiceValue),
      transpose_(transposeOctaves),
      quarterMs_(quarterMs) {
  (void)form, (void)lyricMode;
  std::unique_ptr<CMidiTrack> master = BuildMasterTrack();
  std::vector<std::unique_ptr<CMidiTrack>> voice = BuildVoiceTracks();
  // The file's image holds the designed capacity for the master track and the
  // accompaniment, and whatever the voice needs beyond the designed half of it: a song with
  // many sung notes is written whole.
  // Each of its tracks, read back after saving, gets half of it: also room for the largest.
  int64_t voiceBytes = 0, largest = 0;
  for (const auto& track : voice) {
    voiceBytes += track->Capacity();
    largest = std::max<int64_t>(largest, track->Capacity());
  }
  const int64_t extra = std::max<int64_t>(0, voiceBytes - kSequenceCapacity / 2);
  const int64_t capacity = std::max<int64_t>(kSequenceCapacity + extra, 2 * largest);
  output_ = std::make_unique<CMidiFile1>(kSequenceDivision, static_cast<int>(capacity));
  output_->AdoptTrack(std::move(master));
  for (auto& track : voice) output_->AdoptTrack(std::move(track));
}

int CVocaloidFileWriter::Pitch(int note) const {
  int pitch = note + 12 * transpose_;
  while (pitch < 0) pitch += 12;
  while (pitch > 127) pitch -= 12;
  return pitch;
}

std::unique_ptr<CMidiTrack> CVocaloidFileWriter::BuildMasterTrack() {
  auto track = std::make_unique<CMidiTrack>(TrackForm::Note, kSequenceCapacity / 2);
  track->AddMeta(0, meta::kTrackName, "Master Track");
  const CMidiTrack* main = source_.Track();
  const std::vector<TempoEntry> tempos = main ? TempoEvents(*main) : std::vector<TempoEntry>{};
  size_t further = 0;
  if (!tempos.empty() && tempos[0].tick == 0) {
    track->AddTempo(tempos[0].tempo);
    further = 1;
  } else {
    ReportVofw(vofw::kWrongTempo);
  }
  track->AddTimeSignature(4, 2);
  int64_t tick = 0;
  for (size_t i = further; i < tempos.size(); ++i) {
    CMidiEvent e(static_cast<int32_t>(tempos[i].tick - tick));
    e.SetTempo(tempos[i].tempo);
    track->Append(std::move(e));
    tick = tempos[i].tick;
  }
  track->AddEndOfTrack(0);
  return track;
}

void CVocaloidFileWriter::BuildSequenceText() {
  lines_ = {"[Common]",       "Version=DSB301", "Name=Voice1",     "Color=181,162,123",
            "DynamicsMode=1", "PlayMode=1",     "[Master]",        "PreMeasure=4",
            "[Mixer]",        "MasterFeder=0",  "MasterPanpot=0",  "MasterMute=0",
            "OutputMode=0",   "Tracks=1",       "Feder0=0",        "Panpot0=0",
            "Mute0=0",        "Solo0=0",        "[EventList]",     "0=ID#0000"};
  const int count = static_cast<int>(notes_.size());
  for (int i = 0; i < count; ++i) {
    const int tick = notes_[size_t(i)].tick + kPreMeasureTicks;
    lines_.push_back(i + 1 < count ? Format("%d=ID#%04d", tick, i + 1) : Format("%d=EOS", tick));
  }
  lines_.insert(lines_.end(), {"[ID#0000]", "Type=Singer", "IconHandle=h#0000"});
  for (int k = 1; k < count; ++k) {
    const SungNote& n = notes_[size_t(k - 1)];
    lines_.push_back(Format("[ID#%04d]", k));
    lines_.push_back(Format("Length=%d", n.length));
    lines_.push_back(Format("Note#=%d", Pitch(n.note)));
    lines_.push_back(Format("LyricHandle=h#%04d", 2 * k - 1));
    lines_.push_back(Format("VibratoHandle=h#%04d", 2 * k));
    lines_.insert(lines_.end(), {"Type=Anote", "Dynamics=64", "PMBendDepth=20", "PMBendLength=0",
                                 "PMbPortamentoUse=0", "DEMdecGainRate=50", "DEMaccent=50",
                                 "VibratoDelay=160"});
  }
  lines_.insert(lines_.end(), {"[h#0000]", "IconID=$07010000", "IDS=" + singerName_, "Original=0",
                               "Caption=", "Length=1", "Language=0", "Program=0"});
  for (int i = 0; i < count; ++i) {
    const SungNote& n = notes_[size_t(i)];
    lines_.push_back(Format("[h#%04d]", 2 * i + 1));
    lines_.push_back("L0=\"" + n.lyric + "\",\"" + n.phoneme + "\",1.000000," +
                     std::to_string(n.consonant) + ",0,0");
    lines_.push_back(Format("[h#%04d]", 2 * i + 2));
    lines_.insert(lines_.end(), {"IconID=$04040001", "IDS=normal", "Original=1",
                                 "Caption=[Normal] Type 1", "Length=320", "StartDepth=64",
                                 "DepthBPNum=0", "StartRate=50", "RateBPNum=0"});
  }
}

void CVocaloidFileWriter::PackText(CMidiTrack& track) {
  std::string event;
  auto flush = [&] {
    track.AddMeta(0, meta::kText, event);
    event.clear();
  };
  auto start = [&] { event = Format("DM:%04d:", textEventNumber_++); };
  start();
  size_t headerBytes = event.size();
  for (const std::string& line : lines_) {
    std::string rest = line + '\n';
    if (event.size() > headerBytes && event.size() + rest.size() > size_t(kSequenceTextBytes)) {
      flush();
      start();
      headerBytes = event.size();
    }
    // A line longer than a whole event (a long singer name) continues in the next event
    // rather than making an event longer than the limit.
    while (event.size() + rest.size() > size_t(kSequenceTextBytes)) {
      const size_t room = size_t(kSequenceTextBytes) - event.size();
      event += rest.substr(0, room);
      rest.erase(0, room);
      flush();
      start();
      headerBytes = event.size();
    }
    event += rest;
  }
  if (event.size() > headerBytes) flush();
}

void CVocaloidFileWriter::AddPairs(CMidiTrack& track, const std::vector<CcPair>& pairs, int firstDelta) {
  bool first = true;
  for (const CcPair& p : pairs) {
    track.AddControlChange(channel_, p.controller, p.value);
    if (first) {
      if (CMidiEvent* e = track.LastEvent()) e->delta = firstDelta;
      first = false;
    }
  }
}

std::vector<std::unique_ptr<CMidiTrack>> CVocaloidFileWriter::BuildVoiceTracks() {
  // Notes must not overlap: a note ends where the next one starts.
  for (size_t i = 0; i + 1 < notes_.size(); ++i) {
    const int distance = notes_[i + 1].tick - notes_[i].tick;
    if (distance < notes_[i].length) notes_[i].length = distance;
  }
  BuildSequenceText();

  // The control-change sequences, each with the delta of its first pair.
  struct Sequence {
    int firstDelta;
    std::vector<CcPair> pairs;
  };
  std::vector<Sequence> sequences;
  sequences.push_back({0, VoiceSetupPairs(voiceValue_)});
  int previousTick = 0;
  for (size_t i = 0; i < notes_.size(); ++i) {
    const SungNote& n = notes_[i];
    int note = n.note;
    if (note == -1) {
      if (i + 1 == notes_.size()) break;
      ShowMessage(kNoteErrorMessage);
      note = 72;
    }
    std::string phoneme = SyllableUnit{}.phoneme;
    const std::vector<SyllableUnit> units = SplitSyllables(n.lyric, false);
    if (!units.empty()) phoneme = units[0].phoneme;
    phoneme = CompactPhoneme(phoneme);
    std::vector<CcPair> pairs = NoteSequencePairs(Pitch(note), quarterMs_, phoneme);
    const size_t length = phoneme.size();
    if (pairs.size() != 3 * length + 51 + (length != 3 ? 1 : 0)) ShowMessage(kPairCountMessage);
    sequences.push_back({std::max(0, n.tick - previousTick), std::move(pairs)});
    previousTick = n.tick;
    sequences.push_back({0, NoteEndPairs()});
  }

  // The voice track holds the sequence text and the control changes. A reader reports a
  // track of more than kMaxParsedEvents events as too much data, so a song with very many
  // sung notes (about 1900 and more) continues its control changes in further tracks of the
  // same channel, each within that count; played merged, they are the same sequence.
  std::vector<std::unique_ptr<CMidiTrack>> tracks;
  const int64_t textEvents = TextEventBound(lines_);
  size_t next = 0;
  int64_t tick = 0;  // of the sequence last placed
  while (next < sequences.size() || tracks.empty()) {
    const bool first = tracks.empty();
    int64_t room = kMaxParsedEvents - 2 - (first ? 1 + textEvents : 1);
    size_t end = next, pairs = 0;
    for (; end < sequences.size() && int64_t(sequences[end].pairs.size()) <= room; ++end) {
      room -= int64_t(sequences[end].pairs.size());
      pairs += sequences[end].pairs.size();
    }
    if (end == next && end < sequences.size()) ++end, pairs += sequences[next].pairs.size();  // never stuck
    auto track = std::make_unique<CMidiTrack>(TrackForm::Note,
                                              VoiceTrackCapacity(first ? lines_ : std::vector<std::string>{}, pairs));
    track->AddMeta(0, meta::kTrackName, "Voice" + std::to_string(channel_ + 1));
    if (first) PackText(*track);
    int64_t at = 0;  // this track's time
    for (; next < end; ++next) {
      tick += sequences[next].firstDelta;
      AddPairs(*track, sequences[next].pairs, static_cast<int>(tick - at));
      at = tick;
    }
    track->AddEndOfTrack(0);
    tracks.push_back(std::move(track));
  }
  return tracks;
}

void CVocaloidFileWriter::AddAccompaniment(int delayMs) {
  const CMidiTrack* main = source_.Track();
  if (!main) return;
  const int division = source_.Division();

  std::vector<TempoEntry> map = {{0, kTempoMapStart}};
  for (const TempoEntry& t : TempoEvents(*main)) {
    if (t.tick == map.back().tick) {
      map.back().tempo = t.tempo;
    } else {
      map.push_back(t);
    }
  }

  for (int c = 0; c < 16; ++c) {
    if (c == channel_) continue;
    auto track = std::make_unique<CMidiTrack>(TrackForm::Note, kAccompanimentCapacity);
    // The channel's events with their absolute ticks; an empty event marks each tempo-map
    // tick, ahead of the events at that tick so that a delay placed on it moves them all.
    std::vector<int> markers;  // track index of each tempo-map entry's empty event
    size_t nextEntry = 0;
    int64_t tick = 0, written = 0;
    bool any = false;
    auto addMarkersUpTo = [&](int64_t upTo) {
      while (nextEntry < map.size() && map[nextEntry].tick <= upTo) {
        CMidiEvent marker(static_cast<int32_t>(map[nextEntry].tick - written));
        written = map[nextEntry].tick;
        const int index = track->Append(std::move(marker));
        if (index >= 0) markers.push_back(index);
        ++nextEntry;
      }
    };
    for (int i = 0; i < main->EventCount(); ++i) {
      const CMidiEvent& e = main->Event(i);
      tick += e.delta;
      if (e.channel != c || e.kind == EventKind::Dropped) continue;
      any = true;
      addMarkersUpTo(tick);
      CMidiEvent copy(e);
      copy.delta = static_cast<int32_t>(tick - written);
      written = tick;
      if (track->Append(std::move(copy)) < 0) break;
    }
    if (!any) continue;
    addMarkersUpTo(INT64_MAX);

    // Walk the markers: each sets the delay for its tempo; a longer delay is added to the
    // marker's delta at once, a shorter one is taken from the deltas that follow.
    int64_t applied = 0;
    int64_t pending = 0;  // ticks still to take away (negative amounts)
    size_t m = 0;
    for (int i = 0; i < track->EventCount(); ++i) {
      CMidiEvent& e = track->Event(i);
      if (m < markers.size() && markers[m] == i) {
        const int tempo = map[m].tempo;
        ++m;
        const int64_t amount = SingingDelayTicks(division, tempo, delayMs) - applied;
        pending = 0;
        if (amount > 0) {
          e.delta = static_cast<int32_t>(e.delta + amount);
          applied += amount;
        } else {
          pending = -amount;
        }
      }
      if (pending > 0) {
        const int64_t take = std::min<int64_t>(pending, e.delta);
        e.delta = static_cast<int32_t>(e.delta - take);
        pending -= take;
        applied -= take;
      }
    }
    track->AddEndOfTrack(0);
    // The markers give their deltas to the events after them.
    track->Compact();
    output_->AdoptTrack(std::move(track));
  }
}


bool CVocaloidFileWriter::Save(const std::string& path) { return output_->Save(path); }

bool RenderSinging(const CVocaloid& vocaloid, const std::string& path, const CXfKaraokeFile& source,
                   int delayMs, int singerNumber, const std::vector<Vocalist>* singers,
                   int transposeOctaves, int quarterMs, int form) {
  if (!singers || singerNumber < 0 || singerNumber >= static_cast<int>(singers->size())) {
    ShowMessage(kSingingErrorMessage);
    return false;
  }
  const Vocalist& singer = (*singers)[size_t(singerNumber)];
  CVocaloidFileWriter writer(source, vocaloid.Notes(), vocaloid.singingChannel, singer.name,
                             singer.voiceValue, transposeOctaves, quarterMs, form, 0);
  writer.AddAccompaniment(delayMs);
  return writer.Save(path);
}

}  // namespace vmp
