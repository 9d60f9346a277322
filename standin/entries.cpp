// The four exported entries. They guard the one emulated interface of the
// process with a lock, so a host calling from several threads cannot corrupt
// it, and no exception ever crosses into the host.

#include <cstdlib>
#include <memory>
#include <mutex>

#include "emulated_interface.h"
#include "output.h"
#include "q7341d.h"
#if defined(Q7341D_WITH_OLA)
#include "ola_output.h"
#include "ola_settings.h"
#endif

namespace q7341d {
namespace {

std::unique_ptr<Output> MakeOutput() {
#if defined(Q7341D_WITH_OLA)
  return MakeOlaOutput(ReadOlaSettings(&std::getenv, &ReportOnStandardError));
#else
  return std::make_unique<NullOutput>();
#endif
}

class Device {
 public:
  template <typename Action>
  void Run(Action action) noexcept {
    try {
      const std::lock_guard lock(m_mutex);
      action(m_interface);
    } catch (...) {
      // The host cannot handle a C++ exception; the call is dropped.
    }
  }

 private:
  std::mutex m_mutex;
  std::unique_ptr<Output> m_output = MakeOutput();
  EmulatedInterface m_interface{*m_output};
};

Device& TheDevice() {
  // Destroyed at exit, which also stops the output's thread when the host
  // never called StopDevice.
  static Device device;
  return device;
}

}  // namespace
}  // namespace q7341d

using q7341d::EmulatedInterface;
using q7341d::TheDevice;

extern "C" {

Q7341D_API void Q7341D_CALL StartDevice(void) {
  TheDevice().Run([](EmulatedInterface& device) { device.Start(); });
}

Q7341D_API void Q7341D_CALL StopDevice(void) {
  TheDevice().Run([](EmulatedInterface& device) { device.Stop(); });
}

Q7341D_API void Q7341D_CALL SetData(int32_t channel, int32_t level) {
  TheDevice().Run([=](EmulatedInterface& device) { device.SetData(channel, level); });
}

Q7341D_API void Q7341D_CALL SetChannelCount(int32_t count) {
  TheDevice().Run([=](EmulatedInterface& device) { device.SetChannelCount(count); });
}

}  // extern "C"
