// The OLA connection, built as a module of its own so that the stand-in
// driver loads OLA's libraries only once there is a frame to send.
//
// OLA's client writes each message with one send and gives up on its channel,
// silently, when a write is short. So the client writes into a queue of ours,
// which goes out as the daemon reads: a message is never cut, and while the
// daemon does not read only the newest frame waits.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <ola/Callback.h>
#include <ola/DmxBuffer.h>
#include <ola/client/ClientArgs.h>
#include <ola/client/ClientTypes.h>
#include <ola/client/OlaClient.h>
#include <ola/client/Result.h>
#include <ola/network/TCPSocket.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/guest.h"
#include "base/system_error.h"
#include "ola/ola_settings.h"
#include "ola/ola_sink.h"
#include "stream/frame_streamer.h"

namespace q7341d {
namespace {

using namespace std::chrono_literals;
using Clock = FrameSink::Clock;

// A refused connection to this PC costs next to nothing: tried often, so that
// the panel's status line follows an olad that starts within a second.
constexpr Clock::duration kRetry = 250ms;
constexpr Clock::duration kConnectTimeout = 1s;
constexpr Clock::duration kFirstBackOff = 1s;
constexpr Clock::duration kLongestBackOff = 30s;
// How often the universe is asked after: it also shows that OLA still reads.
constexpr Clock::duration kCheckInterval = 1s;
constexpr Clock::duration kNotReadingAfter = 3s;
// While bytes or an answer are waiting, the socket is looked at this often.
constexpr Clock::duration kPollInterval = 10ms;
constexpr int kReadsPerService = 16;

// A socket whose writes are queued and go out as the other end takes them.
class QueuedSocket final : public ola::network::TCPSocket {
 public:
  using TCPSocket::TCPSocket;

  // OLA's RPC channel writes a whole message here: it is queued whole.
  ssize_t Send(const std::uint8_t* buffer, unsigned int size) override {
    m_queue.append(reinterpret_cast<const char*>(buffer), size);
    Flush();
    return static_cast<ssize_t>(size);
  }

  // Writes what the kernel takes now. True when anything went out.
  bool Flush() {
    bool progress = false;
    while (m_sent < m_queue.size() && m_error == 0) {
      const ssize_t sent = ::send(ReadDescriptor(), m_queue.data() + m_sent,
                                  m_queue.size() - m_sent, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (sent > 0) {
        m_sent += static_cast<std::size_t>(sent);
        progress = true;
      } else if (sent < 0 && errno == EINTR) {
        continue;
      } else if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        break;
      } else {
        m_error = sent < 0 ? errno : EPIPE;
      }
    }
    if (m_sent == m_queue.size()) {
      m_queue.clear();
      m_sent = 0;
    }
    return progress;
  }

  bool Pending() const { return !m_queue.empty(); }
  // The error that ended writing, or 0.
  int Error() const { return m_error; }

 private:
  std::string m_queue;
  std::size_t m_sent = 0;  // of m_queue, already written
  int m_error = 0;
};

class OlaSink final : public FrameSink {
 public:
  // OLA's logging is left as the host has it: the host may use OLA itself.
  OlaSink(const OlaSettings& settings, Reporter report, LastSaid& said)
      : m_settings(settings), m_topics(std::move(report), said), m_describe(DescribeOla(settings)) {
    if (settings.priority) m_args.priority = *settings.priority;
  }
  OlaSink(const OlaSink&) = delete;
  OlaSink& operator=(const OlaSink&) = delete;
  ~OlaSink() override { Disconnect(); }

  SinkStatus Service(Clock::time_point now) override {
    switch (m_phase) {
      case Phase::kIdle:
        if (now >= m_next_attempt) {
          m_state.On(SinkEvent::kRetry);
          BeginConnect(now);
        }
        break;
      case Phase::kConnecting:
        ContinueConnect(now);
        break;
      case Phase::kVerifying:
      case Phase::kStreaming:
        Exchange(now);
        break;
    }
    return Status(now);
  }

  SinkStatus Send(std::span<const std::uint8_t> frame, Clock::time_point now) override {
    if (m_phase == Phase::kStreaming) {
      m_buffer.Set(frame.data(), static_cast<unsigned int>(frame.size()));
      m_client->SendDMX(m_settings.universe, m_buffer, m_args);
      // Counted once its bytes have all gone to olad.
      m_frame_pending = true;
    }
    return Service(now);
  }

  void Finish() override {
    if (m_phase != Phase::kStreaming || !m_state.On(SinkEvent::kFinish)) return;
    // OLA answers a request only after it has read what came before it.
    m_confirm_outstanding = true;
    m_client->FetchUniverseInfo(
        m_settings.universe,
        ola::NewSingleCallback(this, &OlaSink::DeliveryConfirmed, m_connection));
  }

  SinkState State() const override { return m_state.Now(); }

  std::string Name() const override { return m_describe; }

  SinkReport Report() const override {
    const std::string universe = std::to_string(m_settings.universe);
    const std::string port = "127.0.0.1:" + std::to_string(m_settings.port);
    SinkReport report;
    const char* const kOlasPage = "in OLA's web page, http://localhost:9090";
    if (m_phase != Phase::kStreaming && m_reported_problem) {
      switch (*m_reported_problem) {
        case Problem::kUnreachable:
          report.line = "OLA: not running";
          report.problem = "OLA is not running: nothing answers on " + port;
          report.fix = "start OLA (olad), or choose another output in this window";
          break;
        case Problem::kLost:
          report.line = "OLA: connection lost";
          report.problem = "the connection to OLA was lost";
          report.fix = "start OLA (olad) again; the levels go as soon as it answers";
          break;
        case Problem::kNotOla:
          report.line = "OLA: wrong port";
          report.problem = port + " does not answer as OLA does";
          report.fix = "set Q7341D_OLA_PORT to OLA's port (9010 unless it was changed)";
          break;
      }
    } else if (m_universe == Universe::kMissing) {
      report.line = "OLA: no universe " + universe;
      report.problem = "OLA has no universe " + universe;
      report.fix = "add universe " + universe + " and patch an output port to it " + kOlasPage +
                   ", or choose another OLA universe in this window";
    } else if (m_universe == Universe::kNoOutput) {
      report.line = "OLA: universe " + universe + " has no output";
      report.problem = "OLA's universe " + universe + " has no output port";
      report.fix = std::string("patch an output port to it ") + kOlasPage;
    } else if (m_not_reading_reported) {
      report.line = "OLA: not reading";
      report.problem = "OLA takes nothing from the stand-in";
      report.fix =
          "the levels are kept and go when OLA reads again; if it never does, "
          "restart OLA";
    } else if (m_phase == Phase::kStreaming) {
      report.line = "OLA: sending to universe " + universe;
    } else {
      report.line = "OLA: connecting";
    }
    report.short_line = report.line.substr(0, report.line.find(' ', 5));
    TargetReport olad{"olad", port, "universe " + universe,
                      m_phase == Phase::kStreaming ? "takes it" : "not connected", m_packets};
    report.targets.push_back(std::move(olad));
    if (m_settings.priority) {
      report.details.push_back("source priority " + std::to_string(*m_settings.priority));
    }
    return report;
  }

  void AbandonAfterFork() override {
    // The socket is the parent's too: close this process's copy and nothing
    // more; the parent carries on with it.
    if (m_socket) ::close(m_socket->ReadDescriptor());
  }

 private:
  enum class Phase { kIdle, kConnecting, kVerifying, kStreaming };
  enum class Problem { kUnreachable, kLost, kNotOla };
  enum class Universe { kUnknown, kMissing, kNoOutput, kReady };

  SinkStatus Status(Clock::time_point now) const {
    switch (m_phase) {
      case Phase::kIdle:
        return {false, m_next_attempt};
      case Phase::kConnecting:
        return {false, std::min(now + kPollInterval, m_connect_deadline)};
      case Phase::kVerifying:
        return {false, now + kPollInterval};
      case Phase::kStreaming:
        break;
    }
    const bool pending = m_socket->Pending();
    return {!pending, pending || m_check_outstanding || m_confirm_outstanding ? now + kPollInterval
                                                                              : m_next_check};
  }

  void BeginConnect(Clock::time_point now) {
    const int fd =
        AboveStandardStreams(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (fd < 0) {
      Unreachable(ErrorText(errno), now);
      return;
    }
    m_socket = std::make_unique<QueuedSocket>(fd);
    const int on = 1;
    // No Nagle: a change must not wait for the ACK of the frame before it.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(m_settings.port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Never waits: a daemon that does not accept is given up on in Service.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
      Connected(now);
    } else if (errno == EINPROGRESS) {
      m_phase = Phase::kConnecting;
      m_connect_deadline = now + kConnectTimeout;
    } else {
      Unreachable(ErrorText(errno), now);
    }
  }

  void ContinueConnect(Clock::time_point now) {
    pollfd poll_fd{m_socket->ReadDescriptor(), POLLOUT, 0};
    if (::poll(&poll_fd, 1, 0) > 0) {
      int error = 0;
      socklen_t length = sizeof error;
      getsockopt(poll_fd.fd, SOL_SOCKET, SO_ERROR, &error, &length);
      if (error == 0) {
        Connected(now);
      } else {
        Unreachable(ErrorText(error), now);
      }
    } else if (now >= m_connect_deadline) {
      Unreachable("no answer within a second", now);
    }
  }

  void Connected(Clock::time_point now) {
    m_client = std::make_unique<ola::client::OlaClient>(m_socket.get());
    if (!m_client->Setup()) {
      Unreachable("OLA's client could not be set up", now);
      return;
    }
    // OLA frees this handler only when it runs: Disconnect frees it otherwise.
    m_close_handler = ola::NewSingleCallback(this, &OlaSink::ChannelClosed);
    m_client->SetCloseHandler(m_close_handler);
    m_channel_closed = false;
    m_phase = Phase::kVerifying;
    m_last_progress = now;
    // "Connected" only once the other end answers as OLA does.
    AskAfterTheUniverse();
  }

  // Writes what is queued, reads what has come, and keeps the checks going.
  void Exchange(Clock::time_point now) {
    if (m_socket->Flush()) m_last_progress = now;
    if (m_socket->Error() != 0) {
      Lost(ErrorText(m_socket->Error()), now);
      return;
    }
    if (m_frame_pending && !m_socket->Pending()) {
      m_frame_pending = false;
      m_packets.Count(Clock::now());
    }
    if (!ReadAnswers(now)) return;
    if (m_phase == Phase::kStreaming && !m_check_outstanding && now >= m_next_check) {
      AskAfterTheUniverse();
    }

    const bool waiting = m_socket->Pending() || m_check_outstanding || m_confirm_outstanding;
    if (waiting && !m_not_reading_reported && now - m_last_progress >= kNotReadingAfter) {
      m_topics.Say("reading",
                   m_describe + " is not reading; levels are kept and resent when it does");
      m_not_reading_reported = true;
      m_state.On(SinkEvent::kStall);
    } else if (!waiting && m_not_reading_reported) {
      m_topics.Say("reading", m_describe + " is reading again; the newest levels are sent");
      m_not_reading_reported = false;
      m_state.On(SinkEvent::kUp);
    }
  }

  // False when the connection was lost on the way.
  bool ReadAnswers(Clock::time_point now) {
    // Bounded, so that a stream of data never keeps the thread here.
    for (int read = 0; read < kReadsPerService; ++read) {
      // OLA's client closes the socket itself when the framing goes wrong.
      if (!m_socket->ValidReadDescriptor()) {
        Lost("OLA's client closed it", now);
        return false;
      }
      const int fd = m_socket->ReadDescriptor();
      pollfd poll_fd{fd, POLLIN, 0};
      if (::poll(&poll_fd, 1, 0) <= 0) return true;
      int available = 0;
      if (ioctl(fd, FIONREAD, &available) < 0) {
        // Our own call failed, not the other end: nothing says it is not OLA.
        Unreachable(ErrorText(errno), now);
        return false;
      }
      if (available == 0) {
        int error = 0;
        socklen_t length = sizeof error;
        getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
        Lost(error != 0 ? ErrorText(error) : "the other end closed it", now);
        return false;
      }
      // On a stream of frames OLA speaks only when asked.
      if (!m_check_outstanding && !m_confirm_outstanding) {
        Lost("it sent what nothing asked for", now);
        return false;
      }
      m_socket->PerformRead();
      if (m_channel_closed || !m_socket->ValidReadDescriptor()) {
        Lost("OLA's client closed it", now);
        return false;
      }
      // OLA's client leaves bytes it cannot frame where they are.
      int left = 0;
      if (ioctl(fd, FIONREAD, &left) == 0 && left == available) {
        Lost("it does not speak OLA's protocol", now);
        return false;
      }
    }
    return true;
  }

  void AskAfterTheUniverse() {
    m_check_outstanding = true;
    m_client->FetchUniverseInfo(
        m_settings.universe,
        ola::NewSingleCallback(this, &OlaSink::UniverseAnswered, m_connection));
  }

  void UniverseAnswered(std::uint64_t connection, const ola::client::Result& result,
                        const ola::client::OlaUniverse& info) {
    if (connection != m_connection) return;
    const Clock::time_point now = Clock::now();
    m_check_outstanding = false;
    m_last_progress = now;
    m_next_check = now + kCheckInterval;
    if (m_phase == Phase::kVerifying) Verified();
    Universe universe = Universe::kReady;
    if (!result.Success()) {
      universe = Universe::kMissing;
    } else if (info.OutputPortCount() == 0) {
      universe = Universe::kNoOutput;
    }
    ReportUniverse(universe);
  }

  void DeliveryConfirmed(std::uint64_t connection, const ola::client::Result& /*result*/,
                         const ola::client::OlaUniverse& /*info*/) {
    if (connection != m_connection) return;
    m_confirm_outstanding = false;
    m_state.On(SinkEvent::kConfirmed);
    m_last_progress = Clock::now();
  }

  // A line on `topic`, unless this process said just that last.
  void Verified() {
    m_phase = Phase::kStreaming;
    m_state.On(SinkEvent::kUp);
    m_back_off = kFirstBackOff;
    if (m_reported_problem) {
      m_topics.Say("where", "connected to " + m_describe + "; the current levels are sent");
    } else if (!m_said_where) {
      m_topics.Say("where", "sending to " + m_describe);
    }
    m_said_where = true;
    m_reported_problem.reset();
  }

  void ReportUniverse(Universe universe) {
    if (universe == m_universe) return;
    const std::string number = std::to_string(m_settings.universe);
    const char* const kWhere = "in OLA's web page (http://localhost:9090) or with ola_patch";
    switch (universe) {
      case Universe::kMissing:
        m_topics.Say("universe", "OLA has no universe " + number + ": add it " + kWhere +
                                     ", and patch an output to it");
        break;
      case Universe::kNoOutput:
        m_topics.Say("universe",
                     "OLA's universe " + number + " has no output port: patch one to it " + kWhere);
        break;
      case Universe::kReady:
        if (m_universe != Universe::kUnknown) {
          m_topics.Say("universe",
                       "OLA's universe " + number + " has an output port now; levels reach it");
        } else {
          m_topics.Clear("universe");  // right from the start: nothing to say
        }
        break;
      case Universe::kUnknown:
        break;
    }
    m_universe = universe;
  }

  void ChannelClosed() {
    m_close_handler = nullptr;  // a single-use callback deletes itself
    m_channel_closed = true;
  }

  void Unreachable(const std::string& reason, Clock::time_point now) {
    Disconnect();
    m_state.On(SinkEvent::kFail);
    ReportProblem(Problem::kUnreachable, "cannot reach " + m_describe + " (" + reason +
                                             "); trying again every 0.25 s, levels are kept");
    m_next_attempt = now + kRetry;
  }

  // The connection ended: after OLA has answered on it, it was lost; before,
  // the other end is not OLA, and is tried less and less often.
  void Lost(const std::string& reason, Clock::time_point now) {
    const bool answered = m_phase == Phase::kStreaming;
    Disconnect();
    m_state.On(SinkEvent::kFail);
    if (answered) {
      ReportProblem(Problem::kLost, "lost the connection to " + m_describe + " (" + reason +
                                        "); trying again every 0.25 s, levels are kept");
      m_next_attempt = now + kRetry;
      return;
    }
    ReportProblem(Problem::kNotOla, "127.0.0.1:" + std::to_string(m_settings.port) +
                                        " does not answer like OLA; is this OLA's RPC port, " +
                                        std::to_string(OlaSettings::kDefaultPort) +
                                        "? Levels are kept");
    m_next_attempt = now + m_back_off;
    m_back_off = std::min(2 * m_back_off, kLongestBackOff);
  }

  void ReportProblem(Problem problem, const std::string& line) {
    // After "lost ... trying again", failing to reach it again is no news.
    if (m_reported_problem == problem ||
        (m_reported_problem == Problem::kLost && problem == Problem::kUnreachable)) {
      return;
    }
    m_topics.Say("where", line);
    m_reported_problem = problem;
  }

  void Disconnect() {
    if (m_client) m_client->Stop();  // closes the socket too
    m_client.reset();
    delete m_close_handler;
    m_close_handler = nullptr;
    m_socket.reset();
    m_phase = Phase::kIdle;
    m_check_outstanding = false;
    m_confirm_outstanding = false;
    m_not_reading_reported = false;
    m_universe = Universe::kUnknown;
    m_frame_pending = false;  // it never left
    ++m_connection;           // answers still owed on it are ignored
  }

  const OlaSettings m_settings;
  const TopicReporter m_topics;
  const std::string m_describe;
  ola::client::SendDMXArgs m_args;
  ola::DmxBuffer m_buffer;

  Phase m_phase = Phase::kIdle;
  std::unique_ptr<QueuedSocket> m_socket;
  std::unique_ptr<ola::client::OlaClient> m_client;
  std::uint64_t m_connection = 0;
  ola::SingleUseCallback0<void>* m_close_handler = nullptr;
  bool m_channel_closed = false;
  Clock::time_point m_next_attempt{};
  Clock::time_point m_connect_deadline{};
  Clock::duration m_back_off = kFirstBackOff;
  Clock::time_point m_last_progress{};  // when the other end last read or answered
  bool m_check_outstanding = false;
  Clock::time_point m_next_check{};
  bool m_confirm_outstanding = false;  // a request after the last frame
  SinkStates m_state;

  PacketCount m_packets;         // the frames that went to olad whole
  bool m_frame_pending = false;  // the last frame's bytes are still on their way
  std::optional<Problem> m_reported_problem;
  bool m_said_where = false;
  bool m_not_reading_reported = false;
  Universe m_universe = Universe::kUnknown;
};

}  // namespace
}  // namespace q7341d

extern "C" Q7341D_OLA_SINK_API q7341d::FrameSink* q7341d_NewOlaSink(
    const q7341d::OlaSettings* settings, const q7341d::Reporter* report, q7341d::LastSaid* said) {
  try {
    return new q7341d::OlaSink(*settings, *report, *said);
  } catch (...) {
    return nullptr;
  }
}
