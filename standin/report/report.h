#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "report/last_said.h"

namespace q7341d {

/// Where the stand-in's messages go: one line each, without a prefix or a
/// line feed.
using Reporter = std::function<void(std::string_view line)>;

/// Lines on topics, each said only when it is news to this process's
/// memory (LastSaid): what a sink says while it stays true is said once.
class TopicReporter {
 public:
  TopicReporter(Reporter report, LastSaid& said) : m_report(std::move(report)), m_said(said) {}

  void Say(std::string_view topic, const std::string& line) const {
    if (m_said.IsNews(topic, line)) m_report(line);
  }
  /// What was said on `topic` is forgotten: saying it again is news.
  void Clear(std::string_view topic) const { m_said.Clear(topic); }

 private:
  Reporter m_report;
  LastSaid& m_said;
};

/// Writes `line` on standard error ("q7341d: " first) and to the system log
/// under the identifier "q7341d", where a program started from a desktop
/// menu still leaves a trace. Never blocks on either, never raises a signal
/// in the host and never changes the host's descriptors: standard error is
/// written by a thread of its own (StandardError), and not at all when it
/// was closed as the library loaded. On Windows, where a program from the
/// Start menu has no standard error, also to the debugger's output and the
/// Windows event log (source "q7341d"). One file for each destination:
/// standard_error, system_log (Linux), event_log (Windows).
void Report(std::string_view line);

/// A value from outside (an environment variable) as a report may show it:
/// control characters and bytes that are not UTF-8 written as escapes (\n,
/// \x1b, \xfc), cut after 40 characters.
std::string Printable(std::string_view value);

/// `text` with every byte that is not part of valid UTF-8, and every
/// control character (a line feed, ESC, C1), written as escapes (\xfc,
/// \x0a): what each line becomes before it is said, one line that nothing
/// it quotes can break or turn into a terminal's command.
std::string ValidUtf8(std::string_view text);

/// The process is ending. On Windows, where every other thread (the
/// standard error writer's too) is gone by now, lines go to the debugger's
/// output only from now on, never to another process (the event log),
/// which a library must not wait for while Windows shuts it down.
void ReportAtExit();
/// Lines still queued for standard error get a moment (at most 100 ms) to
/// go, as the process ends.
void FlushReports();

/// What this process has last said on each topic: one memory for every
/// session and every output, so that a line that stays true is said once.
LastSaid& ProcessSaid();

/// Around fork(): the reports' locks are held across it; a child starts
/// with nothing queued for standard error.
void LockReportsForFork();
void UnlockReportsAfterFork(bool child);

/// Says the lines that reading a start's settings on `topic` gave, unless
/// the start before it in this process gave the same.
void ReportSettings(std::string_view topic, const std::vector<std::string>& lines);

}  // namespace q7341d
