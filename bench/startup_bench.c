/* Start-up time and peak memory of X programs, side by side.
 *
 * For each run it forks a program and takes the time from fork until its
 * first top-level window is mapped on the (private) X server, and until
 * something is first drawn into that window (XDamage). It then asks the
 * window to close as a window manager does and reads the program's peak
 * resident memory from wait4. Programs alternate, run after run, so that a
 * noisy machine hurts all of them alike.
 *
 * Usage: startup_bench RUNS PROGRAM [PROGRAM...]   (DISPLAY names the server)
 * Prints one line per program: the program, then the medians of
 * milliseconds to map, milliseconds to first paint and peak KiB. */
#define _GNU_SOURCE
#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "x11_close.h"

static double Now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec * 1e3 + (double)t.tv_nsec / 1e6;
}

static int Compare(const void* a, const void* b) {
  const double x = *(const double*)a, y = *(const double*)b;
  return (x > y) - (x < y);
}

static double Median(double* values, int n) {
  qsort(values, (size_t)n, sizeof *values, Compare);
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

/* Some new top-levels cannot be watched for drawing (input-only windows, as
 * Wine makes), or are gone before they are: those errors change nothing. */
static int IgnoreError(Display* display, XErrorEvent* error) {
  (void)display;
  (void)error;
  return 0;
}

/* Waits for the next event until `deadline` (ms on Now's clock); 0 on time out. */
static int NextEvent(Display* display, XEvent* event, double deadline) {
  while (!XPending(display)) {
    const double left = deadline - Now();
    if (left <= 0) return 0;
    struct pollfd fd = {ConnectionNumber(display), POLLIN, 0};
    poll(&fd, 1, (int)left + 1);
  }
  XNextEvent(display, event);
  return 1;
}

/* One run: fills milliseconds to map and to first paint, and peak KiB; 0 on
 * success. */
static int RunOnce(Display* display, int damage_event, const char* program, double* map_ms,
                   double* paint_ms, double* peak_kib) {
  Window root = DefaultRootWindow(display);
  XSelectInput(display, root, SubstructureNotifyMask);
  XSync(display, True); /* drop anything left from earlier runs */

  const double start = Now();
  const double deadline = start + 10000;
  pid_t pid = fork();
  if (pid == 0) {
    execl(program, program, (char*)NULL);
    _exit(127);
  }
  Window mapped = 0;
  *paint_ms = -1;
  while (*paint_ms < 0) {
    XEvent event;
    if (!NextEvent(display, &event, deadline)) {
      kill(pid, SIGKILL);
      waitpid(pid, NULL, 0);
      return 1;
    }
    if (event.type == CreateNotify && event.xcreatewindow.parent == root) {
      /* Watch every new top-level window for drawing, before it can map. */
      XDamageCreate(display, event.xcreatewindow.window, XDamageReportNonEmpty);
      XFlush(display);
    } else if (event.type == MapNotify && event.xmap.event == root && !mapped) {
      mapped = event.xmap.window;
      *map_ms = Now() - start;
    } else if (event.type == damage_event + XDamageNotify && mapped &&
               ((XDamageNotifyEvent*)&event)->drawable == mapped) {
      *paint_ms = Now() - start;
    }
  }
  usleep(300 * 1000); /* let it settle after the first paint */
  SendWmDeleteWindow(display, mapped);

  int status = 0;
  struct rusage usage;
  if (wait4(pid, &status, 0, &usage) != pid) return 1;
  *peak_kib = (double)usage.ru_maxrss;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: %s RUNS PROGRAM [PROGRAM...]\n", argv[0]);
    return 2;
  }
  const int runs = atoi(argv[1]);
  const int programs = argc - 2;
  Display* display = XOpenDisplay(NULL);
  if (display == NULL) {
    fprintf(stderr, "cannot open display\n");
    return 1;
  }
  XSetErrorHandler(IgnoreError);
  int damage_event = 0, damage_error = 0;
  if (!XDamageQueryExtension(display, &damage_event, &damage_error)) {
    fprintf(stderr, "the X server has no DAMAGE extension\n");
    return 1;
  }
  double* map_ms = calloc((size_t)(runs * programs), sizeof(double));
  double* paint_ms = calloc((size_t)(runs * programs), sizeof(double));
  double* peak_kib = calloc((size_t)(runs * programs), sizeof(double));
  for (int run = 0; run < runs; ++run) {
    for (int p = 0; p < programs; ++p) {
      const int at = p * runs + run;
      if (RunOnce(display, damage_event, argv[2 + p], &map_ms[at], &paint_ms[at], &peak_kib[at]) !=
          0) {
        fprintf(stderr, "%s did not start and close cleanly\n", argv[2 + p]);
        return 1;
      }
    }
  }
  for (int p = 0; p < programs; ++p) {
    printf("%s %.1f %.1f %.0f\n", argv[2 + p], Median(&map_ms[p * runs], runs),
           Median(&paint_ms[p * runs], runs), Median(&peak_kib[p * runs], runs));
  }
  XCloseDisplay(display);
  return 0;
}
