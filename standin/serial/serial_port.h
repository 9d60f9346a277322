#pragma once
// Serial ports as the USB DMX widgets' outputs use them: opened alone (never
// one that another program holds), never blocking, above the standard
// streams, let go of in a forked child, with the line settings a widget
// needs and the break that starts a DMX frame; and which ports there are,
// each with its USB identity where the system tells it. Behind a small
// interface, so that tests can record every call with its time.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace q7341d {

/// An open serial port. Calls never wait on the far end.
class SerialPort {
 public:
  /// What a read or a write did.
  struct Result {
    std::size_t done = 0;      ///< octets read or written
    bool would_block = false;  ///< nothing more for now
    bool gone = false;         ///< the device went away (unplugged)
    std::string error = {};    ///< the system's words for any other failure
  };

  virtual ~SerialPort() = default;

  /// Writes what the port takes now.
  virtual Result Write(std::span<const std::uint8_t> bytes) = 0;
  /// Reads what has come.
  virtual Result Read(std::span<std::uint8_t> bytes) = 0;
  /// Octets written that have not left yet; nullopt when it cannot tell.
  virtual std::optional<std::size_t> Unsent() = 0;
  /// Holds the line in a break (true) or lets it go (false).
  virtual bool SetBreak(bool on) = 0;
  /// The port as the user names it: "/dev/ttyUSB0", "COM5".
  virtual const std::string& Name() const = 0;
  /// In a child process after fork(): closes its copy without a word.
  virtual void AbandonAfterFork() {}
  /// At the process's end, on Windows: another thread (one the system has
  /// ended) may have left a call under way on the port. False when it did:
  /// the port is closed then, since later calls could queue behind that one
  /// for good, and this object (which the system may still write into) must
  /// never be destroyed; the port can be opened anew.
  virtual bool CancelOthersCalls() { return true; }

 protected:
  SerialPort() = default;
};

/// How the line runs: a USB Pro widget's baud rate means nothing (it speaks
/// USB); the Open DMX kind is the DMX line itself, 250,000 baud, 8N2.
struct LineSettings {
  std::uint32_t baud = 115200;
  bool two_stop_bits = false;
};

/// Why a port could not be opened, for the words that say what to do.
enum class OpenFailure { kNone, kNotThere, kDenied, kHeld, kOther };

struct OpenedPort {
  std::unique_ptr<SerialPort> port;
  OpenFailure failure = OpenFailure::kNone;
  std::string error = {};  ///< the system's words
};

/// Opens `path` ("/dev/ttyUSB0", a /dev/serial/by-id name, "COM5") alone,
/// with `line`: never one that another program holds.
OpenedPort OpenSerialPort(const std::string& path, const LineSettings& line);

/// A serial port of this computer, with its USB identity where the system
/// tells it.
struct PortIdentity {
  std::string path = {};     ///< how it is opened: a /dev/serial/by-id name, "COM5"
  std::string device = {};   ///< the device it stands for: "/dev/ttyUSB0", "COM5"
  std::string maker = {};    ///< "ENTTEC", "FTDI", "DMXking.com"
  std::string product = {};  ///< "DMX USB PRO", "FT232R USB UART"
  std::string serial = {};   ///< the serial number; empty when none is told
  /// Its identity is that of a DMX widget, or of the chips they use (FTDI's):
  /// the only ports a search looks at.
  bool dmx_like = false;
};

/// The serial ports there are now: on Linux the /dev/serial/by-id names (in
/// `folder`), on Windows the system's list with each device's identity.
std::vector<PortIdentity> ListSerialPorts(const std::string& folder = "/dev/serial/by-id");

/// Whether the port `path` names is there now (plugged in), without
/// opening it.
bool SerialPortPresent(const std::string& path);

/// The identity a /dev/serial/by-id name carries
/// ("usb-ENTTEC_DMX_USB_PRO_EN123456-if00-port0"); nullopt for one of no
/// USB device. Plain text, no I/O.
std::optional<PortIdentity> IdentityOfById(std::string_view name);

/// True when `maker` and `product` name a DMX widget, or the chips they use.
bool DmxLike(std::string_view maker, std::string_view product);

}  // namespace q7341d
