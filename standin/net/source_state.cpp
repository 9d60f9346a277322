#include "net/source_state.h"

#include "base/guest.h"
#include "base/own_files.h"
#include "base/system_error.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#if defined(_WIN32)
#include <windows.h>

#include "platform/windows_text.h"
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace q7341d {
namespace {

// Copies of one program running at once, each a source of its own.
constexpr int kMostCopies = 64;
// The state file: a mark, then for each stream the first number its next
// run may use. No mapping and no reserved space: a full disk or a file cut
// short by another program is a failed write, never a signal in the host.
constexpr char kMark[8] = {'q', '7', '3', '4', '1', 's', 'e', 'q'};
constexpr std::size_t kFileSize = sizeof kMark + kKeptSequences;

std::string Hex(const Cid& cid) {
  std::string text;
  char octet[3];
  for (const std::uint8_t value : cid) {
    std::snprintf(octet, sizeof octet, "%02x", value);
    text += octet;
  }
  return text;
}

// How claiming a copy's file went.
enum class Claimed { kYes, kTaken, kFailed };

}  // namespace

#if defined(_WIN32)
namespace {

std::string LastErrorText() { return ErrorText(static_cast<int>(GetLastError())); }

bool MakeFolder(const std::string& folder) {
  return CreateDirectoryW(q7341::win32::Widen(folder).c_str(), nullptr) ||
         GetLastError() == ERROR_ALREADY_EXISTS;
}

}  // namespace

// Opened without sharing: a second copy of the program cannot open it while
// the first runs, and the system lets go of it when a copy ends.
struct SourceState::File {
  HANDLE handle = INVALID_HANDLE_VALUE;
  std::string path;

  ~File() {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
  Claimed Claim(std::string& error) {
    handle = CreateFileW(q7341::win32::Widen(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                         nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE) return Claimed::kYes;
    if (GetLastError() == ERROR_SHARING_VIOLATION) return Claimed::kTaken;
    error = LastErrorText();
    return Claimed::kFailed;
  }
  std::size_t Read(char* bytes, std::size_t size) {
    OVERLAPPED at{};
    DWORD got = 0;
    return ReadFile(handle, bytes, static_cast<DWORD>(size), &got, &at) ? got : 0;
  }
  bool Write(const char* bytes, std::size_t size, std::string& error) {
    OVERLAPPED at{};
    DWORD written = 0;
    if (WriteFile(handle, bytes, static_cast<DWORD>(size), &written, &at) && written == size) {
      return true;
    }
    error = LastErrorText();
    return false;
  }
};
#else
namespace {

bool MakeFolder(const std::string& folder) {
  return mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST;
}

}  // namespace

// Locked while this copy runs; the system lets go of the lock when the
// process ends, however it ends. A forked child lets go of its reference at
// once: the lock stays the parent's alone.
struct SourceState::File {
  int fd = -1;
  std::string path;

  ~File() {
    if (fd < 0) return;
    KeepInAChild(fd);
    close(fd);
  }
  Claimed Claim(std::string& error) {
    fd = AboveStandardStreams(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600));
    if (fd < 0) {
      error = ErrorText(errno);
      return Claimed::kFailed;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int why = errno;
      close(fd);
      fd = -1;
      if (why == EWOULDBLOCK) return Claimed::kTaken;
      error = ErrorText(why);
      return Claimed::kFailed;
    }
    LetGoInAChild(fd);
    return Claimed::kYes;
  }
  std::size_t Read(char* bytes, std::size_t size) {
    const ssize_t got = pread(fd, bytes, size, 0);
    return got > 0 ? static_cast<std::size_t>(got) : 0;
  }
  bool Write(const char* bytes, std::size_t size, std::string& error) {
    const ssize_t written = pwrite(fd, bytes, size, 0);
    if (written == static_cast<ssize_t>(size)) return true;
    error = written < 0 ? ErrorText(errno) : "written only in part";
    return false;
  }
};
#endif

namespace {

// `path` and the folders above it that are missing; only the last one's
// outcome counts (a drive or a root refuses to be made).
bool MakeFolders(const std::string& path) {
  for (std::size_t at = path.find_first_of("/\\", 1); at != std::string::npos;
       at = path.find_first_of("/\\", at + 1)) {
    MakeFolder(path.substr(0, at));
  }
  return MakeFolder(path);
}

}  // namespace

SourceState::SourceState(const Cid& cid, std::string name, std::string unkept)
    : m_cid(cid), m_name(std::move(name)), m_unkept(std::move(unkept)) {}

SourceState::~SourceState() = default;

std::unique_ptr<SourceState> SourceState::Claim(const SourceOrigin& origin, Reporter report) {
  const std::string prefix = origin.machine + "\n" + origin.program + "\n";
  std::string unkept;
  if (origin.folder.empty()) {
    unkept = "no folder for it";
  } else if (!MakeFolders(origin.folder)) {
    unkept = "cannot make " + origin.folder;
  } else {
    for (int copy = 0; copy < kMostCopies && unkept.empty(); ++copy) {
      const Cid cid = NameBasedCid(prefix + std::to_string(copy));
      auto file = std::make_unique<File>();
      file->path = origin.folder + "/sequence-" + Hex(cid);
      std::string error;
      const Claimed claimed = file->Claim(error);
      if (claimed == Claimed::kTaken) continue;  // that copy runs now
      if (claimed == Claimed::kFailed) {
        unkept = file->path + ": " + error;
        break;
      }
      auto state =
          std::make_unique<SourceState>(cid, SourceName(origin.program, origin.computer, copy));
      state->m_report = std::move(report);
      // As far as it goes: a file of an earlier run may keep fewer streams.
      char bytes[kFileSize] = {};
      const std::size_t read = file->Read(bytes, sizeof bytes);
      if (read > sizeof kMark && std::memcmp(bytes, kMark, sizeof kMark) == 0) {
        std::memcpy(state->m_next.data(), bytes + sizeof kMark, read - sizeof kMark);
      }
      state->m_file = std::move(file);
      state->m_writing = true;
      // Numbers ahead of what this run will send, on disk before it sends.
      for (std::size_t i = 0; i < kKeptSequences; ++i) {
        state->m_kept[i] = static_cast<std::uint8_t>(state->m_next[i] + kReserve);
      }
      state->Store(false);  // the first line of its sink says it
      return state;
    }
    if (unkept.empty()) unkept = "more than " + std::to_string(kMostCopies) + " copies run";
  }
  return OfThisProcess(origin, unkept);
}

std::unique_ptr<SourceState> SourceState::OfThisProcess(const SourceOrigin& origin,
                                                        std::string unkept) {
  // Still a source of this process's own: two copies never share a CID.
  return std::make_unique<SourceState>(
      NameBasedCid(origin.machine + "\n" + origin.program + "\nprocess " + origin.process),
      SourceName(origin.program, origin.computer, 0), std::move(unkept));
}

std::string SourceState::Unkept() const {
  std::unique_lock lock(m_mutex, std::defer_lock);
  // The exit's last packets say nothing: a thread that Windows ended may
  // hold the lock for good.
  if (!LockUnlessOrphaned(lock)) return {};
  return m_unkept;
}

bool SourceState::Store(bool say) {
  char bytes[kFileSize];
  std::memcpy(bytes, kMark, sizeof kMark);
  std::memcpy(bytes + sizeof kMark, m_kept.data(), kKeptSequences);
  std::string error;
  if (m_file->Write(bytes, sizeof bytes, error)) return true;
  // The claim stays (the copy's CID stays its own); the numbers go on here.
  const bool news = m_unkept.empty();
  m_unkept = m_file->path + ": " + error;
  m_writing = false;
  if (news && say && m_report) {
    m_report("the sequence numbers are no longer kept across runs (" + m_unkept +
             "): after a crash, receivers may ignore the next run for a few seconds");
  }
  return false;
}

std::uint8_t SourceState::NextSequence(SequenceOf stream) {
  const auto i = static_cast<std::size_t>(stream);
  std::unique_lock lock(m_mutex, std::defer_lock);
  // A thread that Windows ended in here holds the lock for good: the last
  // packets at the exit go on without it, and without keeping the numbers.
  if (!LockUnlessOrphaned(lock)) return m_next[i]++;
  // A little ahead of need: a host's call, which never writes, finds the
  // numbers it takes already kept.
  if (m_writing && static_cast<std::uint8_t>(m_kept[i] - m_next[i]) <= kReserve / 4) {
    m_kept[i] = static_cast<std::uint8_t>(m_next[i] + kReserve);
    Store(true);
  }
  return m_next[i]++;
}

std::optional<std::uint8_t> SourceState::TryNextSequence(SequenceOf stream) {
  const auto i = static_cast<std::size_t>(stream);
  const std::unique_lock lock(m_mutex, std::try_to_lock);
  if (!lock.owns_lock() || (m_writing && m_next[i] == m_kept[i])) return std::nullopt;
  return m_next[i]++;
}

std::string SourceName(std::string_view program, std::string_view computer, int copy) {
  std::string_view stem = program.substr(program.find_last_of("/\\") + 1);
  const std::size_t dot = stem.rfind('.');
  if (dot != std::string_view::npos && dot > 0) stem = stem.substr(0, dot);
  std::string name(stem.empty() ? std::string_view(kStandInName) : stem);
#if defined(_WIN32)
  if (sizeof(void*) == 4) name += " (32-bit)";
#endif
  if (copy > 0) name += " #" + std::to_string(copy + 1);
  if (!computer.empty()) name += " on " + std::string(computer);
  return name;
}

namespace {

// Made as the library loads, never destroyed. A function's own static would
// be made by its first caller, the output thread, and the exit on Windows
// would wait for good for one that the system ended while it made it.
std::mutex* const g_this_source_mutex = new std::mutex;

}  // namespace

SourceState& ThisSource() {
  // A child of a fork is another copy of the program: it claims its own.
  static SourceState* state = nullptr;
#if defined(_WIN32)
  const unsigned long process = GetCurrentProcessId();
#else
  const unsigned long process = static_cast<unsigned long>(getpid());
#endif
  static unsigned long made_in = 0;
  std::unique_lock lock(*g_this_source_mutex, std::defer_lock);
  if (!LockUnlessOrphaned(lock)) {
    // The exit on Windows, while a thread that the system ended was
    // claiming it: the last packets go as a source of this run's own.
    if (state != nullptr && made_in == process) return *state;
    return *SourceState::OfThisProcess(ThisOrigin(), "the program was ending").release();
  }
  if (state == nullptr || made_in != process) {
    // Never destroyed: sinks use it to the end. A parent's, in a child,
    // has let go of its file already.
    state = SourceState::Claim(ThisOrigin(), &Report).release();
    made_in = process;
  }
  return *state;
}

#if defined(_WIN32)
namespace {

std::string MachineIdentity() {
  wchar_t guid[64] = {};
  DWORD size = sizeof guid;
  if (RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Cryptography", L"MachineGuid",
                   RRF_RT_REG_SZ | RRF_SUBKEY_WOW6464KEY, nullptr, guid, &size) == ERROR_SUCCESS) {
    return q7341::win32::Narrow(guid);
  }
  return {};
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

std::string ThisProcess() {
  FILETIME created{};
  FILETIME unused{};
  GetProcessTimes(GetCurrentProcess(), &created, &unused, &unused, &unused);
  return std::to_string(GetCurrentProcessId()) + " " + std::to_string(created.dwHighDateTime) +
         ":" + std::to_string(created.dwLowDateTime);
}

}  // namespace
#else
namespace {

std::string MachineIdentity() {
  std::string id;
  std::ifstream("/etc/machine-id") >> id;
  return id;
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

// The process id and the process's start (in clock ticks since boot): no
// other process has had both.
std::string ThisProcess() {
  std::string process = std::to_string(getpid());
  std::ifstream stat("/proc/self/stat");
  std::string line;
  std::getline(stat, line);
  // The fields after the command's closing parenthesis; the start is the
  // 22nd field of the line, the 20th after it.
  std::istringstream fields(line.substr(line.rfind(')') + 1));
  std::string field;
  for (int i = 0; i < 20 && fields >> field; ++i) {
  }
  // Without /proc: when it first asked, to the nanosecond.
  if (field.empty())
    field = std::to_string(std::chrono::system_clock::now().time_since_epoch().count());
  return process + " " + field;
}

}  // namespace
#endif

SourceOrigin ThisOrigin() {
  SourceOrigin origin{MachineIdentity(), ProgramPath(), ComputerName(), StateFolder().path,
                      ThisProcess()};
  if (origin.machine.empty()) origin.machine = origin.computer;
  return origin;
}

}  // namespace q7341d
