// The installed singers: read at start-up from the voice database folder ("voice.map" and
// its "vvoice%d.vvd" voice files), or from a plain voice-list file (CLyravoxList) when the
// path names one. A folder or list that gives no singer says so. Each singer has a name (shown in the guide-melody list and
// written into the singing sequence) and a voice value (sent to the plug-in).
//
// The voice database is the stand-in of this project; its layout is described in
// voice/README.md. Names are Shift-JIS.
//
// Not thread-safe; built and read on the window thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "midi/midi_track.h"

namespace vmp {

// The voice database folder: a setting (command-line --voice-folder); the default is
// DefaultVoiceFolder().
const std::string& VoiceFolder();
void SetVoiceFolder(const std::string& folder);
// The stand-in voice database beside the default plug-in folder: <that folder>/voicedbdir.
std::string DefaultVoiceFolder();

inline constexpr int kMaxVocalists = 128;
inline constexpr int kVoiceNameBytes = 63;
inline constexpr int kVoiceFileBytes = 0xF0000;
inline constexpr int kVoiceMapHeaderBytes = 32;
inline constexpr int kVoiceMapRecordBytes = 8;
inline constexpr const char* kVoiceMapName = "voice.map";
inline constexpr const char* kVoiceNameMarker = "\"VOICENAME\":=:\"";
inline constexpr const char* kUnknownVoiceName = "不明";
inline constexpr const char* kLocateVoiceFileMessage = "vvoice%d.vvdがある場所を指定してください。";
inline constexpr const char* kVoiceFileFilter = "vvd files|*.vvd|";
// A path that holds one of these and is not a folder is read as a voice list file.
inline constexpr const char* kVoiceListMarkers[] = {"LYRAVOX", "Debug"};
// Shown, with the path, when a voice folder or list gives no singer at all.
inline constexpr const char* kNoSingersMessage = "音声データベースに歌手が見つかりません。";
// True when `path` is read as a voice list file rather than a voice folder.
bool IsVoiceListPath(const std::string& path);

inline constexpr int kMaxListVoices = 24;
inline constexpr int kVoiceListBytes = 0x10000;
inline constexpr int kVoiceValueBytes = 259;
inline constexpr const char* kVoiceListError = "GetVoiceListでエラー";

// The byte substitution of voice files: the 93 printable bytes 0x21..0x7D are stored
// permuted among themselves; every other byte is stored as it is.
uint8_t EncodeVoiceByte(uint8_t plain);
uint8_t DecodeVoiceByte(uint8_t stored);
// A voice file's bytes for the name (Shift-JIS) and further "KEY":=:"VALUE" lines.
std::vector<uint8_t> MakeVoiceFile(const std::string& name,
                                   const std::vector<std::pair<std::string, std::string>>& values = {});
// "voice.map" for the given voice file numbers of slots 0, 1, ... (0: empty slot).
std::vector<uint8_t> MakeVoiceMap(const std::vector<uint8_t>& fileNumbers);

struct VoiceListEntry {
  std::string name;   // at most 63 bytes
  std::string value;  // at most 259 bytes
};

class CLyravoxList {
 public:
  explicit CLyravoxList(const std::string& path) : path_(path) {}
  // Lines of "name,value" ended by CR LF or LF, at most 24; a last line without a line end
  // is not read. A file that cannot be opened gives ("不明", "Undef") and a message.
  std::vector<VoiceListEntry> GetVoiceList() const;

 private:
  std::string path_;
};

struct Vocalist {
  int voiceValue = 0;
  std::string name;  // Shift-JIS, at most 63 bytes
};

class CVocalistList {
 public:
  // Reads the voices of the folder. A voice file that is missing is asked for through
  // `chooser` after a message (none: the voice is skipped).
  explicit CVocalistList(const std::string& folder, FileNameChooser chooser = nullptr);

  int Count() const { return static_cast<int>(entries_.size()); }
  const std::vector<Vocalist>& Entries() const { return entries_; }
  const std::string& Folder() const { return folder_; }

 private:
  void Add(int voiceValue, std::string name);
  void AddVoiceFile(int fileNumber, int voiceValue, FileNameChooser chooser);

  std::string folder_;
  std::vector<Vocalist> entries_;
};

}  // namespace vmp
