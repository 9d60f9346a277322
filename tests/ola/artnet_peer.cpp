// Art-Net peers of our own for tests, that send what nodes and other
// controllers may send to a controller's UDP port 6454 at ADDRESS. Written
// by hand from the standard's tables, apart from the stand-in's own code.
//
//   artnet_peer hostile ADDRESS SECONDS
//     from port 6454 where it can have it: ArtPollReply cut to every length
//     from 10 to 238 octets, a reply that claims 255 ports (all of them
//     input and output), ArtPoll and ArtDmx of wrong protocol versions, a
//     datagram of 4,000 octets, replies that claim ADDRESS as their own;
//     then random Art-Net traffic (the header, then random opcodes and
//     octets) as fast as it can for SECONDS.
//   artnet_peer dmx ADDRESS SECONDS
//     a controller: ArtDmx for Port-Address 5 to ADDRESS, 20 a second for
//     SECONDS, slot 1 counting from 1.
//   artnet_peer hold6 v6only|dual SECONDS
//     another program that holds port 6454 on IPv6 ([::], shared), IPv6
//     only or taking IPv4 too, for SECONDS; "sent N" counts the datagrams
//     it got.
// Prints "sent N" at the end.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr std::uint16_t kPort = 6454;

std::vector<std::uint8_t> Header(std::uint16_t opcode, std::size_t size) {
  std::vector<std::uint8_t> packet(size, 0);
  std::memcpy(packet.data(), "Art-Net", 8);
  packet[8] = static_cast<std::uint8_t>(opcode & 0xff);
  packet[9] = static_cast<std::uint8_t>(opcode >> 8);
  return packet;
}

// A node's reply saying that it outputs Port-Address 0:0:1 on port 0.
std::vector<std::uint8_t> Reply(const in_addr& claimed) {
  std::vector<std::uint8_t> packet = Header(0x2100, 239);
  std::memcpy(&packet[10], &claimed, 4);
  packet[14] = kPort & 0xff;
  packet[15] = kPort >> 8;
  std::memcpy(&packet[26], "hostile", 7);
  packet[173] = 1;
  packet[174] = 0x80;
  packet[190] = 1;
  std::memcpy(&packet[207], &claimed, 4);
  packet[211] = 1;
  return packet;
}

class Sender {
 public:
  explicit Sender(const char* address) {
    m_fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in own{};
    own.sin_family = AF_INET;
    own.sin_port = htons(kPort);
    // As a node sends, from port 6454, when nothing here holds it alone.
    if (bind(m_fd, reinterpret_cast<sockaddr*>(&own), sizeof own) != 0) {
      own.sin_port = 0;
      bind(m_fd, reinterpret_cast<sockaddr*>(&own), sizeof own);
    }
    m_to.sin_family = AF_INET;
    m_to.sin_port = htons(kPort);
    inet_pton(AF_INET, address, &m_to.sin_addr);
  }
  ~Sender() { close(m_fd); }
  Sender(const Sender&) = delete;
  Sender& operator=(const Sender&) = delete;

  void Send(const std::vector<std::uint8_t>& packet) {
    if (sendto(m_fd, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&m_to),
               sizeof m_to) >= 0) {
      ++m_sent;
    }
  }
  const in_addr& To() const { return m_to.sin_addr; }
  long Sent() const { return m_sent; }

 private:
  int m_fd = -1;
  sockaddr_in m_to{};
  long m_sent = 0;
};

void Hostile(Sender& sender, std::chrono::seconds seconds) {
  in_addr elsewhere{};
  inet_pton(AF_INET, "10.99.0.1", &elsewhere);
  const std::vector<std::uint8_t> whole = Reply(elsewhere);
  for (std::size_t size = 10; size <= 238; ++size) {
    sender.Send(std::vector<std::uint8_t>(whole.begin(), whole.begin() + static_cast<long>(size)));
  }
  std::vector<std::uint8_t> ports = whole;
  ports[172] = 0xff;
  ports[173] = 0xff;
  for (int port = 0; port < 8; ++port) ports[174 + port] = 0xc0;
  sender.Send(ports);
  for (const int version : {0, 1, 13, 255}) {
    std::vector<std::uint8_t> poll = Header(0x2000, 22);
    poll[10] = version == 255 ? 255 : 0;  // a version far in the future
    poll[11] = static_cast<std::uint8_t>(version);
    sender.Send(poll);
    std::vector<std::uint8_t> dmx = Header(0x5000, 20);
    dmx[11] = static_cast<std::uint8_t>(version);
    sender.Send(dmx);
  }
  std::vector<std::uint8_t> big = Header(0x2100, 4000);
  for (std::size_t i = 10; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 7);
  sender.Send(big);
  sender.Send(Reply(sender.To()));  // "this node is you"

  std::mt19937 random(7341);
  const std::uint16_t opcodes[] = {0x2000, 0x2100, 0x5000, 0x5200, 0x6000, 0x9700};
  const auto until = std::chrono::steady_clock::now() + seconds;
  while (std::chrono::steady_clock::now() < until) {
    for (int burst = 0; burst < 256; ++burst) {
      const std::size_t size = 10 + random() % 600;
      std::vector<std::uint8_t> packet = Header(opcodes[random() % std::size(opcodes)], size);
      for (std::size_t i = 10; i < size; ++i) packet[i] = static_cast<std::uint8_t>(random());
      if (random() % 4 == 0 && size > 11) packet[11] = 14;  // a version it takes, now and then
      sender.Send(packet);
    }
  }
}

void Dmx(Sender& sender, std::chrono::seconds seconds) {
  const auto until = std::chrono::steady_clock::now() + seconds;
  for (std::uint8_t sequence = 1; std::chrono::steady_clock::now() < until;
       sequence = static_cast<std::uint8_t>(sequence % 255 + 1)) {
    std::vector<std::uint8_t> packet = Header(0x5000, 18 + 2);
    packet[11] = 14;
    packet[12] = sequence;
    packet[14] = 5;  // Port-Address 0:0:5
    packet[17] = 2;
    packet[18] = static_cast<std::uint8_t>(sender.Sent() + 1);
    sender.Send(packet);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// Holds [::]:6454, and counts what it gets.
long HoldOnIpv6(bool v6_only, std::chrono::seconds seconds) {
  const int fd = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  const int only = v6_only ? 1 : 0;
  setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only);
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in6 any{};
  any.sin6_family = AF_INET6;
  any.sin6_port = htons(kPort);
  if (bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) return -1;
  const timeval tenth{0, 100000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tenth, sizeof tenth);
  long got = 0;
  const auto until = std::chrono::steady_clock::now() + seconds;
  char buffer[2048];
  while (std::chrono::steady_clock::now() < until) {
    if (recv(fd, buffer, sizeof buffer, 0) >= 0) ++got;
  }
  close(fd);
  return got;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s hostile|dmx ADDRESS SECONDS | hold6 v6only|dual SECONDS\n",
                 argv[0]);
    return 2;
  }
  const std::string mode = argv[1];
  if (mode == "hold6") {
    const long got =
        HoldOnIpv6(std::string(argv[2]) == "v6only", std::chrono::seconds(std::atoi(argv[3])));
    if (got < 0) return 1;
    std::printf("sent %ld\n", got);
    return 0;
  }
  Sender sender(argv[2]);
  const std::chrono::seconds seconds(std::atoi(argv[3]));
  if (mode == "hostile") {
    Hostile(sender, seconds);
  } else if (mode == "dmx") {
    Dmx(sender, seconds);
  } else {
    return 2;
  }
  std::printf("sent %ld\n", sender.Sent());
  return 0;
}
