#include "ola/ola_output.h"

#include <dlfcn.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <cstdlib>
#include <mutex>
#include <string>
#include <utility>

#include "base/guest.h"
#include "base/own_files.h"
#include "ola/ola_sink.h"
#include "stream/frame_streamer.h"

namespace q7341d {
namespace {

// The OLA module, loaded on a streamer's thread the first time there is a
// frame to send, and kept for the rest of the run. Not a function's static:
// a fork while one thread is still loading it would leave the child waiting
// forever for that thread; this lock is held across fork() instead (by the
// sink call that loads it).
constexpr char kModuleTopic[] = "ola module";
std::mutex g_module_mutex;
void* g_module = nullptr;

// Null, after one line (once while it stays true), when it cannot be
// loaded; tried again at the next call.
void* OlaModule(const std::function<void()>& loaded) {
  const std::lock_guard lock(g_module_mutex);
  if (g_module != nullptr) return g_module;
  // Beside the stand-in's real file, not beside a link to it.
  const std::string path = OwnFolder() + kOlaModuleName;
  g_module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (g_module == nullptr) {
    const char* error = dlerror();
    const std::string line = std::string("no output to OLA: ") + (error ? error : path);
    if (ProcessSaid().IsNews(kModuleTopic, line)) Report(line);
  } else {
    ProcessSaid().Clear(kModuleTopic);
    if (loaded) loaded();
  }
  return g_module;
}

std::unique_ptr<FrameSink> NewOlaSink(const OlaSettings& settings,
                                      const std::function<void()>& loaded) {
  void* const module = OlaModule(loaded);
  if (module == nullptr) return nullptr;
  auto* entry = reinterpret_cast<NewOlaSinkEntry*>(dlsym(module, kNewOlaSinkEntry));
  if (entry == nullptr) {
    Report("no output to OLA: the module has no entry " + std::string(kNewOlaSinkEntry));
    return nullptr;
  }
  const Reporter report = &Report;
  return std::unique_ptr<FrameSink>(entry(&settings, &report, &ProcessSaid()));
}

// A connection to olad's port from this PC, given up on after a moment:
// true when something accepts it. No OLA library is needed for that.
bool OlaAnswers(std::uint16_t port) {
  const int fd =
      AboveStandardStreams(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool answers = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  if (!answers && errno == EINPROGRESS) {
    pollfd connecting{fd, POLLOUT, 0};
    int error = 0;
    socklen_t length = sizeof error;
    answers = ::poll(&connecting, 1, 200) > 0 &&
              getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
  }
  ::close(fd);
  return answers;
}

}  // namespace

SinkReport ProbeOla(const OlaSettings& settings) {
  const std::string port = "127.0.0.1:" + std::to_string(settings.port);
  SinkReport report;
  if (OlaAnswers(settings.port)) {
    report.line = "OLA: ready";
    report.targets.push_back({"olad",
                              port,
                              "universe " + std::to_string(settings.universe),
                              "answers; connected at the first level",
                              {}});
    return report;
  }
  report.line = "OLA: not running";
  report.problem = "OLA is not running: nothing answers on " + port;
  report.fix = "start OLA (olad), or choose another output in this window";
  report.targets.push_back(
      {"olad", port, "universe " + std::to_string(settings.universe), "not running", {}});
  return report;
}

std::unique_ptr<Output> MakeOlaOutput(const OlaSettings& settings,
                                      std::function<void()> module_loaded,
                                      std::shared_ptr<OutputStatus> status) {
  return std::make_unique<FrameStreamer>(
      [settings, loaded = std::move(module_loaded)] { return NewOlaSink(settings, loaded); },
      FrameStreamer::Timing{}, &Report, &ProcessSaid(), std::move(status),
      [settings] { return ProbeOla(settings); });
}

}  // namespace q7341d
