#include "ola_output.h"

#include <dlfcn.h>

#include <cstdlib>
#include <string>
#include <utility>

#include "frame_streamer.h"
#include "ola_sink.h"

namespace q7341d {
namespace {

// The folder of this library's real file, whatever links lead to it: the
// OLA module lies beside the file, not beside a link to it.
std::string OwnFolder() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&OwnFolder), &info) == 0 || info.dli_fname == nullptr) {
    return {};
  }
  std::string path = info.dli_fname;
  if (char* real = realpath(info.dli_fname, nullptr)) {
    path = real;
    std::free(real);
  }
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Loads the OLA module, on the streamer's thread, the first time there is a
// frame to send; it stays loaded for the rest of the run. Null, after one
// line, when it cannot be loaded.
void* OlaModule(const std::function<void()>& loaded) {
  static void* const module = [&loaded] {
    const std::string path = OwnFolder() + kOlaModuleName;
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      const char* error = dlerror();
      Report(std::string("no output to OLA: ") + (error ? error : path));
    } else if (loaded) {
      loaded();
    }
    return handle;
  }();
  return module;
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
  return std::unique_ptr<FrameSink>(entry(&settings, &report));
}

}  // namespace

std::unique_ptr<Output> MakeOlaOutput(const OlaSettings& settings,
                                      std::function<void()> module_loaded) {
  return std::make_unique<FrameStreamer>(
      [settings, loaded = std::move(module_loaded)] { return NewOlaSink(settings, loaded); },
      FrameStreamer::Timing{}, &Report);
}

}  // namespace q7341d
