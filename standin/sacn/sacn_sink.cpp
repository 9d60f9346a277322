#include "sacn/sacn_sink.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
// After winsock2.h, which must come first.
#include <windows.h>

#include "platform/windows_text.h"
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#endif

#include "guest.h"
#include "report/report.h"
#include "sacn/network_adapters.h"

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

#if defined(_WIN32)
using Socket = SOCKET;
constexpr Socket kNoSocket = INVALID_SOCKET;
int LastError() { return WSAGetLastError(); }
bool WouldBlock(int error) { return error == WSAEWOULDBLOCK; }
void CloseSocket(Socket socket) { closesocket(socket); }
Socket NewSocket() {
  const Socket socket = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  u_long on = 1;
  if (socket != kNoSocket && ioctlsocket(socket, FIONBIO, &on) != 0) {
    const int error = LastError();
    closesocket(socket);
    WSASetLastError(error);
    return kNoSocket;
  }
  return socket;
}
std::string ErrorText(int error) {
  std::string text = q7341::win32::SystemErrorText(static_cast<DWORD>(error));
  if (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

// Winsock for as long as it lives: the sink's own, and each look-up's, so
// that no thread ever depends on another's.
class NetworkSession {
 public:
  NetworkSession() {
    WSADATA data{};
    m_started = WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }
  NetworkSession(const NetworkSession&) = delete;
  NetworkSession& operator=(const NetworkSession&) = delete;
  ~NetworkSession() {
    if (m_started) WSACleanup();
  }

 private:
  bool m_started = false;
};
#else
using Socket = int;
constexpr Socket kNoSocket = -1;
int LastError() { return errno; }
bool WouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK; }
void CloseSocket(Socket socket) { close(socket); }
Socket NewSocket() {
  return AboveStandardStreams(::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
}
std::string ErrorText(int error) { return std::strerror(error); }
// Sockets need no start-up here.
struct NetworkSession {
  NetworkSession() {}  // user-provided: a guard that is not "unused"
};
#endif

sockaddr_in Address(const std::array<std::uint8_t, 4>& octets) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(sacn::kPort);
  std::memcpy(&address.sin_addr, octets.data(), octets.size());
  return address;
}

std::optional<in_addr> ParseAddress(const std::string& text) {
  in_addr address{};
  if (inet_pton(AF_INET, text.c_str(), &address) != 1) return std::nullopt;
  return address;
}

// The settings send to the universe's multicast group: by default, or with
// that group as the destination.
bool IsMulticast(const SacnSettings& settings) {
  if (settings.destination.empty()) return true;
  const std::optional<in_addr> address = ParseAddress(settings.destination);
  if (!address) return false;  // a host name: one node
  const auto group = sacn::MulticastGroup(settings.universe);
  return std::memcmp(&*address, group.data(), group.size()) == 0;
}

// A host name looked up on a thread of its own: the look-up may take the
// resolver's seconds, and the sink never waits on the network.
struct Lookup {
  std::mutex mutex;
  bool done = false;
  std::optional<sockaddr_in> address;
  std::string error;
};

std::shared_ptr<Lookup> LookUp(const std::string& host) {
  auto lookup = std::make_shared<Lookup>();
  GuestThread([lookup, host] {
    const NetworkSession network;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    const int result =
        getaddrinfo(host.c_str(), std::to_string(sacn::kPort).c_str(), &hints, &found);
    const std::lock_guard lock(lookup->mutex);
    if (result == 0 && found != nullptr) {
      sockaddr_in address{};
      std::memcpy(&address, found->ai_addr, sizeof address);
      lookup->address = address;
    } else {
#if defined(_WIN32)
      lookup->error = ErrorText(result);
#else
      lookup->error = gai_strerror(result);
#endif
    }
    if (found != nullptr) freeaddrinfo(found);
    lookup->done = true;
  }).detach();
  return lookup;
}

class SacnSink final : public FrameSink {
 public:
  SacnSink(const SacnSettings& settings, const SourceIdentity& source, Reporter report,
           LastSaid& said)
      : m_settings(settings),
        m_source(source),
        m_report(std::move(report)),
        m_said(said),
        m_describe(DescribeSacn(settings)),
        m_stream(source.cid, source.name, settings.universe, settings.priority, source.sequence),
        m_multicast(IsMulticast(settings)) {
    if (m_settings.destination.empty()) {
      m_destination = Address(sacn::MulticastGroup(m_settings.universe));
    } else if (const auto address = ParseAddress(m_settings.destination)) {
      sockaddr_in destination{};
      destination.sin_family = AF_INET;
      destination.sin_port = htons(sacn::kPort);
      destination.sin_addr = *address;
      m_destination = destination;
    }
    if (!source.unkept.empty()) {
      Say("sacn sequence", "the sACN sequence is not kept across runs (" + source.unkept +
                               "): after a crash, receivers may ignore the next run for seconds");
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
    TransmitToAll(m_stream.Next(m_last), *m_destination, now);
    return Status(now);
  }

  void Finish() override {
    if (!m_state.On(SinkEvent::kFinish)) return;
    for (int i = 0; i < kTerminatedPackets; ++i) {
      TransmitToAll(m_stream.Next(m_last, true), *m_destination, Clock::now());
    }
    // Nothing comes back over UDP: sent is all there is to confirm.
    m_state.On(SinkEvent::kConfirmed);
  }

  SinkState State() const override { return m_state.Now(); }

  std::string Name() const override { return m_describe; }

 private:
  // One way out: a socket on an adapter (multicast goes out on each), or
  // the system's route (unicast; multicast with no adapter to name).
  struct Link {
    NetworkAdapter adapter;  // empty name: the system's route
    Socket socket = kNoSocket;
  };

  SinkStatus Status(Clock::time_point now) const {
    switch (m_state.Now()) {
      case SinkState::kReady:
        return {true, std::min(m_next_scan, m_next_discovery)};
      case SinkState::kWaitingToRetry:
        return {false, m_next_try};
      case SinkState::kStarting:
        return {false, now + (m_lookup ? kLookupPoll : 1ms)};
      default:
        return {false, now + kRetry};
    }
  }

  // The destination's address, looking a host name up (again) as needed.
  bool FindDestination(Clock::time_point now) {
    if (m_destination) return true;
    if (!m_lookup) {
      m_lookup = LookUp(m_settings.destination);
      return false;
    }
    std::optional<sockaddr_in> found;
    std::string error;
    {
      // The look-up lives while its lock is held: let go of it only after.
      const std::lock_guard lock(m_lookup->mutex);
      if (!m_lookup->done) return false;
      found = m_lookup->address;
      error = m_lookup->error;
    }
    m_lookup.reset();
    if (!found) {
      Fail("cannot find the host " + m_settings.destination + " (" + error +
               "); looking again every second, levels are kept",
           now);
      return false;
    }
    m_destination = found;
    return true;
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
      const NetworkAdapter* chosen = FindAdapter(adapters, m_settings.adapter);
      if (chosen == nullptr) {
        CloseAll();
        m_links.clear();
        Fail("no network adapter " + m_settings.adapter +
                 " is up to send sACN from; trying again every second, levels are kept",
             now);
        return false;
      }
      wanted.push_back(*chosen);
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
    const Socket socket = NewSocket();
    if (socket == kNoSocket) {
      error = ErrorText(LastError());
      return kNoSocket;
    }
    // The local network only.
    const int ttl = 1;
    setsockopt(socket, IPPROTO_IP, IP_MULTICAST_TTL, reinterpret_cast<const char*>(&ttl),
               sizeof ttl);
    if (adapter.name.empty()) return socket;
    const std::optional<in_addr> local = ParseAddress(adapter.address);
    bool bound = false;
    if (local) {
      sockaddr_in from{};
      from.sin_family = AF_INET;
      from.sin_addr = *local;
      bound = multicast ? setsockopt(socket, IPPROTO_IP, IP_MULTICAST_IF,
                                     reinterpret_cast<const char*>(&*local), sizeof *local) == 0
                        : bind(socket, reinterpret_cast<const sockaddr*>(&from), sizeof from) == 0;
    }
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
    const auto packet =
        sacn::DiscoveryPacket(m_source.cid, m_source.name, std::array{m_settings.universe});
    for (const Link& link : m_links) {
      if (link.socket == kNoSocket) continue;
      sendto(link.socket, reinterpret_cast<const char*>(packet.data()),
             static_cast<int>(packet.size()), 0, reinterpret_cast<const sockaddr*>(&m_discovery),
             sizeof m_discovery);
    }
  }

  void TransmitToAll(const std::vector<std::uint8_t>& packet, const sockaddr_in& to,
                     Clock::time_point now) {
    bool any = false;
    std::string failure;
    for (Link& link : m_links) {
      if (link.socket == kNoSocket) continue;
      const auto sent = sendto(link.socket, reinterpret_cast<const char*>(packet.data()),
                               static_cast<int>(packet.size()), 0,
                               reinterpret_cast<const sockaddr*>(&to), sizeof to);
      const int error = sent < 0 ? LastError() : 0;
      // A full send buffer drops this packet only: the next carries the
      // same levels or newer ones.
      if (sent >= 0 || WouldBlock(error)) {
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
    // Nothing went: an adapter that has gone says so itself; otherwise the
    // error is the line.
    if (!any && m_state.Now() == SinkState::kReady && Connect(now)) {
      Fail("cannot send " + m_describe + " (" + failure +
               "); trying again every second, levels are kept",
           now);
    }
  }

  void Fail(const std::string& line, Clock::time_point now) {
    m_state.On(SinkEvent::kFail);
    m_next_try = now + kRetry;
    m_failed = true;
    Say("sacn", line);
  }

  // Where the levels go, once for each change of it; "again" after a failure.
  void SayWhere() {
    std::string where = "sending " + m_describe;
    if (m_failed) where += " again";
    if (!m_adapters.empty() && !m_adapters.front().name.empty()) {
      where += " on " + DescribeAdapters(m_adapters);
    }
    m_failed = false;
    m_say_where = false;
    Say("sacn", where);
  }

  void Say(std::string_view topic, const std::string& line) {
    if (m_said.IsNews(topic, line)) m_report(line);
  }

  const SacnSettings m_settings;
  const SourceIdentity& m_source;
  const Reporter m_report;
  LastSaid& m_said;
  const std::string m_describe;
  const NetworkSession m_network{};
  const sockaddr_in m_discovery = Address(sacn::MulticastGroup(sacn::kDiscoveryUniverse));
  sacn::DataStream m_stream;
  SinkStates m_state;
  // The universe's group, named or not: every adapter, or the chosen one as
  // the multicast interface. Otherwise one node, by the system's route.
  const bool m_multicast;
  std::optional<sockaddr_in> m_destination;
  std::shared_ptr<Lookup> m_lookup;
  std::vector<Link> m_links;
  std::vector<NetworkAdapter> m_adapters;  // what the last line named
  Clock::time_point m_next_scan{};
  Clock::time_point m_next_try{};
  Clock::time_point m_next_discovery{};
  std::vector<std::uint8_t> m_last;  // the last frame sent, for the terminated packets
  bool m_failed = false;             // since the last line that said where
  bool m_say_where = false;          // where it sends has changed, or is new
};

}  // namespace

std::unique_ptr<FrameSink> MakeSacnSink(const SacnSettings& settings, const SourceIdentity& source,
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
