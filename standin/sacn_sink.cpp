#include "sacn_sink.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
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

#include "report.h"

namespace q7341d {
namespace {

using namespace std::chrono_literals;
using Clock = FrameSink::Clock;

// Sending again after a failure, and after the interface's address went.
constexpr Clock::duration kRetry = 1s;
// A host name being looked up is asked after this often.
constexpr Clock::duration kLookupPoll = 10ms;
// The standard asks for three packets that say the stream ends.
constexpr int kTerminatedPackets = 3;
constexpr char kSourceName[] = "Q7341 Light Controller Demo";

#if defined(_WIN32)
using Socket = SOCKET;
constexpr Socket kNoSocket = INVALID_SOCKET;
int LastError() { return WSAGetLastError(); }
bool WouldBlock(int error) { return error == WSAEWOULDBLOCK; }
void CloseSocket(Socket socket) { closesocket(socket); }
bool SetNonBlocking(Socket socket) {
  u_long on = 1;
  return ioctlsocket(socket, FIONBIO, &on) == 0;
}
std::string ErrorText(int error) {
  std::string text = q7341::win32::SystemErrorText(static_cast<DWORD>(error));
  if (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

// Winsock for as long as the sink lives.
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
bool SetNonBlocking(Socket socket) {
  return fcntl(socket, F_SETFL, fcntl(socket, F_GETFL) | O_NONBLOCK) == 0;
}
std::string ErrorText(int error) { return std::strerror(error); }
struct NetworkSession {};
#endif

// What a send may fail on, for the lines about it: each is said once.
enum class Problem { kNone, kSocket, kInterface, kLookup, kSend };

// A host name looked up on a thread of its own: the lookup may take the
// resolver's seconds, and the sink never waits on the network.
struct Lookup {
  std::mutex mutex;
  bool done = false;
  std::optional<sockaddr_in> address;
  std::string error;
};

std::shared_ptr<Lookup> LookUp(const std::string& host) {
  auto lookup = std::make_shared<Lookup>();
  std::thread([lookup, host] {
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
  SacnSink(const SacnSettings& settings, const sacn::Cid& cid, Reporter report)
      : m_settings(settings),
        m_report(std::move(report)),
        m_describe(DescribeSacn(settings)),
        m_stream(cid, kSourceName, settings.universe, settings.priority) {
    if (m_settings.destination.empty()) {
      const auto group = sacn::MulticastGroup(m_settings.universe);
      m_destination = Address(group);
    } else if (sockaddr_in address{};
               inet_pton(AF_INET, m_settings.destination.c_str(), &address.sin_addr) == 1) {
      address.sin_family = AF_INET;
      address.sin_port = htons(sacn::kPort);
      m_destination = address;
    } else {
      m_lookup = LookUp(m_settings.destination);
    }
  }
  SacnSink(const SacnSink&) = delete;
  SacnSink& operator=(const SacnSink&) = delete;
  ~SacnSink() override { Close(); }

  SinkStatus Service(Clock::time_point now) override {
    if (!m_destination && m_lookup) TakeLookup();
    if (m_socket == kNoSocket && now >= m_next_try) Open(now);
    return Status(now);
  }

  SinkStatus Send(std::span<const std::uint8_t> frame, Clock::time_point now) override {
    m_last.assign(frame.begin(), frame.end());
    Transmit(m_stream.Next(m_last), now);
    return Status(now);
  }

  void Finish() override {
    for (int i = 0; i < kTerminatedPackets && m_socket != kNoSocket; ++i) {
      Transmit(m_stream.Next(m_last, true), Clock::now());
    }
  }

  bool Hopeless() const override {
    return m_socket == kNoSocket || !m_destination || m_problem == Problem::kSend;
  }

  std::string Name() const override { return m_describe; }

 private:
  static sockaddr_in Address(const std::array<std::uint8_t, 4>& octets) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(sacn::kPort);
    std::memcpy(&address.sin_addr, octets.data(), octets.size());
    return address;
  }

  SinkStatus Status(Clock::time_point now) const {
    if (!m_destination) return {false, now + (m_lookup ? kLookupPoll : kRetry)};
    if (m_socket == kNoSocket) return {false, std::max(now + 1ms, m_next_try)};
    return {true, now + kRetry};
  }

  void TakeLookup() {
    const std::lock_guard lock(m_lookup->mutex);
    if (!m_lookup->done) return;
    if (m_lookup->address) {
      m_destination = m_lookup->address;
    } else {
      Say(Problem::kLookup, "cannot find the host " + m_settings.destination + " (" +
                                m_lookup->error + "); no sACN is sent: check the destination");
    }
    m_lookup.reset();
  }

  // A socket for sending, from the settings' interface when there is one.
  void Open(Clock::time_point now) {
    m_next_try = now + kRetry;
    const Socket socket = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (socket == kNoSocket || !SetNonBlocking(socket)) {
      const int error = LastError();
      if (socket != kNoSocket) CloseSocket(socket);
      Say(Problem::kSocket, "cannot send " + m_describe + " (" + ErrorText(error) +
                                "); trying again every second, levels are kept");
      return;
    }
    // The local network only.
    const int ttl = 1;
    setsockopt(socket, IPPROTO_IP, IP_MULTICAST_TTL, reinterpret_cast<const char*>(&ttl),
               sizeof ttl);
    if (!m_settings.interface_address.empty()) {
      sockaddr_in local{};
      local.sin_family = AF_INET;
      inet_pton(AF_INET, m_settings.interface_address.c_str(), &local.sin_addr);
      const bool bound =
          setsockopt(socket, IPPROTO_IP, IP_MULTICAST_IF,
                     reinterpret_cast<const char*>(&local.sin_addr), sizeof local.sin_addr) == 0 &&
          bind(socket, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0;
      if (!bound) {
        const int error = LastError();
        CloseSocket(socket);
        Say(Problem::kInterface, "cannot send from the interface " + m_settings.interface_address +
                                     " (" + ErrorText(error) +
                                     "); trying again every second, levels are kept");
        return;
      }
    }
    m_socket = socket;
  }

  void Close() {
    if (m_socket != kNoSocket) CloseSocket(m_socket);
    m_socket = kNoSocket;
  }

  void Transmit(const std::vector<std::uint8_t>& packet, Clock::time_point now) {
    if (m_socket == kNoSocket || !m_destination) return;
    const auto sent = sendto(
        m_socket, reinterpret_cast<const char*>(packet.data()), static_cast<int>(packet.size()), 0,
        reinterpret_cast<const sockaddr*>(&*m_destination), sizeof *m_destination);
    if (sent >= 0) {
      Say(Problem::kNone, "sending " + m_describe);
      return;
    }
    const int error = LastError();
    // A full send buffer drops this packet only: the next carries the
    // same levels or newer ones.
    if (WouldBlock(error)) return;
    // The route or the interface may come back: a new socket then.
    Close();
    m_next_try = now + kRetry;
    Say(Problem::kSend, "cannot send " + m_describe + " (" + ErrorText(error) +
                            "); trying again every second, levels are kept");
  }

  // Says what the sink's state is now, once per change of it, and in a new
  // session of the process only what is news.
  void Say(Problem problem, const std::string& line) {
    if (problem == m_problem && (problem != Problem::kNone || m_said_where)) return;
    std::string text = line;
    if (problem == Problem::kNone) {
      if (m_problem != Problem::kNone && m_said_where) text = "sending " + m_describe + " again";
      m_said_where = true;
    }
    m_problem = problem;
    if (ProcessSaid().IsNews("sacn", text)) m_report(text);
  }

  const SacnSettings m_settings;
  const Reporter m_report;
  const std::string m_describe;
  const NetworkSession m_network{};
  sacn::DataStream m_stream;
  std::optional<sockaddr_in> m_destination;
  std::shared_ptr<Lookup> m_lookup;
  Socket m_socket = kNoSocket;
  Clock::time_point m_next_try{};
  std::vector<std::uint8_t> m_last;  // the last frame sent, for the terminated packets
  Problem m_problem = Problem::kNone;
  bool m_said_where = false;
};

}  // namespace

std::string MachineIdentity() {
#if defined(_WIN32)
  wchar_t guid[64] = {};
  DWORD size = sizeof guid;
  if (RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Cryptography", L"MachineGuid",
                   RRF_RT_REG_SZ | RRF_SUBKEY_WOW6464KEY, nullptr, guid, &size) == ERROR_SUCCESS) {
    std::string text;
    for (const wchar_t* c = guid; *c != L'\0'; ++c) text += static_cast<char>(*c & 0x7f);
    return text;
  }
  wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD length = MAX_COMPUTERNAME_LENGTH + 1;
  GetComputerNameW(name, &length);
  std::string text;
  for (DWORD i = 0; i < length; ++i) text += static_cast<char>(name[i] & 0x7f);
  return text;
#else
  std::string id;
  std::ifstream("/etc/machine-id") >> id;
  if (id.empty()) {
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    id = host;
  }
  return id;
#endif
}

std::unique_ptr<FrameSink> MakeSacnSink(const SacnSettings& settings, const sacn::Cid& cid,
                                        Reporter report) {
  return std::make_unique<SacnSink>(settings, cid, std::move(report));
}

}  // namespace q7341d
