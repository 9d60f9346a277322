#pragma once
// Shared by window_texts and the probe it places in the program it reads.

#include <windows.h>

/// Sent to the window to be read, with the reader's window as wParam.
inline constexpr wchar_t kProbeMessage[] = L"Q7341WindowTextsProbe";
/// WM_COPYDATA's dwData for a listing (UTF-16, a line per window and control).
inline constexpr ULONG_PTR kProbeListing = 0x7341;
/// The hook procedure the probe DLL exports.
inline constexpr char kProbeEntry[] = "ProbeWindow";
