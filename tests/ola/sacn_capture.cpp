// A tshark capture of sACN for shell tests: prints "ready" once tshark
// really captures; on SIGTERM, stops the capture and leaves it in FILE.
// With FILTER (a capture filter that takes UDP port 5568 too), Art-Net as
// well: "udp port 5568 or udp port 6454".
// Usage: sacn_capture INTERFACE FILE [FILTER]

#include <signal.h>

#include <cstdio>
#include <string>

#include "ola_harness.h"

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: %s INTERFACE FILE [FILTER]\n", argv[0]);
    return 2;
  }
  // Taken by sigwait below, never by a handler.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigprocmask(SIG_BLOCK, &stop, nullptr);
  q7341::testing::SacnCapture capture(argv[1], argc == 4 ? argv[3] : "udp port 5568");
  if (!capture.Ready()) return 1;
  std::printf("ready\n");
  std::fflush(stdout);
  int signal = 0;
  sigwait(&stop, &signal);
  capture.Stop();
  return capture.SaveAs(argv[2]) ? 0 : 1;
}
