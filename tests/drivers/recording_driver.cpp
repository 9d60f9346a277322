// A driver library for tests. It records every call in memory (read back
// with RecordedCalls) and, when Q7341_TEST_RECORD names a file, appends each
// call to it as a line. Built in variants that leave one entry out, that
// block on every call, that need a library that is not installed, or that
// tell where the levels go as the stand-in does (for the status line), and
// take their settings from the window as it does.

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "call_format.h"
#include "q7341d.h"

namespace {

std::mutex& LogMutex() {
  static std::mutex mutex;
  return mutex;
}

std::string& Log() {
  static std::string log;
  return log;
}

void Record(const std::string& call) {
#if defined(DELAY_MS)
  // A driver that blocks on every call, like one waiting on slow hardware.
  std::this_thread::sleep_for(std::chrono::milliseconds(DELAY_MS));
#endif
  const std::lock_guard lock(LogMutex());
  Log() += call;
  Log() += '\n';
  if (const char* path = std::getenv("Q7341_TEST_RECORD")) {
    // Binary: the same bytes on every platform, no carriage returns.
    if (std::FILE* file = std::fopen(path, "ab")) {
      std::fputs(call.c_str(), file);
      std::fputc('\n', file);
      std::fclose(file);
    }
  }
}

using q7341::testing::FormatCall;

}  // namespace

extern "C" {

#if defined(NEEDS_ABSENT_LIBRARY)
// In a library that is built but never installed where a loader looks.
int q7341_absent_library(void);
#endif

#ifndef WITHOUT_StartDevice
Q7341D_API void Q7341D_CALL StartDevice(void) {
#if defined(NEEDS_ABSENT_LIBRARY)
  if (q7341_absent_library() != 0) return;
#endif
  Record(FormatCall("StartDevice"));
}
#endif

#ifndef WITHOUT_StopDevice
Q7341D_API void Q7341D_CALL StopDevice(void) { Record(FormatCall("StopDevice")); }
#endif

#ifndef WITHOUT_SetData
Q7341D_API void Q7341D_CALL SetData(int32_t channel, int32_t level) {
  Record(FormatCall("SetData", {channel, level}));
}
#endif

#ifndef WITHOUT_SetChannelCount
Q7341D_API void Q7341D_CALL SetChannelCount(int32_t count) {
  Record(FormatCall("SetChannelCount", {count}));
}
#endif

/// The calls so far, one per line. The text stays valid until the next call.
Q7341D_API const char* RecordedCalls(void) {
  const std::lock_guard lock(LogMutex());
  static std::string copy;
  copy = Log();
  return copy.c_str();
}

#if defined(WITH_GREEDY_STATUS)
// A driver that tells too much: one output whose line is 100 KB, with
// details as long, and that always asks for one byte more than it is given.
Q7341D_API int32_t Q7341D_CALL DescribeOutputs(char* text, int32_t size) {
  static const std::string kStatus =
      "q7341d status 1\nok\t" + std::string(100000, 'x') + "\n\n" + std::string(100000, 'y') + "\n";
  if (text != nullptr && size > 0) {
    const auto copied = std::min(kStatus.size(), static_cast<std::size_t>(size) - 1);
    std::memcpy(text, kStatus.data(), copied);
    text[copied] = '\0';
  }
  return size < INT32_MAX ? size + 1 : size;
}
#endif

#if defined(WITH_STATUS) || defined(WITH_SETTINGS)
namespace {
// As the stand-in's entries answer: the whole length, and as much as fits,
// cut at a character's end.
int32_t CopyOut(const char* whole, int32_t length, char* text, int32_t size) {
  if (text != nullptr && size > 0) {
    int32_t copied = length < size ? length : size - 1;
    while (copied > 0 && (static_cast<unsigned char>(whole[copied]) & 0xc0) == 0x80) --copied;
    std::memcpy(text, whole, static_cast<std::size_t>(copied));
    text[copied] = '\0';
  }
  return length;
}
}  // namespace

// Always the same: one output that sends.
Q7341D_API int32_t Q7341D_CALL DescribeOutputs(char* text, int32_t size) {
  static const char kStatus[] =
      "q7341d status 1\n"
      "ok\tsACN universe 1 \xe2\x86\x92 eth0\n"
      "\n"
      "sACN: sACN universe 1 \xe2\x86\x92 eth0\n";
  return CopyOut(kStatus, static_cast<int32_t>(sizeof kStatus - 1), text, size);
}
#endif

#if defined(WITH_SETTINGS)
// The outputs set up from the window too, with a form as small as the
// stand-in's is long: only what the panel reads at start-up differs.
Q7341D_API int32_t Q7341D_CALL DescribeSettings(char* text, int32_t size) {
  static const char kForm[] =
      "q7341d settings 1\n"
      "file\t/tmp/q7341d.ini\n"
      "group\tOutputs\n"
      "field\toutput\toutputs\tOutputs\tsacn\t\t\tWhere the levels go.\n"
      "choice\tsacn\tsACN\n"
      "choice\tartnet\tArt-Net\n";
  return CopyOut(kForm, static_cast<int32_t>(sizeof kForm - 1), text, size);
}

Q7341D_API int32_t Q7341D_CALL ChangeSettings(const char* changes, char* reply, int32_t size) {
  Record(FormatCall("ChangeSettings") + " " + (changes != nullptr ? changes : ""));
  static const char kTaken[] = "q7341d settings reply 1\ntaken\n";
  return CopyOut(kTaken, static_cast<int32_t>(sizeof kTaken - 1), reply, size);
}

Q7341D_API int32_t Q7341D_CALL ReloadSettings(void) { return 0; }
#endif

Q7341D_API void ClearRecordedCalls(void) {
  const std::lock_guard lock(LogMutex());
  Log().clear();
}

}  // extern "C"
