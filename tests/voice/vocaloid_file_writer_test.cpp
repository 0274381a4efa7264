// The singing sequence: master track, voice track (sequence text and control changes) and
// the delayed accompaniment, read back with our reader and with Python's mido.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "midi/karaoke_file.h"
#include "midi/midi_file.h"
#include "platform/message_sink.h"
#include "platform/sjis.h"
#include "tests/support/test_support.h"
#include "voice/singing_cc.h"
#include "voice/vocalist_list.h"
#include "voice/vocaloid_file_writer.h"

namespace vmp {
namespace {

// One note of the karaoke source: absolute start tick, MIDI channel, note number and duration, all
// in ticks at 480 per quarter.
struct Note {
  int tick;
  int channel;
  int note;
  int duration;
};

// A karaoke file: tempos at absolute ticks (none: no tempo at all) and notes.
std::unique_ptr<CXfKaraokeFile> MakeSource(const std::vector<std::pair<int, int>>& tempos,
                                           const std::vector<Note>& notes) {
  // Tempos and notes are merged into one list so that both can be written with deltas from the
  // same running tick. A tempo of 0 marks a note, so a zero tempo cannot be requested.
  struct Item {
    int tick;
    int tempo;  // 0: a note
    Note note;
  };
  std::vector<Item> items;
  for (const auto& [tick, tempo] : tempos) items.push_back({tick, tempo, {}});
  for (const Note& n : notes) items.push_back({n.tick, 0, n});
  // Items are ordered by tick, and at equal ticks a tempo item (tempo > 0) comes before the notes
  // (tempo 0), so a tempo at a note's tick is in force when that note starts. stable_sort keeps
  // notes that share a tick in the order they were given.
  std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
    return a.tick < b.tick || (a.tick == b.tick && a.tempo > b.tempo);
  });
  CMidiTrack main(TrackForm::Note);
  int previous = 0, end = 0;
  for (const Item& it : items) {
    if (it.tempo) {
      // Each event's delta is its tick minus the previous item's tick. For example, a tempo at 0
      // and notes at 0 and 480 give deltas 0, 0 and 480.
      CMidiEvent e(it.tick - previous);
      e.SetTempo(it.tempo);
      main.Append(std::move(e));
    } else {
      main.AddNote(it.note.channel, it.tick - previous, it.note.note, 100, it.note.duration);
      // Tracks the latest note end, so that the end of track falls after the last note-off rather
      // than at the last start.
      end = std::max(end, it.tick + it.note.duration);
    }
    previous = it.tick;
  }
  // Clamped at zero for the case where a tempo item lies after every note's end. With one note {0,
  // 0, 60, 400}, the delta is 400 - 0 = 400.
  main.AddEndOfTrack(std::max(0, end - previous));
  // An empty lyric track holding only its end, so that the file has the second track the karaoke
  // constructor takes.
  auto lyrics = std::make_unique<CMidiTrack>(TrackForm::Raw);
  lyrics->AddEndOfTrack(0);
  return std::make_unique<CXfKaraokeFile>(main, std::move(lyrics), 480);
}

// Builds a sung entry with the kana converted to Shift JIS, the form the writer stores. Defaults:
// "あ" sung as "a", marked kWithConsonant.
SungNote Sung(int tick, int note, int length, const std::string& kanaUtf8 = "あ",
              const std::string& phoneme = "a") {
  return {tick, note, length, Utf8ToSjis(kanaUtf8), phoneme, kWithConsonant};
}

std::vector<SungNote> TwoNotes() {
  // Two overlapping notes (the first ends at 400, after the second starts at 240), then an end
  // entry with note -1 at 960. The tests expect the first note to be cut to 240 and the end to be
  // written as EOS.
  return {Sung(0, 60, 400), Sung(240, 62, 400, "か", "k a"), Sung(960, -1, 10)};
}

struct Timed {
  int64_t tick;
  const CMidiEvent* event;
};
// Turns the deltas into absolute ticks by keeping a running sum. The pointers stay valid only
// while the track is alive and unchanged.
std::vector<Timed> Events(const CMidiTrack& track) {
  std::vector<Timed> out;
  int64_t tick = 0;
  for (int i = 0; i < track.EventCount(); ++i) {
    tick += track.Event(i).delta;
    out.push_back({tick, &track.Event(i)});
  }
  return out;
}

// Optionally records each pair's absolute tick in the same order, so that values and timing can be
// checked side by side. The value is narrowed to a byte, as a control change carries 0..127.
std::vector<CcPair> ControlChanges(const CMidiTrack& track, std::vector<int64_t>* ticks = nullptr) {
  std::vector<CcPair> out;
  for (const Timed& t : Events(track)) {
    if (t.event->kind != EventKind::ControlChange) continue;
    out.push_back({t.event->subtype, static_cast<uint8_t>(t.event->value)});
    if (ticks) ticks->push_back(t.tick);
  }
  return out;
}

// The payloads of the text metas.
std::vector<std::string> TextMetas(const CMidiTrack& track) {
  std::vector<std::string> out;
  for (const Timed& t : Events(track)) {
    if (t.event->IsMeta(meta::kText)) out.emplace_back(t.event->PayloadText());
  }
  return out;
}

// Every line, the last included, ends in "\n". This matches the writer's text metas, which each
// end on a whole line.
std::string Joined(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) s += l + "\n";
  return s;
}

TEST(SingingSequence, QuarterNoteTimeIsTheFirstTempoClampedAndSentWithEveryNote) {
  struct Case {
    int tempo;  // 0: the source has none
    int expected;
  };
  // The expected value is tempo / 1000, truncated and then held within 100..2000. For example,
  // 333333 gives 333, 3000000 gives 3000 and then 2000, and 99000 gives 99 and then 100. A source
  // without a tempo gives 500.
  for (const Case& c : std::vector<Case>{
           {750000, 750}, {333333, 333}, {3000000, 2000}, {100000, 100}, {99000, 100}, {0, 500}}) {
    ScopedRecordingSink sink;
    auto source = MakeSource(c.tempo ? std::vector<std::pair<int, int>>{{0, c.tempo}}
                                     : std::vector<std::pair<int, int>>{},
                             {{0, 0, 60, 400}});
    const int q = QuarterNoteTime(*source);
    EXPECT_EQ(q, c.expected) << c.tempo;
    // The value returned by QuarterNoteTime goes to the writer as the seventh argument. It is
    // checked in the control changes below.
    CVocaloidFileWriter writer(*source, TwoNotes(), 0, "Singer", 3, 0, q, 0, 0);
    const auto cc = ControlChanges(*writer.Output().Track(1));
    // After the 12 set-up pairs, (98, 4) is followed by t / 128 and t mod 128.
    int found = 0;
    // Starts past the 12 set-up pairs. The bound i + 2 < size keeps the three-pair window inside
    // the list.
    for (size_t i = 12; i + 2 < cc.size(); ++i) {
      if (cc[i].controller == 98 && cc[i].value == 4 && cc[i + 1].controller == 6) {
        // The value is split into 7-bit halves. For example, 750 gives 5 (750 / 128) and 110 (750
        // - 640), and 2000 gives 15 and 80.
        EXPECT_EQ(cc[i + 1].value, c.expected / 128);
        EXPECT_EQ(cc[i + 2].controller, 38);
        EXPECT_EQ(cc[i + 2].value, c.expected % 128);
        ++found;
      }
    }
    // One quarter-time block per sung note. TwoNotes has two real notes, and the end entry (-1)
    // adds none.
    EXPECT_EQ(found, 2) << c.tempo;
    // No tempo at tick 0: VOFW code 1 and no tempo on the master track.
    const bool hasTempo = std::ranges::any_of(Events(*writer.Output().Track(0)), [](const Timed& t) {
      return t.event->IsMeta(meta::kTempo);
    });
    EXPECT_EQ(hasTempo, c.tempo != 0);
    // Only the tempo-less source reports the VOFW code 1 message, and it reports it exactly once.
    EXPECT_EQ(sink->Texts(), c.tempo ? std::vector<std::string>{}
                                     : std::vector<std::string>{"VOFW00000001 テンポの値が不正です。"});
  }
}

TEST(SingingSequence, VoiceTrackHoldsTheSequenceTextInNumberedMetasOfAtMost127Bytes) {
  auto source = MakeSource({{0, 500000}}, {{0, 0, 60, 400}});
  CVocaloidFileWriter writer(*source, TwoNotes(), 0, Utf8ToSjis("ミク"), 3, 0, 500, 0, 0);
  const CMidiFile1& out = writer.Output();
  // Without AddAccompaniment, the output is only the master track and one voice track.
  ASSERT_EQ(out.TrackCount(), 2);  // the source has no other channel
  std::string name0, name1;
  out.Track(0)->MetaText(meta::kTrackName, name0);
  out.Track(1)->MetaText(meta::kTrackName, name1);
  EXPECT_EQ(name0, "Master Track");
  EXPECT_EQ(name1, "Voice1");

  const std::vector<std::string> metas = TextMetas(*out.Track(1));
  ASSERT_GT(metas.size(), 5u);
  std::string text;
  // Metas are numbered from 0 with an 8-byte "DM:nnnn:" header. substr(8) strips it, so the joined
  // payloads must rebuild the sequence text byte for byte.
  for (size_t i = 0; i < metas.size(); ++i) {
    char header[32];
    std::snprintf(header, sizeof header, "DM:%04d:", static_cast<int>(i));
    EXPECT_LE(metas[i].size(), 127u);
    ASSERT_EQ(metas[i].rfind(header, 0), 0u) << metas[i];
    EXPECT_EQ(metas[i].back(), '\n');  // whole lines only
    text += metas[i].substr(8);
  }
  EXPECT_EQ(text, Joined(writer.SequenceText()));

  const std::vector<std::string>& lines = writer.SequenceText();
  // 18 common lines, event list, 13 lines per sung note, singer handle, 2 handles per entry.
  ASSERT_EQ(lines.size(), 18u + 2 + 3 + 3 + 2 * 13 + 8 + 3 * 12);
  EXPECT_EQ(lines[0], "[Common]");
  EXPECT_EQ(lines[17], "Solo0=0");
  const std::vector<std::string> events(lines.begin() + 18, lines.begin() + 26);
  // In these expectations, each sung tick appears shifted by 7680: the notes at 0 and 240 become
  // 7680 and 7920, and the end at 960 becomes 8640. The singer entry stays at 0.
  EXPECT_EQ(events, (std::vector<std::string>{"[EventList]", "0=ID#0000", "7680=ID#0001", "7920=ID#0002",
                                              "8640=EOS", "[ID#0000]", "Type=Singer",
                                              "IconHandle=h#0000"}));
  // Two notes at 0 and 240 with length 400: the first is cut to 240.
  EXPECT_EQ(lines[26], "[ID#0001]");
  // The first note runs from 0 to the next note's start at 240, so 240 - 0 = 240. The second note
  // (240 + 400 = 640) ends before the EOS at 960 and keeps 400.
  EXPECT_EQ(lines[27], "Length=240");
  EXPECT_EQ(lines[28], "Note#=60");
  EXPECT_EQ(lines[29], "LyricHandle=h#0001");
  EXPECT_EQ(lines[30], "VibratoHandle=h#0002");
  EXPECT_EQ(lines[40], "Length=400");
  EXPECT_EQ(lines[52], "[h#0000]");
  EXPECT_EQ(lines[54], "IDS=" + Utf8ToSjis("ミク"));
  EXPECT_EQ(lines[60], "[h#0001]");
  EXPECT_EQ(lines[61], "L0=\"" + Utf8ToSjis("あ") + "\",\"a\",1.000000,64,0,0");
  EXPECT_EQ(lines[72], "[h#0003]");
  EXPECT_EQ(lines[73], "L0=\"" + Utf8ToSjis("か") + "\",\"k a\",1.000000,64,0,0");
  EXPECT_EQ(lines.back(), "RateBPNum=0");
}

// A 200-byte singer name gives a text line longer than one 127-byte meta can hold after its 8-byte
// header. The split must still keep every meta within the limit and lose no bytes.
TEST(SingingSequence, LongNamesAndManyNotesStillGiveMetasOfAtMost127Bytes) {
  auto source = MakeSource({{0, 500000}}, {});
  std::vector<SungNote> notes;
  for (int i = 0; i < 300; ++i) notes.push_back(Sung(i * 240, 60 + i % 12, 200, "きゃ", "k' a"));
  notes.push_back(Sung(300 * 240, -1, 10));
  CVocaloidFileWriter writer(*source, notes, 0, std::string(200, 'x'), 3, 0, 500, 0, 0);
  std::string text;
  const std::vector<std::string> metas = TextMetas(*writer.Output().Track(1));
  for (const std::string& m : metas) {
    EXPECT_LE(m.size(), 127u);
    text += m.substr(8);
  }
  EXPECT_EQ(text, Joined(writer.SequenceText()));
}

// The voice track is expected to be the set-up pairs at tick 0, then, for each sung note, its
// sequence pairs followed by its end pairs. All of a note's pairs sit at the note's start tick.
TEST(SingingSequence, ControlChangesFollowTheNotesWithTheirPairCounts) {
  ScopedRecordingSink sink;
  auto source = MakeSource({{0, 500000}}, {});
  // A stray end entry in the middle is sung as note 72 after "note error".
  const std::vector<SungNote> notes = {Sung(0, 60, 400), Sung(480, -1, 400, "か", "k a"),
                                       Sung(960, 64, 400, "きゃ", "k' a"), Sung(1440, -1, 10)};
  // The fifth argument, 5 here, is what VoiceSetupPairs receives in the expectation below.
  CVocaloidFileWriter writer(*source, notes, 0, "S", 5, 0, 500, 0, 0);
  std::vector<int64_t> ticks;
  const auto cc = ControlChanges(*writer.Output().Track(1), &ticks);
  EXPECT_EQ(sink->Texts(), std::vector<std::string>{"note error"});

  std::vector<CcPair> expected = VoiceSetupPairs(5);
  std::vector<int64_t> expectedTicks(12, 0);
  const struct {
    int tick, pitch;
    const char* phoneme;
    size_t pairs;
  } sung[] = {{0, 60, "a", 55}, {480, 72, "ka", 58}, {960, 64, "k'a", 60}};
  for (const auto& s : sung) {
    const auto pairs = NoteSequencePairs(s.pitch, 500, s.phoneme);
    EXPECT_EQ(pairs.size(), s.pairs) << s.phoneme;
    expected.insert(expected.end(), pairs.begin(), pairs.end());
    const auto end = NoteEndPairs();
    expected.insert(expected.end(), end.begin(), end.end());
    // One tick entry per pair. The end pairs are expected at the start tick, not at the note's
    // end.
    expectedTicks.insert(expectedTicks.end(), pairs.size() + end.size(), s.tick);
  }
  ASSERT_EQ(cc.size(), expected.size());
  for (size_t i = 0; i < cc.size(); ++i) {
    EXPECT_EQ(cc[i].controller, expected[i].controller) << i;
    EXPECT_EQ(cc[i].value, expected[i].value) << i;
  }
  EXPECT_EQ(ticks, expectedTicks);
  for (const Timed& t : Events(*writer.Output().Track(1))) {
    if (t.event->kind == EventKind::ControlChange) {
      // Every control change of the voice track is on channel 0.
      EXPECT_EQ(t.event->channel, 0);
    }
  }
}

// The sixth constructor argument shifts by whole octaves. The cases show that an out-of-range
// result is moved back by octaves, not clamped. For example, 100 + 36 = 136 becomes 124, 120 + 24
// = 144 becomes 120 after two steps, and 60 - 72 = -12 becomes 0.
TEST(SingingSequence, TranspositionKeepsPitchesInRange) {
  auto source = MakeSource({{0, 500000}}, {});
  for (const auto& [octaves, note, pitch] : std::vector<std::tuple<int, int, int>>{
           {0, 60, 60}, {1, 60, 72}, {2, 120, 120}, {3, 100, 124}, {-1, 5, 5}, {-6, 60, 0}}) {
    CVocaloidFileWriter writer(*source, {Sung(0, note, 100), Sung(480, -1, 10)}, 0, "S", 0, octaves,
                               500, 0, 0);
    // With one sung note the event list is one entry shorter than in TwoNotes, so "Note#=" sits at
    // index 27. Index 12 + 8 is the ninth pair of that note's sequence, which carries the pitch.
    EXPECT_EQ(writer.SequenceText()[18 + 2 + 2 + 3 + 2], "Note#=" + std::to_string(pitch)) << octaves;
    EXPECT_EQ(ControlChanges(*writer.Output().Track(1))[12 + 8].value, pitch) << octaves;
  }
}

// Accompaniment note starts (tick, channel, note) of the output's tracks 2...
std::vector<std::tuple<int64_t, int, int>> AccompanimentStarts(CMidiFile1& out) {
  // Gathers starts from every track from index 2 on and sorts them by tick, channel and note. The
  // order then does not depend on how the notes are split among tracks.
  std::vector<std::tuple<int64_t, int, int>> starts;
  for (int t = 2; t < out.TrackCount(); ++t) {
    for (const Timed& e : Events(*out.Track(t))) {
      if (e.event->kind == EventKind::NoteWithDuration) {
        starts.emplace_back(e.tick, e.event->channel, e.event->data1);
      }
    }
  }
  std::sort(starts.begin(), starts.end());
  return starts;
}

TEST(SingingSequence, AccompanimentMovesLaterByTheDelayAtEveryTempo) {
  struct Case {
    std::vector<std::pair<int, int>> tempos;
    int delayMs;
    std::vector<int64_t> starts;  // of the notes at 0, 480, 960, 1920, 2400, 2880
  };
  // At 120 BPM (500000 µs per quarter), 500 ms is one quarter, or 480 ticks. At 60 BPM it is 240
  // ticks, so 1920 becomes 2160. At 240 BPM it is 960 ticks, so 1920 becomes 2880. The note at 960
  // moves to 1440, still before the change at 1920.
  const std::vector<Case> cases = {
      {{{0, 500000}}, 0, {0, 480, 960, 1920, 2400, 2880}},
      {{{0, 500000}}, 500, {480, 960, 1440, 2400, 2880, 3360}},
      // 120 then 60 BPM: 480 ticks, then 240 (taken from the deltas after the change).
      {{{0, 500000}, {1920, 1000000}}, 500, {480, 960, 1440, 2160, 2640, 3120}},
      // 120 then 240 BPM: 480 ticks, then 960.
      {{{0, 500000}, {1920, 250000}}, 500, {480, 960, 1440, 2880, 3360, 3840}},
      // No tempo: the map starts at 240 BPM.
      {{}, 500, {960, 1440, 1920, 2880, 3360, 3840}},
  };
  for (const Case& c : cases) {
    ScopedRecordingSink sink;
    // Channel 0 carries the sung melody and gets no accompaniment track. That leaves 3 tracks:
    // master, voice and channel 1.
    std::vector<Note> notes = {{0, 0, 60, 100}};  // the sung melody stays out
    // Six channel-1 notes, numbered 40..46 by tick / 480 (40, 41, 42, 44, 45, 46).
    for (int tick : {0, 480, 960, 1920, 2400, 2880}) notes.push_back({tick, 1, 40 + tick / 480, 100});
    auto source = MakeSource(c.tempos, notes);
    CVocaloidFileWriter writer(*source, TwoNotes(), 0, "S", 0, 0, 500, 0, 0);
    writer.AddAccompaniment(c.delayMs);
    ASSERT_EQ(writer.Output().TrackCount(), 3);
    const auto starts = AccompanimentStarts(writer.Output());
    ASSERT_EQ(starts.size(), 6u);
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(std::get<0>(starts[i]), c.starts[i]) << c.delayMs << " " << i;
    const CMidiTrack& track = *writer.Output().Track(2);
    EXPECT_TRUE(track.LastEvent()->IsEndOfTrack());
    // Any event the delay has marked Dropped must be gone, and the track must still close with its
    // end.
    for (int i = 0; i < track.EventCount(); ++i) EXPECT_NE(track.Event(i).kind, EventKind::Dropped);
  }
}

// Notes on channels 3, 9 and 15 give one track each, in ascending channel order after master and
// voice. Channel 0 again gets none.
TEST(SingingSequence, OneAccompanimentTrackPerOtherChannelWithEvents) {
  auto source = MakeSource({{0, 500000}}, {{0, 0, 60, 100}, {0, 3, 50, 100}, {480, 9, 36, 100},
                                           {960, 3, 52, 100}, {960, 15, 70, 100}});
  CVocaloidFileWriter writer(*source, TwoNotes(), 0, "S", 0, 0, 500, 0, 0);
  writer.AddAccompaniment(0);
  CMidiFile1& out = writer.Output();
  ASSERT_EQ(out.TrackCount(), 5);
  const int channels[] = {3, 9, 15};
  for (int t = 2; t < 5; ++t) {
    for (const Timed& e : Events(*out.Track(t))) {
      if (!e.event->IsEndOfTrack()) {
        EXPECT_EQ(e.event->channel, channels[t - 2]);
      }
    }
  }
}

// Both calls fail and each reports the same message once. The check at the end shows that neither
// output file is created.
TEST(SingingSequence, RenderSingingNeedsASingerList) {
  test::TempFolder folder;
  auto source = MakeSource({{0, 500000}}, {{0, 1, 40, 100}});
  CVocaloid vocaloid;
  {
    ScopedRecordingSink sink;
    EXPECT_FALSE(RenderSinging(vocaloid, folder.File("a.mid"), *source, 0, 0, nullptr, 0, 500, 0));
    const std::vector<Vocalist> singers = {{3, "S"}};
    EXPECT_FALSE(RenderSinging(vocaloid, folder.File("b.mid"), *source, 0, 1, &singers, 0, 500, 0));
    EXPECT_EQ(sink->Texts(), std::vector<std::string>(2, "エラー発生、一旦終了してください。"));
  }
  // An ifstream on a file that does not exist tests false.
  EXPECT_FALSE(std::ifstream(folder.File("a.mid")));
  EXPECT_FALSE(std::ifstream(folder.File("b.mid")));
}

// mido reads the singing sequence and the karaoke file; it prints the voice track's text
// (hex), its control changes, and every accompaniment message with its time in seconds
// (from each file's own tempo map), so that the delay can be checked in real time.
constexpr const char* kMidoScript = R"PY(
import sys, mido
seq = mido.MidiFile(sys.argv[1]); kar = mido.MidiFile(sys.argv[2]); sing = int(sys.argv[3])
print("type", seq.type, seq.ticks_per_beat, len(seq.tracks))
for t in seq.tracks:
    print("name", t.name)
text = b""
texts = 0
tick = 0
for m in seq.tracks[1]:
    tick += m.time
    if m.type == "text":
        raw = m.text.encode("latin1")
        if raw[:8] != b"DM:%04d:" % texts or len(raw) > 127:
            print("badtext", raw[:8])
        texts += 1
        text += raw[8:]
    elif m.type == "control_change":
        print("cc", tick, m.channel, m.control, m.value)
print("text", text.hex())
for t in seq.tracks[2:]:
    print("channels", sorted({m.channel for m in t if hasattr(m, "channel")}))
def timed(f, tag):
    now = 0.0
    for m in f:
        now += m.time
        if not hasattr(m, "channel") or m.channel == sing:
            continue
        kind = m.type
        if kind == "note_on" and m.velocity == 0:
            kind = "note_off"
        if kind in ("note_on", "note_off"):
            print(tag, "%.4f" % now, kind, m.channel, m.note)
        else:
            print(tag, "%.4f" % now, kind, m.channel)
timed(seq, "seq")
timed(kar, "kar")
)PY";

TEST(SingingSequence, MidoReadsTheSequenceAndHearsTheAccompanimentLaterByTheDelay) {
  // Skipped rather than failed when the system Python cannot import mido.
  if (test::RunCommand(std::string(test::kSystemPython) + " -c 'import mido' 2>/dev/null") != 0) {
    GTEST_SKIP() << "python3-mido is missing";
  }
  test::TempFolder folder;
  ScopedRecordingSink sink;  // the karaoke file has no master volume: a warning
  // 120 BPM, 100 BPM from bar 3, 150 BPM from bar 5; the accompaniment keeps away from the
  // last 600 ticks before each change, where a delayed event would cross into the next tempo.
  std::vector<Note> notes = {{0, 0, 60, 400}, {240, 0, 62, 400}};
  // The largest delay is 500 ms at 150 BPM (400000 µs), which is 600 ticks. The last accompaniment
  // notes before the changes are at 960 and 2880. Shifted by 480 and 400 ticks, they land at 1440
  // and 3280, short of 1920 and 3840.
  for (int tick : {0, 240, 480, 960, 1920, 2160, 2880, 3840, 4080, 4800, 5280}) {
    notes.push_back({tick, 1, 40 + tick / 240 % 20, 120});
    notes.push_back({tick, 2, 70, 60});
  }
  auto source = MakeSource({{0, 500000}, {1920, 600000}, {3840, 400000}}, notes);
  const std::string karaoke = folder.File("song.mid");
  // Saved and parsed again, so the writer works from the same bytes that mido reads as the karaoke
  // file.
  ASSERT_TRUE(source->Save(karaoke));
  auto reread = std::make_unique<CXfKaraokeFile>(karaoke, 0, nullptr);

  const std::vector<SungNote> sung = {Sung(0, 60, 400), Sung(240, 62, 400, "か", "k a"), Sung(1000, -1, 10)};
  for (int delayMs : {0, 500}) {
    SCOPED_TRACE(delayMs);
    const std::string path = folder.File("sing" + std::to_string(delayMs) + ".mid");
    CVocaloidFileWriter writer(*reread, sung, 0, "Singer", 3, 0, QuarterNoteTime(*reread), 0, 0);
    writer.AddAccompaniment(delayMs);
    ASSERT_TRUE(writer.Save(path));

    const std::string script = folder.File("read.py");
    std::ofstream(script) << kMidoScript;
    std::string out;
    // The script's arguments are the sequence, the karaoke file and the sung channel, 0. Messages
    // on channel 0 and messages without a channel are left out of the timing list.
    ASSERT_EQ(test::RunCommand(std::string(test::kSystemPython) + " " + script + " " + path + " " +
                                   karaoke + " 0",
                               &out),
              0)
        << out;
    std::istringstream lines(out);
    std::vector<std::string> names, channels, seqEvents, karEvents;
    std::vector<std::tuple<int64_t, int, int, int>> cc;
    std::string textHex, header;
    // Each output line is a tag word, then the rest. The single space after the tag is removed so
    // that the rest compares exactly.
    for (std::string line; std::getline(lines, line);) {
      std::istringstream in(line);
      std::string tag;
      in >> tag;
      std::string rest;
      std::getline(in, rest);
      if (!rest.empty()) rest.erase(0, 1);
      if (tag == "type") header = rest;
      if (tag == "name") names.push_back(rest);
      if (tag == "text") textHex = rest;
      EXPECT_NE(tag, "badtext") << rest;
      if (tag == "channels") channels.push_back(rest);
      if (tag == "seq") seqEvents.push_back(rest);
      if (tag == "kar") karEvents.push_back(rest);
      if (tag == "cc") {
        int64_t tick;
        int ch, control, value;
        std::istringstream(rest) >> tick >> ch >> control >> value;
        cc.emplace_back(tick, ch, control, value);
      }
    }
    // Format 1, 480 ticks per beat and four tracks: master, voice, then channels 1 and 2, whose
    // tracks have empty names.
    EXPECT_EQ(header, "1 480 4");
    EXPECT_EQ(names, (std::vector<std::string>{"Master Track", "Voice1", "", ""}));
    EXPECT_EQ(channels, (std::vector<std::string>{"[1]", "[2]"}));
    // mido decodes text metas as Latin-1. The script encodes them back to the raw bytes, so Shift
    // JIS text is compared as hex without loss.
    std::string expectedHex;
    for (unsigned char ch : Joined(writer.SequenceText())) {
      char b[3];
      std::snprintf(b, sizeof b, "%02x", ch);
      expectedHex += b;
    }
    EXPECT_EQ(textHex, expectedHex);
    // Set-up pairs at 0; each note's sequence and end at its tick.
    ASSERT_EQ(cc.size(), 12u + 55 + 6 + 58 + 6);
    EXPECT_EQ(cc[11], std::make_tuple(int64_t{0}, 0, 6, 3));
    EXPECT_EQ(cc[12], std::make_tuple(int64_t{0}, 0, 99, 80));
    EXPECT_EQ(cc[12 + 61], std::make_tuple(int64_t{240}, 0, 99, 80));
    EXPECT_EQ(std::get<0>(cc.back()), 240);

    // Every accompaniment message sounds delayMs later than in the karaoke file.
    ASSERT_EQ(seqEvents.size(), karEvents.size());
    // 11 ticks, times 2 channels, times note-on and note-off, gives 44.
    ASSERT_GE(seqEvents.size(), 44u);
    // Keyed by message description (kind, channel and note). Equal keys keep insertion order,
    // which is time order in both files, so the pairwise walk matches the n-th occurrence to the
    // n-th. The karaoke times are shifted forward by the delay.
    std::multimap<std::string, double> seqByKind, karByKind;
    auto split = [](const std::string& e, std::multimap<std::string, double>& into, double shift) {
      std::istringstream in(e);
      double seconds;
      in >> seconds;
      std::string what;
      std::getline(in, what);
      into.emplace(what, seconds + shift);
    };
    for (const std::string& e : seqEvents) split(e, seqByKind, 0);
    for (const std::string& e : karEvents) split(e, karByKind, delayMs / 1000.0);
    ASSERT_EQ(seqByKind.size(), karByKind.size());
    for (auto s = seqByKind.begin(), k = karByKind.begin(); s != seqByKind.end(); ++s, ++k) {
      EXPECT_EQ(s->first, k->first);
      // The times are printed to four decimals, so each side may be off by up to 0.00005 s. The
      // tolerance covers both.
      EXPECT_NEAR(s->second, k->second, 0.0002) << s->first;
    }
  }
}

// mido reads a long sequence: each track's name and message count, then the tick of every
// note sequence's start (NRPN 80/0 on the singing channel) over all tracks.
constexpr const char* kMidoNotesScript = R"PY(
import sys, mido
seq = mido.MidiFile(sys.argv[1])
starts = []
for t in seq.tracks:
    print("track", t.name, len(t))
    tick = 0
    for m in t:
        tick += m.time
        if m.type == "control_change" and m.channel == 0:
            if (m.control, m.value) == (99, 80):
                starts.append(tick)
print("starts", len(starts), " ".join(str(t) for t in sorted(starts)))
)PY";

// Songs of many sung notes, up to the list's limit of 2048, are written whole: every note's
// sequence at its tick, in tracks a reader takes without complaint, read back whole by mido
// and by the singing run's player.
TEST(SingingSequence, TheMostSungNotesAreWrittenWholeAndReadBackWhole) {
  if (test::RunCommand(std::string(test::kSystemPython) + " -c 'import mido' 2>/dev/null") != 0) {
    GTEST_SKIP() << "python3-mido is missing";
  }
  // 1100 notes fit one voice track of more than the designed half of the image; 2048 notes
  // of four phoneme characters need a second one.
  for (const auto& [count, expectedTracks] : {std::pair{1100, 1}, std::pair{kMaxSungNotes, 2}}) {
    SCOPED_TRACE(count);
    test::TempFolder folder;
    ScopedRecordingSink sink;
    std::vector<Note> accompaniment;
    // 256 one-bar notes on channel 1 give the accompaniment a track to delay by 100 ms alongside
    // the long voice track.
    for (int bar = 0; bar < 256; ++bar) accompaniment.push_back({bar * 1920, 1, 48, 1800});
    auto source = MakeSource({{0, 500000}}, accompaniment);
    std::vector<SungNote> notes;
    for (int i = 0; i < count; ++i) notes.push_back(Sung(i * 240, 60 + i % 12, 200, "ぴゅ", "p' M"));
    notes.push_back(Sung(count * 240, -1, 10));
    const std::string path = folder.File("long.mid");
    CVocaloidFileWriter writer(*source, notes, 0, "Singer", 0, 0, 500, 0, 0);
    writer.AddAccompaniment(100);
    ASSERT_TRUE(writer.Save(path));
    // Writing must report nothing, even at the note limit.
    EXPECT_TRUE(sink->Texts().empty()) << sink->Texts().front();

    const std::string script = folder.File("notes.py");
    std::ofstream(script) << kMidoNotesScript;
    std::string out;
    ASSERT_EQ(test::RunCommand(std::string(test::kSystemPython) + " " + script + " " + path, &out), 0) << out;
    std::istringstream lines(out);
    int voiceTracks = 0;
    std::vector<int64_t> starts;
    for (std::string line; std::getline(lines, line);) {
      std::istringstream in(line);
      std::string tag;
      in >> tag;
      if (tag == "track") {
        std::string name;
        long messages = 0;
        in >> name >> messages;
        if (name == "Voice1") ++voiceTracks;
        // No track may hold more messages than kMaxParsedEvents, the count the reader takes.
        EXPECT_LE(messages, kMaxParsedEvents) << name;
      } else if (tag == "starts") {
        size_t listed = 0;
        in >> listed;
        // Reads every remaining number. The count printed first must agree with how many were
        // read.
        for (int64_t t; in >> t;) starts.push_back(t);
        EXPECT_EQ(listed, starts.size());
      }
    }
    EXPECT_EQ(voiceTracks, expectedTracks);
    ASSERT_EQ(starts.size(), size_t(count));
    // ASSERT stops at the first misplaced start instead of reporting thousands.
    for (int i = 0; i < count; ++i) ASSERT_EQ(starts[size_t(i)], int64_t(i) * 240) << i;

    // The singing run opens it whole: every control change, nothing reported.
    const CMidiFile0 player(path, FileCapacityFor(int64_t(test::ReadBytes(path).size())));
    ASSERT_NE(player.Track(), nullptr);
    size_t changes = 0;
    for (int i = 0; i < player.Track()->EventCount(); ++i) {
      changes += player.Track()->Event(i).kind == EventKind::ControlChange && player.Track()->Event(i).channel == 0;
    }
    EXPECT_EQ(changes, 12u + size_t(count) * (NoteSequencePairs(60, 500, "p'M").size() + 6));
    EXPECT_TRUE(sink->Texts().empty()) << sink->Texts().front();
  }
}

}  // namespace
}  // namespace vmp
