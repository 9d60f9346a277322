#include "artnet/artnet_sink.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "artnet/node_table.h"
#include "net/destination.h"
#include "net/ipv4.h"
#include "net/network_adapters.h"
#include "net/port_holders.h"
#include "net/udp.h"

#if !defined(_WIN32)
#include <cerrno>
#endif

namespace q7341d {
namespace {

using namespace std::chrono_literals;
using Clock = FrameSink::Clock;
using Address = Ipv4Address;

// Art-Net asks a controller to poll every 2.5 to 3 s.
constexpr Clock::duration kPollInterval = 2600ms;
// A node that has answered none of the last few polls is gone.
constexpr Clock::duration kForgetAfter = 3 * kPollInterval + 3s;
// Replies, and other controllers' polls, are read this often.
constexpr Clock::duration kReadInterval = 100ms;
constexpr Clock::duration kRetry = 1s;
// Adapters, and who holds port 6454, are looked at this often.
constexpr Clock::duration kAdapterScan = 2s;
// At most this many datagrams a round: a flood can cost the output thread
// no more than a round's parsing, and sending goes on between rounds.
constexpr std::size_t kReadsPerService = 256;
// Nodes answer a poll after a random delay of up to a second, as Art-Net
// asks: until then, from the first poll on, the subscriber table is still
// being built, and the levels go by broadcast (the standard's power-on
// rule); only then does a line say where they go, or that no node asked
// for them. A node that answers later joins then.
constexpr Clock::duration kBuildingTheTable = 1200ms;
// Past this many subscribers, one broadcast serves them better than as
// many unicasts (the standard's number).
constexpr std::size_t kMostUnicastSubscribers = 40;
// Art-Net asks for a random delay of up to a second before a reply, so
// that the nodes' replies do not all come at once.
constexpr Clock::duration kLongestReplyDelay = 1s;
// Receivers whose packets are counted, at most: more than the node table
// and the broadcasts together.
constexpr std::size_t kMostCounted = 600;
// Pollers waiting for a reply, at most: a flood of polls from ever new
// addresses costs a bounded list, and the replies never outnumber them.
constexpr std::size_t kMostPendingReplies = 64;

bool AddressInUse(int error) {
#if defined(_WIN32)
  return error == WSAEADDRINUSE;
#else
  return error == EADDRINUSE;
#endif
}

class ArtNetSink final : public FrameSink {
 public:
  ArtNetSink(const ArtNetSettings& settings, SourceState& source, Reporter report, LastSaid& said)
      : m_settings(settings),
        m_source(source),
        m_topics(std::move(report), said),
        m_describe(DescribeArtNet(settings)),
        m_nodes(settings.port_address),
        m_random(static_cast<std::uint32_t>(Clock::now().time_since_epoch().count())) {
    if (!m_settings.destination.empty())
      m_destination.emplace(m_settings.destination, artnet::kPort);
  }
  ArtNetSink(const ArtNetSink&) = delete;
  ArtNetSink& operator=(const ArtNetSink&) = delete;
  ~ArtNetSink() override { Close(); }

  SinkStatus Service(Clock::time_point now) override {
    if (m_state.Now() == SinkState::kWaitingToRetry && now >= m_next_try) {
      Close();  // a new socket for the new try
      m_state.On(SinkEvent::kRetry);
    }
    if (m_state.Now() == SinkState::kStarting && Open(now)) m_state.On(SinkEvent::kUp);
    if (m_socket == kNoSocket) return Status(now);
    if (now >= m_next_scan) Scan(now);
    FindDestination();
    Read(now);
    AnswerDue(now);
    if (now >= m_next_poll) {
      if (m_table_built_at == Clock::time_point{}) m_table_built_at = now + kBuildingTheTable;
      PollAll();
      // From when they went: a late poll must not bring the next one early.
      m_next_poll = Clock::now() + kPollInterval;
    }
    m_nodes.Forget(now, kForgetAfter);
    SayWhere();
    KeepCallerTargets();
    SinkStatus status = Status(now);
    // A node that has just asked for the levels gets them at once, with the
    // repeats of a change.
    status.refresh = std::exchange(m_joined, false);
    return status;
  }

  SinkStatus Send(std::span<const std::uint8_t> frame, Clock::time_point now) override {
    m_last.assign(frame.begin(), frame.end());
    m_last_reached_any = TransmitToAll(Next(), now);
    return Status(now);
  }

  std::optional<SinkStatus> SendFromCaller(std::span<const std::uint8_t> frame,
                                           Clock::time_point now) override {
    // Only where it sends already, with nothing to say of it.
    if (m_state.Now() != SinkState::kReady || m_say_where || m_failed) return std::nullopt;
    std::optional<std::uint8_t> sequence = m_source.TryNextSequence(SequenceOf::kArtNet);
    if (sequence == 0) sequence = m_source.TryNextSequence(SequenceOf::kArtNet);  // 0: no order
    if (!sequence) return std::nullopt;
    const std::vector<std::uint8_t> packet = artnet::Dmx(m_settings.port_address, *sequence, frame);
    const Clock::time_point sent_at = Clock::now();
    bool any = false;
    bool failed = false;
    if (now >= m_caller_targets_until) KeepCallerTargets();
    for (const Address& address : m_caller_targets) {
      const int error = SendTo(address, packet);
      if (error == 0) {
        CountFor(address).Count(sent_at);
        any = true;
      } else if (WouldBlock(error)) {
        any = true;
      } else {
        failed = true;  // the thread sends it again, and meets the failure
      }
    }
    m_last.assign(frame.begin(), frame.end());
    m_last_reached_any = any;
    if (failed) return std::nullopt;
    return Status(now);
  }

  void Finish() override {
    // Art-Net has no end of a stream, and nothing confirms: the last levels
    // and their repeats went to someone, or to nobody.
    if (!m_state.On(SinkEvent::kFinish)) return;
    m_state.On(m_last_reached_any ? SinkEvent::kEnded : SinkEvent::kFail);
  }

  SinkState State() const override { return m_state.Now(); }
  void RenewAfterCutShort() override {
    if (m_socket == kNoSocket) return;
    // The old socket stays open, port 6454 with it: the last packets go
    // from a port of the system's choosing, which nodes take as well.
    const Socket next = NewUdpSocket();
    if (next == kNoSocket) return;
    const int on = 1;
    setsockopt(next, SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char*>(&on), sizeof on);
    BindAnyPort(next);
    m_socket = next;
  }
  std::string Name() const override { return m_describe; }
  // Other controllers' polls are answered from the session's start.
  bool PresentFromStart() const override { return true; }

  SinkReport Report() const override {
    const artnet::PortAddress address = m_settings.port_address;
    const std::string universe = "universe " + std::to_string(address.Net()) + ":" +
                                 std::to_string(address.SubNet()) + ":" +
                                 std::to_string(address.Universe());
    const std::map<Address, std::string> targets = Targets();
    const std::vector<artnet::KnownNode> nodes = m_nodes.Nodes();
    const bool built = m_table_built_at != Clock::time_point{} && Clock::now() >= m_table_built_at;
    const bool sending = !m_last.empty();
    SinkReport report;
    if (m_state.Now() == SinkState::kWaitingToRetry && !m_problem.empty()) {
      report.line = "Art-Net: cannot send";
      report.problem = m_problem;
      report.fix =
          "check that this PC is on the lighting network, or choose another Art-Net "
          "network in this window";
    } else if (m_adapters.empty() && !m_settings.adapter.empty()) {
      report.line = "Art-Net: network not up";
      report.problem = "no network adapter " + m_settings.adapter + " is up";
      report.fix =
          "connect " + m_settings.adapter + ", or choose another Art-Net network in this window";
    } else if (m_adapters.empty() && built) {
      report.line = "Art-Net: no network";
      report.problem = "no network adapter is up";
      report.fix = "connect this PC to the lighting network";
    } else if (built && targets.empty()) {
      report.line =
          nodes.empty() ? "Art-Net: no node found" : "Art-Net: no node takes " + universe.substr(9);
      report.short_line = "Art-Net: no node";
      report.problem = "no node has asked for " + universe;
      report.fix =
          "a node that does not answer polls gets the levels when its address is the "
          "Art-Net destination, or with Art-Net broadcast on: both in this window";
    } else if (!built) {
      report.line = "Art-Net: finding nodes";
      report.short_line = "Art-Net: finding";
    } else if (!sending) {
      report.line = nodes.size() == 1 ? "Art-Net: " + NodeName(nodes.front()) + " found"
                                      : "Art-Net: " + std::to_string(nodes.size()) + " nodes found";
      report.short_line = "Art-Net: ready";
    } else {
      std::string to;
      if (targets.size() == 1) {
        const auto& [target, what] = *targets.begin();
        to = what.starts_with("broadcast") ? "by broadcast"
             : what == "the destination"   ? "to " + AddressText(target)
                                           : "to " + what;
      } else {
        to = "to " + std::to_string(targets.size()) + " receivers";
      }
      report.line = "Art-Net: sending " + to;
      report.short_line = "Art-Net: sending";
    }
    if (report.short_line.empty() && report.line.size() > 20) {
      report.short_line = report.line.substr(0, report.line.find(' ', 9));
    }
    // A row for each receiver, then for each node that takes other universes.
    for (const auto& [target, what] : targets) {
      TargetReport row{what, AddressText(target), universe, "sending", {}};
      if (what.starts_with("broadcast")) {
        row.state = "every node on the network gets it";
      } else if (what == "the destination") {
        row.name = "the destination";
        row.state = "gets it, asked or not";
      } else {
        row.state = "takes it";
      }
      if (const auto count = m_counts.find(target); count != m_counts.end()) {
        row.packets = count->second;
      }
      report.targets.push_back(std::move(row));
    }
    std::size_t listed = 0;
    for (const artnet::KnownNode& node : nodes) {
      if (targets.contains(node.address)) continue;
      if (listed++ == 20) {
        report.details.push_back("and more nodes that take other universes");
        break;
      }
      const bool broadcast_reaches =
          std::any_of(targets.begin(), targets.end(), [&](const auto& target) {
            return target.second.starts_with("broadcast") && AdapterOn(node.address) != nullptr;
          });
      report.targets.push_back({NodeName(node),
                                AddressText(node.address),
                                {},
                                node.subscribes     ? "takes it, by the broadcast"
                                : broadcast_reaches ? "takes other universes; gets the broadcast"
                                                    : "takes other universes",
                                {}});
    }
    report.details.push_back("Art-Net " + universe + " is what nodes show as " +
                             std::to_string(address.value) + " (in sACN, universe " +
                             std::to_string(address.value + 1) + ")");
    if (!m_adapters.empty()) {
      report.details.push_back("looks for nodes every 2.6 s on " + DescribeAdapters(m_adapters));
    }
    if (!m_holds_port) {
      report.details.push_back(
          "another program on this PC holds Art-Net's port (6454), so the nodes' answers go to "
          "it: the levels go " +
          std::string(m_destination ? "to the destination" : "by broadcast"));
    }
    if (const auto& skipped = m_nodes.Skips(); skipped.malformed + skipped.table_full > 0) {
      report.details.push_back(
          std::to_string(skipped.malformed + skipped.table_full) +
          " datagrams were skipped: not Art-Net as the standard lays it out, or past the " +
          std::to_string(artnet::NodeTable::kMaxDevices) + " devices kept");
    }
    return report;
  }

 private:
  SinkStatus Status(Clock::time_point now) const {
    switch (m_state.Now()) {
      case SinkState::kReady: {
        Clock::time_point next = std::min({m_next_poll, m_next_scan, now + kReadInterval});
        if (!m_pending.empty()) next = std::min(next, m_pending.begin()->second);
        return {true, next};
      }
      case SinkState::kWaitingToRetry:
        return {false, m_next_try};
      case SinkState::kStarting:
        return {false, now + 1ms};
      default:
        return {false, now + kRetry};
    }
  }

  // The socket: UDP port 6454 when no other program on this PC holds it,
  // shared so that one started later can have it too; then the stand-in
  // leaves it to that program (Scan). Without the port, a port of the
  // system's choosing: the levels go by broadcast, since the nodes' replies
  // to this PC reach the other program.
  bool Open(Clock::time_point now) {
    m_socket = NewUdpSocket();
    if (m_socket == kNoSocket) {
      Fail("cannot send " + m_describe + " (" + ErrorText(LastError()) +
               "); trying again every second, levels are kept",
           now);
      return false;
    }
    const int on = 1;
    setsockopt(m_socket, SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char*>(&on), sizeof on);
    const std::optional<UdpPortHolders> before = OtherUdpPortHolders(artnet::kPort, kNoSocket);
    m_holds_port = HoldPort(m_socket);
    if (m_holds_port) ProvenIpv6Only(before);
    if (!m_holds_port) BindAnyPort(m_socket);
    m_next_scan = now;
    return true;
  }

  // The IPv6 holders of port 6454 read just before a bind of it without
  // sharing succeeded: any that took IPv4 datagrams would have stopped it,
  // so these are IPv6-only and take none of the stand-in's.
  void ProvenIpv6Only(const std::optional<UdpPortHolders>& before) {
    if (before) m_ipv6_only = {before->ipv6.begin(), before->ipv6.end()};
  }

  // Binds `socket` to port 6454 unless another program holds it, and lets
  // programs started later share it; says why not when it cannot.
  bool HoldPort(Socket socket) {
    if (BindPortAlone(socket)) {
      m_topics.Clear("artnet port");
      return true;
    }
    const int error = LastError();
    if (AddressInUse(error)) {
      SayPortHeld();
    } else {
      m_topics.Say("artnet port", "cannot have UDP port " + std::to_string(artnet::kPort) + " (" +
                                      ErrorText(error) +
                                      "): nodes' replies and polls do not reach the stand-in; the "
                                      "levels go to the destination and by broadcast all the same");
    }
    return false;
  }

  void SayPortHeld() {
    m_topics.Say("artnet port",
                 "another program on this PC holds UDP port " + std::to_string(artnet::kPort) +
                     ": the stand-in leaves it the port, and since the nodes' replies to this PC "
                     "go to that program, " +
                     (m_destination ? std::string("sends to the destination only")
                                    : std::string("sends by broadcast on every network")) +
                     "; set destination to send to one node only; the stand-in takes the port "
                     "again once it is free");
  }

  static void BindAnyPort(Socket socket) {
    const sockaddr_in any = SocketAddress({0, 0, 0, 0}, 0);
    bind(socket, reinterpret_cast<const sockaddr*>(&any), sizeof any);
  }

  void Close() {
    if (m_socket != kNoSocket) CloseSocket(m_socket);
    m_socket = kNoSocket;
  }

  // Each scan: the adapters, and port 6454. Another program that binds the
  // port after the stand-in gets it; once it is free again, the stand-in
  // takes it back.
  void Scan(Clock::time_point now) {
    m_next_scan = now + kAdapterScan;
    ScanAdapters(now);
    if (!m_holds_port) {
      const std::optional<UdpPortHolders> before = OtherUdpPortHolders(artnet::kPort, kNoSocket);
      if (SwitchSocket(true)) ProvenIpv6Only(before);
      return;
    }
    const std::optional<UdpPortHolders> holders = OtherUdpPortHolders(artnet::kPort, m_socket);
    if (!holders) return;  // the system cannot tell: as it was
    if (holders->ipv4 > 0) {
      SwitchSocket(false);
      return;
    }
    const bool known =
        std::all_of(holders->ipv6.begin(), holders->ipv6.end(),
                    [&](const std::string& holder) { return m_ipv6_only.contains(holder); });
    if (!known) RetakePort(*holders);
  }

  // A new IPv6 holder of port 6454: it takes the stand-in's datagrams only
  // if it takes IPv4 too. The port is let go and bound again at once
  // without sharing, which only such a holder stops; else the stand-in
  // keeps it, without a word.
  void RetakePort(const UdpPortHolders& holders) {
    Close();
    m_socket = NewUdpSocket();
    if (m_socket == kNoSocket) return;  // a new socket at the next try
    const int on = 1;
    setsockopt(m_socket, SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char*>(&on), sizeof on);
    if (BindPortAlone(m_socket)) {
      m_ipv6_only = {holders.ipv6.begin(), holders.ipv6.end()};
      return;
    }
    BindAnyPort(m_socket);
    SayPortHeld();
    m_holds_port = false;
    m_say_where = true;
    m_next_poll = Clock::now();  // nodes heard on the new socket from now on
  }

  // Binds `socket` to port 6454 without sharing, then lets programs
  // started later share it; false when another program holds it.
  static bool BindPortAlone(Socket socket) {
    const sockaddr_in any = SocketAddress({0, 0, 0, 0}, artnet::kPort);
    if (bind(socket, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) return false;
    const int on = 1;
    setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&on), sizeof on);
    return true;
  }

  // A new socket: on port 6454 when `hold` (if it can be had), else on a
  // port of the system's choosing; false when nothing changed.
  bool SwitchSocket(bool hold) {
    const Socket next = NewUdpSocket();
    if (next == kNoSocket) return false;  // the old one goes on
    const int on = 1;
    setsockopt(next, SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char*>(&on), sizeof on);
    if (hold) {
      if (!BindPortAlone(next)) {
        CloseSocket(next);
        return false;
      }
      m_topics.Clear("artnet port");
    } else {
      BindAnyPort(next);
      SayPortHeld();
    }
    Close();
    m_socket = next;
    m_holds_port = hold;
    m_say_where = true;
    m_next_poll = Clock::now();  // nodes heard on the new socket from now on
    return true;
  }

  // The adapters to poll and send on: every one that takes broadcasts, or
  // the chosen one, with every address it has.
  void ScanAdapters(Clock::time_point now) {
    std::vector<NetworkAdapter> adapters = ChooseAdapters(BroadcastAdapters(), m_settings.adapter);
    if (!m_settings.adapter.empty()) {
      if (adapters.empty()) {
        m_topics.Say("artnet adapter",
                     "no network adapter " + m_settings.adapter +
                         " is up to send Art-Net from; trying again every 2 s, levels "
                         "are kept");
      } else {
        m_topics.Clear("artnet adapter");
      }
    }
    if (adapters != m_adapters) {
      m_adapters = std::move(adapters);
      m_next_poll = now;  // a new network is polled at once
      m_say_where = true;
    }
  }

  // A host name's newest address (the one before stays while it is not
  // found again); the other targets go on meanwhile.
  void FindDestination() {
    if (!m_destination) return;
    const Destination::News news = m_destination->Follow();
    if (news.moved) m_say_where = true;
    if (news.problem.empty()) {
      m_topics.Clear("artnet lookup");
    } else {
      m_topics.Say("artnet lookup", news.problem);
    }
  }

  // Replies to our polls, and polls: whatever arrives is untrusted.
  void Read(Clock::time_point now) {
    std::array<std::uint8_t, 2048> buffer{};
    ReadDatagrams([&] { return ReceiveFrom(m_socket, buffer); },
                  [&](const Received& got) {
                    Take(std::span<const std::uint8_t>(buffer.data(), got.size),
                         AddressOf(got.from), now);
                  },
                  kReadsPerService);
  }

  void Take(std::span<const std::uint8_t> datagram, const Address& from, Clock::time_point now) {
    // On the chosen adapter's networks only, when there is one.
    const bool ours = m_settings.adapter.empty() || AdapterOn(from) != nullptr;
    switch (m_nodes.Take(datagram, from, now, ours)) {
      case artnet::Heard::kPoll:
        WillAnswer(from, now);
        break;
      case artnet::Heard::kJoined:
        m_joined = true;
        break;
      case artnet::Heard::kMalformed:
        if (!m_said_malformed) {
          m_said_malformed = true;
          m_topics.Say("artnet malformed",
                       "skipped a datagram of " + std::to_string(datagram.size()) +
                           " octets from " + AddressText(from) + " on UDP port " +
                           std::to_string(artnet::kPort) +
                           " that is not Art-Net as the standard lays it out; more like it are "
                           "skipped without a word");
        }
        break;
      case artnet::Heard::kTableFull:
        if (!m_said_full) {
          m_said_full = true;
          m_topics.Say("artnet full", "more than " +
                                          std::to_string(artnet::NodeTable::kMaxDevices) +
                                          " Art-Net devices answer the polls: the others are "
                                          "not kept, and get no levels unless by broadcast");
        }
        break;
      default:
        break;
    }
  }

  // Every device on the network answers a poll, as Art-Net asks: this one
  // as a controller with no DMX ports, after a random delay of up to a
  // second. One reply for each poller however often it polls meanwhile.
  void WillAnswer(const Address& poller, Clock::time_point now) {
    if (m_pending.contains(poller) || m_pending.size() >= kMostPendingReplies) return;
    std::uniform_int_distribution<std::int64_t> delay(
        0, std::chrono::duration_cast<std::chrono::microseconds>(kLongestReplyDelay).count());
    m_pending.emplace(poller, now + std::chrono::microseconds(delay(m_random)));
  }

  void AnswerDue(Clock::time_point now) {
    for (auto pending = m_pending.begin(); pending != m_pending.end();) {
      if (pending->second > now) {
        ++pending;
        continue;
      }
      Answer(pending->first);
      pending = m_pending.erase(pending);
    }
  }

  void Answer(const Address& poller) {
    const NetworkAdapter* adapter = AdapterFor(poller);
    artnet::Controller controller;
    if (adapter != nullptr) controller.address = adapter->address;
    const std::string& name = m_source.Name();
    controller.short_name = name.substr(0, name.find(" on "));
    controller.long_name = name;
    const std::vector<std::uint8_t> reply = artnet::PollReply(controller);
    // Our own poll is answered too, and the answer comes back to us.
    m_nodes.OwnReply(reply);
    SendTo(poller, reply);
  }

  // The adapter whose network `address` lies on; null when none's does.
  const NetworkAdapter* AdapterOn(const Address& address) const {
    for (const NetworkAdapter& adapter : m_adapters) {
      if (adapter.Reaches(address)) return &adapter;
    }
    return nullptr;
  }

  // The adapter to answer `address` from: its network's, or the first.
  const NetworkAdapter* AdapterFor(const Address& address) const {
    const NetworkAdapter* adapter = AdapterOn(address);
    if (adapter != nullptr) return adapter;
    return m_adapters.empty() ? nullptr : &m_adapters.front();
  }

  std::vector<std::uint8_t> Next() {
    std::uint8_t sequence = m_source.NextSequence(SequenceOf::kArtNet);
    if (sequence == 0) sequence = m_source.NextSequence(SequenceOf::kArtNet);  // 0: no order
    return artnet::Dmx(m_settings.port_address, sequence, m_last);
  }

  // The error of sending `packet` to `address`; 0 when it went (a would-be
  // block is an error here: that packet did not go).
  int SendTo(const Address& address, const std::vector<std::uint8_t>& packet) {
    const sockaddr_in to = SocketAddress(address, artnet::kPort);
    const auto sent = sendto(m_socket, reinterpret_cast<const char*>(packet.data()),
                             static_cast<int>(packet.size()), 0,
                             reinterpret_cast<const sockaddr*>(&to), sizeof to);
    return sent < 0 ? LastError() : 0;
  }

  // The packets that left for `address`; the counts of receivers that are
  // gone are let go past a bound.
  PacketCount& CountFor(const Address& address) {
    if (m_counts.size() >= kMostCounted && !m_counts.contains(address)) {
      const std::map<Address, std::string> targets = Targets();
      std::erase_if(m_counts, [&](const auto& count) { return !targets.contains(count.first); });
    }
    return m_counts[address];
  }

  static std::string NodeName(const artnet::KnownNode& node) {
    return node.name.empty() ? "a node with no name" : node.name;
  }

  void PollAll() {
    const std::vector<std::uint8_t> poll = artnet::Poll();
    for (const NetworkAdapter& adapter : m_adapters) {
      if (adapter.broadcast) SendTo(*adapter.broadcast, poll);
    }
  }

  // Where the levels go now, each with what it is, for the line. Without
  // port 6454 the nodes cannot be heard: broadcast, unless a destination
  // says where.
  // A network that gets the broadcast gets each packet once: no node on it
  // gets it by unicast too.
  std::map<Address, std::string> Targets() const {
    std::map<Address, std::string> targets;
    const std::vector<artnet::Subscriber> subscribers = m_nodes.Subscribers();
    const bool building =
        Clock::now() < m_table_built_at || m_table_built_at == Clock::time_point{};
    const bool broadcast = m_settings.broadcast || building ||
                           subscribers.size() > kMostUnicastSubscribers ||
                           (!m_holds_port && !m_destination);
    const auto broadcast_reaches = [&](const Address& address) {
      return broadcast && AdapterOn(address) != nullptr;
    };
    for (const artnet::Subscriber& node : subscribers) {
      if (broadcast_reaches(node.address)) continue;
      targets.emplace(node.address, node.name.empty() ? "a node" : node.name);
    }
    if (m_destination && m_destination->Address() &&
        !broadcast_reaches(*m_destination->Address())) {
      targets[*m_destination->Address()] = "the destination";
    }
    if (broadcast) {
      for (const NetworkAdapter& adapter : m_adapters) {
        if (adapter.broadcast) targets.emplace(*adapter.broadcast, "broadcast on " + adapter.name);
      }
    }
    return targets;
  }

  // Where a host's call sends, as Targets() says it: only the sink's own
  // calls change what they depend on, but for the time the table is built
  // in, so the call need not make them afresh before its packet leaves.
  void KeepCallerTargets() {
    // Before Targets() looks at the clock: a table that is built in between
    // leaves the list good until a time already past.
    const Clock::time_point now = Clock::now();
    m_caller_targets.clear();
    for (const auto& [address, what] : Targets()) m_caller_targets.push_back(address);
    const bool building = m_table_built_at == Clock::time_point{} || now < m_table_built_at;
    m_caller_targets_until = building ? m_table_built_at : Clock::time_point::max();
  }

  // True when the packet went to at least one target: false when none
  // took it, and when there was nobody to send it to.
  bool TransmitToAll(const std::vector<std::uint8_t>& packet, Clock::time_point now) {
    const std::map<Address, std::string> targets = Targets();
    bool any = false;
    std::string failure;
    const Clock::time_point sent_at = Clock::now();
    for (const auto& [address, what] : targets) {
      const int error = SendTo(address, packet);
      if (error == 0) {
        // Only what left counts: a packet the system dropped went nowhere.
        CountFor(address).Count(sent_at);
        any = true;
      } else if (WouldBlock(error)) {
        any = true;  // the next one carries the same levels, or newer
      } else {
        failure = AddressText(address) + ": " + ErrorText(error);
      }
    }
    if (!failure.empty() && m_destination) m_destination->SendFailed();
    if (!any && !targets.empty()) {
      Fail("cannot send " + m_describe + " (" + failure +
               "); trying again every second, levels are kept",
           now);
    } else if (m_failed && any) {
      m_failed = false;
      m_again = true;
      m_say_where = true;
    }
    SayWhere();
    return any;
  }

  // Who gets the levels: once the table is built, and again at each change.
  void SayWhere() {
    if (m_table_built_at == Clock::time_point{} || Clock::now() < m_table_built_at) return;
    const std::map<Address, std::string> targets = Targets();
    if (!m_say_where && targets == m_said_targets) return;
    m_say_where = false;
    m_said_targets = targets;
    std::string line;
    if (targets.empty()) {
      line = m_describe + ": no node outputs it yet; polling";
      line += m_adapters.empty() ? " no network yet" : " on " + DescribeAdapters(m_adapters);
      line +=
          ", levels go once one answers. A node that never answers polls gets them with "
          "destination = its address, or with broadcast = yes";
    } else {
      line = "sending " + m_describe + (m_again ? " again" : "") + " to ";
      m_again = false;
      bool first = true;
      for (const auto& [address, what] : targets) {
        if (!first) line += ", ";
        first = false;
        line += AddressText(address) + " (" + what + ")";
      }
    }
    if (const std::string unkept = m_source.Unkept(); !unkept.empty()) {
      line += m_source.SourceKept() ? "; its sequence numbers are not kept across runs ("
                                    : "; the source is this run's own, not kept across runs (";
      line += unkept + ")";
    }
    m_topics.Say("artnet", line);
  }

  void Fail(const std::string& line, Clock::time_point now) {
    m_problem = line.substr(0, line.find(';'));
    m_state.On(SinkEvent::kFail);
    m_next_try = now + kRetry;
    m_failed = true;
    m_topics.Say("artnet", line);
  }

  const ArtNetSettings m_settings;
  SourceState& m_source;
  const TopicReporter m_topics;
  const std::string m_describe;
  const NetworkSession m_network{};
  SinkStates m_state;
  Socket m_socket = kNoSocket;
  bool m_holds_port = false;          // m_socket is bound to port 6454
  std::set<std::string> m_ipv6_only;  // IPv6 holders of the port that take no IPv4
  std::vector<NetworkAdapter> m_adapters;
  artnet::NodeTable m_nodes;
  std::map<Address, Clock::time_point> m_pending;  // pollers, and when each is answered
  std::minstd_rand m_random;
  std::optional<Destination> m_destination;  // the settings' destination, when they name one
  std::map<Address, std::string> m_said_targets;
  std::map<Address, PacketCount> m_counts;  // the packets that left for each receiver
  std::vector<std::uint8_t> m_last;
  Clock::time_point m_next_poll{};
  Clock::time_point m_next_scan{};
  Clock::time_point m_next_try{};
  Clock::time_point m_table_built_at{};   // the first poll's replies are in by then
  bool m_last_reached_any = false;        // the newest frame went to at least one target
  std::vector<Address> m_caller_targets;  // KeepCallerTargets()
  Clock::time_point m_caller_targets_until{};
  bool m_joined = false;  // a node has just asked for the levels
  bool m_failed = false;
  bool m_again = false;  // the next line follows a failure
  bool m_say_where = true;
  std::string m_problem;  // what stopped it last, for the panel
  bool m_said_malformed = false;
  bool m_said_full = false;
};

}  // namespace

std::unique_ptr<FrameSink> MakeArtNetSink(const ArtNetSettings& settings, SourceState& source,
                                          Reporter report) {
  return std::make_unique<ArtNetSink>(settings, source, std::move(report), ProcessSaid());
}

FrameStreamer::Timing ArtNetTiming() {
  FrameStreamer::Timing timing;
  timing.min_interval = std::chrono::milliseconds(1);
  timing.dmx_refresh = true;
  timing.repeats = 2;
  timing.repeat_interval = FrameStreamer::DmxFrameTime(artnet::kMaxSlots);
  timing.keep_alive = std::chrono::seconds(1);
  return timing;
}

}  // namespace q7341d
