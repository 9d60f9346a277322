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
///   q7341d status 1
///   STATE<TAB>LINE        one for each output; STATE ok, problem or idle
///   (a blank line)
///   the details, for people, to the end
Q7341D_API int32_t Q7341D_CALL DescribeOutputs(char* text, int32_t size);

#ifdef __cplusplus
}
#endif
