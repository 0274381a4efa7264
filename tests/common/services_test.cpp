/*
 * Tests the shared services: tempo and BPM conversion, variable-length and big-endian encoding,
 * Base64, double-byte-aware name and case handling, and file reads and writes over regular files
 * and FIFOs. Failures are observed through a ScopedRecordingSink, whose Texts collects report
 * lines in order and whose EndCodes collects the codes reported as ending the program. This lets a
 * test tell a warning from a fatal error without the process exiting. Clear empties the sink
 * between the steps of one test.
 */
#include "common/services.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <span>
#include <thread>

#include "common/gene.h"
#include "platform/message_sink.h"
#include "tests/support/test_support.h"

namespace vmp {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(Conversions, TempoAndBpmTruncateAndReportZero) {
  EXPECT_EQ(MicrosToBpm(500000), 120);
  EXPECT_EQ(MicrosToBpm(652173), 92);  // 60000 / 652
  EXPECT_EQ(BpmToMicros(120), 500000u);
  EXPECT_EQ(BpmToMicros(70), 857000u);  // (60000 / 70) * 1000
  ScopedRecordingSink sink;
  // By the truncating rule above, 999 microseconds is 0 whole milliseconds per beat, so there is
  // nothing to divide by and the call reports and returns 0.
  EXPECT_EQ(MicrosToBpm(999), 0);
  EXPECT_EQ(BpmToMicros(0), 0u);
  EXPECT_EQ(sink->Texts(), (std::vector<std::string>{"GENE01000012 BPM変換でエラーが発生しました。",
                                                     "GENE01000013 テンポ変換でエラーが発生しました。"}));
  // Both conversion errors are reported but neither ends the program.
  EXPECT_TRUE(sink->EndCodes().empty());
}

TEST(Conversions, VariableLengthQuantityAndBigEndian) {
  struct Case { uint32_t value; Bytes bytes; };
  // Each pair of neighbours, such as 127/128 and 0x3FFF/0x4000, sits where one more 7-bit group
  // and so one more byte is needed. For example, 200 = 1 * 128 + 72 gives 0x81 (continuation bit
  // plus 1), then 0x48.
  const Case cases[] = {
      {0, {0x00}}, {127, {0x7F}}, {128, {0x81, 0x00}}, {200, {0x81, 0x48}},
      {0x3FFF, {0xFF, 0x7F}}, {0x4000, {0x81, 0x80, 0x00}}, {0x1FFFFF, {0xFF, 0xFF, 0x7F}},
      {0x200000, {0x81, 0x80, 0x80, 0x00}}, {0x0FFFFFFF, {0xFF, 0xFF, 0xFF, 0x7F}},
  };
  for (const Case& c : cases) {
    // Four bytes is the longest encoding among the cases, and n says how many were written.
    uint8_t out[4] = {};
    int n = PutVariableLength(c.value, out);
    EXPECT_EQ(Bytes(out, out + n), c.bytes) << c.value;
  }
  uint8_t be[4];
  PutBigEndian32(0x4D546864, be);
  EXPECT_EQ(Bytes(be, be + 4), (Bytes{'M', 'T', 'h', 'd'}));
  EXPECT_EQ(GetBigEndian32(be), 0x4D546864u);
}

TEST(Conversions, Base64MatchesRfc4648Vectors) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
  for (const auto& [in, out] : cases) {
    // The string's bytes go through the same span-taking encoder as binary data.
    EXPECT_EQ(Base64Encode(std::span(reinterpret_cast<const uint8_t*>(in.data()), in.size())), out);
  }
  const Bytes binary = {0xFF, 0xFE, 0x00};
  EXPECT_EQ(Base64Encode(binary), "//4A");
  // decoded is reused, so the test relies on each successful decode leaving only that input's
  // bytes in it.
  std::vector<uint8_t> decoded;
  for (const auto& [in, out] : cases) {
    ASSERT_TRUE(Base64Decode(out, decoded)) << out;
    EXPECT_EQ(std::string(decoded.begin(), decoded.end()), in);
  }
  ASSERT_TRUE(Base64Decode("//4A", decoded));
  EXPECT_EQ(decoded, binary);
  // Blanks (a '+' through a form decoder), bad lengths and misplaced padding are refused.
  for (const char* bad : {"Zm 9", "Zm9", "Z===", "Zg=a", "Zg==Zg==", "Zm9v\n"}) {
    EXPECT_FALSE(Base64Decode(bad, decoded)) << bad;
  }
}

TEST(Texts, FileNameNeverSplitsADoubleByteCharacter) {
  EXPECT_EQ(FileNameOf("C:\\songs\\a.mwd"), "a.mwd");
  EXPECT_EQ(FileNameOf("/home/u/b.mwd"), "b.mwd");
  // "表" is 0x95 0x5C: its trail byte is a backslash and must not split the name.
  EXPECT_EQ(FileNameOf("dir/\x95\x5C.mwd"), "\x95\x5C.mwd");
  EXPECT_EQ(FileNameOf("plain"), "plain");
  // The extension comes back lower-cased and without its dot.
  EXPECT_EQ(ExtensionOf("Song.MWD"), "mwd");
  EXPECT_EQ(ExtensionOf("noext"), "");
}

TEST(Texts, LowerCasingCoversAsciiAndFullWidthButNotTrailBytes) {
  // "ＡＢ" full-width capitals, then ASCII, then "ア" (0x83 0x41: trail byte is 'A').
  std::string text = "\x82\x60\x82\x61XyZ\x83\x41";
  LettersToLower(text);
  // Only the second bytes of the full-width capitals change (0x60 to 0x81, 0x61 to 0x82). The
  // trail byte 0x41 after lead byte 0x83 stays as it is.
  EXPECT_EQ(text, "\x82\x81\x82\x82xyz\x83\x41");
}

TEST(Texts, ContainsCutsThePatternAtStarAndSkipsTheLastPosition) {
  // Only the part before '*' is looked for, here "lo.m".
  EXPECT_TRUE(Contains("hello.mwd", "lo.m*anything"));
  EXPECT_TRUE(Contains("abc", "ab"));
  EXPECT_TRUE(Contains("abc", "b"));
  EXPECT_FALSE(Contains("abc", "c"));  // a match may start at length - 2 at the latest
  EXPECT_FALSE(Contains("abc", "x"));
  // Only elements equal to 1 are counted, so the 2 adds nothing.
  EXPECT_EQ(CountOnes(std::vector<int>{1, 0, 1, 2, 1}), 3);
}

TEST(Files, ReadWriteAndSizes) {
  test::TempFolder temp;
  std::string path = temp.File("a.bin");
  const Bytes data = {1, 2, 3, 4, 5};
  ASSERT_TRUE(WriteFile(path, data));
  EXPECT_TRUE(CanOpen(path));
  EXPECT_TRUE(Exists(path));
  EXPECT_TRUE(Exists(temp.Path()));
  EXPECT_EQ(FileSize(path), 5u);
  // A folder reports size 0.
  EXPECT_EQ(FileSize(temp.Path()), 0u);
  Bytes buffer(5);
  EXPECT_TRUE(ReadExactly(path, buffer));
  EXPECT_EQ(buffer, data);
  Bytes big(16);
  size_t count = 0;
  // A file smaller than the buffer is accepted, and count gives the bytes actually read.
  EXPECT_TRUE(ReadUpTo(path, big, count));
  EXPECT_EQ(count, 5u);
  EXPECT_FALSE(CanOpen(temp.File("missing")));
  EXPECT_FALSE(Exists(temp.File("missing")));
  // Writing again replaces the contents, shorter or longer.
  for (const Bytes& again : {Bytes{9, 8}, Bytes{7, 6, 5, 4, 3, 2, 1}}) {
    ASSERT_TRUE(WriteFile(path, again));
    Bytes now(again.size());
    EXPECT_TRUE(ReadExactly(path, now));
    EXPECT_EQ(now, again);
    EXPECT_EQ(FileSize(path), again.size());
  }
}

// Pieces are filled in order as one buffer would be, however the reads split the bytes: a
// pipe delivers them in parts that end inside pieces. A short file leaves the pieces after
// its end as they were, with the reports of a short read.
TEST(Files, ReadExactlyFillsPiecesInOrder) {
  test::TempFolder temp;
  const std::string pipe = temp.File("pipe");
  // A FIFO makes ReadExactly see the writer's parts separately. The pauses between writes let the
  // reads return one part at a time.
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  std::thread writer([&] {
    const int fd = ::open(pipe.c_str(), O_WRONLY | O_CLOEXEC);
    for (const Bytes& part : {Bytes{1, 2}, Bytes{3, 4, 5, 6}, Bytes{7, 8, 9, 10, 11, 12}}) {
      if (::write(fd, part.data(), part.size()) != ssize_t(part.size())) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::close(fd);
  });
  Bytes a(3), none, c(5), d(4);
  // The empty piece takes no bytes: 3 + 0 + 5 + 4 = 12, exactly the 2 + 4 + 6 the writer sends.
  const std::span<uint8_t> pieces[] = {a, none, c, d};
  EXPECT_TRUE(ReadExactly(pipe, pieces));
  writer.join();
  // The first part {1,2} ends inside a; the second part completes a with 3 and starts c with 4, 5,
  // 6.
  EXPECT_EQ(a, (Bytes{1, 2, 3}));
  EXPECT_EQ(c, (Bytes{4, 5, 6, 7, 8}));
  EXPECT_EQ(d, (Bytes{9, 10, 11, 12}));

  const std::string path = temp.File("short.bin");
  ASSERT_TRUE(WriteFile(path, Bytes{1, 2, 3, 4}));
  // The 0xEE fill shows which bytes were left untouched: the four file bytes fill head and only
  // the first byte of tail.
  Bytes head(3, 0xEE), tail(3, 0xEE);
  const std::span<uint8_t> cut[] = {head, tail};
  ScopedRecordingSink sink;
  EXPECT_FALSE(ReadExactly(path, cut));
  EXPECT_EQ(head, (Bytes{1, 2, 3}));
  EXPECT_EQ(tail, (Bytes{4, 0xEE, 0xEE}));
  EXPECT_EQ(sink->Texts(), (std::vector<std::string>{
                               "GENE0100000A データが大きすぎます。",
                               path + "を削除すると問題が解決することがあります。"}));
}

// Atomic replacement, with or without waiting for the disk, leaves exactly the new bytes and
// no temporary file; a pipe at the path is written to, never replaced by a file.
TEST(Files, AtomicWritesReplaceFilesAndWriteThroughPipes) {
  test::TempFolder temp;
  const std::string path = temp.File("out.mid");
  for (const WriteSync sync : {WriteSync::Durable, WriteSync::RenameOnly}) {
    for (const Bytes& bytes : {Bytes{1, 2, 3, 4, 5}, Bytes{9}}) {
      ASSERT_TRUE(WriteFileAtomically(path, bytes, sync));
      EXPECT_EQ(test::ReadBytes(path), bytes);
    }
  }
  // Only out.mid is left in the folder, so neither sync mode leaves a temporary file behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(temp.Path()),
                          std::filesystem::directory_iterator()), 1);

  const std::string pipe = temp.File("pipe");
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  Bytes received;
  // Opening a FIFO for writing blocks until a reader opens it, so the reader must run on its own
  // thread.
  std::thread reader([&] { received = test::ReadBytes(pipe); });
  EXPECT_TRUE(WriteFileAtomically(pipe, Bytes{7, 8, 9}, WriteSync::RenameOnly));
  reader.join();
  EXPECT_EQ(received, (Bytes{7, 8, 9}));
  // The path is still a FIFO after the write, so it was not replaced by a renamed file.
  EXPECT_TRUE(std::filesystem::is_fifo(pipe));
}

TEST(Files, FailuresReportTheDesignedCodesAndEndTheProgramThroughTheSink) {
  test::TempFolder temp;
  std::string path = temp.File("short.bin");
  ASSERT_TRUE(WriteFile(path, Bytes{1, 2}));
  ScopedRecordingSink sink;

  Bytes buffer(4);
  EXPECT_FALSE(ReadExactly(path, buffer));
  EXPECT_EQ(sink->Texts(), (std::vector<std::string>{
                               "GENE0100000A データが大きすぎます。",
                               path + "を削除すると問題が解決することがあります。"}));
  // A short read is reported but does not end the program.
  EXPECT_TRUE(sink->EndCodes().empty());

  sink->Clear();
  std::string missing = temp.File("nope/x.bin");
  // The parent folder is missing, so the file cannot be opened. The report carries the path in
  // brackets and ends the program with code 0x01000007.
  EXPECT_FALSE(ReadExactly(missing, buffer));
  ASSERT_EQ(sink->Texts().size(), 1u);
  EXPECT_EQ(sink->Texts()[0].rfind("GENE01000007 ファイルが開けませんでした。", 0), 0u);
  EXPECT_NE(sink->Texts()[0].find("[" + missing + "]"), std::string::npos);
  EXPECT_EQ(sink->EndCodes(), std::vector<uint32_t>{0x01000007});

  sink->Clear();
  EXPECT_FALSE(WriteFile(missing, buffer));
  EXPECT_EQ(sink->EndCodes(), std::vector<uint32_t>{0x01000007});

  sink->Clear();
  // count starts at 1 so the test can see a failed ReadUpTo reset it to 0.
  size_t count = 1;
  EXPECT_FALSE(ReadUpTo(missing, buffer, count));
  EXPECT_EQ(count, 0u);
  ASSERT_EQ(sink->Texts().size(), 2u);
  // Here the first of the two reports is the bare path.
  EXPECT_EQ(sink->Texts()[0], missing);
  EXPECT_EQ(sink->EndCodes(), std::vector<uint32_t>{0x01000007});
}

TEST(Files, ReadUpToWarnsOnlyWhenTheLargestBufferIsFilled) {
  test::TempFolder temp;
  std::string path = temp.File("big.bin");
  // When the file exactly fills the 983040-byte buffer, ReadUpTo warns with two reports but still
  // succeeds. Filling a 1000-byte buffer stays silent.
  ASSERT_TRUE(WriteFile(path, Bytes(983040, 7)));
  ScopedRecordingSink sink;
  Bytes buffer(983040);
  size_t count = 0;
  EXPECT_TRUE(ReadUpTo(path, buffer, count));
  EXPECT_EQ(count, 983040u);
  ASSERT_EQ(sink->Texts().size(), 2u);
  EXPECT_EQ(sink->Texts()[0], "GENE0100000A データが大きすぎます。");
  sink->Clear();
  Bytes smaller(1000);
  EXPECT_TRUE(ReadUpTo(path, smaller, count));
  EXPECT_EQ(count, 1000u);
  EXPECT_TRUE(sink->Texts().empty());
}

TEST(Memory, AllocateGivesZeroedBlocks) {
  auto* block = static_cast<uint8_t*>(Allocate(64));
  ASSERT_NE(block, nullptr);
  // Every byte of a new block is zero; the block is given back with Free.
  for (int i = 0; i < 64; ++i) EXPECT_EQ(block[i], 0);
  Free(block);
}

TEST(Gene, UnknownCodesUseTheGeneralText) {
  // A code absent from the table keeps its own number but gets the general text, while 0x01000002
  // has its own text.
  EXPECT_EQ(FormatReport(GeneTable(), 0x010000FF), "GENE010000FF 汎用処理でエラーが発生しました。");
  EXPECT_EQ(FormatReport(GeneTable(), 0x01000002), "GENE01000002 メモリが不足しています。");
}

}  // namespace
}  // namespace vmp
