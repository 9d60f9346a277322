#include "stream/output_status.h"

#include <cmath>
#include <cstdio>
#include <mutex>
#include <utility>

#include "base/text.h"

namespace q7341d {
namespace {

// One lock for the board and every output's status: taken for copies only.
std::mutex g_status_mutex;

// Whatever a field quotes (a peer's name, a path, a system's words), it
// stays one line of valid UTF-8 without a tab: nothing inside can forge a
// field.
constexpr std::size_t kLongestLine = 1000;
std::string Clean(std::string_view text) { return OneLine(text, kLongestLine); }

// "0.4 s ago", "12 s ago", "3 min ago".
template <typename Duration>
std::string Ago(Duration elapsed) {
  const double seconds = std::chrono::duration<double>(elapsed).count();
  char text[32];
  if (seconds < 10) {
    std::snprintf(text, sizeof text, "%.1f s ago", seconds < 0 ? 0.0 : seconds);
  } else if (seconds < 120) {
    std::snprintf(text, sizeof text, "%.0f s ago", seconds);
  } else {
    std::snprintf(text, sizeof text, "%.0f min ago", seconds / 60);
  }
  return text;
}

// "44 packets a second", "0.8 packets a second".
std::string Rate(double per_second) {
  char text[48];
  std::snprintf(text, sizeof text,
                per_second >= 10 ? "%.0f packets a second" : "%.1f packets a second", per_second);
  return text;
}

// A receiver's row: "node-1 (10.0.0.7), universe 0:0:1: takes it; 44
// packets a second, the last 0.0 s ago".
std::string Row(const TargetReport& target, std::chrono::steady_clock::time_point now) {
  std::string row = target.name;
  if (!target.address.empty() && target.address != target.name) row += " (" + target.address + ")";
  if (!target.universe.empty()) row += ", " + target.universe;
  if (!target.state.empty()) row += ": " + target.state;
  row += "; ";
  if (const auto last = target.packets.Last()) {
    row += Rate(target.packets.PerSecond(now)) + ", " + std::to_string(target.packets.Total()) +
           " in all, the last " + Ago(now - *last);
  } else {
    row += "no packets sent";
  }
  return row;
}

std::uint64_t PacketsOf(const SinkReport& report) {
  std::uint64_t packets = 0;
  for (const TargetReport& target : report.targets) packets += target.packets.Total();
  return packets;
}

}  // namespace

OutputStatus::OutputStatus(std::string kind, std::string first_line) : m_kind(std::move(kind)) {
  m_snapshot.kind = m_kind;
  m_snapshot.report.line = std::move(first_line);
}

void OutputStatus::Reported(SinkReport report, Time now) {
  const std::lock_guard lock(g_status_mutex);
  if (report.problem.empty()) {
    m_snapshot.problem_since.reset();
  } else if (report.problem != m_snapshot.report.problem || !m_snapshot.problem_since) {
    m_snapshot.problem_since = now;
  }
  m_snapshot.report = std::move(report);
}

OutputStatus::Snapshot OutputStatus::Take() const {
  const std::lock_guard lock(g_status_mutex);
  return m_snapshot;
}

void StatusBoard::Started(std::vector<std::shared_ptr<OutputStatus>> outputs,
                          std::vector<std::string> settings, std::string settings_file) {
  const std::lock_guard lock(g_status_mutex);
  m_session = Session::kRunning;
  m_outputs = std::move(outputs);
  m_settings = std::move(settings);
  m_settings_file = std::move(settings_file);
}

void StatusBoard::Stopped() {
  const std::lock_guard lock(g_status_mutex);
  if (m_session == Session::kRunning) m_session = Session::kStopped;
}

std::string StatusBoard::Describe(OutputStatus::Time now,
                                  std::chrono::steady_clock::time_point steady_now) const {
  // A copy under the lock; the text is made outside it.
  Session session;
  std::vector<OutputStatus::Snapshot> outputs;
  std::vector<std::string> settings;
  std::string settings_file;
  {
    const std::lock_guard lock(g_status_mutex);
    session = m_session;
    for (const auto& output : m_outputs) outputs.push_back(output->m_snapshot);
    settings = m_settings;
    settings_file = m_settings_file;
  }
  std::string text = "q7341d status 2\n";
  if (session == Session::kNotStarted) {
    text += "idle\tnot started\t\n\nThe interface has not been started yet.\n";
    return text;
  }
  for (const OutputStatus::Snapshot& output : outputs) {
    const char* state = session == Session::kStopped    ? "idle"
                        : output.report.problem.empty() ? "ok"
                                                        : "problem";
    const std::string& short_line =
        output.report.short_line.empty() ? output.report.line : output.report.short_line;
    text += std::string(state) + "\t" + Clean(output.report.line) + "\t" + Clean(short_line) + "\n";
  }
  text += "\n";
  if (session == Session::kStopped) text += "The interface is stopped. As it was last:\n\n";
  // What stops the levels comes first, each with what to do about it.
  bool problems = false;
  for (const OutputStatus::Snapshot& output : outputs) {
    if (output.report.problem.empty()) continue;
    if (!problems) text += "Problems\n";
    problems = true;
    text += "  " + Clean(output.kind) + ": " + Clean(output.report.problem);
    if (output.problem_since) text += ", since " + Ago(now - *output.problem_since);
    text += "\n";
    if (!output.report.fix.empty()) text += "    What to do: " + Clean(output.report.fix) + "\n";
  }
  if (problems) text += "\n";
  for (const OutputStatus::Snapshot& output : outputs) {
    text += Clean(output.report.line) + "\n";
    for (const TargetReport& target : output.report.targets) {
      text += "  " + Clean(Row(target, steady_now)) + "\n";
    }
    if (output.report.targets.empty() || PacketsOf(output.report) == 0) {
      text += session == Session::kStopped ? "  No level reached a receiver in this session.\n"
                                           : "  No packets sent yet.\n";
    }
    for (const std::string& detail : output.report.details) text += "  " + Clean(detail) + "\n";
    text += "\n";
  }
  text += "Settings\n";
  if (settings.empty()) text += "  None is set: every output as it comes.\n";
  for (const std::string& setting : settings) text += "  " + Clean(setting) + "\n";
  if (!settings_file.empty()) {
    text += "  Settings go in " + Clean(settings_file) + ", or choose them in this window.\n";
  }
  return text;
}

namespace {

// Made as the library loads, not on first use: a fork never meets it half
// made. Never destroyed: the exit may still describe it.
StatusBoard* const g_board = new StatusBoard;

}  // namespace

StatusBoard& TheStatusBoard() { return *g_board; }

void LockStatusForFork() { g_status_mutex.lock(); }
void UnlockStatusAfterFork() { g_status_mutex.unlock(); }

}  // namespace q7341d
