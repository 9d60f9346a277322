#include "report/report.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

#include "base/own_files.h"
#include "base/text.h"
#include "report/standard_error.h"
#if defined(_WIN32)
#include "report/event_log.h"
#else
#include "report/system_log.h"
#endif

namespace q7341d {
namespace {

constexpr std::size_t kLongestValue = 40;

// Made as the library loads, which is when standard error is looked at;
// never destroyed: lines may come from exit handlers and late threads.
StandardError* const g_standard_error = new StandardError;
LastSaid* const g_said = new LastSaid;

// At exit, lines still queued get this long to reach standard error.
constexpr std::chrono::milliseconds kExitDrain{100};

void AppendEscaped(std::string& shown, unsigned char byte) {
  char escaped[8];
  std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
  shown += escaped;
}

}  // namespace

std::string ValidUtf8(std::string_view text) {
  std::string valid;
  while (!text.empty()) {
    const std::size_t length = Utf8Length(text);
    if (length == 0 || Unshown(text.substr(0, length))) {
      // A stray byte, or a control that would break the line or reach the
      // terminal as a command: each of its bytes escaped.
      for (std::size_t i = 0; i < std::max<std::size_t>(length, 1); ++i) {
        AppendEscaped(valid, static_cast<unsigned char>(text[i]));
      }
      text.remove_prefix(std::max<std::size_t>(length, 1));
    } else {
      valid += text.substr(0, length);
      text.remove_prefix(length);
    }
  }
  return valid;
}

void Report(std::string_view line) {
  // Whatever bytes a value or a path held: every line is valid UTF-8.
  const std::string text = std::string(kStandInName) + ": " + ValidUtf8(line) + "\n";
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
  const std::string_view cut = value.substr(0, kLongestValue);
  for (std::size_t at = 0; at < cut.size(); ++at) {
    const char c = cut[at];
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80) {
      // A character of UTF-8 whole, or a stray byte escaped.
      const std::size_t length = Utf8Length(value.substr(at));
      if (length == 0) {
        AppendEscaped(shown, byte);
      } else {
        shown += value.substr(at, length);
        at += length - 1;
      }
      continue;
    }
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
          AppendEscaped(shown, byte);
        } else {
          shown += c;
        }
    }
  }
  if (value.size() > kLongestValue) shown += "...";
  return shown;
}

}  // namespace q7341d
