// A USB DMX widget on the master side of a pseudo-terminal, for tests on a
// machine with no USB: the stand-in opens the slave by a name linked to it.
// It answers as a USB Pro widget does (labels 3, 10, 77, 78), or never, or
// with noise, or floods; as the Open DMX kind it takes the raw frames. It
// records what comes and reads the line settings the stand-in set (TCGETS2
// on the master reads the slave's). SIGUSR1 unplugs it (the master closed,
// the links gone), SIGUSR2 plugs it in again (a new pty at the same links);
// SIGTERM ends it.
// Usage: fake_widget --kind pro|silent|garbage|flood|open [--serial DIGITS]
//          [--name NAME] [--link PATH]... [--mode OCTAL] [--record FILE]
// Prints "ready SLAVE", "unplugged", "replugged SLAVE". The record has a
// line each: "line BAUD STOPBITS" when the settings change, "bytes N" for
// each read, "asked LABEL at US", "frame US SLOTS S1 S2 S3 S4" (US: the
// time since 1970 in microseconds; SLOTS after the start code), and "bad
// start code" for an Open DMX frame that does not begin with 0.

#include <asm/termbits.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "usb/usb_pro_packet.h"

namespace {

volatile std::sig_atomic_t g_unplug = 0;
volatile std::sig_atomic_t g_replug = 0;
volatile std::sig_atomic_t g_end = 0;

long long EpochMicroseconds() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<long long>(now.tv_sec) * 1'000'000 + now.tv_nsec / 1'000;
}

struct Options {
  std::string kind = "pro";
  std::vector<std::uint8_t> serial = {0x01, 0x00, 0x00, 0x00};  // "00000001"
  std::string name = "Test Pro";
  std::vector<std::string> links;
  int mode = -1;
  std::string record;
};

class Widget {
 public:
  explicit Widget(Options options) : m_options(std::move(options)) {
    if (!m_options.record.empty()) m_record = std::fopen(m_options.record.c_str(), "a");
  }

  bool Plug() {
    m_master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (m_master < 0 || grantpt(m_master) != 0 || unlockpt(m_master) != 0) return false;
    const char* slave = ptsname(m_master);
    if (slave == nullptr) return false;
    m_slave = slave;
    if (m_options.mode >= 0 && chmod(slave, static_cast<mode_t>(m_options.mode)) != 0) return false;
    // Held open here too, so that the master never reads as hung up while
    // no one else has the slave; raw, so that nothing is echoed meanwhile.
    m_hold = open(slave, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (m_hold < 0) return false;
    struct termios2 settings {};
    if (ioctl(m_hold, TCGETS2, &settings) == 0) {
      settings.c_iflag = 0;
      settings.c_oflag = 0;
      settings.c_lflag = 0;
      ioctl(m_hold, TCSETS2, &settings);
    }
    for (const std::string& link : m_options.links) {
      std::error_code ignored;
      std::filesystem::create_directories(std::filesystem::path(link).parent_path(), ignored);
      unlink(link.c_str());
      if (symlink(slave, link.c_str()) != 0) return false;
    }
    m_reader = {};
    m_open_frame.clear();
    return true;
  }

  void Unplug() {
    for (const std::string& link : m_options.links) unlink(link.c_str());
    if (m_hold >= 0) close(m_hold);
    if (m_master >= 0) close(m_master);
    m_hold = m_master = -1;
  }

  const std::string& Slave() const { return m_slave; }

  // Reads what came, answers, floods; returns after at most 10 ms.
  void Serve() {
    pollfd wanted{m_master, POLLIN, 0};
    poll(&wanted, 1, 10);
    NoteLine();
    std::vector<std::uint8_t> buffer(65536);
    const ssize_t got = read(m_master, buffer.data(), buffer.size());
    if (got > 0) {
      buffer.resize(static_cast<std::size_t>(got));
      Record("bytes " + std::to_string(got));
      if (m_options.kind == "open") {
        OpenFrames(buffer);
      } else {
        for (const auto& message : m_reader.Feed(buffer, SIZE_MAX)) Answer(message);
      }
    }
    if (m_options.kind == "flood" && m_answered) Flood();
  }

 private:
  void Record(const std::string& line) {
    if (m_record == nullptr) return;
    std::fprintf(m_record, "%s\n", line.c_str());
    std::fflush(m_record);
  }

  // The slave's baud rate and stop bits, as the stand-in set them.
  void NoteLine() {
    struct termios2 settings {};
    if (ioctl(m_master, TCGETS2, &settings) != 0) return;
    const std::string line = "line " + std::to_string(settings.c_ospeed) + " " +
                             ((settings.c_cflag & CSTOPB) != 0 ? "2" : "1");
    if (line != m_line) Record(line);
    m_line = line;
  }

  void Frame(const std::vector<std::uint8_t>& slots) {
    std::string line =
        "frame " + std::to_string(EpochMicroseconds()) + " " + std::to_string(slots.size());
    for (std::size_t i = 0; i < 4; ++i) {
      line += " " + std::to_string(i < slots.size() ? slots[i] : 0);
    }
    Record(line);
  }

  void OpenFrames(const std::vector<std::uint8_t>& bytes) {
    for (const std::uint8_t byte : bytes) {
      m_open_frame.push_back(byte);
      if (m_open_frame.size() < 513) continue;
      if (m_open_frame[0] != 0) Record("bad start code");
      Frame(std::vector<std::uint8_t>(m_open_frame.begin() + 1, m_open_frame.end()));
      m_open_frame.clear();
    }
  }

  void Answer(const q7341d::usbpro::Received& message) {
    namespace usbpro = q7341d::usbpro;
    if (message.label == usbpro::kSendDmx) {
      if (!message.data.empty()) {
        Frame(std::vector<std::uint8_t>(message.data.begin() + 1, message.data.end()));
      }
      return;
    }
    Record("asked " + std::to_string(message.label) + " at " + std::to_string(EpochMicroseconds()));
    if (m_options.kind == "silent") return;
    std::vector<std::uint8_t> reply;
    if (m_options.kind == "garbage") {
      // Noise, a cut message, a length no message has, a wrong end.
      reply = {0x7e, 0x7e, 0xe7, 0x00, 0x7e, 10, 0xff, 0x7e, 3, 5, 0, 1, 2};
      for (int i = 0; i < 64; ++i) reply.push_back(static_cast<std::uint8_t>(m_random()));
    } else if (message.label == usbpro::kGetParameters) {
      reply = usbpro::Message(3, std::vector<std::uint8_t>{44, 1, 9, 1, 40});
    } else if (message.label == usbpro::kGetSerialNumber) {
      reply = usbpro::Message(10, m_options.serial);
    } else if (message.label == usbpro::kGetMaker || message.label == usbpro::kGetName) {
      std::vector<std::uint8_t> data = {0x6c, 0x45};
      const std::string name = message.label == usbpro::kGetName ? m_options.name : "Test Maker";
      data.insert(data.end(), name.begin(), name.end());
      reply = usbpro::Message(message.label, data);
    }
    m_answered = true;
    if (!reply.empty() && write(m_master, reply.data(), reply.size()) < 0) Record("reply lost");
  }

  // As much noise as the port takes, and messages a widget may send
  // unasked (received DMX), mixed in.
  void Flood() {
    std::vector<std::uint8_t> noise(4096);
    for (std::uint8_t& byte : noise) byte = static_cast<std::uint8_t>(m_random());
    const auto received = q7341d::usbpro::Message(5, std::vector<std::uint8_t>(513, 0x7e));
    std::copy(received.begin(), received.end(), noise.begin());
    for (int i = 0; i < 64; ++i) {
      if (write(m_master, noise.data(), noise.size()) < 0) break;
    }
  }

  Options m_options;
  std::FILE* m_record = nullptr;
  int m_master = -1;
  int m_hold = -1;
  std::string m_slave;
  std::string m_line;
  q7341d::usbpro::Reader m_reader;
  std::vector<std::uint8_t> m_open_frame;
  bool m_answered = false;
  std::minstd_rand m_random{7341};
};

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    const std::string value = argv[i + 1];
    if (key == "--kind") {
      options.kind = value;
    } else if (key == "--serial") {
      // "12345678" as the widget's four BCD octets, least significant first.
      options.serial.clear();
      for (std::size_t at = value.size(); at >= 2 && options.serial.size() < 4; at -= 2) {
        options.serial.push_back(
            static_cast<std::uint8_t>(std::stoi(value.substr(at - 2, 2), nullptr, 16)));
      }
    } else if (key == "--name") {
      options.name = value;
    } else if (key == "--link") {
      options.links.push_back(value);
    } else if (key == "--mode") {
      options.mode = std::stoi(value, nullptr, 8);
    } else if (key == "--record") {
      options.record = value;
    } else {
      std::fprintf(stderr, "fake_widget: unknown option %s\n", key.c_str());
      return 2;
    }
  }
  struct sigaction action {};
  action.sa_handler = [](int number) {
    if (number == SIGUSR1) g_unplug = 1;
    if (number == SIGUSR2) g_replug = 1;
    if (number == SIGTERM) g_end = 1;
  };
  for (const int number : {SIGUSR1, SIGUSR2, SIGTERM}) sigaction(number, &action, nullptr);

  Widget widget(options);
  if (!widget.Plug()) {
    std::fprintf(stderr, "fake_widget: no pty: %s\n", std::strerror(errno));
    return 1;
  }
  std::printf("ready %s\n", widget.Slave().c_str());
  std::fflush(stdout);
  bool plugged = true;
  while (g_end == 0) {
    if (g_unplug != 0) {
      g_unplug = 0;
      widget.Unplug();
      plugged = false;
      std::printf("unplugged\n");
      std::fflush(stdout);
    }
    if (g_replug != 0) {
      g_replug = 0;
      if (!plugged && widget.Plug()) {
        plugged = true;
        std::printf("replugged %s\n", widget.Slave().c_str());
        std::fflush(stdout);
      }
    }
    if (plugged) {
      widget.Serve();
    } else {
      usleep(10'000);
    }
  }
  widget.Unplug();
  return 0;
}
