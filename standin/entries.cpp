// The four exported entries. They guard the one emulated interface of the
// process with a lock, so a host calling from several threads cannot corrupt
// it, and no exception ever crosses into the host. The stand-in's life from
// load to unload, its threads and its locks: README.md in this folder.

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#endif

#include "artnet/artnet_output.h"
#include "base/guest.h"
#include "base/output.h"
#include "base/own_files.h"
#include "base/text.h"
#include "emulated_interface.h"
#include "q7341d.h"
#include "report/report.h"
#include "sacn/sacn_output.h"
#include "stand_in_settings.h"
#include "stream/frame_streamer.h"
#include "stream/output_status.h"
#include "usb/usb_output.h"
#if defined(Q7341D_WITH_OLA)
#include "ola/ola_output.h"
#include "ola/ola_settings.h"
#endif

namespace q7341d {
namespace {

void TearDownAtExit() noexcept;

// The settings of a new start, read afresh; their lines are said again
// only when they differ from the last start's.
template <typename Read>
auto ReadReported(std::string_view topic, Read read) {
  std::vector<std::string> lines;
  const auto settings = read([&](std::string_view line) { lines.emplace_back(line); });
  ReportSettings(topic, lines);
  return settings;
}

// What the settings files held when the session's outputs were made, to
// tell a hand edit by: guarded by the device's lock.
std::string g_settings_read;

std::string Stamp(const std::vector<SettingsFile>& files) {
  std::string stamp;
  for (const SettingsFile& file : files) {
    stamp += file.path + '\0' + file.error + '\0' + file.bytes + '\0';
  }
  return stamp;
}

std::unique_ptr<Output> MakeOutput() {
  SystemEnvironment environment;
  const std::vector<SettingsFile> files = ReadSettingsFiles();
  const StandInSettings settings = ReadReported("settings", [&](const Reporter& report) {
    return ReadStandInSettings(files, std::ref(environment), report);
  });
  g_settings_read = Stamp(files);
  std::vector<std::string> settings_lines = settings.sources.Lines();
  std::vector<std::unique_ptr<Output>> outputs;
  std::vector<std::shared_ptr<OutputStatus>> statuses;
  // Each output's line says "starting" until its thread has looked.
  const auto status = [&](const char* kind, const std::string& first_line) {
    statuses.push_back(std::make_shared<OutputStatus>(kind, first_line));
    return statuses.back();
  };
  for (const OutputKind kind : settings.outputs) {
    switch (kind) {
      case OutputKind::kSacn:
        outputs.push_back(MakeSacnOutput(settings.sacn, status("sACN", "sACN: starting")));
        break;
      case OutputKind::kArtNet:
        outputs.push_back(
            MakeArtNetOutput(settings.artnet, status("Art-Net", "Art-Net: starting")));
        break;
      case OutputKind::kUsb:
        outputs.push_back(MakeUsbOutput(settings.usb, status("USB", "USB: starting")));
        break;
      case OutputKind::kOla: {
#if defined(Q7341D_WITH_OLA)
        // OLA's libraries come with the module, and their own clean-up at
        // exit runs before handlers registered earlier: the thread must stop
        // first.
        outputs.push_back(MakeOlaOutput(
            settings.ola, [] { std::atexit(&TearDownAtExit); }, status("OLA", "OLA: starting")));
#else
        Report(
            "no output to OLA: the stand-in was built without OLA's client; set output = sacn or "
            "artnet");
        outputs.push_back(std::make_unique<NullOutput>());
#endif
        break;
      }
    }
  }
  TheStatusBoard().Started(std::move(statuses), std::move(settings_lines), UserSettingsPath());
  if (outputs.size() == 1) return std::move(outputs.front());
  return std::make_unique<MultiOutput>(std::move(outputs));
}

class Device {
 public:
  Device() {
    std::atexit(&TearDownAtExit);
#if defined(_WIN32)
    // Never unloaded, as on Linux.
    PinOwnLibrary();
#else
    // Every lock and one-time set-up that a forked child may meet is held
    // across fork(), outermost first: no thread of the parent is half way
    // through one when the child is made.
    pthread_atfork(&LockForFork, &UnlockInParent, &UnlockInChild);
#endif
  }

  template <typename Action>
  void Run(Action action) {
    const std::lock_guard lock(m_mutex);
    if (m_torn_down) return;
    if (m_forked) {
      m_forked = false;
      m_interface.AfterFork(true);
    }
    action(m_interface);
  }

  void TearDown() {
#if defined(_WIN32)
    // Windows has ended every other thread by now: one that it ended inside
    // an entry still holds the lock, and would hold the exit up for ever.
    const std::unique_lock lock(m_mutex, std::try_to_lock);
    if (!lock.owns_lock()) return;
#else
    const std::lock_guard lock(m_mutex);
#endif
    if (m_torn_down) return;
    m_torn_down = true;
    if (m_forked) m_interface.AfterFork(false);
    m_interface.StopAtExit();
  }

 private:
#if !defined(_WIN32)
  // No call is half done in the child: the lock is held across fork().
  static void LockForFork() noexcept;
  static void UnlockInParent() noexcept;
  static void UnlockInChild() noexcept;
#endif

  std::mutex m_mutex;
  EmulatedInterface m_interface{&MakeOutput};
  bool m_torn_down = false;
  bool m_forked = false;  // in a child whose output is still the parent's
};

// Made as the library loads, not on first use: a fork while another
// thread is making it would leave the child waiting for that thread.
Device* const g_device = new Device;

Device& TheDevice() { return *g_device; }

#if !defined(_WIN32)
// The host's calls, then the output threads' calls into their sinks (OLA's
// client, the module's loading), then the reports.
void Device::LockForFork() noexcept {
  TheDevice().m_mutex.lock();
  FrameStreamer::LockForFork();
  LockStatusForFork();
  LockReportsForFork();
}
void Device::UnlockInParent() noexcept {
  UnlockReportsAfterFork(false);
  UnlockStatusAfterFork();
  FrameStreamer::UnlockAfterFork();
  TheDevice().m_mutex.unlock();
}
void Device::UnlockInChild() noexcept {
  // The parent's claim on its copy and its sockets are the parent's: a
  // child that never calls keeps none of them.
  LetGoAfterFork();
  UnlockReportsAfterFork(true);
  UnlockStatusAfterFork();
  FrameStreamer::UnlockAfterFork();
  Device& device = TheDevice();
  device.m_forked = true;
  device.m_mutex.unlock();
}
#endif

// `make()`'s text into the caller's buffer, cut at a character's end and
// always ended by a zero; the whole text's length. Nothing escapes.
template <typename Make>
int32_t IntoBuffer(Make make, char* text, int32_t size) noexcept {
  try {
    const std::string made = make();
    if (text != nullptr && size > 0) {
      std::size_t length = std::min(made.size(), static_cast<std::size_t>(size) - 1);
      // Never half a character.
      while (length > 0 && length < made.size() &&
             (static_cast<unsigned char>(made[length]) & 0xc0) == 0x80) {
        --length;
      }
      std::memcpy(text, made.data(), length);
      text[length] = '\0';
    }
    return static_cast<int32_t>(std::min<std::size_t>(made.size(), INT32_MAX));
  } catch (...) {
    if (text != nullptr && size > 0) text[0] = '\0';
    return 0;
  }
}

// The reply of ChangeSettings (q7341d.h has its form).
std::string ReplyTo(const SettingsChange& change) {
  std::string reply = "q7341d settings reply 1\n";
  if (!change.refused.empty()) {
    reply += "refused\n";
    for (const auto& [id, why] : change.refused) reply += id + "\t" + OneLine(why, 500) + "\n";
  } else if (!change.failed.empty()) {
    reply += "failed\t" + OneLine(change.failed, 500) + "\n";
  } else {
    reply += "taken\n";
  }
  return reply;
}

void ReportFailure(const char* entry, const char* what) noexcept {
  try {
    Report(std::string(entry) + " failed: " + what);
  } catch (...) {
    // Nowhere left to say it.
  }
}

// Every entry runs inside this barrier: the host cannot handle a C++
// exception, so a failing call is reported and dropped.
template <typename Action>
void RunEntry(const char* entry, Action action) noexcept {
  try {
    TheDevice().Run(action);
  } catch (const std::exception& error) {
    ReportFailure(entry, error.what());
  } catch (...) {
    ReportFailure(entry, "unknown error");
  }
}

void TearDownAtExit() noexcept {
#if defined(_WIN32)
  MarkProcessEnding();
#endif
  try {
    ReportAtExit();
    TheDevice().TearDown();
    FlushReports();
  } catch (const std::exception& error) {
    ReportFailure("stopping at exit", error.what());
  } catch (...) {
    ReportFailure("stopping at exit", "unknown error");
  }
}

}  // namespace
}  // namespace q7341d

using q7341d::EmulatedInterface;
using q7341d::RunEntry;

extern "C" {

Q7341D_API void Q7341D_CALL StartDevice(void) {
  RunEntry("StartDevice", [](EmulatedInterface& device) { device.Start(); });
}

Q7341D_API void Q7341D_CALL StopDevice(void) {
  RunEntry("StopDevice", [](EmulatedInterface& device) {
    device.Stop();
    q7341d::TheStatusBoard().Stopped();
  });
}

Q7341D_API void Q7341D_CALL SetData(int32_t channel, int32_t level) {
  RunEntry("SetData", [=](EmulatedInterface& device) { device.SetData(channel, level); });
}

Q7341D_API void Q7341D_CALL SetChannelCount(int32_t count) {
  RunEntry("SetChannelCount", [=](EmulatedInterface& device) { device.SetChannelCount(count); });
}

// Not the device's lock: a copy made under the status's own short lock, so
// that it answers at once whatever the other entries are doing.
Q7341D_API int32_t Q7341D_CALL DescribeOutputs(char* text, int32_t size) {
  return q7341d::IntoBuffer(
      [] { return q7341d::TheStatusBoard().Describe(std::chrono::system_clock::now()); }, text,
      size);
}

// Not the device's lock either: it reads the files and the adapters, and
// touches nothing of the session's.
Q7341D_API int32_t Q7341D_CALL DescribeSettings(char* text, int32_t size) {
  return q7341d::IntoBuffer(
      [] {
        q7341d::SystemEnvironment environment;
        return q7341d::DescribeSettingsForm(q7341d::ReadSettingsFiles(), std::ref(environment),
                                            q7341d::UserSettingsPath());
      },
      text, size);
}

Q7341D_API int32_t Q7341D_CALL ChangeSettings(const char* changes, char* reply, int32_t size) {
  std::string answer = "q7341d settings reply 1\nfailed\tthe change was not made\n";
  RunEntry("ChangeSettings", [&](EmulatedInterface& device) {
    q7341d::SystemEnvironment environment;
    const q7341d::SettingsChange change =
        q7341d::ChangeSettingsFile(changes == nullptr ? "" : changes, q7341d::ReadSettingsFiles(),
                                   std::ref(environment), q7341d::UserSettingsPath());
    answer = q7341d::ReplyTo(change);
    // Taken at once: the outputs end as their standards ask, and new ones
    // go on with the current levels.
    if (change.refused.empty() && change.failed.empty()) device.Renew();
  });
  return q7341d::IntoBuffer([&] { return answer; }, reply, size);
}

Q7341D_API int32_t Q7341D_CALL ReloadSettings(void) {
  int32_t renewed = 0;
  RunEntry("ReloadSettings", [&](EmulatedInterface& device) {
    if (!device.Started() ||
        q7341d::Stamp(q7341d::ReadSettingsFiles()) == q7341d::g_settings_read) {
      return;
    }
    device.Renew();
    renewed = 1;
  });
  return renewed;
}

}  // extern "C"
