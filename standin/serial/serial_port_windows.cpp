// Serial ports on Windows: overlapped I/O, so that no call waits on the
// device (a write to a port whose device stopped reading would otherwise
// wait for it), and the system's list of ports with each device's USB
// identity.

#include <windows.h>

#include <devguid.h>
#include <setupapi.h>

#include <algorithm>
#include <cwctype>
#include <memory>
#include <utility>

#include "base/system_error.h"
#include "base/text.h"
#include "platform/windows_text.h"
#include "serial/serial_port.h"

namespace q7341d {
namespace {

using q7341::win32::Narrow;
using q7341::win32::Widen;

struct HandleCloser {
  void operator()(HANDLE handle) const {
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

// "COM5" as the system opens it; a name given whole stays as it is.
std::wstring DevicePath(const std::string& name) {
  if (name.starts_with("\\\\.\\")) return Widen(name);
  return L"\\\\.\\" + Widen(name);
}

// "COM5" from "\\.\COM5" or "com5".
std::string PortName(const std::string& name) {
  std::string plain = name.starts_with("\\\\.\\") ? name.substr(4) : name;
  for (char& c : plain) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  return plain;
}

// The device went away, or its driver gave up on it.
bool Gone(DWORD error) {
  switch (error) {
    case ERROR_ACCESS_DENIED:
    case ERROR_BAD_COMMAND:
    case ERROR_DEVICE_REMOVED:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_FILE_NOT_FOUND:
    case ERROR_GEN_FAILURE:
    case ERROR_INVALID_HANDLE:
    case ERROR_NOT_READY:
    case ERROR_OPERATION_ABORTED:
      return true;
    default:
      return false;
  }
}

SerialPort::Result Failure(DWORD error) {
  return {.gone = Gone(error), .error = ErrorText(static_cast<int>(error))};
}

// One overlapped operation at a time, with its own buffer: both must live
// until the system is done with them.
struct Operation {
  OVERLAPPED overlapped{};
  UniqueHandle event{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  std::vector<std::uint8_t> buffer;
  bool pending = false;
  DWORD failed = 0;  // a pending operation that ended in failure
};

class WindowsSerialPort final : public SerialPort {
 public:
  WindowsSerialPort(UniqueHandle handle, std::string name)
      : m_handle(std::move(handle)), m_name(std::move(name)) {}
  WindowsSerialPort(const WindowsSerialPort&) = delete;
  WindowsSerialPort& operator=(const WindowsSerialPort&) = delete;
  ~WindowsSerialPort() override {
    // Nothing the system still writes into may go before it is done.
    CancelIoEx(m_handle.get(), nullptr);
    for (Operation* operation : {&m_write, &m_read}) {
      DWORD done = 0;
      if (operation->pending) {
        GetOverlappedResult(m_handle.get(), &operation->overlapped, &done, TRUE);
      }
    }
  }

  bool Usable() const { return m_write.event && m_read.event; }

  bool CancelOthersCalls() override {
    if (!m_write.pending && !m_read.pending) return true;
    // Wine lets no later call on the handle past one that an ended thread
    // left, however that one ended (which thread made it is not known here).
    CancelIoEx(m_handle.get(), nullptr);
    m_handle.reset();
    return false;
  }

  Result Write(std::span<const std::uint8_t> bytes) override {
    if (!Settle(m_write)) return {.would_block = true};
    if (m_write.failed != 0) return Failure(std::exchange(m_write.failed, 0));
    if (bytes.empty()) return {};
    m_write.buffer.assign(bytes.begin(), bytes.end());
    DWORD done = 0;
    const DWORD error = StartWrite(m_write, done);
    if (error == 0) return {.done = done};
    if (error != ERROR_IO_PENDING) return Failure(error);
    // Taken: it leaves as the device reads it, and counts as unsent till then.
    return {.done = bytes.size()};
  }

  Result Read(std::span<std::uint8_t> bytes) override {
    if (!Settle(m_read)) return {.would_block = true};
    if (m_read.failed != 0) return Failure(std::exchange(m_read.failed, 0));
    if (!m_read.buffer.empty()) {
      // What a read that completed later brought.
      const std::size_t done = std::min(bytes.size(), m_read.buffer.size());
      std::copy_n(m_read.buffer.begin(), done, bytes.begin());
      m_read.buffer.erase(m_read.buffer.begin(), m_read.buffer.begin() + done);
      return {.done = done};
    }
    // The time-outs make a read return at once with what has come.
    m_read.buffer.resize(bytes.size());
    Arm(m_read);
    DWORD done = 0;
    if (ReadFile(m_handle.get(), m_read.buffer.data(), static_cast<DWORD>(bytes.size()), &done,
                 &m_read.overlapped)) {
      std::copy_n(m_read.buffer.begin(), done, bytes.begin());
      m_read.buffer.clear();
      if (done == 0) return {.would_block = true};
      return {.done = done};
    }
    const DWORD error = GetLastError();
    if (error != ERROR_IO_PENDING) {
      m_read.buffer.clear();
      return Failure(error);
    }
    m_read.pending = true;
    return {.would_block = true};
  }

  std::optional<std::size_t> Unsent() override {
    std::size_t unsent = 0;
    if (!Settle(m_write)) unsent = m_write.buffer.size();
    DWORD errors = 0;
    COMSTAT status{};
    if (!ClearCommError(m_handle.get(), &errors, &status)) return std::nullopt;
    return unsent + status.cbOutQue;
  }

  bool SetBreak(bool on) override {
    return (on ? SetCommBreak(m_handle.get()) : ClearCommBreak(m_handle.get())) != FALSE;
  }

  const std::string& Name() const override { return m_name; }

 private:
  // True when `operation` has no call pending now (it may have ended since).
  bool Settle(Operation& operation) {
    if (!operation.pending) return true;
    DWORD done = 0;
    if (GetOverlappedResult(m_handle.get(), &operation.overlapped, &done, FALSE)) {
      operation.pending = false;
      if (&operation == &m_read) operation.buffer.resize(done);
      if (&operation == &m_write) operation.buffer.clear();
      return true;
    }
    const DWORD error = GetLastError();
    if (error == ERROR_IO_INCOMPLETE) return false;
    operation.pending = false;
    // The system cancels what a thread left pending when it ends it, as the
    // exit ends every thread but one: a read brought nothing, and a write
    // goes again from this thread, or the last frame would count as sent.
    if (error == ERROR_OPERATION_ABORTED) {
      if (&operation == &m_read) {
        operation.buffer.clear();
        return true;
      }
      if (!operation.buffer.empty()) return WriteAgain(operation);
    }
    operation.buffer.clear();
    operation.failed = error;
    return true;
  }

  // `operation`'s buffer written anew; true when nothing is pending after.
  bool WriteAgain(Operation& operation) {
    DWORD done = 0;
    const DWORD error = StartWrite(operation, done);
    if (error == ERROR_IO_PENDING) return false;
    operation.buffer.clear();
    operation.failed = error;
    return true;
  }

  // Writes `operation`'s buffer: 0 when written at once (`done` bytes),
  // ERROR_IO_PENDING when it goes on (then pending), or the error.
  DWORD StartWrite(Operation& operation, DWORD& done) {
    Arm(operation);
    if (WriteFile(m_handle.get(), operation.buffer.data(),
                  static_cast<DWORD>(operation.buffer.size()), &done, &operation.overlapped)) {
      return 0;
    }
    const DWORD error = GetLastError();
    if (error == ERROR_IO_PENDING) operation.pending = true;
    return error;
  }

  static void Arm(Operation& operation) {
    const HANDLE event = operation.event.get();
    ResetEvent(event);
    operation.overlapped = {};
    operation.overlapped.hEvent = event;
  }

  UniqueHandle m_handle;
  const std::string m_name;
  Operation m_write;
  Operation m_read;
};

OpenFailure FailureOf(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_DEV_NOT_EXIST:
      return OpenFailure::kNotThere;
    // A port is opened by one program at a time: denied means held.
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_BUSY:
      return OpenFailure::kHeld;
    default:
      return OpenFailure::kOther;
  }
}

// A registry value's text, or empty.
std::wstring Value(HKEY key, const wchar_t* name) {
  wchar_t text[256] = {};
  DWORD size = sizeof text - sizeof(wchar_t);
  DWORD type = 0;
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text), &size) !=
          ERROR_SUCCESS ||
      (type != REG_SZ && type != REG_EXPAND_SZ)) {
    return {};
  }
  return text;
}

std::string Property(HDEVINFO devices, SP_DEVINFO_DATA& device, DWORD property) {
  wchar_t text[512] = {};
  DWORD type = 0;
  if (!SetupDiGetDeviceRegistryPropertyW(devices, &device, property, &type,
                                         reinterpret_cast<BYTE*>(text), sizeof text - 4, nullptr)) {
    return {};
  }
  return OneLine(Narrow(text), 64);  // the first string of a list
}

// "VID_0403" in a hardware or instance id: its four hex digits.
std::string Field(const std::string& id, const char* name) {
  const std::size_t at = id.find(name);
  return at == std::string::npos ? std::string() : id.substr(at + 4, 4);
}

// The serial number in a device's instance id: FTDI's driver puts it
// third in its middle part ("FTDIBUS\VID_0403+PID_6001+A6008ISPA\0000"),
// the USB bus last ("USB\VID_16C0&PID_05DC\EN123456"), unless the device has
// none (an id of the system's own, with '&' in it).
std::string SerialOf(const std::string& id) {
  const std::size_t first = id.find('\\');
  const std::size_t second = first == std::string::npos ? first : id.find('\\', first + 1);
  if (second == std::string::npos) return {};
  if (id.starts_with("FTDIBUS\\")) {
    const std::string middle = id.substr(first + 1, second - first - 1);
    const std::size_t plus = middle.rfind('+');
    return plus == std::string::npos ? std::string() : middle.substr(plus + 1);
  }
  const std::string last = id.substr(second + 1);
  return id.starts_with("USB\\") && last.find('&') == std::string::npos ? last : std::string();
}

// Each present port's USB identity, from the system's device list.
std::vector<PortIdentity> Identities() {
  std::vector<PortIdentity> found;
  const HDEVINFO devices =
      SetupDiGetClassDevsW(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
  if (devices == INVALID_HANDLE_VALUE) return found;
  SP_DEVINFO_DATA device{};
  device.cbSize = sizeof device;
  for (DWORD i = 0; SetupDiEnumDeviceInfo(devices, i, &device); ++i) {
    const HKEY key =
        SetupDiOpenDevRegKey(devices, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
    if (key == INVALID_HANDLE_VALUE) continue;
    const std::string name = PortName(Narrow(Value(key, L"PortName")));
    RegCloseKey(key);
    if (!name.starts_with("COM")) continue;
    PortIdentity identity{.path = name, .device = name};
    identity.maker = Property(devices, device, SPDRP_MFG);
    identity.product = Property(devices, device, SPDRP_DEVICEDESC);
    wchar_t instance[512] = {};
    std::string vendor;
    if (SetupDiGetDeviceInstanceIdW(devices, &device, instance, 511, nullptr)) {
      const std::string id = Narrow(instance);
      vendor = Field(id, "VID_");
      identity.serial = OneLine(SerialOf(id), 64);
    }
    // FTDI's chips, which most widgets are built on, by their vendor id too.
    identity.dmx_like = DmxLike(identity.maker, identity.product) || vendor == "0403";
    found.push_back(std::move(identity));
  }
  SetupDiDestroyDeviceInfoList(devices);
  return found;
}

}  // namespace

OpenedPort OpenSerialPort(const std::string& path, const LineSettings& line) {
  const std::string name = PortName(path);
  // Alone: no sharing, which a port's driver enforces anyway.
  UniqueHandle handle(CreateFileW(DevicePath(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr));
  if (handle.get() == INVALID_HANDLE_VALUE) {
    handle.release();
    const DWORD error = GetLastError();
    return {nullptr, FailureOf(error), ErrorText(static_cast<int>(error))};
  }
  DCB settings{};
  settings.DCBlength = sizeof settings;
  COMMTIMEOUTS timeouts{};
  // A read returns at once with what has come; a write has no time-out of
  // its own (it is overlapped, never waited for).
  timeouts.ReadIntervalTimeout = MAXDWORD;
  if (!GetCommState(handle.get(), &settings)) {
    const DWORD error = GetLastError();
    return {nullptr, OpenFailure::kOther, ErrorText(static_cast<int>(error))};
  }
  settings.BaudRate = line.baud;
  settings.ByteSize = 8;
  settings.Parity = NOPARITY;
  settings.StopBits = line.two_stop_bits ? TWOSTOPBITS : ONESTOPBIT;
  settings.fBinary = TRUE;
  settings.fParity = FALSE;
  settings.fOutxCtsFlow = FALSE;
  settings.fOutxDsrFlow = FALSE;
  settings.fDsrSensitivity = FALSE;
  settings.fOutX = FALSE;
  settings.fInX = FALSE;
  settings.fNull = FALSE;
  settings.fAbortOnError = FALSE;
  if (!SetCommState(handle.get(), &settings) || !SetCommTimeouts(handle.get(), &timeouts)) {
    const DWORD error = GetLastError();
    return {nullptr, OpenFailure::kOther, ErrorText(static_cast<int>(error))};
  }
  auto port = std::make_unique<WindowsSerialPort>(std::move(handle), name);
  if (!port->Usable()) {
    const DWORD error = GetLastError();
    return {nullptr, OpenFailure::kOther, ErrorText(static_cast<int>(error))};
  }
  return {std::move(port)};
}

bool SerialPortPresent(const std::string& path) {
  const std::string name = PortName(path);
  const std::vector<PortIdentity> ports = ListSerialPorts();
  return std::any_of(ports.begin(), ports.end(),
                     [&](const PortIdentity& port) { return port.path == name; });
}

std::vector<PortIdentity> ListSerialPorts(const std::string& /*folder*/) {
  // Every port the system has now, with what its device list tells of it.
  std::vector<PortIdentity> ports;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) !=
      ERROR_SUCCESS) {
    return ports;
  }
  const std::vector<PortIdentity> identities = Identities();
  for (DWORD i = 0;; ++i) {
    wchar_t value_name[256];
    DWORD name_size = 256;
    wchar_t data[64] = {};
    DWORD data_size = sizeof data - sizeof(wchar_t);
    DWORD type = 0;
    const LONG result = RegEnumValueW(key, i, value_name, &name_size, nullptr, &type,
                                      reinterpret_cast<BYTE*>(data), &data_size);
    if (result == ERROR_NO_MORE_ITEMS) break;
    if (result != ERROR_SUCCESS || type != REG_SZ) continue;
    const std::string name = PortName(Narrow(data));
    if (!name.starts_with("COM")) continue;
    const auto known = std::find_if(identities.begin(), identities.end(),
                                    [&](const PortIdentity& port) { return port.path == name; });
    ports.push_back(known != identities.end() ? *known
                                              : PortIdentity{.path = name, .device = name});
  }
  RegCloseKey(key);
  // COM2 before COM10.
  std::sort(ports.begin(), ports.end(), [](const PortIdentity& a, const PortIdentity& b) {
    return a.path.size() != b.path.size() ? a.path.size() < b.path.size() : a.path < b.path;
  });
  return ports;
}

}  // namespace q7341d
