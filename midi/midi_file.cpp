// The M0DT and M1DT reporters, the module settings of the file classes and the header and
// chunk helpers both formats share.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "common/services.h"
#include "midi/detail/smf_image.h"
#include "midi/midi_file.h"

namespace vmp {
namespace {

constexpr ModuleMessage kM0dtMessages[] = {
    {0x04000001, "フォーマット0のファイルではありません。"},
    {0x04000002, "ファイルが開けませんでした。"},
    {0x04000003, "トラック数に誤りがあります。"},
    {0x04000004, "MIDIファイルではないか、ファイルにマックバイナリがついています。"},
    {0x04000005, "Midiのフォーマット0のデータで内部エラーが発生しました。"},
    {0x04000007, "拍子記号の位置が異常です。"},
    {0x04000008, "小節数が異常です。"},
    {0x04000009, "演奏データが異常です。"},
    {0x0400000A, "演奏の停止中に異常が発生しました。"},
    {0x0400000B, "ファイルの終端で異常が発生しました。"},
};
constexpr ModuleTable kM0dtTable{"M0DT", kM0dtMessages,
                                 "Midiのフォーマット0のデータでエラーが発生しました。"};

constexpr ModuleMessage kM1dtMessages[] = {
    {0x03000001, "トラック数のエラーです。"},
    {0x03000002, "フォーマット１ではありません。"},
    {0x03000003, "Midiのフォーマット１のデータで内部エラーが発生しました。"},
    {0x03000004, "Midiファイルではないか、ファイルにマックバイナリがついています。"},
    {0x03000005, "ファイルを開けませんでした。"},
    {0x03000006, "マスターボリュームが複数設定されています。"},
    {0x03000007,
     "ドラムにプログラムチェンジが設定されています。(または、チャネル10以外をドラムとして使用する"
     "システムエクスクルーシブが設定されています。)"},
    {0x03000008, "扱えない拍子記号が含まれていました。"},
    {0x03000009, "設定されているテンポの数が多すぎます。"},
    {0x0300000A, "複数のSysExTrackがあります。"},
    {0x0300000B, "システムチャネルが重複しています。"},
    {0x0300000C, "チャネルが重複しています。"},
    {0x0300000D, "拍子記号の位置が異常です。"},
    {0x0300000E,
     "ドラムからトーンにマッピングしようとしましたが、マッピングのためのあきチャネルがありません"
     "でした。"},
    {0x0300000F, "異なるプログラムチェンジのドラムトラックを結合しようとしました。"},
    {0x03000010, "複数のプログラムチェンジのトラックを結合しようとしました。"},
    {0x03000011,
     "複数プログラムチェンジのトラックを分割しようとしましたが、使用できるチャネルがありませんでし"
     "た。"},
    {0x03000012, "ドラムトラックがありませんでした。"},
    {0x03000013,
     "ドラムからトーンにマッピングしようとしましたが、すでに同じトーンのチャネルがありましたので、"
     "そのチャネルに挿入しました。"},
    {0x03000014, "ピッチベンドからノートの変換でエラーが発生しました。"},
    {0x03000015, "プログラムチェンジが設定されていないトラックがありましたので０を設定しました。"},
    {0x03000016, "マスターボリュームが設定されていませんでしたので127を設定しました。"},
    {0x03000017, "１つのトラックに複数のピッチベンドセンシティビティが設定されていました。"},
    {0x03000018, "ピッチベンドセンシティビティに０が設定されているトラックがありました。"},
    {0x03000019, "データが大きすぎます。"},
    {0x0300001A, "チャネル数で異常が発生しました。"},
    {0x0300001B, "開始位置で異常が発生しました。"},
    {0x0300001D, "システムエクスクルーシブに異常が発生しました。"},
    {0x0300001E, "チャネルに異常が発生しました。"},
    {0x03000020, "プログラムチェンジに異常が発生しました。"},
    {0x03000021, "内部データに異常が発生しました。"},
};
constexpr ModuleTable kM1dtTable{"M1DT", kM1dtMessages,
                                 "Midiのフォーマット１のデータでエラーが発生しました。"};

constexpr uint32_t kM0dtOnce[] = {m0dt::kTimeSignaturePosition};
constexpr uint32_t kM1dtOnce[] = {0x0300000D, 0x0300000E, 0x0300000F,
                                  0x03000010, 0x03000013, 0x03000014};
std::atomic<bool> gM0dtShown[std::size(kM0dtOnce)];
std::atomic<bool> gM1dtShown[std::size(kM1dtOnce)];
std::atomic<int> gFormat1YieldMs{0};

template <size_t N>
bool AlreadyShown(const uint32_t (&codes)[N], std::atomic<bool> (&shown)[N], uint32_t code) {
  for (size_t i = 0; i < N; ++i) {
    if (codes[i] == code) return shown[i].exchange(true);
  }
  return false;
}

}  // namespace

const ModuleTable& M0dtTable() { return kM0dtTable; }
const ModuleTable& M1dtTable() { return kM1dtTable; }

void ReportM0dt(uint32_t code) {
  if (!AlreadyShown(kM0dtOnce, gM0dtShown, code)) Report(kM0dtTable, code);
}

void ReportM1dt(uint32_t code) {
  if (!AlreadyShown(kM1dtOnce, gM1dtShown, code)) Report(kM1dtTable, code);
}

void ClearM0dtOnceFlags() {
  for (auto& f : gM0dtShown) f = false;
}

void ClearM1dtOnceFlags() {
  for (auto& f : gM1dtShown) f = false;
}

void SetFormat1YieldMs(int ms) { gFormat1YieldMs = std::max(ms, 0); }
int Format1YieldMs() { return gFormat1YieldMs; }

int FileCapacityFor(int64_t fileBytes) {
  // A track of half the capacity holds a chunk of fileBytes and capacity / 6 events; an
  // event takes at least two bytes of a chunk, so four times the file is enough.
  const int64_t wanted = std::clamp<int64_t>(fileBytes, 0, int64_t{1} << 28) * 4 + 4096;
  return static_cast<int>(std::max<int64_t>(wanted, kFileCapacity));
}

namespace detail {

HeaderStatus ReadSmfHeader(CMidiBuffer& buffer, SmfHeader& out) {
  uint8_t* bytes = buffer.Bytes();
  int used = std::clamp(buffer.used, 0, buffer.Capacity());
  if (used >= 4 && std::memcmp(bytes, "MThd", 4) != 0 &&
      used >= kMacBinaryHeaderBytes + 4 &&
      std::memcmp(bytes + kMacBinaryHeaderBytes, "MThd", 4) == 0) {
    std::memmove(bytes, bytes + kMacBinaryHeaderBytes,
                 static_cast<size_t>(used - kMacBinaryHeaderBytes));
    std::memset(bytes + used - kMacBinaryHeaderBytes, 0, kMacBinaryHeaderBytes);
    used -= kMacBinaryHeaderBytes;
    buffer.used = used;
  }
  if (used < kHeaderBytes || std::memcmp(bytes, "MThd", 4) != 0) return HeaderStatus::NotMidi;
  out.format = (bytes[8] << 8) | bytes[9];
  out.trackCount = (bytes[10] << 8) | bytes[11];
  out.division = (bytes[12] << 8) | bytes[13];
  buffer.cursor = kHeaderBytes;
  return HeaderStatus::Ok;
}

void WriteSmfHeader(CMidiBuffer& buffer, int format, int trackCount, int division) {
  uint8_t* b = buffer.Bytes();
  std::memcpy(b, "MThd", 4);
  PutBigEndian32(6, b + 4);
  b[8] = static_cast<uint8_t>(format >> 8);
  b[9] = static_cast<uint8_t>(format);
  b[10] = static_cast<uint8_t>(trackCount >> 8);
  b[11] = static_cast<uint8_t>(trackCount);
  b[12] = static_cast<uint8_t>(division >> 8);
  b[13] = static_cast<uint8_t>(division);
  buffer.used = kHeaderBytes;
  buffer.cursor = kHeaderBytes;
}

namespace {
bool IsTrackTag(const uint8_t* tag) {
  return std::memcmp(tag, "MTrk", 4) == 0 || std::memcmp(tag, "XFIH", 4) == 0 ||
         std::memcmp(tag, "XFKM", 4) == 0;
}
}  // namespace

ChunkStatus ReadNextTrack(CMidiBuffer& buffer, int trackCapacity, int yieldMs,
                          bool& unknownReported, std::unique_ptr<CMidiTrack>& track,
                          bool noteForm) {
  std::span<const uint8_t> image = buffer.UsedBytes();
  const int64_t end = static_cast<int64_t>(image.size());
  int64_t pos = std::max(buffer.cursor, 0);
  while (pos + 8 <= end) {
    const uint8_t* head = image.data() + pos;
    const int64_t length = GetBigEndian32(head + 4);
    if (!IsTrackTag(head)) {
      if (!unknownReported) ReportMdtk(mdtk::kNotMidiFile);
      unknownReported = true;
      pos += 8 + length;
      continue;
    }
    const int64_t available = end - pos - 8;
    ChunkStatus status = ChunkStatus::Read;
    if (length <= available) {
      track = std::make_unique<CMidiTrack>(image, static_cast<int>(pos), yieldMs, trackCapacity,
                                           noteForm);
    } else {
      // Read what the file holds of a chunk that claims more.
      std::vector<uint8_t> copy(head, head + 8 + available);
      PutBigEndian32(static_cast<uint32_t>(available), copy.data() + 4);
      track = std::make_unique<CMidiTrack>(std::span<const uint8_t>(copy), 0, yieldMs,
                                           trackCapacity, noteForm);
      status = ChunkStatus::Truncated;
    }
    buffer.cursor = static_cast<int>(std::min(pos + 8 + length, end));
    // A track read into the note form already ends with its End of Track.
    if (track->Form() == TrackForm::Note) return status;
    track->SetForm(TrackForm::Raw);
    const CMidiEvent* last = track->LastEvent();
    if (!last || !last->IsEndOfTrack()) {
      track->AddEndOfTrack(0);
      // A full event table gives its last place to the End of Track.
      const CMidiEvent* now = track->LastEvent();
      if (now && !now->IsEndOfTrack()) {
        track->Delete(track->EventCount() - 1);
        track->AddEndOfTrack(0);
      }
    }
    return status;
  }
  buffer.cursor = static_cast<int>(std::min(pos, end));
  return ChunkStatus::End;
}

bool AppendChunk(CMidiBuffer& buffer, const CMidiTrack& track) {
  std::span<const uint8_t> chunk = track.UsedBytes();
  if (int64_t{buffer.used} + static_cast<int64_t>(chunk.size()) > buffer.Capacity()) return false;
  std::memcpy(buffer.Bytes() + buffer.used, chunk.data(), chunk.size());
  buffer.used += static_cast<int>(chunk.size());
  return true;
}

std::unique_ptr<CMidiTrack> CopyTrack(const CMidiTrack& source, int capacity) {
  if (source.Form() == TrackForm::Note) return std::make_unique<CMidiTrack>(source, capacity);
  auto copy = std::make_unique<CMidiTrack>(source.Form(), capacity);
  for (int i = 0; i < source.EventCount(); ++i) {
    if (copy->Append(CMidiEvent(*source.EventAt(i))) < 0) break;
  }
  return copy;
}

}  // namespace detail
}  // namespace vmp
