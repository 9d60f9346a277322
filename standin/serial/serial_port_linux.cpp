#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "base/guest.h"
#include "base/system_error.h"
#include "serial/line_speed_linux.h"
#include "serial/serial_port.h"

namespace q7341d {
namespace {

// A device that went away (unplugged): its descriptor only fails now.
bool Gone(int error) { return error == EIO || error == ENXIO || error == ENODEV || error == EPIPE; }

class LinuxSerialPort final : public SerialPort {
 public:
  LinuxSerialPort(int fd, std::string name) : m_fd(fd), m_name(std::move(name)) {}
  LinuxSerialPort(const LinuxSerialPort&) = delete;
  LinuxSerialPort& operator=(const LinuxSerialPort&) = delete;
  ~LinuxSerialPort() override {
    if (m_fd < 0) return;
    KeepInAChild(m_fd);
    close(m_fd);
  }

  Result Write(std::span<const std::uint8_t> bytes) override {
    return Outcome(::write(m_fd, bytes.data(), bytes.size()));
  }
  Result Read(std::span<std::uint8_t> bytes) override {
    const ssize_t got = ::read(m_fd, bytes.data(), bytes.size());
    // Nothing to read is EAGAIN on this line (its VMIN); 0 is a hang-up.
    if (got == 0 && !bytes.empty()) return {.gone = true, .error = "the device went away"};
    return Outcome(got);
  }
  std::optional<std::size_t> Unsent() override {
    int queued = 0;
    if (ioctl(m_fd, TIOCOUTQ, &queued) != 0 || queued < 0) return std::nullopt;
    return static_cast<std::size_t>(queued);
  }
  bool SetBreak(bool on) override { return ioctl(m_fd, on ? TIOCSBRK : TIOCCBRK) == 0; }
  const std::string& Name() const override { return m_name; }
  void AbandonAfterFork() override {
    // The fork closed this process's copy (LetGoInAChild); the parent's
    // claim, its lock and its exclusive use, stays with the parent.
    m_fd = -1;
  }

 private:
  static Result Outcome(ssize_t done) {
    if (done >= 0) return {.done = static_cast<std::size_t>(done)};
    const int error = errno;
    if (error == EAGAIN || error == EWOULDBLOCK || error == EINTR) return {.would_block = true};
    return {.gone = Gone(error), .error = ErrorText(error)};
  }

  int m_fd;
  const std::string m_name;
};

OpenFailure FailureOf(int error) {
  switch (error) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
    case ENOTDIR:
      return OpenFailure::kNotThere;
    case EACCES:
    case EPERM:
    case EROFS:
      return OpenFailure::kDenied;
    case EBUSY:
    case EWOULDBLOCK:
      return OpenFailure::kHeld;
    default:
      return OpenFailure::kOther;
  }
}

OpenedPort Failed(int fd, int error) {
  if (fd >= 0) {
    KeepInAChild(fd);
    close(fd);
  }
  return {nullptr, FailureOf(error), ErrorText(error)};
}

}  // namespace

OpenedPort OpenSerialPort(const std::string& path, const LineSettings& line) {
  // Never the process's controlling terminal, never waiting for a carrier.
  const int fd =
      AboveStandardStreams(open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (fd < 0) return Failed(-1, errno);
  LetGoInAChild(fd);
  // Not a terminal of any kind: nothing is written to it.
  if (!isatty(fd)) return Failed(fd, ENOTTY);
  // Alone: another program's lock, or its exclusive use of the line, keeps
  // us out; ours keeps it out in turn.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) return Failed(fd, errno);
  if (ioctl(fd, TIOCEXCL) != 0) return Failed(fd, errno);
  if (!SetLineSettings(fd, line.baud, line.two_stop_bits)) return Failed(fd, errno);
  return {std::make_unique<LinuxSerialPort>(fd, path)};
}

bool SerialPortPresent(const std::string& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0 && S_ISCHR(status.st_mode);
}

std::vector<PortIdentity> ListSerialPorts(const std::string& folder) {
  std::vector<PortIdentity> ports;
  DIR* const directory = opendir(folder.c_str());
  if (directory == nullptr) return ports;  // no USB serial device at all
  while (const dirent* entry = readdir(directory)) {
    std::optional<PortIdentity> identity = IdentityOfById(entry->d_name);
    if (!identity) continue;
    identity->path = folder + "/" + entry->d_name;
    char device[PATH_MAX];
    if (realpath(identity->path.c_str(), device) == nullptr) continue;  // gone meanwhile
    identity->device = device;
    ports.push_back(std::move(*identity));
  }
  closedir(directory);
  std::sort(ports.begin(), ports.end(),
            [](const PortIdentity& a, const PortIdentity& b) { return a.path < b.path; });
  return ports;
}

}  // namespace q7341d
