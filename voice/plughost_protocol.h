// How the player talks to velmorant-plughost, the process that runs one plug-in.
//
// The player starts the host with four descriptors already open:
//   kControlFd  a SOCK_SEQPACKET socket: one Request, then one Reply, at a time;
//   kSharedFd   a memory file holding one SharedBlock (audio, the block's events, transport);
//   kWakeFd     an eventfd the player writes after filling a block request;
//   kDoneFd     an eventfd the host writes after answering it.
// A block request is answered by bumping doneSeq to requestSeq. Each side treats what the
// other wrote as untrusted: counts and offsets are clamped before use, samples checked.
// The host ends when the control socket closes (the player ended) or on kClose.
//
// Header-only: the player (voice/) and the host program (plughost/) both include it.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace vmp::plughost {

inline constexpr const char* kProgramName = "velmorant-plughost";

inline constexpr int kControlFd = 3;
inline constexpr int kSharedFd = 4;
inline constexpr int kWakeFd = 5;
inline constexpr int kDoneFd = 6;

inline constexpr uint32_t kSharedMagic = 0x56504831;  // 'VPH1'
inline constexpr uint32_t kProtocolVersion = 1;

// Largest block the host renders, frames of one request, events of one request and of one
// block (the plug-in's event list).
inline constexpr int kMaxBlockFrames = 4096;
inline constexpr int kMaxRequestFrames = 16384;
inline constexpr int kMaxRequestEvents = 4096;
inline constexpr int kMaxBlockEvents = 1024;

inline constexpr int kPathBytes = 4096;
inline constexpr int kTextBytes = 512;
inline constexpr int kNameBytes = 64;

// The transport handed to the plug-in with a block request.
struct Transport {
  double samplePos = 0;  // frame of the song where the first block starts
  double tempoBpm = 0;   // 0: unknown
  double ppqPos = -1;    // below 0: unknown (derived from the tempo when that is known)
  bool playing = false;
};

// The eventfds: a write wakes the other side; a wake-up read empties the count so that the
// next write wakes again.
inline void SignalEvent(int fd) noexcept {
  const uint64_t one = 1;
  (void)!write(fd, &one, sizeof one);
}
inline void DrainEvent(int fd) noexcept {
  uint64_t count = 0;
  (void)!read(fd, &count, sizeof count);
}
// Waits up to `timeoutMs` for `fd` to be signalled and drains it; true when it was.
inline bool WaitEvent(int fd, int timeoutMs) noexcept {
  pollfd wake{fd, POLLIN, 0};
  if (poll(&wake, 1, timeoutMs) <= 0) return false;
  DrainEvent(fd);
  return true;
}

// One short MIDI message at a frame counted from the start of the request's first block.
struct BlockEvent {
  int32_t frame;
  uint8_t data[4];  // status, data 1, data 2, 0
};

// The memory both processes map.
struct SharedBlock {
  uint32_t magic;
  uint32_t version;
  alignas(64) std::atomic<uint32_t> requestSeq;
  alignas(64) std::atomic<uint32_t> doneSeq;
  // The request (player): `blocks` whole blocks from frame samplePos of the song, with the
  // transport as far as the player knows it (tempo 0 and ppqPos < 0: unknown).
  alignas(64) int32_t blocks;
  int32_t eventCount;
  double samplePos;
  double tempoBpm;
  double ppqPos;
  int32_t playing;
  int32_t reserved;
  BlockEvent events[kMaxRequestEvents];
  // The answer (host): blocks the plug-in processed (0 while it is switched off: silence) and
  // the mean of its outputs, frame by frame.
  alignas(64) int32_t processed;
  float mono[kMaxRequestFrames];
};
static_assert(std::atomic<uint32_t>::is_always_lock_free, "the sequence numbers cross processes");

enum class Op : uint32_t {
  kLoad = 1,      // text: path; value: block frames; opt: sample rate
  kDispatch,      // a dispatcher call that passes no pointer (opcode, index, value, opt)
  kGetText,       // a dispatcher call that fills a text (names, vendor); reply text
  kCanDo,         // text: the question; result: the plug-in's answer
  kSetParameter,  // index, opt
  kGetParameter,  // index; reply floatResult
  kMains,         // value 1: resume then start processing; 0: stop processing then suspend
  kClose,         // stop, suspend, effClose; the host then ends
};

struct Request {
  Op op;
  int32_t opcode;
  int32_t index;
  int32_t reserved;
  int64_t value;
  float opt;
  char text[kPathBytes];
};

// The questions the host asks a plug-in at load (effCanDo), in this order.
inline constexpr const char* kCanDoQuestions[] = {"receiveVstEvents", "receiveVstMidiEvent",
                                                  "receiveVstTimeInfo", "sendVstEvents",
                                                  "sendVstMidiEvent", "bypass"};
inline constexpr int kCanDoCount = static_cast<int>(sizeof kCanDoQuestions / sizeof kCanDoQuestions[0]);

// What a plug-in declared when it loaded.
struct LoadInfo {
  int32_t magic, uniqueId, version, flags;
  int32_t numPrograms, numParams, numInputs, numOutputs, initialDelay;
  int32_t category;  // effGetPlugCategory
  int64_t vendorVersion, vstVersion;
  char name[kNameBytes], vendor[kNameBytes], product[kNameBytes];
  int32_t canDo[kCanDoCount];  // 1 yes, -1 no, 0 no answer
};

// Status of a reply. For kLoad the failures name the step that failed.
enum class Status : int32_t {
  kOk = 0,
  kNotLoadable = 1,  // not a shared object this machine can load (text: why)
  kNoEntry = 2,      // neither entry point
  kNoInstance = 3,   // the entry point returned no effect
  kNotVst = 4,       // the effect's magic is wrong
  kRefused = 5,      // a request the host does not carry out (no plug-in, unknown op)
};

struct Reply {
  Status status;
  int32_t reserved;
  int64_t result;
  float floatResult;
  char text[kTextBytes];
  LoadInfo info;
};

}  // namespace vmp::plughost
