#pragma once
// What stands in a widget's way, in the words of someone who plugs one in:
// the line that fits the panel, the problem and what to do about it.

#include <string>

#include "serial/serial_port.h"
#include "stream/sink_state.h"

namespace q7341d {

/// Why `port` could not be opened, and what to do.
SinkReport CannotOpen(const std::string& port, OpenFailure failure, const std::string& error);
/// The widget on `port` went away.
SinkReport WentAway(const std::string& port);
/// The shortest way to name a port for people: "COM5", "/dev/ttyUSB0".
std::string ShortPortName(const PortIdentity& port);
/// What a port is, for people: "ENTTEC DMX USB PRO, serial EN123456".
std::string WhatItIs(const PortIdentity& port);

}  // namespace q7341d
