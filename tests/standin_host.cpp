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
//                      and) dlclose; then load it again, start, send, stop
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

// The driver's handle, with its entries bound; null when it cannot be had.
void* LoadDriver() {
  void* driver = dlopen("libq7341d.so", RTLD_NOW | RTLD_LOCAL);
  if (driver == nullptr) {
    std::printf("standin_host: %s\n", dlerror());
    return nullptr;
  }
  g_start = reinterpret_cast<Entry*>(dlsym(driver, "StartDevice"));
  g_stop = reinterpret_cast<Entry*>(dlsym(driver, "StopDevice"));
  g_set_data = reinterpret_cast<SetDataEntry*>(dlsym(driver, "SetData"));
  return g_start && g_stop && g_set_data ? driver : nullptr;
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
  if (dlclose(driver) != 0) return 4;
  driver = LoadDriver();
  if (driver == nullptr) return 5;
  g_start();
  g_set_data(1, 20);
  g_stop();
  dlclose(driver);
  return Return();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s MODE [ARGS]\n", argv[0]);
    return 2;
  }
  const std::string mode = argv[1];
  if (mode == "atexit-stop") std::atexit(&StopAtExit);
  if (mode == "atexit-setdata") std::atexit(&SendAndStopAtExit);
  void* const driver = LoadDriver();
  if (driver == nullptr) return 1;

  if (mode == "session" && argc == 4) return Session(std::atoi(argv[2]), std::atoi(argv[3]));
  if (mode == "sessions" && argc == 3) {
    for (int i = std::atoi(argv[2]); i > 0; --i) {
      g_start();
      g_set_data(1, i % 256);
      g_stop();
    }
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
