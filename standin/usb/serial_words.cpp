#include "usb/serial_words.h"

namespace q7341d {

SinkReport CannotOpen(const std::string& port, OpenFailure failure, const std::string& error) {
  switch (failure) {
    case OpenFailure::kNotThere:
      return {.line = "USB: widget not plugged in",
              .short_line = "USB: not plugged in",
              .problem = port + " is not there: nothing is plugged in as " + port,
              .fix =
                  "plug the widget in (the levels go as soon as it is), or choose its port "
                  "in this window"};
    case OpenFailure::kDenied:
      return {
        .line = "USB: permission denied", .short_line = "USB: no permission",
        .problem = "permission denied on " + port,
#if defined(_WIN32)
        .fix = "close the other program that uses " + port
      };
#else
        .fix = "add your user to the group dialout and log in again"
      };
#endif
    case OpenFailure::kHeld:
      return {.line = "USB: port in use",
              .short_line = "USB: in use",
              .problem = port + " is held by another program",
              .fix = "close the other program that uses " + port +
                     " (another lighting program, or OLA's daemon)"};
    case OpenFailure::kNone:
    case OpenFailure::kOther:
      break;
  }
  return {.line = "USB: cannot open the port",
          .short_line = "USB: cannot open",
          .problem = port + " cannot be opened: " + error,
          .fix = "unplug the widget and plug it in again, or choose another port in this window"};
}

SinkReport WentAway(const std::string& port) {
  return {.line = "USB: widget unplugged",
          .short_line = "USB: unplugged",
          .problem = "the widget on " + port + " went away",
          .fix = "plug it in again: the levels go on as soon as it is back"};
}

std::string ShortPortName(const PortIdentity& port) {
  return port.device.empty() ? port.path : port.device;
}

std::string WhatItIs(const PortIdentity& port) {
  std::string what = port.maker;
  if (!port.product.empty()) what += (what.empty() ? "" : " ") + port.product;
  if (what.empty()) what = "a serial device";
  if (!port.serial.empty()) what += ", serial " + port.serial;
  return what;
}

}  // namespace q7341d
