#include "platform/wav_file.h"

#include <gtest/gtest.h>

#include "tests/playback/wav_reader.h"
#include "tests/support/test_support.h"

namespace vmp {
namespace {

TEST(WavFileWriter, WritesAStandardHeaderWithTheSizesPatchedOnClose) {
  test::TempFolder folder;
  const std::string path = folder.File("out.wav");
  CWavFileWriter writer;
  ASSERT_TRUE(writer.Open(path));
  const int16_t frames[] = {1, -1, 32767, -32768, 0, 256};
  ASSERT_TRUE(writer.Write(frames, 2));
  ASSERT_TRUE(writer.Write(frames + 4, 1));
  ASSERT_TRUE(writer.Close());

  const std::vector<uint8_t> bytes = test::ReadBytes(path);
  const std::vector<uint8_t> header = {
      'R', 'I', 'F', 'F', 48, 0, 0, 0, 'W', 'A', 'V', 'E',                // RIFF size 36 + 12
      'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0, 2, 0,                        // PCM, stereo
      0x44, 0xAC, 0, 0, 0x10, 0xB1, 0x02, 0, 4, 0, 16, 0,                 // 44100 Hz, 176400 B/s
      'd', 'a', 't', 'a', 12, 0, 0, 0};                                   // 3 frames
  ASSERT_EQ(bytes.size(), 56u);
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 44), header);
  const test::WavContent wav = test::ReadWav(path);
  ASSERT_TRUE(wav.valid);
  EXPECT_EQ(wav.samples, (std::vector<int16_t>{1, -1, 32767, -32768, 0, 256}));
}

TEST(WavFileWriter, RefusesPathsAndFormatsItCannotWrite) {
  test::TempFolder folder;
  CWavFileWriter writer;
  EXPECT_FALSE(writer.Open(folder.File("no-such-folder/out.wav")));
  EXPECT_FALSE(writer.Open(folder.File("out.wav"), 0, 44100));
  EXPECT_FALSE(writer.Open(folder.File("out.wav"), 2, 1000));
  const int16_t frame[] = {0, 0};
  EXPECT_FALSE(writer.Write(frame, 1));  // never opened
}

}  // namespace
}  // namespace vmp
