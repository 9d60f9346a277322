#include "ola_output.h"

#include <dlfcn.h>

#include <string>

#include "frame_streamer.h"
#include "ola_sink.h"

namespace q7341d {
namespace {

// The folder this library was loaded from: the OLA module lies beside it.
std::string OwnFolder() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&OwnFolder), &info) == 0 || info.dli_fname == nullptr) {
    return {};
  }
  const std::string path = info.dli_fname;
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Loads the OLA module, on the streamer's thread, the first time there is a
// frame to send; it stays loaded for the rest of the run. Null, after one
// line on standard error, when it cannot be loaded.
std::unique_ptr<FrameSink> NewOlaSink(const OlaSettings& settings) {
  static void* const module = [] {
    const std::string path = OwnFolder() + kOlaModuleName;
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      const char* error = dlerror();
      ReportOnStandardError(std::string("q7341d: no output to OLA: ") + (error ? error : path));
    }
    return handle;
  }();
  if (module == nullptr) return nullptr;
  auto* entry = reinterpret_cast<NewOlaSinkEntry*>(dlsym(module, kNewOlaSinkEntry));
  if (entry == nullptr) {
    ReportOnStandardError("q7341d: no output to OLA: the module has no entry " +
                          std::string(kNewOlaSinkEntry));
    return nullptr;
  }
  return std::unique_ptr<FrameSink>(entry(&settings));
}

}  // namespace

std::unique_ptr<Output> MakeOlaOutput(const OlaSettings& settings) {
  return std::make_unique<FrameStreamer>([settings] { return NewOlaSink(settings); },
                                         FrameStreamer::Timing{}, &ReportOnStandardError);
}

}  // namespace q7341d
