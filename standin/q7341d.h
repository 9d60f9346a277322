#pragma once
// The stand-in driver library's entries: the same four, with C linkage and
// the same arguments, that the interface's own driver library exports.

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

#ifdef __cplusplus
}
#endif
