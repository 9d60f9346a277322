#include "sacn/sacn_sink.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "net/destination.h"
#include "net/network_adapters.h"
#include "net/source_state.h"
#include "net/udp.h"
#include "report/report.h"

namespace q7341d {
namespace {

using namespace std::chrono_literals;
using Clock = FrameSink::Clock;

// Trying again after a failure; a host name that was not found is looked up
// again this often too.
constexpr Clock::duration kRetry = 1s;
// The adapters are looked at again this often: a cable plugged in, Wi-Fi
// joined, a VPN started or ended.
constexpr Clock::duration kAdapterScan = 2s;
// A host name being looked up is asked after this often.
constexpr Clock::duration kLookupPoll = 10ms;
// The standard asks for three packets that say the stream ends.
constexpr int kTerminatedPackets = 3;
constexpr Clock::duration kDiscoveryInterval =
    std::chrono::seconds(sacn::kDiscoveryIntervalSeconds);

sockaddr_in Address(const std::array<std::uint8_t, 4>& octets) {
  return SocketAddress(octets, sacn::kPort);
}

// The settings send to the universe's multicast group: by default, or with
// that group as the destination.
bool IsMulticast(const SacnSettings& settings) {
  if (settings.destination.empty()) return true;
  // A host name is one node.
  return DottedDecimal(settings.destination) == sacn::MulticastGroup(settings.universe);
}

class SacnSink final : public FrameSink {
 public:
  SacnSink(const SacnSettings& settings, SourceState& source, Reporter report, LastSaid& said)
      : m_settings(settings),
        m_source(source),
        m_topics(std::move(report), said),
        m_describe(DescribeSacn(settings)),
        m_stream(source.Identifier(), source.Name(), settings.universe, settings.priority),
        m_multicast(IsMulticast(settings)) {
    if (m_settings.destination.empty()) {
      m_to = Address(sacn::MulticastGroup(m_settings.universe));
    } else {
      m_destination.emplace(m_settings.destination, sacn::kPort);
      if (const auto& address = m_destination->Address()) m_to = Address(*address);
    }
  }
  SacnSink(const SacnSink&) = delete;
  SacnSink& operator=(const SacnSink&) = delete;
  ~SacnSink() override { CloseAll(); }

  SinkStatus Service(Clock::time_point now) override {
    if (m_state.Now() == SinkState::kWaitingToRetry && now >= m_next_try) {
      m_state.On(SinkEvent::kRetry);
    }
    const SinkState state = m_state.Now();
    if (state == SinkState::kStarting || state == SinkState::kReady) {
      // Where it sends is said once a packet has gone there.
      if (FindDestination(now) && Connect(now) && m_state.On(SinkEvent::kUp)) m_say_where = true;
    }
    if (m_state.Now() == SinkState::kReady && now >= m_next_discovery) {
      Announce();
      m_next_discovery = now + kDiscoveryInterval;
    }
    return Status(now);
  }

  SinkStatus Send(std::span<const std::uint8_t> frame, Clock::time_point now) override {
    m_last.assign(frame.begin(), frame.end());
    TransmitToAll(m_stream.Next(m_last, m_source.NextSequence(SequenceOf::kSacn)), *m_to, now);
    return Status(now);
  }

  std::optional<SinkStatus> SendFromCaller(std::span<const std::uint8_t> frame,
                                           Clock::time_point now) override {
    // Only where it sends already, with nothing to say of it.
    if (m_state.Now() != SinkState::kReady || m_say_where || !m_to) return std::nullopt;
    const std::optional<std::uint8_t> sequence = m_source.TryNextSequence(SequenceOf::kSacn);
    if (!sequence) return std::nullopt;
    m_stream.Next(m_caller_packet, frame, *sequence);
    bool failed = false;
    for (Link& link : m_links) {
      if (link.socket == kNoSocket) continue;
      const auto sent = sendto(link.socket, reinterpret_cast<const char*>(m_caller_packet.data()),
                               static_cast<int>(m_caller_packet.size()), 0,
                               reinterpret_cast<const sockaddr*>(&*m_to), sizeof *m_to);
      if (sent >= 0) {
        link.packets.Count(Clock::now());
      } else if (!WouldBlock(LastError())) {
        failed = true;  // the thread sends it again, and meets the failure
      }
    }
    m_last.assign(frame.begin(), frame.end());
    if (failed) return std::nullopt;
    return Status(now);
  }

  void Finish() override {
    if (!m_state.On(SinkEvent::kFinish)) return;
    bool sent = false;
    for (int i = 0; i < kTerminatedPackets; ++i) {
      sent |= TransmitToAll(m_stream.Next(m_last, m_source.NextSequence(SequenceOf::kSacn), true),
                            *m_to, Clock::now());
    }
    // Nothing comes back over UDP: sent is all there is to confirm, and
    // none sent is a failure.
    m_state.On(sent ? SinkEvent::kEnded : SinkEvent::kFail);
  }

  SinkState State() const override { return m_state.Now(); }

  void RenewAfterCutShort() override {
    // The old sockets stay open: closing one with a send pending could wait.
    for (Link& link : m_links) link.socket = kNoSocket;
    m_next_scan = {};
    if (m_state.Now() == SinkState::kReady) Connect(Clock::now());
  }

  std::string Name() const override { return m_describe; }

  SinkReport Report() const override {
    const std::string universe = "universe " + std::to_string(m_settings.universe);
    SinkReport report;
    std::vector<const Link*> open;
    for (const Link& link : m_links) {
      if (link.socket != kNoSocket) open.push_back(&link);
    }
    if (m_state.Now() == SinkState::kWaitingToRetry && !m_problem.empty()) {
      report.problem = m_problem;
      if (m_problem.starts_with("no network adapter")) {
        report.line = "sACN: network not up";
        report.fix =
            "connect " + m_settings.adapter + ", or choose another sACN network in this window";
      } else {
        report.line = "sACN: cannot send";
        report.fix = m_multicast ? "check that this PC is on the lighting network"
                                 : "check that this PC is on the lighting network, and the sACN "
                                   "destination in this window";
      }
    } else if (open.empty()) {
      report.line = "sACN: starting";
    } else if (!m_multicast) {
      const std::string& to = m_settings.destination;
      report.line = "sACN: sending to " + (to.size() <= 20 ? to : std::string("one receiver"));
    } else if (open.size() == 1 && !open.front()->adapter.name.empty() &&
               open.front()->adapter.name.size() <= 20) {
      report.line = "sACN: sending on " + open.front()->adapter.name;
    } else {
      report.line = "sACN: sending on " + std::to_string(open.size()) + " network" +
                    (open.size() == 1 ? "" : "s");
    }
    if (report.short_line.empty())
      report.short_line = report.line.substr(0, report.line.find(' ', 6));
    const std::string group = AddressText(sacn::MulticastGroup(m_settings.universe));
    for (const Link* link : open) {
      TargetReport row;
      if (m_multicast) {
        row.name = link->adapter.name.empty() ? "multicast by the system's route"
                                              : "multicast on " + link->adapter.name;
        row.address = group;
      } else {
        row.name = m_settings.destination;
        row.address = m_to ? AddressText(AddressOf(*m_to)) : "";
      }
      row.universe = universe;
      row.state = "sending";
      row.packets = link->packets;
      report.targets.push_back(std::move(row));
    }
    report.details.push_back("priority " + std::to_string(m_settings.priority) +
                             ", as the source \"" + m_source.Name() + "\"" +
                             (m_source.Unkept().empty() ? "" : ", not kept across runs"));
    if (m_multicast)
      report.details.push_back("announces its universe every 10 s (universe discovery)");
    return report;
  }

 private:
  // One way out: a socket on an adapter (multicast goes out on each), or
  // the system's route (unicast; multicast with no adapter to name).
  struct Link {
    NetworkAdapter adapter;  // empty name: the system's route
    Socket socket = kNoSocket;
    PacketCount packets = {};  // the data packets that left by it
  };

  SinkStatus Status(Clock::time_point now) const {
    switch (m_state.Now()) {
      case SinkState::kReady:
        return {true, std::min(m_next_scan, m_next_discovery)};
      case SinkState::kWaitingToRetry:
        return {false, m_next_try};
      case SinkState::kStarting:
        return {false, now + (m_destination && m_destination->ByName() ? kLookupPoll : 1ms)};
      default:
        return {false, now + kRetry};
    }
  }

  // The destination's address; a host name's is the newest its look-up
  // found (the address before stays while it is not found again).
  bool FindDestination(Clock::time_point now) {
    if (!m_destination) return true;  // the universe's group
    const Destination::News news = m_destination->Follow();
    if (const auto& address = m_destination->Address()) {
      if (news.moved && m_to) m_say_where = true;
      m_to = Address(*address);
    }
    if (!news.problem.empty()) {
      Fail(news.problem, now);
      return false;
    }
    return m_to.has_value();
  }

  // Sockets for the adapters there are now; false, after a line, when there
  // is no way out at all.
  bool Connect(Clock::time_point now) {
    const bool open = std::any_of(m_links.begin(), m_links.end(),
                                  [](const Link& link) { return link.socket != kNoSocket; });
    if (now < m_next_scan && open) return true;
    m_next_scan = now + kAdapterScan;
    std::vector<NetworkAdapter> wanted;
    const bool multicast = m_multicast;
    const std::vector<NetworkAdapter> adapters = MulticastAdapters();
    if (!m_settings.adapter.empty()) {
      const std::vector<NetworkAdapter> chosen = ChooseAdapters(adapters, m_settings.adapter);
      if (chosen.empty()) {
        CloseAll();
        m_links.clear();
        Fail("no network adapter " + m_settings.adapter +
                 " is up to send sACN from; trying again every second, levels are kept",
             now);
        return false;
      }
      // One way out for the adapter, whichever of its addresses names it.
      wanted = EachAdapterOnce(chosen);
    } else if (multicast) {
      wanted = EachAdapterOnce(adapters);
    }
    // Unicast follows the route; so does multicast with no adapter to name.
    if (wanted.empty()) wanted.push_back({});

    std::vector<Link> links;
    std::string error;
    for (const NetworkAdapter& adapter : wanted) {
      const auto kept = std::find_if(m_links.begin(), m_links.end(), [&](const Link& link) {
        return link.adapter == adapter && link.socket != kNoSocket;
      });
      if (kept != m_links.end()) {
        links.push_back(*kept);
        kept->socket = kNoSocket;  // moved
        continue;
      }
      const Socket socket = Open(adapter, multicast, error);
      if (socket != kNoSocket) links.push_back({adapter, socket});
    }
    CloseAll();
    m_links = std::move(links);
    if (m_links.empty()) {
      Fail("cannot send " + m_describe + " (" + error +
               "); trying again every second, levels are kept",
           now);
      return false;
    }
    std::vector<NetworkAdapter> used;
    for (const Link& link : m_links) used.push_back(link.adapter);
    if (used != m_adapters) {
      m_adapters = std::move(used);
      m_say_where = true;
    }
    return true;
  }

  // A socket that sends from `adapter` (any, when it has no name).
  static Socket Open(const NetworkAdapter& adapter, bool multicast, std::string& error) {
    const Socket socket = NewUdpSocket();
    if (socket == kNoSocket) {
      error = ErrorText(LastError());
      return kNoSocket;
    }
    // The local network only.
    const int ttl = 1;
    setsockopt(socket, IPPROTO_IP, IP_MULTICAST_TTL, reinterpret_cast<const char*>(&ttl),
               sizeof ttl);
    if (adapter.name.empty()) return socket;
    const sockaddr_in from = SocketAddress(adapter.address, 0);
    const bool bound =
        multicast
            ? setsockopt(socket, IPPROTO_IP, IP_MULTICAST_IF,
                         reinterpret_cast<const char*>(&from.sin_addr), sizeof from.sin_addr) == 0
            : bind(socket, reinterpret_cast<const sockaddr*>(&from), sizeof from) == 0;
    if (!bound) {
      error = "from " + adapter.name + ": " + ErrorText(LastError());
      CloseSocket(socket);
      return kNoSocket;
    }
    return socket;
  }

  void CloseAll() {
    for (Link& link : m_links) {
      if (link.socket != kNoSocket) CloseSocket(link.socket);
      link.socket = kNoSocket;
    }
  }

  // Universe discovery, on every way out. It is multicast by E1.31's rules:
  // beside a unicast destination, which means that node only, it never
  // goes. Only an announcement: where it cannot go (no multicast route),
  // the levels go all the same.
  void Announce() {
    if (!m_multicast) return;
    const auto packet = sacn::DiscoveryPacket(m_source.Identifier(), m_source.Name(),
                                              std::array{m_settings.universe});
    for (const Link& link : m_links) {
      if (link.socket == kNoSocket) continue;
      sendto(link.socket, reinterpret_cast<const char*>(packet.data()),
             static_cast<int>(packet.size()), 0, reinterpret_cast<const sockaddr*>(&m_discovery),
             sizeof m_discovery);
    }
  }

  // True when the packet went on at least one way out.
  bool TransmitToAll(const std::vector<std::uint8_t>& packet, const sockaddr_in& to,
                     Clock::time_point now) {
    bool any = false;
    std::string failure;
    for (Link& link : m_links) {
      if (link.socket == kNoSocket) continue;
      const auto sent = sendto(link.socket, reinterpret_cast<const char*>(packet.data()),
                               static_cast<int>(packet.size()), 0,
                               reinterpret_cast<const sockaddr*>(&to), sizeof to);
      const int error = sent < 0 ? LastError() : 0;
      if (sent >= 0) {
        link.packets.Count(Clock::now());
        any = true;
        continue;
      }
      // A full send buffer drops this packet only: the next carries the
      // same levels or newer ones.
      if (WouldBlock(error)) {
        any = true;
        continue;
      }
      // The route or the adapter may come back: a new socket then.
      failure =
          (link.adapter.name.empty() ? "" : "on " + link.adapter.name + ": ") + ErrorText(error);
      CloseSocket(link.socket);
      link.socket = kNoSocket;
      m_next_scan = now;  // the adapters may have changed
    }
    if (any && m_say_where) SayWhere();
    // A node by name may have moved: it is looked up again at once.
    if (!failure.empty() && m_destination) m_destination->SendFailed();
    // Nothing went: an adapter that has gone says so itself; otherwise the
    // error is the line.
    if (!any && m_state.Now() == SinkState::kReady && Connect(now)) {
      Fail("cannot send " + m_describe + " (" + failure +
               "); trying again every second, levels are kept",
           now);
    }
    return any;
  }

  void Fail(const std::string& line, Clock::time_point now) {
    m_problem = line.substr(0, line.find(';'));
    m_state.On(SinkEvent::kFail);
    m_next_try = now + kRetry;
    m_failed = true;
    m_topics.Say("sacn", line);
  }

  // Where the levels go, once for each change of it; "again" after a failure.
  void SayWhere() {
    std::string where = "sending " + m_describe;
    if (m_destination && m_destination->ByName() && m_to) {
      where += " (" + AddressText(AddressOf(*m_to)) + ")";
    }
    if (m_failed) where += " again";
    if (!m_adapters.empty() && !m_adapters.front().name.empty()) {
      where += " on " + DescribeAdapters(m_adapters);
    }
    if (const std::string unkept = m_source.Unkept(); !unkept.empty()) {
      where += m_source.SourceKept() ? "; its sequence numbers are not kept across runs ("
                                     : "; the source is this run's own, not kept across runs (";
      where += unkept + ")";
    }
    m_failed = false;
    m_say_where = false;
    m_topics.Say("sacn", where);
  }

  const SacnSettings m_settings;
  SourceState& m_source;
  const TopicReporter m_topics;
  const std::string m_describe;
  const NetworkSession m_network{};
  const sockaddr_in m_discovery = Address(sacn::MulticastGroup(sacn::kDiscoveryUniverse));
  sacn::DataStream m_stream;
  SinkStates m_state;
  // The universe's group, named or not: every adapter, or the chosen one as
  // the multicast interface. Otherwise one node, by the system's route.
  const bool m_multicast;
  std::optional<Destination> m_destination;  // the settings' destination, when they name one
  std::optional<sockaddr_in> m_to;           // where the packets go: the group, or its address
  std::vector<Link> m_links;
  std::vector<NetworkAdapter> m_adapters;  // what the last line named
  Clock::time_point m_next_scan{};
  Clock::time_point m_next_try{};
  Clock::time_point m_next_discovery{};
  std::vector<std::uint8_t> m_last;           // the last frame sent, for the terminated packets
  std::vector<std::uint8_t> m_caller_packet;  // a host call's packet, its storage kept
  bool m_failed = false;                      // since the last line that said where
  std::string m_problem;                      // what stopped it last, for the panel
  bool m_say_where = false;                   // where it sends has changed, or is new
};

}  // namespace

std::unique_ptr<FrameSink> MakeSacnSink(const SacnSettings& settings, SourceState& source,
                                        Reporter report) {
  return std::make_unique<SacnSink>(settings, source, std::move(report), ProcessSaid());
}

FrameStreamer::Timing SacnTiming() {
  FrameStreamer::Timing timing;
  timing.min_interval = std::chrono::milliseconds(1);
  timing.dmx_refresh = true;
  timing.repeats = 2;
  timing.repeat_interval = FrameStreamer::DmxFrameTime(sacn::kMaxSlots);
  timing.keep_alive = std::chrono::milliseconds(900);
  return timing;
}

}  // namespace q7341d
