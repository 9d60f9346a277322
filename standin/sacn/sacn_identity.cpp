#include "sacn/sacn_identity.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>

#if defined(_WIN32)
#include <windows.h>

#include "platform/windows_text.h"
#else
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "guest.h"
#endif

namespace q7341d {
namespace {

// Copies of one program running at once, each a source of its own.
constexpr int kMostCopies = 64;
// The sequence file: a mark, then the number.
constexpr char kMark[8] = {'q', '7', '3', '4', '1', 's', 'e', 'q'};
constexpr std::size_t kFileSize = 4096;

std::string Hex(const sacn::Cid& cid) {
  std::string text;
  char octet[3];
  for (const std::uint8_t value : cid) {
    std::snprintf(octet, sizeof octet, "%02x", value);
    text += octet;
  }
  return text;
}

// The mapped file of one copy, held for the life of the process; null when
// another running copy holds it.
struct Claim {
  std::uint8_t* memory = nullptr;
  std::string error;   // why there is no file at all
  bool taken = false;  // another copy runs with it
};

#if defined(_WIN32)
std::string LastErrorText() { return q7341::win32::SystemErrorText(GetLastError()); }

// Opened without sharing: a second copy of the program cannot open it
// while the first runs, and the system lets go of it when a copy ends.
Claim ClaimFile(const std::string& path) {
  Claim claim;
  const HANDLE file = CreateFileW(q7341::win32::Widen(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                  0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    claim.taken = GetLastError() == ERROR_SHARING_VIOLATION;
    if (!claim.taken) claim.error = LastErrorText();
    return claim;
  }
  const HANDLE mapping =
      CreateFileMappingW(file, nullptr, PAGE_READWRITE, 0, static_cast<DWORD>(kFileSize), nullptr);
  void* view =
      mapping != nullptr ? MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, kFileSize) : nullptr;
  if (view == nullptr) {
    claim.error = LastErrorText();
    if (mapping != nullptr) CloseHandle(mapping);
    CloseHandle(file);
    return claim;
  }
  // Both handles stay open for the life of the process: that is the claim.
  claim.memory = static_cast<std::uint8_t*>(view);
  return claim;
}

bool MakeFolder(const std::string& folder) {
  return CreateDirectoryW(q7341::win32::Widen(folder).c_str(), nullptr) ||
         GetLastError() == ERROR_ALREADY_EXISTS;
}
#else
// Locked while this copy runs; the system lets go of the lock when the
// process ends, however it ends.
Claim ClaimFile(const std::string& path) {
  Claim claim;
  const int fd = AboveStandardStreams(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (fd < 0) {
    claim.error = std::strerror(errno);
    return claim;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    claim.taken = errno == EWOULDBLOCK;
    if (!claim.taken) claim.error = std::strerror(errno);
    close(fd);
    return claim;
  }
  struct stat status {};
  void* memory = MAP_FAILED;
  if (fstat(fd, &status) == 0 && (static_cast<std::size_t>(status.st_size) >= kFileSize ||
                                  ftruncate(fd, static_cast<off_t>(kFileSize)) == 0)) {
    memory = mmap(nullptr, kFileSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  }
  if (memory == MAP_FAILED) {
    claim.error = std::strerror(errno);
    close(fd);
    return claim;
  }
  // The descriptor stays open, and locked, for the life of the process.
  claim.memory = static_cast<std::uint8_t*>(memory);
  return claim;
}

bool MakeFolder(const std::string& folder) {
  return mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST;
}
#endif

// `path` and the folders above it that are missing; only the last one's
// outcome counts (a drive or a root refuses to be made).
bool MakeFolders(const std::string& path) {
  for (std::size_t at = path.find_first_of("/\\", 1); at != std::string::npos;
       at = path.find_first_of("/\\", at + 1)) {
    MakeFolder(path.substr(0, at));
  }
  return MakeFolder(path);
}

SourceIdentity MakeIdentity() {
  const std::string machine = MachineIdentity();
  const std::string program = ProgramPath();
  const std::string computer = ComputerName();
  const std::string folder = StateFolder();
  const bool have_folder = !folder.empty() && MakeFolders(folder);
  SourceIdentity identity;
  for (int copy = 0; copy < kMostCopies; ++copy) {
    identity.cid = sacn::NameBasedCid(machine + "\n" + program + "\n" + std::to_string(copy));
    identity.name = SourceName(program, computer, copy);
    if (!have_folder) {
      identity.unkept = folder.empty() ? "no folder for it" : "cannot make " + folder;
      return identity;
    }
    const std::string path = folder + "/sequence-" + Hex(identity.cid);
    const Claim claim = ClaimFile(path);
    if (claim.taken) continue;  // that copy runs now
    if (claim.memory == nullptr) {
      identity.unkept = path + ": " + claim.error;
      return identity;
    }
    if (std::memcmp(claim.memory, kMark, sizeof kMark) != 0) {
      std::memcpy(claim.memory, kMark, sizeof kMark);
      claim.memory[sizeof kMark] = 0;
    }
    identity.sequence = claim.memory + sizeof kMark;
    return identity;
  }
  identity.unkept = "more than " + std::to_string(kMostCopies) + " copies run";
  return identity;
}

}  // namespace

std::string SourceName(std::string_view program, std::string_view computer, int copy) {
  std::string_view stem = program.substr(program.find_last_of("/\\") + 1);
  const std::size_t dot = stem.rfind('.');
  if (dot != std::string_view::npos && dot > 0) stem = stem.substr(0, dot);
  std::string name(stem.empty() ? std::string_view("q7341d") : stem);
#if defined(_WIN32)
  if (sizeof(void*) == 4) name += " (32-bit)";
#endif
  if (copy > 0) name += " #" + std::to_string(copy + 1);
  if (!computer.empty()) name += " on " + std::string(computer);
  return name;
}

const SourceIdentity& ThisSource() {
  // A child of a fork is another copy of the program: it makes its own.
  static std::mutex mutex;
  static SourceIdentity* identity = nullptr;
#if defined(_WIN32)
  const unsigned long process = GetCurrentProcessId();
#else
  const unsigned long process = static_cast<unsigned long>(getpid());
#endif
  static unsigned long made_in = 0;
  const std::lock_guard lock(mutex);
  if (identity == nullptr || made_in != process) {
    identity = new SourceIdentity(MakeIdentity());  // never destroyed: sinks use it to the end
    made_in = process;
  }
  return *identity;
}

#if defined(_WIN32)
std::string MachineIdentity() {
  wchar_t guid[64] = {};
  DWORD size = sizeof guid;
  if (RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Cryptography", L"MachineGuid",
                   RRF_RT_REG_SZ | RRF_SUBKEY_WOW6464KEY, nullptr, guid, &size) == ERROR_SUCCESS) {
    return q7341::win32::Narrow(guid);
  }
  return ComputerName();
}

std::string ProgramPath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);
  }
  // One program, whatever case its path is written in.
  CharLowerBuffW(path.data(), static_cast<DWORD>(path.size()));
  return q7341::win32::Narrow(path);
}

std::string ComputerName() {
  wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD length = MAX_COMPUTERNAME_LENGTH + 1;
  if (!GetComputerNameW(name, &length)) return {};
  return q7341::win32::Narrow(std::wstring_view(name, length));
}

std::string StateFolder() {
  wchar_t folder[MAX_PATH];
  const DWORD length = GetEnvironmentVariableW(L"LOCALAPPDATA", folder, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return {};
  return q7341::win32::Narrow(std::wstring_view(folder, length)) + "\\q7341d";
}
#else
std::string MachineIdentity() {
  std::string id;
  std::ifstream("/etc/machine-id") >> id;
  return id.empty() ? ComputerName() : id;
}

std::string ProgramPath() {
  char path[4096];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length > 0) return std::string(path, static_cast<std::size_t>(length));
  // Without /proc: the name it was started by.
  return ::program_invocation_name != nullptr ? ::program_invocation_name : "";
}

std::string ComputerName() {
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) != 0) return {};
  return host;
}

std::string StateFolder() {
  const char* state = std::getenv("XDG_STATE_HOME");
  if (state != nullptr && state[0] == '/') return std::string(state) + "/q7341d";
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return std::string(home) + "/.local/state/q7341d";
  return {};
}
#endif

}  // namespace q7341d
