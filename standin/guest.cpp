#include "guest.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <unistd.h>

namespace q7341d {

int AboveStandardStreams(int fd) {
  if (fd < 0) return -1;
  if (fd > STDERR_FILENO) {
    // Also close-on-exec, for descriptors made without the flag.
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    return fd;
  }
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  close(fd);
  return moved;
}

}  // namespace q7341d
#endif
