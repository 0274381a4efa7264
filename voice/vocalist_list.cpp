/*
 * Lists the singers either from a plain list file or from the voice folder's map and its voice
 * files. The constructor chooses between the two through IsVoiceListPath. In the map, a 32-byte
 * header is followed by 8-byte records whose first byte is a voice file number, and the record's
 * slot index becomes the singer's voice value. Voice files are stored through a byte permutation
 * and decoded before their name line is searched. MakeVoiceFile and MakeVoiceMap write the same
 * layouts the readers expect.
 */
#include "voice/vocalist_list.h"

#include <array>
#include <cstdio>
#include <filesystem>

#include "common/services.h"
#include "platform/folders.h"
#include "platform/message_sink.h"
#include "platform/sjis.h"
#include "voice/ime_language.h"
#include "voice/plugin_folder.h"

namespace vmp {
namespace {

constexpr uint8_t kFirstSubstituted = 0x21;
constexpr int kSubstitutedCount = 93;  // 0x21..0x7D

// stored = 0x21 + (4 * (plain - 0x21) + 17) mod 93: 4 is prime to 93, so this is a
// permutation, and since 3 (= 4 - 1) does not divide 17 no byte stays as it is.
struct Substitution {
  std::array<uint8_t, 256> encode{};
  std::array<uint8_t, 256> decode{};
  Substitution() {
    for (int b = 0; b < 256; ++b) encode[static_cast<size_t>(b)] = decode[static_cast<size_t>(b)] = static_cast<uint8_t>(b);
    for (int i = 0; i < kSubstitutedCount; ++i) {
      // Worked through: i = 0 (0x21) gives (0 + 17) mod 93 = 17, so 0x21 is stored as 0x32; i = 19
      // (0x34) gives 93 mod 93 = 0, so 0x34 is stored as 0x21.
      const int stored = kFirstSubstituted + (4 * i + 17) % kSubstitutedCount;
      encode[static_cast<size_t>(kFirstSubstituted + i)] = static_cast<uint8_t>(stored);
      decode[static_cast<size_t>(stored)] = static_cast<uint8_t>(kFirstSubstituted + i);
    }
  }
};

// Built once, on first use.
const Substitution& Table() {
  static const Substitution table;
  return table;
}

std::string g_voiceFolder;

}  // namespace

// An empty folder counts as unset, so setting "" brings back the default on the next call.
const std::string& VoiceFolder() {
  if (g_voiceFolder.empty()) g_voiceFolder = DefaultVoiceFolder();
  return g_voiceFolder;
}
void SetVoiceFolder(const std::string& folder) { g_voiceFolder = folder; }
std::string DefaultVoiceFolder() { return JoinPath(DefaultPluginFolder(), "voicedbdir"); }

uint8_t EncodeVoiceByte(uint8_t plain) { return Table().encode[plain]; }
uint8_t DecodeVoiceByte(uint8_t stored) { return Table().decode[stored]; }

std::vector<uint8_t> MakeVoiceFile(const std::string& name,
                                   const std::vector<std::pair<std::string, std::string>>& values) {
  // Every byte, the first line included, goes through the substitution.
  std::string text = "VMPVOICE 1\r\n";
  // The name line ends with a quote, which is what AddVoiceFile searches for to end the name.
  text += std::string(kVoiceNameMarker) + name + "\"\r\n";
  for (const auto& [key, value] : values) text += "\"" + key + "\":=:\"" + value + "\"\r\n";
  std::vector<uint8_t> bytes;
  bytes.reserve(text.size());
  for (char c : text) bytes.push_back(EncodeVoiceByte(static_cast<uint8_t>(c)));
  return bytes;
}

std::vector<uint8_t> MakeVoiceMap(const std::vector<uint8_t>& fileNumbers) {
  // The header is zero-filled, and the marker is copied without its terminating null.
  std::vector<uint8_t> bytes(kVoiceMapHeaderBytes, 0);
  const char magic[] = "VMPVOICEMAP 1";
  std::copy(magic, magic + sizeof magic - 1, bytes.begin());
  for (uint8_t number : fileNumbers) {
    // Each record is the file number followed by seven zero bytes.
    bytes.push_back(number);
    bytes.insert(bytes.end(), kVoiceMapRecordBytes - 1, 0);
  }
  return bytes;
}

// ---- Voice list file ----

std::vector<VoiceListEntry> CLyravoxList::GetVoiceList() const {
  std::vector<uint8_t> bytes;
  std::FILE* file = std::fopen(path_.c_str(), "rb");
  if (!file) {
    ShowMessage(kVoiceListError);
    return {{Utf8ToSjis(kUnknownVoiceName), "Undef"}};
  }
  bytes.resize(kVoiceListBytes);
  // Shrinks to what was read; bytes past kVoiceListBytes are ignored.
  bytes.resize(std::fread(bytes.data(), 1, bytes.size(), file));
  std::fclose(file);
  std::vector<VoiceListEntry> entries;
  std::string name, value;
  bool inValue = false;
  for (size_t i = 0; i < bytes.size() && static_cast<int>(entries.size()) < kMaxListVoices; ++i) {
    const char c = static_cast<char>(bytes[i]);
    // Every line end adds an entry, an empty line included; a CR directly followed by LF counts
    // once.
    if (c == '\r' || c == '\n') {
      entries.push_back({CutSjis(name, kVoiceNameBytes), CutSjis(value, kVoiceValueBytes)});
      name.clear();
      value.clear();
      inValue = false;
      if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
    } else if (c == ',' && !inValue && i != 0) {
      inValue = true;
    } else {
      (inValue ? value : name) += c;
    }
  }
  return entries;
}

// ---- Singers ----

bool IsVoiceListPath(const std::string& path) {
  // A folder is a voice folder whatever its path holds: "Debug" is a common name for a build
  // folder, and reading a folder as a list file would give no singers at all.
  std::error_code error;
  if (std::filesystem::is_directory(path, error)) return false;
  for (const char* marker : kVoiceListMarkers) {
    if (path.find(marker) != std::string::npos) return true;
  }
  return false;
}

CVocalistList::CVocalistList(const std::string& folder, FileNameChooser chooser) : folder_(folder) {
  if (IsVoiceListPath(folder)) {
    const std::vector<VoiceListEntry> list = CLyravoxList(folder).GetVoiceList();
    for (size_t i = 0; i < list.size(); ++i) Add(static_cast<int>(i), list[i].name);
  } else {
    std::vector<uint8_t> map;
    if (!ReadWholeFile(JoinPath(folder, kVoiceMapName), map, kVoiceFileBytes)) {
      // An unreadable map gives a single placeholder singer at voice value 0, and no message about
      // missing singers.
      Add(0, Utf8ToSjis(kUnknownVoiceName));
      return;
    }
    // Records are read while their first byte lies inside the map: a 48-byte map gives slots 0
    // (byte 32) and 1 (byte 40).
    for (size_t slot = 0; kVoiceMapHeaderBytes + kVoiceMapRecordBytes * slot < map.size(); ++slot) {
      const uint8_t number = map[kVoiceMapHeaderBytes + kVoiceMapRecordBytes * slot];
      if (number != 0) AddVoiceFile(number, static_cast<int>(slot), chooser);
    }
  }
  if (entries_.empty()) ShowMessage(std::string(kNoSingersMessage) + " [" + folder + "]");
}

void CVocalistList::Add(int voiceValue, std::string name) {
  // Entries beyond kMaxVocalists are dropped; names are cut to kVoiceNameBytes.
  if (Count() >= kMaxVocalists) return;
  entries_.push_back({voiceValue, CutSjis(name, kVoiceNameBytes)});
}

void CVocalistList::AddVoiceFile(int fileNumber, int voiceValue, FileNameChooser chooser) {
  if (Count() >= kMaxVocalists) return;
  std::string path = JoinPath(folder_, "vvoice" + std::to_string(fileNumber) + ".vvd");
  if (!Exists(path)) {
    char text[128];
    std::snprintf(text, sizeof text, kLocateVoiceFileMessage, fileNumber);
    ShowMessage(text);
    // Without a chooser, or when the choice is cancelled, the voice is skipped.
    path = chooser ? chooser(false, "vvd", kVoiceFileFilter) : std::string();
    if (path.empty()) return;
  }
  std::vector<uint8_t> bytes;
  if (!ReadWholeFile(path, bytes, kVoiceFileBytes)) {
    // A file larger than the buffer is read as far as the buffer goes.
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return;
    bytes.resize(kVoiceFileBytes);
    bytes.resize(std::fread(bytes.data(), 1, bytes.size(), file));
    std::fclose(file);
  }
  for (uint8_t& b : bytes) b = DecodeVoiceByte(b);
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  const size_t marker = text.find(kVoiceNameMarker);
  if (marker == std::string_view::npos) return;
  const size_t start = marker + std::string_view(kVoiceNameMarker).size();
  // A name without its closing quote runs to the end of the text.
  const size_t end = text.find('"', start);
  Add(voiceValue, std::string(text.substr(start, end == std::string_view::npos ? text.size() - start : end - start)));
}

}  // namespace vmp
