// The generation pipeline: the conductor track, one track per part in a fixed order, the
// melody double, the optional clean-up passes over the merged music, and the format-1 file
// at 96 ticks per quarter note.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "common/services.h"
#include "engine/detail/event_list.h"
#include "engine/engine.h"
#include "midi/midi_file.h"
#include "midi/midi_track.h"
#include "midi/track_transforms.h"
#include "styles/zoac.h"

namespace vmp {
namespace {

using detail::MakeControl;

// Style program -> (program written), for the special voices 128..133.
struct SpecialVoice {
  int styleProgram;
  int program;
};
constexpr SpecialVoice kSpecialVoices[] = {
    {128, 53}, {130, 112}, {131, 112}, {132, 40}, {133, 90},
};

// Mix byte -> controller, in the order they are written.
constexpr std::pair<int, int> kEffectControllers[] = {
    {2, 91}, {1, 93}, {3, 74}, {7, 71}, {6, 72}, {4, 73}, {5, 75},
};

constexpr int kGeneralPulse[2][16] = {
    {1, 0, 1, 0, 1, 0, 0, 0, 1, 1, 0, 1, 1, 0, 0, 0},
    {1, 1, 0, 1, 1, 1, 0, 1, 1, 1, 0, 1, 1, 1, 0, 1},
};
constexpr int kWaltzPulse[2][16] = {
    {1, 0, 1, 1, 0, 0, 1, 0, 1, 1, 1, 0, 0, 0, 0, 0},
    {1, 0, 0, 1, 0, 0, 1, 0, 1, 1, 0, 1, 0, 0, 0, 0},
};

std::unique_ptr<CMidiTrack> NewPartTrack() {
  return std::make_unique<CMidiTrack>(TrackForm::Note, kTrackBytes);
}

}  // namespace

void CArrangementEngine::AddPartNote(CMidiTrack& track, int channel, int delta, int note,
                                     int velocity, int duration) {
  if (duration < 0) duration = 0;
  if (note >= 128 || (note < 13 && velocity != 0)) {
    note = 0;
    velocity = 0;
  }
  if (note == 0 && velocity == 0) duration = 1;
  track.AddNote(channel, delta, note, velocity, duration);
}

bool CArrangementEngine::ProgramChangeFor(CMidiTrack& track, int channel, int program) {
  if (channel == kDrumChannel) {
    if (program != 0) track.AddProgramChange(channel, program);
    return true;
  }
  if (program >= 0 && program < 128) {
    track.AddBankMsbProgram(channel, 0, program);
    return true;
  }
  for (const SpecialVoice& voice : kSpecialVoices) {
    if (voice.styleProgram == program) {
      track.AddBankMsbProgram(channel, 0, voice.program);
      return true;
    }
  }
  ReportEngineError(zoac::kInstrument);
  return false;
}

void CArrangementEngine::WritePartSetup(CMidiTrack& track, int channel, int program) {
  const uint8_t* mix = Style().partMix[channel & 15];
  ProgramChangeFor(track, channel, program);
  track.AddControlChange(channel, 7, mix[kMixVolume]);
  for (auto [byte, controller] : kEffectControllers) {
    if (mix[byte] != 64) track.AddControlChange(channel, controller, mix[byte]);
  }
  track.AddControlChange(channel, 101, 0);
  track.AddControlChange(channel, 100, 0);
  track.AddControlChange(channel, 6, 12);
}

void CArrangementEngine::FinishPartTrack(CMidiTrack& track) {
  for (int i = 0; i < track.EventCount(); ++i) {
    CMidiEvent& e = track.Event(i);
    if (e.kind == EventKind::NoteWithDuration && (e.velocity == 0 || e.duration == 0)) {
      e.kind = EventKind::Dropped;
    }
  }
  track.Compact();
  int64_t deltas = 0;
  int64_t end = 0;
  for (int i = 0; i < track.EventCount(); ++i) {
    const CMidiEvent& e = track.Event(i);
    deltas += e.delta;
    if (e.kind == EventKind::NoteWithDuration) end = std::max<int64_t>(end, deltas + e.duration);
  }
  end = std::max(end, deltas);
  const int64_t rounded = (end + kTicksPerQuarter - 1) / kTicksPerQuarter * kTicksPerQuarter;
  track.AddEndOfTrack(static_cast<int>(std::clamp<int64_t>(rounded - deltas, 0, 768)));
}

void CArrangementEngine::BuildConductorTrack(CMidiTrack& track) {
  const CStyleParams& style = Style();
  char text[32];
  const int length = std::snprintf(text, sizeof text, "random_seed %d",
                                   static_cast<int>(Random().LastSeed()));
  track.AddMeta(0, meta::kText, reinterpret_cast<const uint8_t*>(text), length + 1);
  track.AddGmSystemOn();
  track.AddMasterVolume(127, 0);
  switch (style.meter) {
    case static_cast<int32_t>(Meter::ThreeFour): track.AddTimeSignature(3, 2); break;
    case static_cast<int32_t>(Meter::SevenEight): track.AddTimeSignature(7, 3); break;
    default: track.AddTimeSignature(4, 2); break;
  }
  track.AddKeySignature(0, ((style.keyRoot % 12) + 12) % 12,
                        style.mode == static_cast<int32_t>(KeyMode::Minor) ? 1 : 0);
  track.AddTempo(style.tempoMicros);
  FinishPartTrack(track);
}

void CArrangementEngine::MergedMelodyList(CPartList& out) const {
  out.Clear();
  const CPartList& sung = Input().sungList;
  const CPartList& played = Input().instrumentalList;
  out.Reserve(sung.Count());
  if (sung.Count() != played.Count()) {
    for (const PartItem& item : sung) out.Append(item);
    return;
  }
  for (int i = 0; i < sung.Count(); ++i) {
    PartItem item = sung[i];
    if (item.value <= 0) item.value = played[i].value;
    out.Append(item);
  }
}

void CArrangementEngine::FillRhythmPulse(CPartList& out) {
  out.Clear();
  const CStyleParams& style = Style();
  const bool waltz = style.meter == static_cast<int32_t>(Meter::ThreeFour) && style.feel == 2;
  const auto& table = waltz ? kWaltzPulse : kGeneralPulse;
  const int step = TripletFeel() ? 32 : 48;
  int previousRow = 0;
  int j = 0;
  const ComposeInformation& info = Info();
  for (int c = 0; c < info.chordCount; ++c) {
    int row;
    if (previousRow == 1 && RandomBetween(1, 3) == 1) {
      row = 1;
    } else if (c < 5) {
      row = 0;
    } else {
      row = RandomBetween(1, 4) == 1 ? 1 : 0;
    }
    previousRow = row;
    for (int left = info.chords[static_cast<size_t>(c)].duration; left > 0; left -= step, ++j) {
      const int length = std::min(step, left);
      const int column = waltz ? j % 12 : j % 16;
      out.Append(NoteItem(length, table[row][column] ? 60 : 0));
    }
  }
}

void CArrangementEngine::MakeMelodyDouble(const CMidiTrack& melody, CMidiTrack& twin) {
  const CStyleParams& style = Style();
  const int delay = style.partMix[1][kMixDoublingDelay];
  const int pan = (style.partMix[1][kMixPan] - 40) & 0x7F;
  // A copy of the melody built in one pass; before its first note (if it has one) the
  // fine-tuning set-up takes the note's delta and the note comes the delay later.
  const int first = melody.FirstNoteIndex();
  for (int i = 0; i < melody.EventCount(); ++i) {
    CMidiEvent e(*melody.EventAt(i));
    if (i == first) {
      bool lead = true;
      for (auto [cc, value] : {std::pair{101, 0}, {100, 1}, {6, 56}, {38, 0}}) {
        CMidiEvent control = MakeControl(10, cc, value);
        control.delta = lead ? e.delta : 0;
        lead = false;
        twin.Append(std::move(control));
      }
      e.delta = delay;
    }
    if (e.kind == EventKind::ControlChange && e.subtype == 10) e.value = pan;
    twin.Append(std::move(e));
  }
  MoveChannel(twin, 1, 10);
}

void CArrangementEngine::RunCleanUpPasses(std::unique_ptr<CMidiFile1>& song) {
  const CStyleParams& style = Style();
  // Each channel's own end (the latest end of the tracks that hold its events; the events
  // of no channel share one), so that the split tracks end where their parts ended.
  auto keyOf = [](const CMidiEvent& e) { return e.channel < 32 ? int{e.channel} : 32; };
  std::array<int64_t, 33> ownEnd{};
  for (int t = 0; t < song->TrackCount(); ++t) {
    const CMidiTrack& part = *song->Track(t);
    int64_t end = 0;
    for (int i = 0; i < part.EventCount(); ++i) end += part.EventAt(i)->delta;
    for (int i = 0; i < part.EventCount(); ++i) {
      if (part.EventAt(i)->IsEndOfTrack()) continue;
      int64_t& own = ownEnd[static_cast<size_t>(keyOf(*part.EventAt(i)))];
      own = std::max(own, end);
    }
  }

  // The music merged into one format-0 track, with the absolute tick of every event.
  CMidiFile0 music(kSequenceBytes);
  song->MergeInto(music);
  CMidiTrack& track = *music.Track();
  struct Item {
    int64_t tick;
    CMidiEvent& event;
  };
  std::vector<Item> merged;
  merged.reserve(static_cast<size_t>(track.EventCount()));
  int64_t time = 0;
  for (int i = 0; i < track.EventCount(); ++i) {
    CMidiEvent& e = *track.EventAt(i);
    time += e.delta;
    merged.push_back({time, e});
  }

  struct Ref {
    int64_t tick;
    bool on;
    int channel;
    int pitch;
    size_t item;
  };
  auto refsFor = [&merged](int a, int pitchOrder) {
    std::vector<Ref> refs;
    for (size_t i = 0; i < merged.size(); ++i) {
      const CMidiEvent& e = merged[i].event;
      if (e.kind != EventKind::NoteWithDuration || e.velocity == 0) continue;
      refs.push_back({merged[i].tick, true, e.channel, e.data1, i});
      refs.push_back({merged[i].tick + e.duration, false, e.channel, e.data1, i});
    }
    std::stable_sort(refs.begin(), refs.end(), [a, pitchOrder](const Ref& x, const Ref& y) {
      if (x.tick != y.tick) return x.tick < y.tick;
      const bool xa = x.channel == a, ya = y.channel == a;
      if (xa != ya) return xa;
      if (x.on != y.on) return !x.on;
      if (xa && pitchOrder != 0 && x.pitch != y.pitch) {
        return pitchOrder > 0 ? x.pitch > y.pitch : x.pitch < y.pitch;
      }
      return false;
    });
    return refs;
  };

  // 1. Clash removal.
  std::vector<std::pair<int, int>> clashPairs = {{1, 6}, {1, 4}, {6, 4}};
  if (style.patternTypeCh7 == 13) clashPairs.insert(clashPairs.end(), {{1, 7}, {6, 7}, {4, 7}});
  for (auto [a, b] : clashPairs) {
    std::array<int, 128> sounding{};
    for (const Ref& r : refsFor(a, 0)) {
      CMidiEvent& e = merged[r.item].event;
      if (r.channel == a) {
        int& count = sounding[static_cast<size_t>(r.pitch & 127)];
        count = r.on ? count + 1 : std::max(count - 1, 0);
      } else if (r.channel == b && r.on && e.velocity != 0) {
        for (int p = 0; p < 128; ++p) {
          const int distance = std::abs(p - r.pitch);
          if (sounding[static_cast<size_t>(p)] > 0 &&
              (distance == 1 || distance == 2 || distance == 11 || distance == 13)) {
            e.velocity = 0;  // removed with the other silent notes
            break;
          }
        }
      }
    }
  }

  // 2. Velocity ducking of the pattern parts under the melody and the interlude.
  for (int c : {3, 7}) {
    const int type = c == 3 ? style.patternTypeCh3 : style.patternTypeCh7;
    if (style.partProgram[c] == kPartOff || style.partActivity[c] > 80) continue;
    if (type != 4 && type != 10 && type != 31) continue;
    for (int a : {1, 15}) {
      const bool sameProgram = style.partProgram[a] == style.partProgram[c];
      for (int pitchOrder : {1, -1}) {
        int last = -1;
        int64_t previous = 0;
        for (const Ref& r : refsFor(a, pitchOrder)) {
          if (r.tick - previous >= kTicksPerQuarter / 8) last = -1;
          previous = r.tick;
          CMidiEvent& e = merged[r.item].event;
          if (r.channel == a) {
            last = r.on ? r.pitch : -1;
          } else if (r.channel == c && r.on && last >= 0 && e.velocity != 0) {
            const int v = e.velocity;
            const int distance = std::abs(r.pitch - last);
            if (distance <= 1) {
              e.velocity = sameProgram ? 0 : 2 * v / 5;
            } else if (r.pitch < last) {
              e.velocity = 5 * v / 6;
            } else {
              e.velocity = 2 * v / 5;
            }
          }
        }
      }
    }
  }

  // Split by channel (metas, system exclusives, then one track per channel); the silenced
  // notes are left out when the tracks are written.
  song = std::make_unique<CMidiFile1>(music, kSequenceBytes);
  // The split ends every track where the whole music ends; give each back its own end.
  for (int t = 0; t < song->TrackCount(); ++t) {
    CMidiTrack& part = *song->Track(t);
    CMidiEvent* last = part.LastEvent();
    if (!last || !last->IsEndOfTrack()) continue;
    int64_t time = 0;
    int64_t end = 0;
    for (int i = 0; i + 1 < part.EventCount(); ++i) {
      const CMidiEvent& e = *part.EventAt(i);
      time += e.delta;
      end = std::max(end, ownEnd[static_cast<size_t>(keyOf(e))]);
    }
    last->delta = static_cast<int32_t>(std::max<int64_t>(end - time, 0));
  }
}

void CArrangementEngine::GenerateArrangement(const std::string& outputPath,
                                             ProgressCallback progress, int longestNote) {
  CStyleParams& style = Style();
  ComposeInformation& info = Info();
  std::vector<std::unique_ptr<CMidiTrack>> tracks;

  auto conductor = NewPartTrack();
  BuildConductorTrack(*conductor);
  tracks.push_back(std::move(conductor));
  Progress(progress);

  // Melody, and its delayed, detuned double ahead of it.
  auto melody = NewPartTrack();
  WritePartTrack(info.workList, *melody, 1, longestNote);
  if (style.partMix[1][kMixDoublingDelay] != 0) {
    auto twin = NewPartTrack();
    MakeMelodyDouble(*melody, *twin);
    tracks.push_back(std::move(twin));
  }
  tracks.push_back(std::move(melody));
  Progress(progress);

  CPartList merged;
  MergedMelodyList(merged);
  auto patternOff = [&style](int channel, int type) {
    return style.partProgram[channel] == kPartOff || type == 9;
  };
  const bool noPatterns = patternOff(3, style.patternTypeCh3) && patternOff(7, style.patternTypeCh7);
  const int bar = BarTicks();
  const int pickup = std::min(Input().sungList.LeadingSilence(bar),
                              Input().instrumentalList.LeadingSilence(bar));

  for (int channel : {3, 7}) {
    if (style.partProgram[channel] == kPartOff) continue;
    auto track = NewPartTrack();
    WritePartSetup(*track, channel, style.partProgram[channel]);
    track->AddControlChange(channel, 10, style.partMix[channel][kMixPan]);
    AddPartNote(*track, channel, 0, 0, 0, 0);
    generators_->GeneratePattern(*this, *track, channel,
                                 channel == 3 ? style.patternTypeCh3 : style.patternTypeCh7,
                                 style.partActivity[channel], merged);
    if (style.partOctave[channel] != 0) TransposeNotes(*track, channel, 12 * style.partOctave[channel]);
    FinishPartTrack(*track);
    tracks.push_back(std::move(track));
    Progress(progress);
  }

  const int melodyOrnament = style.partGeneration[1][4];
  if (style.partProgram[4] != kPartOff) {
    CPartList saved = info.workList;
    if (style.melodyPartMode == static_cast<int32_t>(MelodyPartMode::CopyGeneration)) {
      std::memcpy(style.partGeneration[4], style.partGeneration[1], sizeof style.partGeneration[1]);
    }
    info.workList.Clear();
    generators_->ComposeCounterMelody(*this, 4, info.workList);
    if (noPatterns) {
      const int own = info.workList.LeadingSilence(bar);
      if (own < pickup && pickup < bar) {
        int at = 0;
        for (int i = 0; i < info.workList.Count() && at < bar; ++i) {
          PartItem& item = info.workList[i];
          if (item.kind == ItemKind::Note) item.value = 0;
          at += item.length;
        }
      }
    }
    if (style.melodyPartMode == static_cast<int32_t>(MelodyPartMode::Canon)) {
      info.workList.Clear();
      info.workList.Append(NoteItem(384, 0));
      for (const PartItem& item : Input().melodyList) info.workList.Append(item);
    }
    auto track = NewPartTrack();
    ornamentOverride_ = melodyOrnament == 4 ? 0 : melodyOrnament;
    WritePartTrack(info.workList, *track, 4, kLongestPartNote);
    ornamentOverride_ = -1;
    if (style.partOctave[4] != 0) TransposeNotes(*track, 4, 12 * style.partOctave[4]);
    tracks.push_back(std::move(track));
    info.workList = saved;
    Progress(progress);
  }

  if (style.partProgram[5] != kPartOff) {
    if (style.rhythmPartOn != 0) {
      FillRhythmPulse(info.workList);
    } else {
      info.workList.Clear();
      generators_->ComposeCounterMelody(*this, 5, info.workList);
      info.workList.Clear();
      for (const PartItem& item : Input().melodyList) info.workList.Append(item);
    }
    auto track = NewPartTrack();
    ornamentOverride_ = melodyOrnament == 4 ? 0 : melodyOrnament;
    WritePartTrack(info.workList, *track, 5, kLongestPartNote);
    ornamentOverride_ = -1;
    if (style.partOctave[5] != 0) TransposeNotes(*track, 5, 12 * style.partOctave[5]);
    tracks.push_back(std::move(track));
    Progress(progress);
  }

  if (style.partProgram[2] != kPartOff) {
    auto track = NewPartTrack();
    WritePartSetup(*track, 2, style.partProgram[2]);
    AddPartNote(*track, 2, 0, 0, 0, 0);
    generators_->GenerateBass(*this, *track, style.bassPatternType, style.partActivity[2]);
    if (style.partOctave[2] != 0) TransposeNotes(*track, 2, 12 * style.partOctave[2]);
    FinishPartTrack(*track);
    if (noPatterns && pickup >= 192 && pickup < bar) {
      int64_t tick = 0;
      for (int i = 0; i < track->EventCount(); ++i) {
        CMidiEvent& e = track->Event(i);
        tick += e.delta;
        if (e.kind == EventKind::NoteWithDuration && tick < bar) e.velocity = 0;
      }
    }
    tracks.push_back(std::move(track));
    Progress(progress);
  }

  if (style.partProgram[kDrumChannel] != kPartOff) {
    auto track = NewPartTrack();
    WritePartSetup(*track, kDrumChannel, 0);
    AddPartNote(*track, kDrumChannel, 0, 0, 0, 0);
    generators_->GenerateDrums(*this, *track, info.drumSections, style.drumPatternType,
                               style.partActivity[kDrumChannel]);
    FinishPartTrack(*track);
    tracks.push_back(std::move(track));
    Progress(progress);
  }

  auto interlude = NewPartTrack();
  WritePartTrack(info.interludeList, *interlude, 15, longestNote);
  if (style.interludeOctave != 0) TransposeNotes(*interlude, 15, 12 * style.interludeOctave);
  tracks.push_back(std::move(interlude));
  Progress(progress);

  // The sequence takes the part tracks over as they are, in the order above.
  auto song = std::make_unique<CMidiFile1>(kTicksPerQuarter, kSequenceBytes);
  for (auto& track : tracks) song->AdoptTrack(std::move(track));
  tracks.clear();
  if (style.partGeneration[1][0] == 10) {
    RunCleanUpPasses(song);
    Progress(progress);
  }
  if (song->Validate()) ReportEngineError(zoac::kDataCheck);
  for (int i = 0; i < song->TrackCount(); ++i) song->Track(i)->MoveSysExFirst();
  song->MoveGmOnFirst();
  if (!song->BuildImageFromNoteForm()) {
    song->ToRawForm();
    song->BuildImage();
  }
  const std::span<const uint8_t> image = song->UsedBytes();
  lastImage_.assign(image.begin(), image.end());
  song.reset();
  Progress(progress);
  if (!outputPath.empty()) WriteFileAtomically(outputPath, lastImage_, WriteSync::RenameOnly);
  Progress(progress);
}

}  // namespace vmp
