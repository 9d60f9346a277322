#include "stream/output_status.h"

#include <cstdio>
#include <mutex>
#include <utility>

#include "base/text.h"

namespace q7341d {
namespace {

// One lock for the board and every output's status: taken for copies only.
std::mutex g_status_mutex;

// Whatever a line quotes (a peer's name, a path, a system's words), it
// stays one line of valid UTF-8: nothing inside can forge a field.
constexpr std::size_t kLongestLine = 1000;
std::string Clean(std::string_view text) { return OneLine(text, kLongestLine); }

// "0.4 s ago", "12 s ago", "3 min ago".
std::string Ago(OutputStatus::Time then, OutputStatus::Time now) {
  const double seconds = std::chrono::duration<double>(now - then).count();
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

void OutputStatus::Sent(Time now) {
  const std::lock_guard lock(g_status_mutex);
  ++m_snapshot.frames_sent;
  m_snapshot.last_sent = now;
}

OutputStatus::Snapshot OutputStatus::Take() const {
  const std::lock_guard lock(g_status_mutex);
  return m_snapshot;
}

void StatusBoard::Started(std::vector<std::shared_ptr<OutputStatus>> outputs,
                          std::vector<std::string> settings) {
  const std::lock_guard lock(g_status_mutex);
  m_session = Session::kRunning;
  m_outputs = std::move(outputs);
  m_settings = std::move(settings);
}

void StatusBoard::Stopped() {
  const std::lock_guard lock(g_status_mutex);
  if (m_session == Session::kRunning) m_session = Session::kStopped;
}

std::string StatusBoard::Describe(OutputStatus::Time now) const {
  // A copy under the lock; the text is made outside it.
  Session session;
  std::vector<OutputStatus::Snapshot> outputs;
  std::vector<std::string> settings;
  {
    const std::lock_guard lock(g_status_mutex);
    session = m_session;
    for (const auto& output : m_outputs) outputs.push_back(output->m_snapshot);
    settings = m_settings;
  }
  std::string text = "q7341d status 1\n";
  if (session == Session::kNotStarted) {
    text += "idle\tnot started\n\nThe interface has not been started yet.\n";
    return text;
  }
  for (const OutputStatus::Snapshot& output : outputs) {
    const char* state = session == Session::kStopped    ? "idle"
                        : output.report.problem.empty() ? "ok"
                                                        : "problem";
    text += std::string(state) + "\t" + Clean(output.report.line) + "\n";
  }
  text += "\n";
  if (session == Session::kStopped) text += "The interface is stopped; as it was last:\n\n";
  for (const OutputStatus::Snapshot& output : outputs) {
    text += Clean(output.kind) + ": " + Clean(output.report.line) + "\n";
    for (const std::string& detail : output.report.details) text += "  " + Clean(detail) + "\n";
    if (output.last_sent) {
      text += "  levels sent " + std::to_string(output.frames_sent) + " times, the last " +
              Ago(*output.last_sent, now) + "\n";
    } else {
      text += "  no levels sent yet\n";
    }
    if (!output.report.problem.empty()) {
      text += "  stopped by: " + Clean(output.report.problem);
      if (output.problem_since) text += ", since " + Ago(*output.problem_since, now);
      text += "\n";
    }
  }
  text += "\nSettings\n";
  if (settings.empty()) text += "  all as they come: none was set\n";
  for (const std::string& setting : settings) text += "  " + Clean(setting) + "\n";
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
