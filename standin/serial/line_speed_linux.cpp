// The line settings by termios2, which takes any baud rate (250,000 for
// DMX) where termios only takes its table's. Its header cannot stand beside
// <termios.h>, so it has a file of its own, outside any unity build.

#include <asm/termbits.h>
#include <sys/ioctl.h>

#include "serial/line_speed_linux.h"

namespace q7341d {

bool SetLineSettings(int fd, std::uint32_t baud, bool two_stop_bits) {
  struct termios2 settings {};
  if (ioctl(fd, TCGETS2, &settings) != 0) return false;
  // Raw: no echo, no line editing, no translation, no flow control.
  settings.c_iflag = 0;
  settings.c_oflag = 0;
  settings.c_lflag = 0;
  settings.c_cflag &= ~static_cast<tcflag_t>(CBAUD | CSIZE | PARENB | CSTOPB | CRTSCTS);
  settings.c_cflag |= BOTHER | CS8 | CLOCAL | CREAD;
  if (two_stop_bits) settings.c_cflag |= CSTOPB;
  settings.c_ispeed = baud;
  settings.c_ospeed = baud;
  // A read that finds nothing says so (EAGAIN) rather than returning 0,
  // which then means only that the device is gone.
  settings.c_cc[VMIN] = 1;
  settings.c_cc[VTIME] = 0;
  return ioctl(fd, TCSETS2, &settings) == 0;
}

}  // namespace q7341d
