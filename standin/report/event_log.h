#pragma once
// Windows: where a program from the Start menu, which has no console,
// leaves its lines.

#include <string_view>

namespace q7341d {

/// `text` to the debugger's output (Sysinternals DebugView shows it) and
/// to the Windows event log, under the source that the setup program
/// registers with the stand-in's message table; only to the debugger's
/// output once the process is ending.
void WriteEventLog(std::string_view text);

/// The process is ending: no line goes to another process (the event log)
/// from now on, which a library must not wait for while Windows shuts it
/// down.
void CloseEventLog();

}  // namespace q7341d
