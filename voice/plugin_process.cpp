/*
 * Runs one plug-in inside a separate host process and talks to it in two ways. Control requests go
 * over a sequenced-packet socket pair, and each waits for its reply under a deadline. Block
 * requests are written into a shared memory block, published by raising a sequence number, and
 * announced through an eventfd. Load creates the memory, socket and eventfd, spawns the host with
 * them as fixed descriptors, starts the watcher thread and then sends the load request. The
 * watcher waits for the process to end, records why, reaps it and wakes the done descriptor.
 * EndProcess undoes all of Load's set-up, and Load calls it first.
 */
#include "voice/plugin_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <new>

#include "platform/folders.h"

// Passed to posix_spawn so the host runs with the player's own environment.
extern char** environ;

namespace vmp {

namespace {

using namespace plughost;
using Clock = std::chrono::steady_clock;

// Reasons, as the stop message and the load failure show them.
constexpr const char* kReasonHung = "応答がないため終了させました";
constexpr const char* kReasonSignal = "異常終了しました";
constexpr const char* kReasonExit = "終了しました";
// Used both as the deadline for the close reply and as the wait for the process to end afterwards.
constexpr int kEndTimeoutMs = 2000;

// access checks against the real user id; an empty path counts as not executable.
bool IsExecutable(const std::string& path) { return !path.empty() && access(path.c_str(), X_OK) == 0; }

// Milliseconds left until the deadline, clamped to 0..60000 so it fits poll's int timeout; a
// passed deadline gives 0, and poll then returns at once.
int Remaining(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 60000));
}

// For CLD_EXITED si_status is the exit code; otherwise it is the signal number, shown by its
// abbreviation (9 gives "SIGKILL"), or as a plain number when sigabbrev_np knows no name.
std::string EndedText(const siginfo_t& info) {
  if (info.si_code == CLD_EXITED) return std::string(kReasonExit) + " (終了コード " + std::to_string(info.si_status) + ")";
  const char* abbrev = sigabbrev_np(info.si_status);
  return std::string(kReasonSignal) + " (" +
         (abbrev ? "SIG" + std::string(abbrev) : "signal " + std::to_string(info.si_status)) + ")";
}

}  // namespace

std::string PlugHostPath() {
  const std::string beside = JoinPath(ExecutableFolder(), kProgramName);
  if (IsExecutable(beside)) return beside;
  // The installed path below is returned unchecked; if it is missing, Load reports posix_spawn's
  // error with that path.
  if (IsExecutable(VMP_BUILT_PLUGHOST)) return VMP_BUILT_PLUGHOST;
  return VMP_INSTALLED_PLUGHOST;
}

// The clamp keeps blockFrames_ at least 1, for example 0 becomes 1, which Send relies on when it
// divides by it.
CPlugin::CPlugin(float sampleRate, int blockFrames, int doneFd)
    : sampleRate_(sampleRate), blockFrames_(std::clamp(blockFrames, 1, kMaxBlockFrames)), doneFd_(doneFd) {}

CPlugin::~CPlugin() { EndProcess(); }

PluginLoadError CPlugin::Load(const std::string& path, std::string& detail) {
  // Ends any earlier host, so one object never holds two processes.
  EndProcess();
  detail.clear();
  // With no slash, rfind gives npos and npos + 1 wraps to 0, so the whole path is kept; "/a/b.so"
  // gives "b.so".
  name_ = path.substr(path.rfind('/') + 1);
  // The path must leave room for the terminating null in the request's text field.
  if (path.size() >= sizeof(Request::text)) {
    detail = "path too long";
    return PluginLoadError::NotLoadable;
  }
  stopped_.store(false);
  hung_.store(false);
  closing_.store(false);

  // The block memory, the control socket and the wake-up, then the host with them as its
  // descriptors 3 to 6 (moved out of that range first, so that none is overwritten).
  const int memory = memfd_create("velmorant-plughost", MFD_CLOEXEC);
  // The memory file is sized to exactly one SharedBlock, which is what both sides map.
  if (memory < 0 || ftruncate(memory, sizeof(SharedBlock)) != 0) {
    detail = std::string("memfd: ") + std::strerror(errno);
    if (memory >= 0) close(memory);
    return PluginLoadError::NotLoadable;
  }
  void* mapped = mmap(nullptr, sizeof(SharedBlock), PROT_READ | PROT_WRITE, MAP_SHARED, memory, 0);
  int sockets[2] = {-1, -1};
  wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (mapped == MAP_FAILED || wakeFd_ < 0 || socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sockets) != 0) {
    detail = std::string("plug-in host set-up: ") + std::strerror(errno);
    if (mapped != MAP_FAILED) munmap(mapped, sizeof(SharedBlock));
    close(memory);
    EndProcess();
    return PluginLoadError::NotLoadable;
  }
  // Placement new constructs the block, atomics included, in the shared mapping; EndProcess calls
  // its destructor explicitly before unmapping.
  shared_ = new (mapped) SharedBlock();
  shared_->magic = kSharedMagic;
  shared_->version = kProtocolVersion;
  // The player keeps sockets[0]; sockets[1] goes to the host.
  controlFd_ = sockets[0];

  // Order matters: entry i becomes descriptor kControlFd + i in the host.
  const int given[4] = {sockets[1], memory, wakeFd_, doneFd_};
  int moved[4] = {-1, -1, -1, -1};
  bool ready = true;
  // Each descriptor is first copied above kDoneFd, so no later dup2 into the target range
  // overwrites a source that is still to be copied. If a copy fails, ready turns false and errno
  // is kept for rc.
  for (int i = 0; i < 4; ++i) ready = ready && (moved[i] = fcntl(given[i], F_DUPFD_CLOEXEC, kDoneFd + 1)) >= 0;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int i = 0; i < 4 && ready; ++i) posix_spawn_file_actions_adddup2(&actions, moved[i], kControlFd + i);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  // The child starts with no blocked signals and every handler at its default, so nothing the
  // player blocks or ignores carries over.
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  // A group of its own: a plug-in's helper processes go with it when it is killed.
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
  const std::string host = PlugHostPath();
  char* argv[] = {const_cast<char*>(kProgramName), nullptr};
  // posix_spawn returns its error number instead of setting errno; when a copy failed, the errno
  // left by fcntl is used.
  const int rc = ready ? posix_spawn(&pid_, host.c_str(), &actions, &attributes, argv, environ) : errno;
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // The parent closes its copies of the host's ends; the mapping stays valid after the memory file
  // is closed.
  for (int fd : moved) {
    if (fd >= 0) close(fd);
  }
  close(sockets[1]);
  close(memory);
  if (rc != 0) {
    // pid_ reset so EndProcess neither waits for the process nor joins a watcher that was never
    // started.
    pid_ = -1;
    detail = host + ": " + std::strerror(rc);
    EndProcess();
    return PluginLoadError::NotLoadable;
  }
  // The watcher exists exactly while pid_ > 0, which is when EndProcess joins it.
  watcher_ = std::thread([this] { Watch(); });

  Request request{};
  request.op = Op::kLoad;
  request.value = blockFrames_;
  request.opt = sampleRate_;
  std::snprintf(request.text, sizeof request.text, "%s", path.c_str());
  Reply reply{};
  bool answered = false;
  {
    std::lock_guard lock(controlMutex_);
    answered = Exchange(request, reply, kLoadTimeoutMs);
  }
  // No answer means a timeout (Exchange has already killed the host as hung) or a host that ended;
  // waiting lets the watcher record the reason before it is read.
  if (!answered) {
    WaitStopped(kEndTimeoutMs);
    detail = StopReason();
    EndProcess();
    return PluginLoadError::NotLoadable;
  }
  // The reply comes from the host process, so its text is terminated here before use.
  reply.text[sizeof reply.text - 1] = '\0';
  detail = reply.text;
  PluginLoadError error = PluginLoadError::None;
  switch (reply.status) {
    case Status::kOk:
      break;
    case Status::kNoEntry:
      error = PluginLoadError::NoEntry;
      break;
    case Status::kNoInstance:
      error = PluginLoadError::NoInstance;
      break;
    case Status::kNotVst:
      error = PluginLoadError::NotVst;
      break;
    default:
      error = PluginLoadError::NotLoadable;
      break;
  }
  if (error != PluginLoadError::None) {
    EndProcess();
    return error;
  }
  info_ = reply.info;
  // The chained assignment terminates each of the three name fields.
  info_.name[kNameBytes - 1] = info_.vendor[kNameBytes - 1] = info_.product[kNameBytes - 1] = '\0';
  // Negative counts from the host become 0.
  numParams = std::max(0, info_.numParams);
  numPrograms = std::max(0, info_.numPrograms);
  inputs = std::max(0, info_.numInputs);
  outputs = std::max(0, info_.numOutputs);
  // Set last: the watcher calls the stop handler only once this is true, so a host that dies while
  // loading is reported through detail alone.
  loaded_.store(true);
  return PluginLoadError::None;
}

void CPlugin::Watch() {
  // Waited for without reaping first: until it is reaped below, the process id (and its
  // group's) cannot be taken by another process, so Kill never hits a stranger.
  siginfo_t info{};
  int rc = -1;
  do {
    // WNOWAIT leaves the child unreaped, which is what keeps its process id reserved.
    rc = waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT);
  } while (rc < 0 && errno == EINTR);
  {
    std::lock_guard lock(reasonMutex_);
    // A kill for hanging takes precedence; if waitid itself failed, the plain exit reason is used.
    reason_ = hung_.load() ? kReasonHung : rc == 0 ? EndedText(info) : kReasonExit;
  }
  int status = 0;
  {
    // Marking stopped and reaping under killMutex_ means Kill either sees Stopped() and returns or
    // sends its signals before the id is freed.
    std::lock_guard lock(killMutex_);
    stopped_.store(true, std::memory_order_release);
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (doneFd_ >= 0) SignalEvent(doneFd_);  // a render thread waiting for an answer looks again
  // closing_ keeps the handler silent when EndProcess asked for the end.
  if (loaded_.load() && !closing_.load() && stopHandler_) stopHandler_(name_ + ": " + StopReason());
}

std::string CPlugin::StopReason() const {
  std::lock_guard lock(reasonMutex_);
  return reason_;
}

bool CPlugin::WaitStopped(int timeoutMs) const {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!Stopped()) {
    if (Clock::now() >= deadline) return false;
    // Polled every millisecond; the watcher sets the flag.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The negative id signals the host's process group (set up in Load), then the host itself.
void CPlugin::Kill(bool hung) noexcept {
  std::lock_guard lock(killMutex_);
  if (pid_ <= 0 || Stopped()) return;
  // Set before the kill, so the watcher, which reads it only after the process has ended, sees it.
  if (hung) hung_.store(true);
  kill(-pid_, SIGKILL);
  kill(pid_, SIGKILL);
}

// Order: polite close (only for a live, loaded plug-in), drop the socket, wait, kill if needed,
// join the watcher, then free the rest. Kill guarantees the process ends, so the join cannot wait
// forever.
void CPlugin::EndProcess() {
  if (pid_ > 0) {
    closing_.store(true);
    if (!Stopped() && loaded_.load()) {
      Request request{};
      request.op = Op::kClose;
      Reply reply{};
      std::lock_guard lock(controlMutex_);
      Exchange(request, reply, kEndTimeoutMs);
    }
    // Without its socket the host ends; one that does not is killed.
    if (controlFd_ >= 0) close(controlFd_);
    controlFd_ = -1;
    if (!WaitStopped(kEndTimeoutMs)) Kill(false);
    watcher_.join();
    pid_ = -1;
  }
  if (controlFd_ >= 0) close(controlFd_);
  if (wakeFd_ >= 0) close(wakeFd_);
  controlFd_ = wakeFd_ = -1;
  if (shared_) {
    shared_->~SharedBlock();
    munmap(shared_, sizeof(SharedBlock));
    shared_ = nullptr;
  }
  // Leaves the object looking stopped, so Exchange and Send refuse until the next Load.
  stopped_.store(true);
  loaded_.store(false);
  inFlight_ = false;
  pending_ = 0;
}

// The caller holds controlMutex_. Each send and recv carries one whole message on the
// sequenced-packet socket.
bool CPlugin::Exchange(Request& request, Reply& reply, int timeoutMs) {
  if (controlFd_ < 0 || Stopped()) return false;
  // MSG_NOSIGNAL turns a write to a host that has gone into an EPIPE failure instead of SIGPIPE.
  if (send(controlFd_, &request, sizeof request, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof request)) return false;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    pollfd fd{controlFd_, POLLIN, 0};
    const int ready = poll(&fd, 1, Remaining(deadline));
    if (ready < 0 && errno == EINTR) continue;
    // Timeout: the host is killed and reported as hung.
    if (ready == 0) {
      Kill(true);
      return false;
    }
    if (fd.revents & POLLIN) {
      const ssize_t n = recv(controlFd_, &reply, sizeof reply, 0);
      // A short reply counts as no reply.
      return n == static_cast<ssize_t>(sizeof reply);
    }
    return false;  // the host has gone
  }
}

bool CPlugin::Control(Request& request, Reply& reply) {
  std::lock_guard lock(controlMutex_);
  // False also when the host answers with any status other than kOk.
  return loaded_.load() && Exchange(request, reply, kControlTimeoutMs) && reply.status == Status::kOk;
}

intptr_t CPlugin::Dispatch(int32_t opcode, int32_t index, intptr_t value, float opt) {
  Request request{};
  request.op = Op::kDispatch;
  request.opcode = opcode;
  request.index = index;
  request.value = value;
  request.opt = opt;
  Reply reply{};
  return Control(request, reply) ? static_cast<intptr_t>(reply.result) : 0;
}

std::string CPlugin::Text(int32_t opcode, int32_t index) {
  Request request{};
  request.op = Op::kGetText;
  request.opcode = opcode;
  request.index = index;
  Reply reply{};
  if (!Control(request, reply)) return {};
  reply.text[sizeof reply.text - 1] = '\0';
  return reply.text;
}

intptr_t CPlugin::CanDo(const std::string& question) {
  Request request{};
  request.op = Op::kCanDo;
  // A question is cut to kNameBytes - 1 characters.
  std::snprintf(request.text, kNameBytes, "%s", question.c_str());
  Reply reply{};
  return Control(request, reply) ? static_cast<intptr_t>(reply.result) : 0;
}

void CPlugin::SetParameter(int32_t index, float value) {
  Request request{};
  request.op = Op::kSetParameter;
  request.index = index;
  request.opt = value;
  Reply reply{};
  Control(request, reply);
}

float CPlugin::GetParameter(int32_t index) {
  Request request{};
  request.op = Op::kGetParameter;
  request.index = index;
  Reply reply{};
  return Control(request, reply) ? reply.floatResult : 0.0f;
}

void CPlugin::SetMains(bool on) {
  Request request{};
  request.op = Op::kMains;
  request.value = on ? 1 : 0;
  Reply reply{};
  Control(request, reply);
}

bool CPlugin::AddEvent(int32_t frame, uint8_t status, uint8_t data1, uint8_t data2) noexcept {
  // While a request is in flight the host may still be reading the events, so none are added.
  if (!shared_ || inFlight_ || pending_ >= kMaxRequestEvents) return false;
  BlockEvent& e = shared_->events[pending_++];
  e.frame = frame;
  e.data[0] = status;
  e.data[1] = data1;
  e.data[2] = data2;
  e.data[3] = 0;
  return true;
}

bool CPlugin::Send(int blocks, const Transport& transport) noexcept {
  if (!shared_ || inFlight_ || !loaded_.load() || Stopped()) {
    // A refused send drops the collected events.
    pending_ = 0;
    return false;
  }
  // The block count is limited so that blocks x blockFrames_ never exceeds kMaxRequestFrames.
  shared_->blocks = std::clamp(blocks, 1, kMaxRequestFrames / blockFrames_);
  shared_->eventCount = pending_;
  shared_->samplePos = transport.samplePos;
  shared_->tempoBpm = transport.tempoBpm;
  shared_->ppqPos = transport.ppqPos;
  shared_->playing = transport.playing ? 1 : 0;
  pending_ = 0;
  // The release store publishes every field written above before the host can see the new sequence
  // number.
  shared_->requestSeq.store(++sentSeq_, std::memory_order_release);
  inFlight_ = true;
  SignalEvent(wakeFd_);
  return true;
}

bool CPlugin::Answered() const noexcept {
  // The acquire load pairs with the host's publication of doneSeq, so the output written before it
  // is visible.
  return inFlight_ && shared_ && shared_->doneSeq.load(std::memory_order_acquire) == sentSeq_;
}

const float* CPlugin::TakeOutput() noexcept {
  // The returned pointer is into the shared block, which the next answer overwrites.
  if (!Answered()) return nullptr;
  inFlight_ = false;
  return shared_->mono;
}

int CPlugin::Processed() const noexcept { return shared_ ? shared_->processed : 0; }

void CPlugin::GiveUp() noexcept {
  inFlight_ = false;
  pending_ = 0;
  Kill(true);
}

bool CPlugin::Wait(int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!Answered()) {
    // The watcher wakes doneFd_ when the host ends, so a dead host ends the wait without the full
    // timeout.
    if (!inFlight_ || Stopped()) return false;
    const int left = Remaining(deadline);
    if (left <= 0) {
      GiveUp();
      // Waiting here means StopReason already holds the hung reason when the caller looks.
      WaitStopped(kEndTimeoutMs);
      return false;
    }
    WaitEvent(doneFd_, std::min(left, 100));
  }
  return true;
}

}  // namespace vmp
