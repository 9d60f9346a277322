#pragma once
// The stand-in driver library's entries: the same four, with C linkage and
// the same arguments, that the interface's own driver library exports, and
// one of its own that tells where the levels go.

#include <stdint.h>

#if defined(_WIN32)
#define Q7341D_API __declspec(dllexport)
#else
#define Q7341D_API __attribute__((visibility("default")))
#endif

// 32-bit Windows drivers use the standard calling convention; the names stay
// undecorated through the module definition file.
#if defined(_WIN32) && !defined(_WIN64)
#define Q7341D_CALL __stdcall
#else
#define Q7341D_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

Q7341D_API void Q7341D_CALL StartDevice(void);
Q7341D_API void Q7341D_CALL StopDevice(void);
Q7341D_API void Q7341D_CALL SetData(int32_t channel, int32_t level);
Q7341D_API void Q7341D_CALL SetChannelCount(int32_t count);

/// Where the levels go, as UTF-8 text, into `text` (`size` bytes, cut short
/// at a character's end and always ended by a zero when `size` is more
/// than 0); returns the whole text's length in bytes, without its zero. Any
/// thread may call it at any time, before StartDevice and after StopDevice
/// too; it returns at once. The text:
///   q7341d status 2
///   STATE<TAB>WORDS<TAB>FEWER   one for each output; STATE ok, problem or
///                               idle; WORDS fit a line, FEWER share one
///   (a blank line)
///   the details, for people, to the end
/// No field holds a tab or a line feed, whatever it quotes.
Q7341D_API int32_t Q7341D_CALL DescribeOutputs(char* text, int32_t size);

/// The settings as the panel's window shows them, as UTF-8 text into
/// `text` as DescribeOutputs does; returns the whole text's length. Any
/// thread, any time; it reads the settings files and the PC's adapters. The
/// text, a line each, the fields apart by tabs, none holding a tab or a
/// line feed:
///   q7341d settings 1
///   file<TAB>PATH                     where changes go
///   group<TAB>TITLE                   "Outputs", "sACN", "Art-Net", "OLA"
///   field<TAB>ID<TAB>KIND<TAB>LABEL<TAB>VALUE<TAB>SOURCE<TAB>LOCKED<TAB>HELP
///   choice<TAB>VALUE<TAB>WORDS        the field's before it, for KIND
///                                     choice and outputs
/// KIND is text, number, yesno, choice or outputs; VALUE as a file holds
/// it (empty: the default); SOURCE the file and line or the variable it
/// came from (empty: the default); LOCKED the variable that sets it, which
/// the window cannot change (empty: none).
Q7341D_API int32_t Q7341D_CALL DescribeSettings(char* text, int32_t size);

/// Checks `changes` ("ID<TAB>VALUE" lines, UTF-8; an empty value: back to
/// the default) by the stand-in's rules; when every one is taken, writes
/// them into the user's settings file (everything else in it kept, the
/// file whole or not at all) and takes them at once: the outputs end as
/// their standards ask and new ones go on with the current levels. The
/// reply, into `reply` as DescribeOutputs does; returns its whole length:
///   q7341d settings reply 1
///   taken                             or
///   refused, then ID<TAB>WHY for each value refused (nothing written), or
///   failed<TAB>WHY                    the file could not be written
Q7341D_API int32_t Q7341D_CALL ChangeSettings(const char* changes, char* reply, int32_t size);

/// Takes the settings files as they are now, when they have changed since
/// the outputs were made (a hand edit), as ChangeSettings does; 1 when it
/// did, 0 when nothing had changed or the interface is not started.
Q7341D_API int32_t Q7341D_CALL ReloadSettings(void);

#ifdef __cplusplus
}
#endif
