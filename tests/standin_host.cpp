// A host program that loads the stand-in driver with dlopen and uses it the
// way careless or unusual hosts do. Each mode ends by returning from main.
// Usage: standin_host MODE
//   exit-without-stop  start, send, and return without StopDevice
//   atexit-stop        an atexit handler, registered before the driver was
//   atexit-setdata     loaded, calls StopDevice (or SetData, then StopDevice)
//   thread-at-exit     a thread keeps calling SetData while main returns
//   fork, fork-stop    the child of a fork sends a level of its own, and
//                      ends with (fork-stop) or without StopDevice
//   daemonise          the parent returns at once; the child carries on
// Before returning from main it prints "returning" on standard output, and
// the fork modes print the child's process id first ("child PID").

#include <dlfcn.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

using Entry = void();
using SetDataEntry = void(std::int32_t, std::int32_t);

Entry* g_start = nullptr;
Entry* g_stop = nullptr;
SetDataEntry* g_set_data = nullptr;

bool LoadDriver() {
  void* driver = dlopen("libq7341d.so", RTLD_NOW | RTLD_LOCAL);
  if (driver == nullptr) {
    std::fprintf(stderr, "standin_host: %s\n", dlerror());
    return false;
  }
  g_start = reinterpret_cast<Entry*>(dlsym(driver, "StartDevice"));
  g_stop = reinterpret_cast<Entry*>(dlsym(driver, "StopDevice"));
  g_set_data = reinterpret_cast<SetDataEntry*>(dlsym(driver, "SetData"));
  return g_start && g_stop && g_set_data;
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
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  std::fprintf(stderr, "standin_host: the child hung\n");
  return 3;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s MODE\n", argv[0]);
    return 2;
  }
  const std::string mode = argv[1];
  if (mode == "atexit-stop") std::atexit(&StopAtExit);
  if (mode == "atexit-setdata") std::atexit(&SendAndStopAtExit);
  if (!LoadDriver()) return 1;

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
