#include "report/report.h"

#include <chrono>
#include <cstdio>
#include <string>

#include "report/standard_error.h"
#if defined(_WIN32)
#include "report/event_log.h"
#else
#include "report/system_log.h"
#endif

namespace q7341d {
namespace {

constexpr char kIdentifier[] = "q7341d";
constexpr std::size_t kLongestValue = 40;

// Made as the library loads, which is when standard error is looked at;
// never destroyed: lines may come from exit handlers and late threads.
StandardError* const g_standard_error = new StandardError;
LastSaid* const g_said = new LastSaid;

// At exit, lines still queued get this long to reach standard error.
constexpr std::chrono::milliseconds kExitDrain{100};

}  // namespace

void Report(std::string_view line) {
  const std::string text = std::string(kIdentifier) + ": " + std::string(line) + "\n";
  g_standard_error->Write(text);
#if defined(_WIN32)
  WriteEventLog(text);
#else
  SendToSystemLog(line);
#endif
}

void ReportAtExit() {
#if defined(_WIN32)
  // Windows has ended every other thread by now, the writer's too.
  CloseEventLog();
  g_standard_error->Close();
#endif
}

void FlushReports() { g_standard_error->Drain(kExitDrain); }

LastSaid& ProcessSaid() { return *g_said; }

void LockReportsForFork() {
  g_said->LockForFork();
  g_standard_error->LockForFork();
}

void UnlockReportsAfterFork(bool child) {
  g_standard_error->UnlockAfterFork(child);
  g_said->UnlockAfterFork();
}

void ReportSettings(std::string_view topic, const std::vector<std::string>& lines) {
  std::string all;
  for (const std::string& line : lines) all += line + "\n";
  if (!g_said->IsNews(topic, all)) return;
  for (const std::string& line : lines) Report(line);
}

std::string Printable(std::string_view value) {
  std::string shown;
  for (const char c : value.substr(0, kLongestValue)) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '\n':
        shown += "\\n";
        break;
      case '\r':
        shown += "\\r";
        break;
      case '\t':
        shown += "\\t";
        break;
      case '\\':
        shown += "\\\\";
        break;
      default:
        if (byte < 0x20 || byte == 0x7f) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
          shown += escaped;
        } else {
          shown += c;
        }
    }
  }
  if (value.size() > kLongestValue) shown += "...";
  return shown;
}

}  // namespace q7341d
