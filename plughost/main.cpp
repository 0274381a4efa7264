// velmorant-plughost: runs one VST 2 plug-in for the player in a process of its own, so that
// a plug-in that crashes, aborts or hangs ends this process and never the player. The
// player starts it with the descriptors of voice/plughost_protocol.h open; it answers
// control requests on the socket and renders a block request each time it is woken, until
// the player closes the socket or asks it to close.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

#include "plughost/plug_driver.h"
#include "voice/plughost_protocol.h"

#if defined(__SANITIZE_ADDRESS__)
// Plug-ins keep memory until the process ends, which is no fault of this program; a plug-in
// that crashes ends the process with its own signal, as it does without the sanitizer, so
// that the player reports what happened.
extern "C" const char* __asan_default_options() {
  return "detect_leaks=0:handle_segv=0:handle_sigbus=0:handle_abort=0:handle_sigfpe=0:handle_sigill=0";
}
#endif

namespace vmp::plughost {
namespace {

SharedBlock* MapShared() {
  struct stat info {};
  if (fstat(kSharedFd, &info) != 0 || info.st_size < static_cast<off_t>(sizeof(SharedBlock))) return nullptr;
  void* memory = mmap(nullptr, sizeof(SharedBlock), PROT_READ | PROT_WRITE, MAP_SHARED, kSharedFd, 0);
  if (memory == MAP_FAILED) return nullptr;
  auto* shared = static_cast<SharedBlock*>(memory);
  if (shared->magic != kSharedMagic || shared->version != kProtocolVersion) return nullptr;
  return shared;
}

// Renders at the player's priority once a plug-in plays; a process without that right keeps
// its normal priority.
void RaisePriority() {
  sched_param param{};
  param.sched_priority = sched_get_priority_max(SCHED_FIFO) - 1;
  pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
}

double Finite(double v, double fallback) { return std::isfinite(v) ? v : fallback; }

void AnswerBlock(CPlugDriver& driver, SharedBlock& shared) {
  const uint32_t seq = shared.requestSeq.load(std::memory_order_acquire);
  if (seq == shared.doneSeq.load(std::memory_order_relaxed)) return;
  Transport transport;
  transport.samplePos = Finite(shared.samplePos, 0);
  transport.tempoBpm = Finite(shared.tempoBpm, 0);
  transport.ppqPos = Finite(shared.ppqPos, -1);
  transport.playing = shared.playing != 0;
  shared.processed = driver.Process(shared.events, shared.eventCount, shared.blocks, transport, shared.mono,
                                    kMaxRequestFrames);
  shared.doneSeq.store(seq, std::memory_order_release);
  SignalEvent(kDoneFd);
}

void Answer(CPlugDriver& driver, Request& request, Reply& reply) {
  reply = Reply{};
  request.text[kPathBytes - 1] = '\0';
  switch (request.op) {
    case Op::kLoad: {
      std::string why;
      reply.status = driver.Load(request.text, request.opt, static_cast<int>(request.value), why);
      std::snprintf(reply.text, sizeof reply.text, "%s", why.c_str());
      if (reply.status == Status::kOk) {
        reply.info = driver.Info();
        RaisePriority();
      }
      break;
    }
    case Op::kDispatch: {
      bool allowed = false;
      reply.result = driver.Dispatch(request.opcode, request.index, static_cast<intptr_t>(request.value),
                                     request.opt, allowed);
      if (!allowed) reply.status = Status::kRefused;
      break;
    }
    case Op::kGetText:
      std::snprintf(reply.text, sizeof reply.text, "%s", driver.GetText(request.opcode, request.index).c_str());
      break;
    case Op::kCanDo:
      reply.result = driver.CanDo(request.text);
      break;
    case Op::kSetParameter:
      driver.SetParameter(request.index, request.opt);
      break;
    case Op::kGetParameter:
      reply.floatResult = driver.GetParameter(request.index);
      break;
    case Op::kMains:
      driver.SetMains(request.value != 0);
      break;
    case Op::kClose:
      driver.Close();
      break;
    default:
      reply.status = Status::kRefused;
      break;
  }
  if (!driver.Loaded() && request.op != Op::kLoad && request.op != Op::kClose) reply.status = Status::kRefused;
}

int Run() {
  // Whatever a plug-in prints goes to standard error: standard output is the player's.
  dup2(STDERR_FILENO, STDOUT_FILENO);
  for (int fd = kControlFd; fd <= kDoneFd; ++fd) {
    if (fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) {
      std::fprintf(stderr, "%s: started without its descriptors; the player starts it\n", kProgramName);
      return 2;
    }
  }
  // Nothing else the player had open stays open here.
  close_range(kDoneFd + 1, ~0U, 0);
  SharedBlock* shared = MapShared();
  if (!shared) {
    std::fprintf(stderr, "%s: no block memory from the player\n", kProgramName);
    return 2;
  }
#if defined(__SSE__)
  // Denormal numbers are flushed to zero, as hosts do: a decaying filter then costs nothing.
  _mm_setcsr(_mm_getcsr() | 0x8040);
#endif
  // The player may end while the plug-in is busy or stuck: the process ends with it.
  std::thread([] {
    pollfd watch{kControlFd, 0, 0};
    while (poll(&watch, 1, -1) < 0 || !(watch.revents & (POLLHUP | POLLERR | POLLNVAL))) {
    }
    _exit(0);
  }).detach();

  CPlugDriver driver;
  static Request request;
  static Reply reply;
  for (;;) {
    pollfd fds[2] = {{kControlFd, POLLIN, 0}, {kWakeFd, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents & POLLIN) {
      DrainEvent(kWakeFd);
      AnswerBlock(driver, *shared);
    }
    if (fds[0].revents & POLLIN) {
      const ssize_t n = recv(kControlFd, &request, sizeof request, 0);
      if (n <= 0) _exit(0);
      if (static_cast<size_t>(n) != sizeof request) {
        reply = Reply{};
        reply.status = Status::kRefused;
      } else {
        Answer(driver, request, reply);
      }
      if (send(kControlFd, &reply, sizeof reply, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof reply)) _exit(0);
      if (n == sizeof request && request.op == Op::kClose) _exit(0);
    } else if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
      _exit(0);
    }
  }
}

}  // namespace
}  // namespace vmp::plughost

int main(int argc, char** argv) {
  if (argc > 1) {
    const std::string arg = argv[1];
    if (arg == "--version") {
      std::printf("%s %s\n", vmp::plughost::kProgramName, VMP_VERSION);
      return 0;
    }
    const bool help = arg == "--help" || arg == "-h";
    std::fprintf(help ? stdout : stderr,
                 "Usage: %s\n\n"
                 "Runs one VST 2 plug-in for VelmorantPlayer in a process of its own, so that a plug-in\n"
                 "that crashes, aborts or hangs ends this process and never the player. velmorant and\n"
                 "velmorant-gui start it with its control socket, block memory and wake-up descriptors\n"
                 "open; it is not started by hand.\n\n"
                 "  --help      this text\n"
                 "  --version   the program's version\n",
                 vmp::plughost::kProgramName);
    return help ? 0 : 2;
  }
  return vmp::plughost::Run();
}
