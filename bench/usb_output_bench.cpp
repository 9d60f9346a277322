// How the stand-in's USB outputs do against a widget on a pseudo-terminal:
//   1. USB Pro kind: the first change after a quiet spell, from the Update
//      that SetData makes to the frame's last octet at the widget's end,
//      sample by sample in turn with the reference: the same message
//      written with one write() from the calling thread to a port of its
//      own.
//   2. Open DMX kind, 30 frames a second, for a few seconds idle and a few
//      with a fader moving (a change every 5 ms): the frame rate and its
//      jitter from the port calls the sink made (each break's time), the
//      break and the mark, and the processor time the output's thread used.
// Run it in a /dev of its own (tests/usb/in_private_dev.sh).
// Usage: usb_output_bench [CHANGES] [SECONDS]

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "serial/serial_port.h"
#include "stream/frame_streamer.h"
#include "usb/open_dmx_sink.h"
#include "usb/usb_pro_packet.h"
#include "usb/usb_pro_sink.h"
#include "wire_timing.h"

namespace {

using namespace std::chrono_literals;
using Clock = q7341::bench::Clock;
using q7341::bench::Percentile;

// A pseudo-terminal: the widget's end (master) and the port (slave).
struct Pty {
  int master = -1;
  std::string slave;
  int hold = -1;  // the slave held open, so the master never reads as hung up
};

Pty OpenPty() {
  Pty pty;
  pty.master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (pty.master < 0 || grantpt(pty.master) != 0 || unlockpt(pty.master) != 0) return {};
  pty.slave = ptsname(pty.master);
  pty.hold = open(pty.slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  return pty;
}

// The microseconds from `start` until a label-6 message whose slot 1 is
// `level` has arrived whole at `master`; negative when none does in a second.
double Arrival(int master, q7341d::usbpro::Reader& reader, Clock::time_point start,
               std::uint8_t level) {
  std::uint8_t buffer[4096];
  while (Clock::now() - start < 1s) {
    pollfd fd{master, POLLIN, 0};
    if (poll(&fd, 1, 100) <= 0) continue;
    const ssize_t got = read(master, buffer, sizeof buffer);
    if (got <= 0) continue;
    for (const auto& message : reader.Feed(std::span(buffer, static_cast<std::size_t>(got)))) {
      if (message.label == q7341d::usbpro::kSendDmx && message.data.size() > 1 &&
          message.data[1] == level) {
        return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
      }
    }
  }
  return -1;
}

void Row(const char* what, const std::vector<double>& values, const char* unit) {
  std::printf("%s: median %.1f %s, 99th %.1f %s (%zu samples)\n", what, Percentile(values, 0.5),
              unit, Percentile(values, 0.99), unit, values.size());
}

void UsbProChanges(int changes) {
  const Pty widget = OpenPty();
  const Pty reference = OpenPty();
  if (widget.master < 0 || reference.master < 0) {
    std::printf("no pseudo-terminal: %s\n", std::strerror(errno));
    std::exit(1);
  }
  const int direct = open(reference.slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  q7341d::UsbSettings settings;
  settings.port = widget.slave;
  settings.kind = q7341d::UsbKind::kPro;
  q7341d::FrameStreamer output(
      [settings] { return q7341d::MakeUsbProSink(settings, [](std::string_view) {}); },
      q7341d::UsbProTiming(),
      [](std::string_view line) {
        std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
      });
  output.Start();
  q7341d::usbpro::Reader widget_reader;
  q7341d::usbpro::Reader reference_reader;
  std::vector<std::uint8_t> frame(512, 0);
  frame[0] = 1;
  output.Update(frame);
  if (Arrival(widget.master, widget_reader, Clock::now(), 1) < 0) {
    std::printf("the widget never got a frame\n");
    std::exit(1);
  }
  std::this_thread::sleep_for(1500ms);  // the questions between the frames are done
  std::vector<double> standin, direct_write;
  int missed = 0;
  for (int i = 0; i < changes; ++i) {
    frame[0] = static_cast<std::uint8_t>(2 + (i % 126) * 2 + (i % 2));
    const auto start = Clock::now();
    double us = 0;
    if (i % 2 == 0) {
      output.Update(frame);
      us = Arrival(widget.master, widget_reader, start, frame[0]);
    } else {
      const std::vector<std::uint8_t> message = q7341d::usbpro::DmxMessage(frame);
      if (write(direct, message.data(), message.size()) < 0) ++missed;
      us = Arrival(reference.master, reference_reader, start, frame[0]);
    }
    if (us < 0) {
      ++missed;
    } else {
      (i % 2 == 0 ? standin : direct_write).push_back(us);
    }
    std::this_thread::sleep_for(60ms);  // past the frame interval: the change goes at once
  }
  output.Stop();
  Row("USB Pro: SetData to the frame at the widget", standin, "us");
  Row("USB Pro: one write() of the same frame from the calling thread", direct_write, "us");
  std::printf("ratio of medians %.2f, of 99th percentiles %.2f; missed %d\n",
              Percentile(standin, 0.5) / Percentile(direct_write, 0.5),
              Percentile(standin, 0.99) / Percentile(direct_write, 0.99), missed);
  close(direct);
}

// The real port, each break and write recorded with its time.
struct Calls {
  std::mutex mutex;
  std::vector<Clock::time_point> breaks, marks, writes;
};

class RecordedPort final : public q7341d::SerialPort {
 public:
  RecordedPort(std::unique_ptr<q7341d::SerialPort> port, Calls& calls)
      : m_port(std::move(port)), m_calls(calls) {}
  Result Write(std::span<const std::uint8_t> bytes) override {
    const Result result = m_port->Write(bytes);
    const std::lock_guard lock(m_calls.mutex);
    m_calls.writes.push_back(Clock::now());
    return result;
  }
  Result Read(std::span<std::uint8_t> bytes) override { return m_port->Read(bytes); }
  std::optional<std::size_t> Unsent() override { return m_port->Unsent(); }
  bool SetBreak(bool on) override {
    const bool done = m_port->SetBreak(on);
    const std::lock_guard lock(m_calls.mutex);
    (on ? m_calls.breaks : m_calls.marks).push_back(Clock::now());
    return done;
  }
  const std::string& Name() const override { return m_port->Name(); }

 private:
  std::unique_ptr<q7341d::SerialPort> m_port;
  Calls& m_calls;
};

double CpuSeconds(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

void OpenDmx(int seconds) {
  const Pty cable = OpenPty();
  Calls calls;
  q7341d::UsbSettings settings;
  settings.port = cable.slave;
  settings.kind = q7341d::UsbKind::kOpen;
  q7341d::SerialSystem system;
  system.open = [&calls](const std::string& path, const q7341d::LineSettings& line) {
    q7341d::OpenedPort opened = q7341d::OpenSerialPort(path, line);
    if (opened.port) opened.port = std::make_unique<RecordedPort>(std::move(opened.port), calls);
    return opened;
  };
  // The widget's end reads everything, on a thread whose own time is taken
  // out of the process's.
  std::atomic<bool> reading = true;
  std::thread reader([&] {
    std::uint8_t buffer[8192];
    while (reading) {
      pollfd fd{cable.master, POLLIN, 0};
      if (poll(&fd, 1, 50) > 0 && read(cable.master, buffer, sizeof buffer) < 0) break;
    }
  });
  clockid_t reader_clock{};
  clockid_t main_clock{};
  pthread_getcpuclockid(reader.native_handle(), &reader_clock);
  pthread_getcpuclockid(pthread_self(), &main_clock);
  q7341d::FrameStreamer output(
      [settings, system] {
        return q7341d::MakeOpenDmxSink(
            settings, [](std::string_view) {}, system);
      },
      q7341d::OpenDmxTiming(settings), [](std::string_view) {});
  output.Start();
  std::vector<std::uint8_t> frame(512, 0);
  frame[0] = 1;
  output.Update(frame);
  std::this_thread::sleep_for(500ms);

  const auto measure = [&](const char* what, bool moving) {
    {
      const std::lock_guard lock(calls.mutex);
      calls.breaks.clear();
      calls.marks.clear();
      calls.writes.clear();
    }
    const double others_before = CpuSeconds(main_clock) + CpuSeconds(reader_clock);
    const double process_before = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    for (int i = 0; Clock::now() < end; ++i) {
      if (moving) {
        frame[0] = static_cast<std::uint8_t>(i);
        output.Update(frame);
        std::this_thread::sleep_for(5ms);
      } else {
        std::this_thread::sleep_until(end);
      }
    }
    // The process's time but the test's own threads': the output's thread.
    const double process = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - process_before;
    const double others = CpuSeconds(main_clock) + CpuSeconds(reader_clock) - others_before;
    const std::lock_guard lock(calls.mutex);
    std::vector<double> intervals, breaks, marks;
    for (std::size_t i = 1; i < calls.breaks.size(); ++i) {
      intervals.push_back(
          std::chrono::duration<double, std::milli>(calls.breaks[i] - calls.breaks[i - 1]).count());
    }
    // Each break with the mark after it, and each mark with the write after it.
    const auto after = [](const std::vector<Clock::time_point>& times, Clock::time_point at) {
      return std::upper_bound(times.begin(), times.end(), at);
    };
    for (const Clock::time_point at : calls.breaks) {
      const auto mark = after(calls.marks, at);
      if (mark == calls.marks.end()) continue;
      breaks.push_back(std::chrono::duration<double, std::micro>(*mark - at).count());
      const auto write = after(calls.writes, *mark);
      if (write == calls.writes.end()) continue;
      marks.push_back(std::chrono::duration<double, std::micro>(*write - *mark).count());
    }
    double mean = 0;
    for (const double interval : intervals) mean += interval;
    mean /= static_cast<double>(std::max<std::size_t>(intervals.size(), 1));
    std::vector<double> deviation;
    for (const double interval : intervals) deviation.push_back(std::fabs(interval - 1000.0 / 30));
    std::printf(
        "Open DMX, %s: %.2f frames a second (%zu frames in %d s); the frame interval %.3f ms "
        "mean, off the 33.333 ms by %.3f ms median, %.3f ms 99th, %.3f ms most; break %.1f us "
        "median, %.1f us least; mark after break %.1f us median, %.1f us least; the output's "
        "thread %.2f %% of a core\n",
        what, 1000.0 / mean, calls.breaks.size(), seconds, mean, Percentile(deviation, 0.5),
        Percentile(deviation, 0.99), Percentile(deviation, 1.0), Percentile(breaks, 0.5),
        Percentile(breaks, 0.0), Percentile(marks, 0.5), Percentile(marks, 0.0),
        100.0 * (process - others) / seconds);
  };
  measure("idle", false);
  measure("a fader moving", true);
  output.Stop();
  reading = false;
  reader.join();
}

}  // namespace

int main(int argc, char** argv) {
  const int changes = argc > 1 ? std::atoi(argv[1]) : 400;
  const int seconds = argc > 2 ? std::atoi(argv[2]) : 5;
  UsbProChanges(changes);
  OpenDmx(seconds);
  return 0;
}
