// Common file, memory and conversion services. They hold no state and may be called from
// any thread; failures are reported through the GENE table (common/gene.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vmp {

// ---- Files ----------------------------------------------------------------------------

// True when the file opens for reading.
bool CanOpen(const std::string& path);
// True when the name exists (file or folder).
bool Exists(const std::string& path);
// Size from the directory entry; 0 for a folder or a missing file. A size of 4 GB or more
// reports 0x0100000D and yields the low 32 bits.
uint32_t FileSize(const std::string& path);
// Reads exactly buffer.size() bytes. A short read reports 0x0100000A and the hint to delete
// the file; a file that cannot be opened reports 0x01000007 (ends the program).
bool ReadExactly(const std::string& path, std::span<uint8_t> buffer);
// ReadExactly into the pieces in order, as into one buffer of their total size (a short read
// leaves the rest of them as they were).
bool ReadExactly(const std::string& path, std::span<const std::span<uint8_t>> pieces);
// Reads at most buffer.size() bytes into buffer and stores the count. With a capacity of
// 983040 a completely filled buffer reports 0x0100000A and the hint. A file that cannot be
// opened shows its path, then reports 0x01000007 (ends the program).
bool ReadUpTo(const std::string& path, std::span<uint8_t> buffer, size_t& count);
// Reads a whole file of at most maxBytes bytes. Returns false (without a report) when the
// file cannot be opened or is larger than maxBytes.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& out,
                   size_t maxBytes = size_t(1) << 30);
// Creates or replaces the file's contents with the bytes (a regular file is left holding
// exactly them, or nothing when the write failed); failing to open reports 0x01000007
// with the path (ends the program). False when the write failed.
bool WriteFile(const std::string& path, std::span<const uint8_t> bytes);
// What WriteFileAtomically waits for before it renames the new contents into place.
enum class WriteSync {
  // The contents reach the disk first (fsync): after a crash of the system the file holds
  // the old or the new contents. For documents and settings.
  Durable,
  // No wait for the disk: a program that fails mid-write never leaves a half-written file,
  // but a system crash just after the write may leave the file empty, depending on the file
  // system (ext4 flushes a file renamed over an existing one before the rename). For files
  // made from others in moments, such as an arrangement.
  RenameOnly,
};
// Writes to a temporary file in the same folder and renames it over `path`, so that a crash
// mid-write never leaves a half-written file. A device or a pipe at `path` is written to in
// place. Failing reports 0x01000007 with the path.
bool WriteFileAtomically(const std::string& path, std::span<const uint8_t> bytes,
                         WriteSync sync = WriteSync::Durable);

// ---- Memory ---------------------------------------------------------------------------

// Zero-filled block; failure reports 0x01000002 (ends the program) and returns nullptr.
void* Allocate(size_t n);
void Free(void* block);
// Asks the C allocator to keep the memory it is given back for the next use, large
// blocks included, instead of returning it to the system: a process that repeats a big
// job (an arrangement allocates and frees a few megabytes of events and buffers) then does
// not have the system fault the same memory in again every time. Any thread; the first
// call does it.
void KeepFreedMemory();

// ---- Conversions ----------------------------------------------------------------------

// 60000 / (us / 1000), truncating; us / 1000 == 0 reports 0x01000012 and gives 0.
int MicrosToBpm(uint32_t micros);
// (60000 / bpm) * 1000, truncating; bpm 0 reports 0x01000013 and gives 0.
uint32_t BpmToMicros(int bpm);

// The four bytes of value, most significant first.
void PutBigEndian32(uint32_t value, uint8_t out[4]);
uint32_t GetBigEndian32(const uint8_t in[4]);

// MIDI variable-length quantity: 7 bits a byte, high bit on all but the last. Values below
// 2^21 take 1 to 3 bytes; larger values (up to 0x0FFFFFFF) take 4. Returns the length.
int PutVariableLength(uint32_t value, uint8_t out[4]);

// RFC 4648 Base64 with '=' padding and no line breaks.
std::string Base64Encode(std::span<const uint8_t> bytes);
// The bytes of an RFC 4648 Base64 text with its '=' padding; false for any other
// character, a length that is not a multiple of 4, or misplaced padding.
bool Base64Decode(std::string_view text, std::vector<uint8_t>& out);

// ---- Texts (Shift-JIS bytes) -----------------------------------------------------------

// The part after the last '\' or '/' that is not the trail byte of a double-byte character.
std::string FileNameOf(std::string_view path);
// The part after the last '.', ASCII lower-cased.
std::string ExtensionOf(std::string_view path);
// ASCII 'A'..'Z' and the full-width Latin capitals of Shift-JIS become lower case.
void LettersToLower(std::string& text);
// The pattern is cut at its first '*'; true when it occurs in text starting at a position
// 0 .. length(text) - 2.
bool Contains(std::string_view text, std::string_view pattern);
// Number of entries equal to 1.
int CountOnes(std::span<const int> values);

}  // namespace vmp
