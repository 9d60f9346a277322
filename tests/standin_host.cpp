// A host program that loads the stand-in driver with dlopen and uses it the
// way careless or unusual hosts do. Each mode ends by returning from main.
// Usage: standin_host MODE [ARGS]
//   exit-without-stop  start, send, and return without StopDevice
//   atexit-stop        an atexit handler, registered before the driver was
//   atexit-setdata     loaded, calls StopDevice (or SetData, then StopDevice)
//   thread-at-exit     a thread keeps calling SetData while main returns
//   fork, fork-stop    the child of a fork sends a level of its own, and
//                      ends with (fork-stop) or without StopDevice
//   daemonise          the parent returns at once; the child carries on
//   session MS LEVEL   start, send 10 to channel 1, MS milliseconds later
//                      LEVEL, then StopDevice at once; prints "stop took US"
//   sessions COUNT     COUNT sessions of start, send, stop, one after another
//   dlclose US stop|nostop
//                      start, send, US microseconds later (optionally stop
//                      and) dlclose; then load it again ("the same library
//                      again" when its entries are where they were), start,
//                      send, stop
//   closed-stderr LEVEL
//                      closes its standard error, then loads the driver and
//                      runs a session that ends on LEVEL
//   stderr-file FILE LEVEL
//                      as closed-stderr, but opens FILE as its standard
//                      error after loading the driver, and writes a line of
//                      its own there before and after the session
//   fork-at MS LEVEL   start, send 200 to channel 1, fork MS milliseconds
//                      later; the child sends LEVEL to channel 2 and stops
//   chdir LEVEL        changes to / after loading the driver, then runs a
//                      session that ends on LEVEL
//   hold LEVEL MS      start, send LEVEL to channel 1, hold it MS
//                      milliseconds, stop; before the level it prints "set
//                      LEVEL at MICROSECONDS" (since 1970: the clock that
//                      packet captures stamp), after it "holding"; with
//                      Q7341_HOST_UNTIL naming a file, the hold lasts until
//                      that file is there too (a minute at most); with
//                      Q7341_HOST_SET_AFTER=MS, the level is set MS ms
//                      after the start, as a person moves a fader; with
//                      Q7341_HOST_SET_WHEN naming a file, only once that
//                      file is there (a minute at most)
//   crash-at LEVEL MS  a short drag (levels 100 to 109, 20 ms apart), then as
//                      hold, but killed (SIGKILL) instead of stopping
//   host-state LEVEL   a session that ends on LEVEL, between two looks at
//                      what belongs to the whole process (signal handlers
//                      and mask, locale, the standard streams, the current
//                      folder, OLA's logging when built with it): prints
//                      "host state kept" or what changed
//   faulted LEVEL MS   start, send LEVEL, hold it MS milliseconds, stop,
//                      between two looks as host-state; prints "stop took
//                      US us" and what host-state prints; with
//                      Q7341_HOST_CHANGE ("ID=VALUE"), once the level is
//                      sent it hands that change to ChangeSettings and
//                      prints "changed: " and the reply's answer
//   fork-idle LEVEL MS start, send LEVEL; a child that never calls the
//                      driver lives MS milliseconds; the parent stops and
//                      returns at once
//   script             commands on standard input (support/host_script.h)
// The driver is loaded as "libq7341d.so", or from Q7341_HOST_DRIVER. With
// Q7341_HOST_CHANNELS, hold and crash-at set that channel count first.
// Before returning from main it prints "returning" on standard output
// (after "OLA module loaded" when the stand-in loaded it), and the fork
// modes print the child's process id first ("child PID").

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>

#if defined(Q7341_HOST_WITH_OLA)
#include <ola/Logging.h>
#endif

#include "host_script.h"

namespace {

using Entry = void();
using SetDataEntry = void(std::int32_t, std::int32_t);

Entry* g_start = nullptr;
Entry* g_stop = nullptr;
SetDataEntry* g_set_data = nullptr;
using SetCountEntry = void(std::int32_t);
SetCountEntry* g_set_count = nullptr;
using ChangeEntry = std::int32_t(const char*, char*, std::int32_t);
ChangeEntry* g_change = nullptr;  // the stand-in's own, when it has it

// The driver's handle, with its entries bound; null when it cannot be had.
void* LoadDriver() {
  const char* const path = std::getenv("Q7341_HOST_DRIVER");
  void* driver = dlopen(path != nullptr ? path : "libq7341d.so", RTLD_NOW | RTLD_LOCAL);
  if (driver == nullptr) {
    std::printf("standin_host: %s\n", dlerror());
    return nullptr;
  }
  g_start = reinterpret_cast<Entry*>(dlsym(driver, "StartDevice"));
  g_stop = reinterpret_cast<Entry*>(dlsym(driver, "StopDevice"));
  g_set_data = reinterpret_cast<SetDataEntry*>(dlsym(driver, "SetData"));
  g_set_count = reinterpret_cast<SetCountEntry*>(dlsym(driver, "SetChannelCount"));
  g_change = reinterpret_cast<ChangeEntry*>(dlsym(driver, "ChangeSettings"));
  return g_start && g_stop && g_set_data && g_set_count ? driver : nullptr;
}

// Microseconds since 1970, as the system's clock says.
long long EpochMicroseconds() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<long long>(now.tv_sec) * 1'000'000 + now.tv_nsec / 1'000;
}

// Waits until the file that `variable` names is there, if it names one.
void WaitForFileOf(const char* variable) {
  const char* until = std::getenv(variable);
  if (until == nullptr) return;
  for (int waited = 0; waited < 60'000 && access(until, F_OK) != 0; waited += 10) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void Sleep(int milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

void StopAtExit() { g_stop(); }
void SendAndStopAtExit() {
  g_set_data(1, 100);
  g_stop();
}

int Return() {
  // The stand-in's OLA module, if it is in this process: beside the driver.
  Dl_info info{};
  if (g_start != nullptr && dladdr(reinterpret_cast<void*>(g_start), &info) != 0) {
    std::string module = info.dli_fname;
    module = module.substr(0, module.rfind('/') + 1) + "libq7341d_ola.so";
    if (void* loaded = dlopen(module.c_str(), RTLD_NOW | RTLD_NOLOAD)) {
      std::printf("OLA module loaded\n");
      dlclose(loaded);
    }
  }
  std::printf("returning\n");
  std::fflush(stdout);
  return 0;
}

// Waits for the child, at most 10 s; its exit status, or 3 when it hung.
int WaitForChild(pid_t child) {
  for (int i = 0; i < 1000; ++i) {
    int status = 0;
    if (waitpid(child, &status, WNOHANG) == child) {
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    Sleep(10);
  }
  // Where each of its threads waits, for the failure's message.
  const std::string where = "for task in /proc/" + std::to_string(child) +
                            "/task/*; do echo \"$task: $(cat $task/wchan 2>/dev/null) $(head -n 4 "
                            "$task/stack 2>/dev/null | tr '\\n' ' ')\"; done >&2";
  if (std::system(where.c_str()) != 0) std::fprintf(stderr, "(no threads to show)\n");
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  std::fprintf(stderr, "standin_host: the child hung\n");
  return 3;
}

// One session whose last level comes just before StopDevice.
int Session(int milliseconds, std::int32_t level) {
  g_start();
  g_set_data(1, 10);
  Sleep(milliseconds);
  g_set_data(1, level);
  const auto before = std::chrono::steady_clock::now();
  g_stop();
  const auto took = std::chrono::steady_clock::now() - before;
  std::printf(
      "stop took %lld us\n",
      static_cast<long long>(std::chrono::duration_cast<std::chrono::microseconds>(took).count()));
  return Return();
}

// Unloads the driver soon after its output thread has begun to load its
// own module, then loads and uses it again.
int UnloadAndReload(void* driver, int microseconds, bool stop) {
  g_start();
  g_set_data(1, 10);
  std::this_thread::sleep_for(std::chrono::microseconds(microseconds));
  if (stop) g_stop();
  Entry* const before = g_start;
  if (dlclose(driver) != 0) return 4;
  driver = LoadDriver();
  if (driver == nullptr) return 5;
  if (g_start == before) std::printf("the same library again\n");
  g_start();
  g_set_data(1, 20);
  g_stop();
  dlclose(driver);
  return Return();
}

// A session that ends on `level`, in time for it to be connected.
void LevelSession(std::int32_t level) {
  g_start();
  g_set_data(1, 10);
  Sleep(300);
  g_set_data(1, level);
  g_stop();
}

// The child sends a level of its own, whenever after the parent's first
// one it was made.
int ForkAt(int milliseconds, std::int32_t level) {
  g_start();
  g_set_data(1, 200);
  if (milliseconds > 0) Sleep(milliseconds);
  std::fflush(stdout);
  const pid_t child = fork();
  if (child < 0) return 1;
  if (child == 0) {
    g_set_data(2, level);
    Sleep(700);
    g_stop();
    return 0;
  }
  std::printf("child %d\n", static_cast<int>(child));
  const int status = WaitForChild(child);
  g_stop();
  return status != 0 ? status : Return();
}

// What belongs to the whole process, as text: every signal's handler and
// flags, the calling thread's mask, the locale.
std::string HostState() {
  std::string state;
  for (int signal = 1; signal < NSIG; ++signal) {
    struct sigaction action {};
    if (sigaction(signal, nullptr, &action) != 0) continue;
    char entry[64];
    std::snprintf(entry, sizeof entry, "%d:%p:%x ", signal,
                  reinterpret_cast<void*>(action.sa_handler),
                  static_cast<unsigned>(action.sa_flags));
    state += entry;
  }
  sigset_t mask;
  pthread_sigmask(SIG_SETMASK, nullptr, &mask);
  for (int signal = 1; signal < NSIG; ++signal) {
    if (sigismember(&mask, signal) == 1) state += "blocked " + std::to_string(signal) + " ";
  }
  state += std::string("locale ") + std::setlocale(LC_ALL, nullptr);
  // The standard streams (what file each is), and the current folder.
  for (int fd = 0; fd <= 2; ++fd) {
    struct stat file {};
    state += " fd" + std::to_string(fd) + ":";
    state += fstat(fd, &file) == 0 ? std::to_string(file.st_dev) + "/" + std::to_string(file.st_ino)
                                   : std::string("closed");
  }
  char folder[4096] = {};
  state += std::string(" folder ") + (getcwd(folder, sizeof folder) != nullptr ? folder : "?");
  return state;
}

// A session whose system calls may fail (a fault shim in front of the C
// library): the process-wide state is looked at before and after, and the
// stop is timed.
int Faulted(std::int32_t level, int milliseconds) {
  const std::string before = HostState();
  g_start();
  g_set_data(1, level);
  if (const char* change = std::getenv("Q7341_HOST_CHANGE"); change != nullptr && g_change) {
    std::string line(change);
    line.replace(line.find('='), 1, "\t");
    char reply[4096] = {};
    g_change((line + "\n").c_str(), reply, sizeof reply);
    const std::string answer(reply);
    std::printf("changed: %s\n", answer.substr(answer.find('\n') + 1).c_str());
  }
  Sleep(milliseconds);
  const auto stop_at = std::chrono::steady_clock::now();
  g_stop();
  const auto took = std::chrono::steady_clock::now() - stop_at;
  const std::string after = HostState();
  std::printf(
      "stop took %lld us\n",
      static_cast<long long>(std::chrono::duration_cast<std::chrono::microseconds>(took).count()));
  if (before == after) {
    std::printf("host state kept\n");
  } else {
    std::printf("host state changed:\n before %s\n after  %s\n", before.c_str(), after.c_str());
  }
  return Return();
}

// A child that never calls the stand-in (a helper the host keeps around)
// outlives its parent by `milliseconds`; the parent stops and returns.
int ForkIdle(std::int32_t level, int milliseconds) {
  g_start();
  g_set_data(1, level);
  Sleep(300);
  std::fflush(stdout);
  const pid_t child = fork();
  if (child < 0) return 1;
  if (child == 0) {
    Sleep(milliseconds);
    _exit(0);  // not even the exit handlers: no call of the stand-in's at all
  }
  std::printf("child %d\n", static_cast<int>(child));
  g_stop();
  return Return();
}

int HostStateKept(std::int32_t level) {
#if defined(Q7341_HOST_WITH_OLA)
  // The host's own OLA log lines, on standard error.
  ola::InitLogging(ola::OLA_LOG_WARN, ola::OLA_LOG_STDERR);
  OLA_WARN << "host: before the session";
#endif
  const std::string before = HostState();
  LevelSession(level);
  const std::string after = HostState();
#if defined(Q7341_HOST_WITH_OLA)
  OLA_WARN << "host: after the session";
#endif
  if (before == after) {
    std::printf("host state kept\n");
  } else {
    std::printf("host state changed:\n before %s\n after  %s\n", before.c_str(), after.c_str());
  }
  return Return();
}

// Standard error closed before the driver loads; then, with FILE, the
// host's own file takes its number.
int ClosedStderr(const char* file, std::int32_t level) {
  close(STDERR_FILENO);
  if (LoadDriver() == nullptr) return 1;
  if (file != nullptr) {
    const int fd = open(file, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd != STDERR_FILENO) return 6;
    const char before[] = "host: before the session\n";
    if (write(fd, before, sizeof before - 1) < 0) return 7;
  }
  LevelSession(level);
  Sleep(200);  // lines of a thread of the driver's would be written by now
  if (file != nullptr) {
    const char after[] = "host: after the session\n";
    if (write(STDERR_FILENO, after, sizeof after - 1) < 0) return 7;
  }
  return Return();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s MODE [ARGS]\n", argv[0]);
    return 2;
  }
  const std::string mode = argv[1];
  if (mode == "closed-stderr" && argc == 3) return ClosedStderr(nullptr, std::atoi(argv[2]));
  if (mode == "stderr-file" && argc == 4) return ClosedStderr(argv[2], std::atoi(argv[3]));
  if (mode == "atexit-stop") std::atexit(&StopAtExit);
  if (mode == "atexit-setdata") std::atexit(&SendAndStopAtExit);
  void* const driver = LoadDriver();
  if (driver == nullptr) return 1;
  if (mode == "script") {
    q7341::testing::HostEntries entries{g_start, g_stop, g_set_data, g_set_count};
    entries.describe =
        reinterpret_cast<std::int32_t (*)(char*, std::int32_t)>(dlsym(driver, "DescribeOutputs"));
    q7341::testing::RunHostScript(entries);
    return Return();
  }

  if (mode == "session" && argc == 4) return Session(std::atoi(argv[2]), std::atoi(argv[3]));
  if (mode == "sessions" && argc == 3) {
    for (int i = std::atoi(argv[2]); i > 0; --i) {
      g_start();
      g_set_data(1, i % 256);
      g_stop();
    }
    return Return();
  }
  if (mode == "fork-at" && argc == 4) return ForkAt(std::atoi(argv[2]), std::atoi(argv[3]));
  if ((mode == "hold" || mode == "crash-at") && argc == 4) {
    g_start();
    if (const char* channels = std::getenv("Q7341_HOST_CHANNELS")) g_set_count(std::atoi(channels));
    if (const char* after = std::getenv("Q7341_HOST_SET_AFTER")) Sleep(std::atoi(after));
    WaitForFileOf("Q7341_HOST_SET_WHEN");
    if (mode == "crash-at") {
      for (std::int32_t level = 100; level < 110; ++level) {
        g_set_data(1, level);
        Sleep(20);
      }
    }
    const int level = std::atoi(argv[2]);
    std::printf("set %d at %lld\n", level, EpochMicroseconds());
    std::fflush(stdout);
    g_set_data(1, level);
    std::printf("holding\n");
    std::fflush(stdout);
    Sleep(std::atoi(argv[3]));
    WaitForFileOf("Q7341_HOST_UNTIL");
    if (mode == "crash-at") raise(SIGKILL);
    g_stop();
    return Return();
  }
  if (mode == "host-state" && argc == 3) return HostStateKept(std::atoi(argv[2]));
  if (mode == "faulted" && argc == 4) return Faulted(std::atoi(argv[2]), std::atoi(argv[3]));
  if (mode == "fork-idle" && argc == 4) return ForkIdle(std::atoi(argv[2]), std::atoi(argv[3]));
  if (mode == "chdir" && argc == 3) {
    if (chdir("/") != 0) return 1;
    LevelSession(std::atoi(argv[2]));
    return Return();
  }
  if (mode == "dlclose" && argc == 4) {
    return UnloadAndReload(driver, std::atoi(argv[2]), std::string(argv[3]) == "stop");
  }

  g_start();
  g_set_data(1, 200);

  if (mode == "thread-at-exit") {
    std::thread([] {
      for (std::int32_t level = 0;; level = (level + 1) % 256) g_set_data(2, level);
    }).detach();
  } else if (mode == "fork" || mode == "fork-stop" || mode == "daemonise") {
    Sleep(300);  // the output runs: its thread and its connection exist
    std::fflush(stdout);
    const pid_t child = fork();
    if (child < 0) return 1;
    if (child == 0) {
      if (mode == "daemonise") setsid();
      Sleep(200);
      g_set_data(2, 22);
      Sleep(1500);
      if (mode == "fork-stop") g_stop();
      return 0;
    }
    std::printf("child %d\n", static_cast<int>(child));
    if (mode != "daemonise") {
      const int status = WaitForChild(child);
      if (status != 0) return status;
    }
  } else if (mode != "exit-without-stop" && mode != "atexit-stop" && mode != "atexit-setdata") {
    std::fprintf(stderr, "standin_host: unknown mode %s\n", mode.c_str());
    return 2;
  }
  Sleep(500);  // long enough to be connecting, or streaming
  return Return();
}
