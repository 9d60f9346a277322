// Makes one system call fail for the stand-in, as a full disk, a thread
// limit, a network gone or a missing library would: loaded into a test host
// with LD_PRELOAD, it stands in front of the C library for the calls listed
// in kCalls, and fails the named one when the stand-in's own code (the
// driver library or its OLA module) makes it. Every other caller, the host
// and the C library included, gets the real call.
//
//   Q7341_FAULT_CALL    the call, as named in kCalls
//   Q7341_FAULT_MODE    once      the first call fails
//                       always    every call fails
//                       for=MS    every call fails until MS ms after the first
//                       delay=MS  the first call takes MS ms longer, and works
//   Q7341_FAULT_REPORT  a file that gets one line per fault made, so that a
//                       test knows the call was made (and the fault met)

#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <poll.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

// Each wrapper below has the name and signature of a C library function, asks Fails whether to
// break this call, and then either returns that function's usual error or passes the arguments to
// the real one, found through dlsym. Fails reads the settings on its first use, checks the call's
// name and its caller, and lets the mode decide. The fault count and the start time are atomics,
// since calls may come from several threads at once. A new wrapper must pass CALLER from its own
// body.
enum Mode { kOnce, kAlways, kFor, kDelay };

// Points into the environment, not to a copy; NULL leaves every wrapper passing calls through.
static const char* g_call;
static enum Mode g_mode;
// The number after "for=" or "delay="; the other two modes do not use it.
static long g_milliseconds;
static const char* g_report;
static atomic_int g_met;              // faults made so far
// -1 means not started, which a reading of the monotonic clock never equals.
static atomic_llong g_first_at = -1;  // ms, when the first fault was made
static pthread_once_t g_once = PTHREAD_ONCE_INIT;

// Runs inside pthread_once, so it must call nothing that this library wraps: the wrapper would
// enter Fails and wait on the same pthread_once for ever. A mode that matches no branch leaves
// g_mode at zero, which is kOnce.
static void ReadSettings(void) {
  g_call = getenv("Q7341_FAULT_CALL");
  g_report = getenv("Q7341_FAULT_REPORT");
  const char* mode = getenv("Q7341_FAULT_MODE");
  if (mode == NULL || strcmp(mode, "once") == 0) {
    g_mode = kOnce;
  } else if (strcmp(mode, "always") == 0) {
    g_mode = kAlways;
  } else if (strncmp(mode, "for=", 4) == 0) {
    g_mode = kFor;
    // Skips the four characters of "for=", so "for=250" gives 250; text that is no number gives 0,
    // and then no call fails.
    g_milliseconds = atol(mode + 4);
  } else if (strncmp(mode, "delay=", 6) == 0) {
    g_mode = kDelay;
    g_milliseconds = atol(mode + 6);
  }
}

static long long NowMs(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (long long)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

// True when `caller` lies in the stand-in or its OLA module.
static int FromStandIn(const void* caller) {
  Dl_info info;
  if (dladdr(caller, &info) == 0 || info.dli_fname == NULL) return 0;
  const char* slash = strrchr(info.dli_fname, '/');
  const char* file = slash != NULL ? slash + 1 : info.dli_fname;
  return strcmp(file, "libq7341d.so") == 0 || strcmp(file, "libq7341d_ola.so") == 0;
}

// Written with the kernel's own calls: never through the calls made to fail.
static void Note(const char* call) {
  if (g_report == NULL) return;
  // O_APPEND puts each write at the file's end, so a report shared by several processes keeps
  // earlier lines. If the file cannot be opened, the fault still happens but goes unreported.
  const int fd =
      (int)syscall(SYS_openat, AT_FDCWD, g_report, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  syscall(SYS_write, fd, call, strlen(call));
  syscall(SYS_write, fd, "\n", 1);
  syscall(SYS_close, fd);
}

// Whether this call of `call` by `caller` fails.
static int Fails(const char* call, const void* caller) {
  pthread_once(&g_once, &ReadSettings);
  // All three checks come before the clock and the counter are touched, so calls by the host
  // neither start the "for" period nor use up the single fault of "once".
  if (g_call == NULL || strcmp(g_call, call) != 0 || !FromStandIn(caller)) return 0;
  long long first = -1;
  const long long now = NowMs();
  // Only the first matching call swaps its time in for the -1; later ones leave it alone, and the
  // load below gives every thread the same start.
  atomic_compare_exchange_strong(&g_first_at, &first, now);
  first = atomic_load(&g_first_at);
  int fails = 0;
  switch (g_mode) {
    case kOnce:
      // The thread that sees 0 gets the fault. A later one raises the count to 2 and takes it back
      // to 1, so it never returns to 0 and no second call can fail.
      fails = atomic_fetch_add(&g_met, 1) == 0;
      if (!fails) atomic_fetch_sub(&g_met, 1);
      break;
    case kAlways:
      fails = 1;
      atomic_fetch_add(&g_met, 1);
      break;
    case kFor:
      // With "for=250" and a first call at 1000 ms, calls up to 1249 fail and the one at 1250
      // works.
      fails = now - first < g_milliseconds;
      if (fails) atomic_fetch_add(&g_met, 1);
      break;
    case kDelay:
      if (atomic_fetch_add(&g_met, 1) == 0) {
        // Split because tv_nsec must stay below one second: 1500 ms becomes 1 s and 500000000 ns.
        const struct timespec wait = {g_milliseconds / 1000, (g_milliseconds % 1000) * 1000000};
        nanosleep(&wait, NULL);
        // Noted after the sleep, so the line appears in the report only once the delay is over.
        Note(call);
      }
      return 0;
  }
  if (fails) Note(call);
  return fails;
}

// RTLD_NEXT searches the libraries after this one; calling the plain name would come straight back
// to the wrapper.
#define REAL(name) ((__typeof__(&name))dlsym(RTLD_NEXT, #name))
// A macro because it must expand in the wrapper itself: inside Fails it would give an address in
// this library, and FromStandIn would refuse every call.
#define CALLER __builtin_return_address(0)
// Sets errno after Fails has returned, so the system calls made by Note cannot overwrite it.
#define FAIL_WITH(error, result) \
  do {                           \
    errno = (error);             \
    return (result);             \
  } while (0)

int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  // The mode is passed only when a file may be created, so it is read only then.
  const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? va_arg(args, mode_t) : 0;
  va_end(args);
  if (Fails("open", CALLER)) FAIL_WITH(EACCES, -1);
  return REAL(open)(path, flags, mode);
}
// Code built for large files calls this name. An alias shares the body, so the setting "open"
// covers both and CALLER still sees the real caller; a forwarding function would hide it.
int open64(const char* path, int flags, ...) __attribute__((alias("open")));

ssize_t read(int fd, void* buffer, size_t size) {
  if (Fails("read", CALLER)) FAIL_WITH(EIO, -1);
  return REAL(read)(fd, buffer, size);
}

ssize_t pread(int fd, void* buffer, size_t size, off_t offset) {
  if (Fails("pread", CALLER)) FAIL_WITH(EIO, -1);
  return REAL(pread)(fd, buffer, size, offset);
}
ssize_t pread64(int fd, void* buffer, size_t size, off_t offset) __attribute__((alias("pread")));

ssize_t pwrite(int fd, const void* buffer, size_t size, off_t offset) {
  if (Fails("pwrite", CALLER)) FAIL_WITH(ENOSPC, -1);
  return REAL(pwrite)(fd, buffer, size, offset);
}
ssize_t pwrite64(int fd, const void* buffer, size_t size, off_t offset)
    __attribute__((alias("pwrite")));

ssize_t write(int fd, const void* buffer, size_t size) {
  if (Fails("write", CALLER)) FAIL_WITH(EIO, -1);
  return REAL(write)(fd, buffer, size);
}

int flock(int fd, int operation) {
  if (Fails("flock", CALLER)) FAIL_WITH(ENOLCK, -1);
  return REAL(flock)(fd, operation);
}

int mkdir(const char* path, mode_t mode) {
  if (Fails("mkdir", CALLER)) FAIL_WITH(EACCES, -1);
  return REAL(mkdir)(path, mode);
}

int fcntl(int fd, int command, ...) {
  va_list args;
  va_start(args, command);
  // Read as a long, which on 64-bit Linux holds either an int or a pointer, such as the lock
  // structure of F_SETLK.
  const long argument = va_arg(args, long);
  va_end(args);
  if (Fails("fcntl", CALLER)) FAIL_WITH(EMFILE, -1);
  return REAL(fcntl)(fd, command, argument);
}
int fcntl64(int fd, int command, ...) __attribute__((alias("fcntl")));

int fstat(int fd, struct stat* status) {
  if (Fails("fstat", CALLER)) FAIL_WITH(EIO, -1);
  return REAL(fstat)(fd, status);
}
int fstat64(int fd, struct stat64* status) __attribute__((alias("fstat")));

ssize_t readlink(const char* path, char* buffer, size_t size) {
  if (Fails("readlink", CALLER)) FAIL_WITH(EACCES, -1);
  return REAL(readlink)(path, buffer, size);
}

char* realpath(const char* path, char* resolved) {
  if (Fails("realpath", CALLER)) FAIL_WITH(ENOMEM, NULL);
  return REAL(realpath)(path, resolved);
}

int stat(const char* path, struct stat* status) {
  if (Fails("stat", CALLER)) FAIL_WITH(EACCES, -1);
  return REAL(stat)(path, status);
}
// The alias relies on struct stat and struct stat64 having one layout, as on 64-bit Linux.
int stat64(const char* path, struct stat64* status) __attribute__((alias("stat")));

int fchmod(int fd, mode_t mode) {
  if (Fails("fchmod", CALLER)) FAIL_WITH(EPERM, -1);
  return REAL(fchmod)(fd, mode);
}

int fsync(int fd) {
  if (Fails("fsync", CALLER)) FAIL_WITH(EIO, -1);
  return REAL(fsync)(fd);
}

int rename(const char* from, const char* to) {
  if (Fails("rename", CALLER)) FAIL_WITH(EXDEV, -1);
  return REAL(rename)(from, to);
}

DIR* opendir(const char* path) {
  if (Fails("opendir", CALLER)) FAIL_WITH(EACCES, NULL);
  return REAL(opendir)(path);
}

int isatty(int fd) {
  // Failure is 0 here, not -1: the caller sees a descriptor that is no terminal.
  if (Fails("isatty", CALLER)) FAIL_WITH(ENOTTY, 0);
  return REAL(isatty)(fd);
}

int gethostname(char* name, size_t size) {
  if (Fails("gethostname", CALLER)) FAIL_WITH(EFAULT, -1);
  return REAL(gethostname)(name, size);
}

int poll(struct pollfd* fds, nfds_t count, int timeout) {
  if (Fails("poll", CALLER)) FAIL_WITH(ENOMEM, -1);
  return REAL(poll)(fds, count, timeout);
}

int socket(int domain, int type, int protocol) {
  if (Fails("socket", CALLER)) FAIL_WITH(EMFILE, -1);
  return REAL(socket)(domain, type, protocol);
}

int setsockopt(int fd, int level, int name, const void* value, socklen_t size) {
  if (Fails("setsockopt", CALLER)) FAIL_WITH(ENOBUFS, -1);
  return REAL(setsockopt)(fd, level, name, value, size);
}

int getsockopt(int fd, int level, int name, void* value, socklen_t* size) {
  if (Fails("getsockopt", CALLER)) FAIL_WITH(ENOBUFS, -1);
  return REAL(getsockopt)(fd, level, name, value, size);
}

int bind(int fd, const struct sockaddr* address, socklen_t size) {
  if (Fails("bind", CALLER)) FAIL_WITH(EADDRNOTAVAIL, -1);
  return REAL(bind)(fd, address, size);
}

int connect(int fd, const struct sockaddr* address, socklen_t size) {
  // Fails at once, even on a non-blocking socket, where a real attempt could first answer
  // EINPROGRESS.
  if (Fails("connect", CALLER)) FAIL_WITH(ENETUNREACH, -1);
  return REAL(connect)(fd, address, size);
}

ssize_t sendto(int fd, const void* buffer, size_t size, int flags, const struct sockaddr* to,
               socklen_t to_size) {
  if (Fails("sendto", CALLER)) FAIL_WITH(ENETUNREACH, -1);
  return REAL(sendto)(fd, buffer, size, flags, to, to_size);
}

ssize_t recvfrom(int fd, void* buffer, size_t size, int flags, struct sockaddr* from,
                 socklen_t* from_size) {
  if (Fails("recvfrom", CALLER)) FAIL_WITH(ENOMEM, -1);
  return REAL(recvfrom)(fd, buffer, size, flags, from, from_size);
}

ssize_t send(int fd, const void* buffer, size_t size, int flags) {
  if (Fails("send", CALLER)) FAIL_WITH(ECONNRESET, -1);
  return REAL(send)(fd, buffer, size, flags);
}

int ioctl(int fd, unsigned long request, ...) {
  va_list args;
  va_start(args, request);
  void* argument = va_arg(args, void*);
  va_end(args);
  if (Fails("ioctl", CALLER)) FAIL_WITH(EIO, -1);
  return REAL(ioctl)(fd, request, argument);
}

int getifaddrs(struct ifaddrs** list) {
  if (Fails("getifaddrs", CALLER)) FAIL_WITH(ENOBUFS, -1);
  return REAL(getifaddrs)(list);
}

int getaddrinfo(const char* node, const char* service, const struct addrinfo* hints,
                struct addrinfo** found) {
  // The error is the return value, from the EAI_ codes, so FAIL_WITH does not fit; EAI_AGAIN is
  // the temporary failure of a name lookup.
  if (Fails("getaddrinfo", CALLER)) return EAI_AGAIN;
  return REAL(getaddrinfo)(node, service, hints, found);
}

int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*run)(void*),
                   void* argument) {
  // Returns the error number itself, as pthread functions do, and leaves errno and *thread alone.
  if (Fails("pthread_create", CALLER)) return EAGAIN;
  return REAL(pthread_create)(thread, attributes, run, argument);
}

void* dlopen(const char* file, int flags) {
  // NULL alone signals the failure; this path leaves no message for dlerror.
  if (Fails("dlopen", CALLER)) return NULL;
  return REAL(dlopen)(file, flags);
}
