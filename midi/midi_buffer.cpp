// The byte buffer shared by tracks and files, the track module's settings and its MDTK
// reporter with the once-only warning flags.
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "common/gene.h"
#include "common/services.h"
#include "midi/detail/track_yield.h"
#include "midi/midi_track.h"

namespace vmp {
namespace {

constexpr ModuleMessage kMdtkMessages[] = {
    {0x0D000001, "Midiのトラックデータで内部エラーが発生しました。"},
    {0x0D000002, "未定義のMIDIイベントが含まれていました。"},
    {0x0D000003, "チャネルに誤りがあります。"},
    {0x0D000005, "テンポに誤りがあります。"},
    {0x0D000006, "データの量が多すぎます。"},
    {0x0D000007, "MIDIファイルではないか、マックバイナリがついているファイルです。"},
    {0x0D000008,
     "ドラムで指定されている音が35(バスドラ)～81(オープントライアングル)の範囲内にありません。"
     "範囲内に調整しました。"},
    {0x0D000009, "複数のボリュームが設定されています。"},
    {0x0D00000A, "複数のパンが設定されています。"},
    {0x0D00000B, "サイズが大きすぎるイベントが含まれています。"},
    {0x0D00000C, "プログラム・チェンジで不正な番号がありました。0に調整しました。"},
    {0x0D00000D, "ノートオンが重複していました。"},
    {0x0D00000E, "ノートオフが重複していました。"},
    {0x0D00000F, "音の間引きに失敗しました。"},
    {0x0D000010, "このアルゴリズムで、トップノートは間引かないという機能は未実装です。(無視されます。)"},
    {0x0D000011, "複数のマスターボリュームが設定されています。"},
    {0x0D000012, "トップノートは間引かないを指定していますが、指定をはずして間引きました。"},
    {0x0D000013, "ドラムのバンクセレクトで０以外の値が設定されていました。"},
    {0x0D000014, "ノートナンバーの異常が検出されました。"},
    {0x0D000015, "Midiのトラックデータでテンポデータの異常が検出されました。"},
    {0x0D000016, "Poly Pressのイベントが含まれていました。"},
    {0x0D000017, "内部処理のエラーでノートナンバーが異常になりましたので０に修正しました。"},
    {0x0D000018, "中央音の検出に失敗しました。"},
    {0x0D000019, "演奏データが異常です。"},
    {0x0D00001A, "データの追加に失敗しました。"},
    {0x0D00001B, "演奏データが異常です。"},
    {0x0D00001C, "演奏データの分割に失敗しました。"},
    {0x0D00001D, "和音数に異常が発生しました。"},
    {0x0D00001E, "チャネルボリュームに異常が発生しました。"},
    {0x0D00001F, "トラックの結合で異常が発生しました。"},
    {0x0D000020, "チャネルに異常が発生しました。"},
    {0x0D000021, "音符に異常が発生しました。"},
    {0x0D000022, "データの追加で異常が発生しました。"},
    {0x0D000023, "データの処理で異常が発生しました。"},
    {0x0D000024, "値の異常が発生しました。"},
    {0x0D000025, "演奏開始の異常が発生しました。"},
    {0x0D000026, "トラックに異常が発生しました。"},
    {0x0D000027, "拍子に異常が発生しました。"},
    {0x0D000028, "データ追加に異常が発生しました。"},
    {0x0D000029, "データ操作に異常が発生しました。"},
    {0x0D00002A, "和音数の処理に異常が発生しました。"},
    {0x0D00002B, "ピッチベンドの処理に異常が発生しました。"},
    {0x0D00002C, "データ編集の処理に異常が発生しました。"},
    {0x0D00002D, "データ編集の処理に異常が発生しました。"},
};
constexpr ModuleTable kMdtkTable{"MDTK", kMdtkMessages,
                                 "Midiのトラックデータでエラーが発生しました。"};

// Once-only warnings and the flag each one uses (0x09 shares 0x11's flag).
struct OnceWarning {
  uint32_t code;
  int flag;
};
constexpr OnceWarning kOnceWarnings[] = {
    {mdtk::kUndefinedEvent, 0},  {mdtk::kSeveralVolumes, 1}, {mdtk::kSeveralMasterVolumes, 1},
    {mdtk::kSeveralPans, 2},     {mdtk::kEventTooLarge, 3},  {mdtk::kThinningFailed, 4},
    {mdtk::kTopNoteThinned, 5},  {mdtk::kPolyPressure, 6},   {mdtk::kNoteNumberFixed, 7},
};
constexpr int kOnceFlags = 8;
std::atomic<bool> gOnceShown[kOnceFlags];

std::atomic<int> gYieldMs{0};
std::atomic<TrackSleeper> gSleeper{nullptr};
std::atomic<FileNameChooser> gChooser{nullptr};

}  // namespace

const ModuleTable& MdtkTable() { return kMdtkTable; }

void ReportMdtk(uint32_t code) {
  for (const OnceWarning& w : kOnceWarnings) {
    if (w.code == code) {
      if (gOnceShown[w.flag].exchange(true)) return;
      break;
    }
  }
  Report(kMdtkTable, code);
}

void ClearMdtkOnceFlags() {
  for (auto& flag : gOnceShown) flag = false;
}

void SetTrackYieldMs(int ms) { gYieldMs = ms < 0 ? 0 : ms; }
int TrackYieldMs() { return gYieldMs; }
void SetTrackSleeper(TrackSleeper sleeper) { gSleeper = sleeper; }

namespace detail {
void YieldTrackWork() {
  int ms = gYieldMs;
  if (ms <= 0) return;
  if (TrackSleeper sleeper = gSleeper) {
    sleeper(ms);
  } else {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
}
}  // namespace detail

void SetFileNameChooser(FileNameChooser chooser) { gChooser = chooser; }

// ---- CMidiBuffer ----

// A buffer's capacity is a limit, mostly unused: a large one is mapped from the system,
// whose fresh pages read as zero and cost nothing until written, instead of the heap's
// memory, which the allocator would have to clear page by page.
constexpr size_t kMappedBufferBytes = size_t(64) << 10;

namespace {

// Mappings of freed buffers, kept for the next buffer of the same size. A run frees and
// maps buffers of a few sizes again and again (the engine's tracks, then the karaoke
// file's), and every page written in a new mapping costs a page fault; clearing a kept
// page is several times cheaper.
constexpr int kKeptMappings = 16;
struct KeptMapping {
  void* block;
  size_t size;
};
std::mutex gKeptMutex;
KeptMapping gKept[kKeptMappings];
int gKeptCount = 0;

// Makes the mapping read as a new one does: the pages in memory are zeroed (cheaper than
// faulting in fresh ones), and the others are dropped, so that they read as zero again
// whether they were never touched or were swapped out with old contents.
void ClearTouchedPages(uint8_t* block, size_t size) {
  static const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  constexpr size_t kBatch = 512;  // pages asked about at once
  unsigned char present[kBatch];
  for (size_t done = 0; done < size;) {
    const size_t length = std::min(size - done, kBatch * page);
    const size_t pages = (length + page - 1) / page;
    if (mincore(block + done, length, present) != 0) {
      std::memset(block + done, 0, length);
    } else {
      for (size_t p = 0; p < pages;) {
        const bool resident = present[p] & 1;
        size_t q = p + 1;
        while (q < pages && bool(present[q] & 1) == resident) ++q;
        uint8_t* from = block + done + p * page;
        const size_t bytes = std::min(q * page, length) - p * page;
        if (resident) {
          std::memset(from, 0, bytes);
        } else if (madvise(from, bytes, MADV_DONTNEED) != 0) {
          std::memset(from, 0, bytes);
        }
        p = q;
      }
    }
    done += length;
  }
}

uint8_t* TakeKeptMapping(size_t size) {
  void* block = nullptr;
  {
    std::lock_guard<std::mutex> lock(gKeptMutex);
    for (int i = gKeptCount - 1; i >= 0; --i) {
      if (gKept[i].size != size) continue;
      block = gKept[i].block;
      gKept[i] = gKept[--gKeptCount];
      break;
    }
  }
  if (!block) return nullptr;
  ClearTouchedPages(static_cast<uint8_t*>(block), size);
  return static_cast<uint8_t*>(block);
}

bool KeepMapping(void* block, size_t size) {
  std::lock_guard<std::mutex> lock(gKeptMutex);
  if (gKeptCount >= kKeptMappings) return false;
  gKept[gKeptCount++] = {block, size};
  return true;
}

}  // namespace

CMidiBuffer::CMidiBuffer(int capacity) {
  if (capacity <= 0) return;
  const size_t size = static_cast<size_t>(capacity);
  if (size >= kMappedBufferBytes) {
    bytes_ = TakeKeptMapping(size);
    if (!bytes_) {
      void* block =
          mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (block == MAP_FAILED) {
        ReportGene(gene::kOutOfMemory);
        return;
      }
      bytes_ = static_cast<uint8_t*>(block);
    }
    mapped_ = true;
  } else {
    bytes_ = static_cast<uint8_t*>(Allocate(size));
  }
  if (bytes_) capacity_ = capacity;
}

CMidiBuffer::~CMidiBuffer() {
  if (mapped_) {
    const size_t size = static_cast<size_t>(capacity_);
    if (!KeepMapping(bytes_, size)) munmap(bytes_, size);
  } else {
    Free(bytes_);
  }
}

std::span<const uint8_t> CMidiBuffer::UsedBytes() const {
  int n = used < 0 ? 0 : (used > capacity_ ? capacity_ : used);
  return {bytes_, static_cast<size_t>(n)};
}

bool CMidiBuffer::Load(const std::string& path) {
  size_t count = 0;
  bool ok = ReadUpTo(path, {bytes_, static_cast<size_t>(capacity_)}, count);
  used = static_cast<int>(count);
  cursor = 0;
  return ok;
}

bool CMidiBuffer::LoadWithDialog(std::string_view extension, std::string_view filter) {
  FileNameChooser chooser = gChooser;
  if (!chooser) return false;
  std::string path = chooser(false, extension, filter);
  return !path.empty() && Load(path);
}

bool CMidiBuffer::Save(const std::string& path, WriteSync sync) const {
  return WriteFileAtomically(path, UsedBytes(), sync);
}

bool CMidiBuffer::SaveWithDialog(std::string_view extension, std::string_view filter) {
  FileNameChooser chooser = gChooser;
  if (!chooser) return false;
  std::string path = chooser(true, extension, filter);
  return !path.empty() && Save(path);
}

}  // namespace vmp
