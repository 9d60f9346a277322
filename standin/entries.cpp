// The four exported entries. They guard the one emulated interface of the
// process with a lock, so a host calling from several threads cannot corrupt it.

#include <mutex>

#include "emulated_interface.h"
#include "output.h"
#include "q7341d.h"

namespace q7341d {
namespace {

class Device {
 public:
  template <typename Action>
  void Run(Action action) {
    const std::lock_guard lock(m_mutex);
    action(m_interface);
  }

 private:
  std::mutex m_mutex;
  NullOutput m_output;
  EmulatedInterface m_interface{m_output};
};

Device& TheDevice() {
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
