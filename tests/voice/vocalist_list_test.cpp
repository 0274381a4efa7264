/*
 * Exercises the vocalist list reader from several sides: the byte substitution that voice files
 * are stored with, voice.map slots that name vvoiceN.vvd files, a chooser callback for voice files
 * it cannot find, and text voice lists with name,value lines. Each case writes its input files
 * into a fresh TempFolder and builds a CVocalistList from that folder or file. The messages the
 * reader posts are captured by a ScopedRecordingSink and compared with the expected texts. Read
 * turns the entries into (voice value, UTF-8 name) pairs so every expectation can be written as a
 * plain UTF-8 literal.
 */
#include "voice/vocalist_list.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/message_sink.h"
#include "platform/sjis.h"
#include "tests/support/test_support.h"

namespace vmp {
namespace {

using Names = std::vector<std::pair<int, std::string>>;  // (voice value, UTF-8 name)

// Names are stored as Shift JIS and converted here, so multibyte expectations such as ソプラノ compare
// as UTF-8.
Names Read(const CVocalistList& list) {
  Names out;
  for (const Vocalist& v : list.Entries()) out.emplace_back(v.voiceValue, SjisToUtf8(v.name));
  return out;
}

std::vector<uint8_t> Bytes(std::string_view text) { return {text.begin(), text.end()}; }

TEST(VoiceFile, SubstitutionPermutesThePrintableBytesOnly) {
  int changed = 0;
  std::vector<bool> seen(256, false);
  for (int b = 0; b < 256; ++b) {
    const uint8_t stored = EncodeVoiceByte(static_cast<uint8_t>(b));
    EXPECT_FALSE(seen[stored]);
    seen[stored] = true;
    EXPECT_EQ(DecodeVoiceByte(stored), b);
    if (stored != b) ++changed;
    if (b < 0x21 || b > 0x7D) {
      EXPECT_EQ(stored, b);
    }
  }
  // 93 is the count of bytes from 0x21 to 0x7D, so none of them may map to itself.
  EXPECT_EQ(changed, 93);
}

TEST(VocalistList, ReadsVoiceMapSlotsAndVoiceFiles) {
  // Seventy bytes, longer than the 63 bytes a name is cut to.
  const std::string seventy(70, 'N');
  const struct {
    const char* name;
    std::vector<uint8_t> map;
    std::vector<std::pair<int, std::vector<uint8_t>>> files;
    Names singers;
    std::vector<std::string> messages;
  } cases[] = {
      // 48 bytes: slot 0 names file 3, slot 1 is empty.
      {"one singer", [] { auto m = std::vector<uint8_t>(48, 0); m[32] = 3; return m; }(),
       {{3, MakeVoiceFile("Alto")}}, {{0, "Alto"}}, {}},
      {"32 bytes give no singers", std::vector<uint8_t>(32, 7), {}, {}, {kNoSingersMessage}},
      {"slots keep their numbers", MakeVoiceMap({0, 2, 0, 1}),
       {{1, MakeVoiceFile(Utf8ToSjis("ソプラノ"))}, {2, MakeVoiceFile("Bass")}},
       {{1, "Bass"}, {3, "ソプラノ"}}, {}},
      {"name cut to 63 bytes", MakeVoiceMap({1}), {{1, MakeVoiceFile(seventy)}}, {{0, seventy.substr(0, 63)}}, {}},
      {"file without the name marker is skipped", MakeVoiceMap({1, 2}),
       {{1, Bytes("\"VOICE\":=:\"x\"")}, {2, MakeVoiceFile("B")}}, {{1, "B"}}, {}},
      {"the marker is found only after undoing the substitution", MakeVoiceMap({1}),
       {{1, Bytes("\"VOICENAME\":=:\"Plain\"")}}, {}, {kNoSingersMessage}},
      {"missing voice file is asked for and skipped", MakeVoiceMap({4, 1}), {{1, MakeVoiceFile("A")}},
       {{1, "A"}}, {"vvoice4.vvdがある場所を指定してください。"}},
  };
  // Each case gets a fresh folder, so files from one case never reach another.
  for (const auto& c : cases) {
    test::TempFolder folder;
    folder.Write("voice.map", c.map);
    // In "slots keep their numbers", map {0, 2, 0, 1} leaves slots 0 and 2 empty, slot 1 names
    // vvoice2.vvd (Bass) and slot 3 names vvoice1.vvd (ソプラノ); entries keep slot numbers 1 and 3.
    for (const auto& [number, bytes] : c.files) folder.Write("vvoice" + std::to_string(number) + ".vvd", bytes);
    ScopedRecordingSink sink;
    CVocalistList list(folder.Path());
    EXPECT_EQ(Read(list), c.singers) << c.name;
    std::vector<std::string> messages = c.messages;
    // No singer at all is said with the folder.
    if (c.singers.empty()) messages.back() += " [" + folder.Path() + "]";
    EXPECT_EQ(sink->Texts(), messages) << c.name;
  }
}

// A folder is read as a voice folder whatever its path holds ("Debug" is a usual build
// folder name); a file whose path holds a marker is a voice list.
TEST(VocalistList, AFolderNamedDebugIsAVoiceFolder) {
  test::TempFolder base;
  const std::string debug = base.File("Debug");
  std::filesystem::create_directories(debug);
  std::ofstream(debug + "/voice.map", std::ios::binary).write(
      reinterpret_cast<const char*>(MakeVoiceMap({1}).data()), std::streamsize(MakeVoiceMap({1}).size()));
  const std::vector<uint8_t> voice = MakeVoiceFile("Alto");
  std::ofstream(debug + "/vvoice1.vvd", std::ios::binary).write(reinterpret_cast<const char*>(voice.data()),
                                                                std::streamsize(voice.size()));
  ScopedRecordingSink sink;
  // A folder is never taken as a list, even when its name is Debug.
  EXPECT_FALSE(IsVoiceListPath(debug));
  EXPECT_EQ(Read(CVocalistList(debug)), (Names{{0, "Alto"}}));
  EXPECT_TRUE(sink->Texts().empty());
  // The trailing 1 is the line's value; the entry's voice value is still 0, its position in the
  // list.
  const std::string list = base.Write("Debug.txt", Bytes("Soprano,1\r\n"));
  EXPECT_TRUE(IsVoiceListPath(list));
  EXPECT_EQ(Read(CVocalistList(list)), (Names{{0, "Soprano"}}));
}

// ChooseFile returns this path, which the test sets before the list is built.
std::string g_chosen;
// The checks pin the request to an open dialog for vvd files with this exact filter string.
std::string ChooseFile(bool save, std::string_view extension, std::string_view filter) {
  EXPECT_FALSE(save);
  EXPECT_EQ(extension, "vvd");
  EXPECT_EQ(filter, "vvd files|*.vvd|");
  return g_chosen;
}

TEST(VocalistList, MissingVoiceFileIsReadFromTheChosenPlace) {
  test::TempFolder folder, elsewhere;
  folder.Write("voice.map", MakeVoiceMap({5}));
  g_chosen = elsewhere.Write("moved.vvd", MakeVoiceFile("Moved"));
  ScopedRecordingSink sink;
  CVocalistList list(folder.Path(), ChooseFile);
  // voice.map names file 5, which is absent, so slot 0's name comes from the chosen file instead.
  EXPECT_EQ(Read(list), (Names{{0, "Moved"}}));
}

// The stand-in voice database the program ships is written with the substitution the list
// reader undoes (tools/make_voicedb.py writes it).
TEST(VocalistList, TheShippedVoiceDatabaseNamesItsSingers) {
  ScopedRecordingSink sink;
  EXPECT_EQ(Read(CVocalistList(test::SourcePath("data/voice"))),
            (Names{{0, "Velmo Alto"}, {1, "Velmo Baritone"}}));
  EXPECT_TRUE(sink->Texts().empty());
}

TEST(VocalistList, WithoutVoiceMapTheSingerIsUnidentified) {
  test::TempFolder folder;
  ScopedRecordingSink sink;
  // With no voice.map there is one placeholder singer and no message.
  EXPECT_EQ(Read(CVocalistList(folder.Path())), (Names{{0, "不明"}}));
  EXPECT_TRUE(sink->Texts().empty());
}


TEST(VocalistList, HoldsAtMost128Singers) {
  test::TempFolder folder;
  // All 200 slots name the same file; only slots 0 to 127 are kept, so the last voice value is
  // 127.
  folder.Write("voice.map", MakeVoiceMap(std::vector<uint8_t>(200, 1)));
  folder.Write("vvoice1.vvd", MakeVoiceFile("Same"));
  CVocalistList list(folder.Path());
  ASSERT_EQ(list.Count(), kMaxVocalists);
  EXPECT_EQ(list.Entries().back().voiceValue, 127);
}

// A last line without its end is dropped, LF alone ends a line, a leading comma stays in the name
// and a line without a comma is still read as a name.
TEST(LyravoxList, ReadsNameValueLines) {
  const struct {
    const char* name;
    std::string text;
    Names singers;
  } cases[] = {
      {"CR LF lines", "A,x\r\nB,y\r\n", {{0, "A"}, {1, "B"}}},
      {"last line without its end", "A,x\r\nB,y", {{0, "A"}}},
      {"LF lines and a comma first", ",A,x\nC\n", {{0, ",A"}, {1, "C"}}},
  };
  for (const auto& c : cases) {
    test::TempFolder folder;
    const std::string path = folder.Write("LYRAVOX.txt", Bytes(c.text));
    EXPECT_EQ(Read(CVocalistList(path)), c.singers) << c.name;
  }
  {  // Values are kept as read.
    test::TempFolder folder;
    const auto list = CLyravoxList(folder.Write("v.txt", Bytes("A,x y\r\n"))).GetVoiceList();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].value, "x y");
  }
  {  // At most 24 entries.
    std::string text;
    for (int i = 0; i < 30; ++i) text += "n" + std::to_string(i) + ",v\n";
    test::TempFolder folder;
    // Thirty lines give only the first 24 entries.
    EXPECT_EQ(CLyravoxList(folder.Write("v.txt", Bytes(text))).GetVoiceList().size(), 24u);
  }
}

TEST(LyravoxList, UnreadableListGivesTheUnidentifiedSinger) {
  ScopedRecordingSink sink;
  // An unreadable list also falls back to the placeholder singer, and the failure is posted once.
  EXPECT_EQ(Read(CVocalistList("/nonexistent/Debug/voices.txt")), (Names{{0, "不明"}}));
  EXPECT_EQ(sink->Texts(), std::vector<std::string>{"GetVoiceListでエラー"});
}

}  // namespace
}  // namespace vmp
