// A small Art-Net node of our own, for tests: it holds UDP port 6454 in its
// network namespace, answers every ArtPoll with an ArtPollReply that says
// it outputs PORT_ADDRESS (one output port), and writes a line for every
// packet it gets to LOG:
//   MS FROM poll
//   MS FROM dmx PORT_ADDRESS SEQUENCE LENGTH SLOT1 TO
// (TO: the address the ArtDmx was sent to, this node's or a broadcast)
//   MS FROM reply STYLE PORTS SHORT_NAME
// (MS since it started). With POLL_TO, it sends one ArtPoll there once it
// is ready (to see the reply of whatever answers). With --silent it answers
// no poll (as many home-made nodes); with --bound it answers as a node with
// three bound devices, the first two for other Port-Addresses, the third
// taking PORT_ADDRESS on its fourth port, an input (as the standard's
// subscription counts ports); with --hostile-name its names and report
// hold a line feed, a tab, ESC and bytes that are not UTF-8, as any device
// on a network may send. It prints "ready" once it holds the port, and
// ends on SIGTERM.
// Usage: artnet_node [--silent|--bound|--hostile-name] PORT_ADDRESS LOG [POLL_TO]

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr std::uint16_t kPort = 6454;
volatile sig_atomic_t g_stop = 0;
bool g_hostile_name = false;

void Stop(int) { g_stop = 1; }

// Written by hand from the standard's tables, apart from the stand-in's own
// code: a packet both get wrong alike would pass.
std::vector<std::uint8_t> Header(std::uint16_t opcode, std::size_t size) {
  std::vector<std::uint8_t> packet(size, 0);
  std::memcpy(packet.data(), "Art-Net", 8);
  packet[8] = static_cast<std::uint8_t>(opcode & 0xff);
  packet[9] = static_cast<std::uint8_t>(opcode >> 8);
  return packet;
}

std::vector<std::uint8_t> Reply(const sockaddr_in& own, unsigned port_address,
                                std::uint8_t bind_index = 1) {
  std::vector<std::uint8_t> packet = Header(0x2100, 239);
  std::memcpy(&packet[10], &own.sin_addr, 4);
  packet[14] = kPort & 0xff;
  packet[15] = kPort >> 8;
  packet[18] = static_cast<std::uint8_t>(port_address >> 8 & 0x7f);  // NetSwitch
  packet[19] = static_cast<std::uint8_t>(port_address >> 4 & 0x0f);  // SubSwitch
  const std::string name = "node-" + std::to_string(port_address);
  std::memcpy(&packet[26], name.c_str(), name.size());           // ShortName
  std::memcpy(&packet[44], name.c_str(), name.size());           // LongName
  if (g_hostile_name) {
    // Each fills its field: no terminator either.
    std::memcpy(&packet[26], "N\nproblem\tFAKE!!\xc3", 18);
    std::memcpy(&packet[44], "stage\nleft\x1b[31m\xc3", 16);
    std::memcpy(&packet[108], "#0001 [0000] \x1b]0;pwned\x07\r\n", 26);
  }
  packet[173] = 1;                                               // NumPorts
  packet[174] = 0x80;                                            // PortTypes[0]: DMX512 out
  packet[182] = 0x80;                                            // GoodOutputA[0]: data
  packet[190] = static_cast<std::uint8_t>(port_address & 0x0f);  // SwOut[0]
  packet[200] = 0x00;                                            // Style: a node
  std::memcpy(&packet[207], &own.sin_addr, 4);                   // BindIp
  packet[211] = bind_index;                                      // BindIndex
  packet[212] = 0x08;                                            // Status2: 15-bit addresses
  return packet;
}

// The replies of a node with three bound devices: two output other
// Port-Addresses (the second has an input too), the third takes
// `port_address` on its fourth port, an input, past its NumPorts of one.
std::vector<std::vector<std::uint8_t>> BoundReplies(const sockaddr_in& own, unsigned port_address) {
  std::vector<std::vector<std::uint8_t>> replies;
  for (std::uint8_t bind = 1; bind <= 3; ++bind) {
    std::vector<std::uint8_t> reply = Reply(own, port_address, bind);
    const auto universe = static_cast<std::uint8_t>(port_address & 0x0f);
    reply[190] = static_cast<std::uint8_t>((universe + bind) & 0x0f);  // not ours
    if (bind == 2) {
      reply[175] = 0x40;  // an input, for another universe
      reply[187] = static_cast<std::uint8_t>((universe + 5) & 0x0f);
    }
    if (bind == 3) {
      reply[174] = 0;     // no port 0
      reply[177] = 0x40;  // port 3 inputs DMX512: ours
      reply[189] = universe;
    }
    replies.push_back(reply);
  }
  return replies;
}

unsigned ParsePortAddress(const char* text) {
  unsigned net = 0, sub_net = 0, universe = 0;
  if (std::sscanf(text, "%u:%u:%u", &net, &sub_net, &universe) == 3) {
    return net << 8 | sub_net << 4 | universe;
  }
  return static_cast<unsigned>(std::atoi(text));
}

}  // namespace

int main(int argc, char** argv) {
  bool silent = false;
  bool bound = false;
  while (argc > 1 && argv[1][0] == '-') {
    silent = silent || std::strcmp(argv[1], "--silent") == 0;
    bound = bound || std::strcmp(argv[1], "--bound") == 0;
    g_hostile_name = g_hostile_name || std::strcmp(argv[1], "--hostile-name") == 0;
    ++argv;
    --argc;
  }
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s [--silent|--bound|--hostile-name] PORT_ADDRESS LOG [POLL_TO]\n",
                 argv[0]);
    return 2;
  }
  const unsigned port_address = ParsePortAddress(argv[1]);
  std::ofstream log(argv[2], std::ios::app);
  signal(SIGTERM, &Stop);
  const auto started = std::chrono::steady_clock::now();
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
  setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_port = htons(kPort);
  if (bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) {
    std::perror("artnet_node: bind");
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  if (argc > 3) {
    std::vector<std::uint8_t> poll = Header(0x2000, 22);
    poll[11] = 14;  // ProtVer
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(kPort);
    inet_pton(AF_INET, argv[3], &to.sin_addr);
    sendto(fd, poll.data(), poll.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  }
  while (!g_stop) {
    pollfd ready{fd, POLLIN, 0};
    if (poll(&ready, 1, 50) <= 0) continue;
    std::uint8_t buffer[1024];
    sockaddr_in from{};
    alignas(cmsghdr) char control[256];
    iovec part{buffer, sizeof buffer};
    msghdr message{};
    message.msg_name = &from;
    message.msg_namelen = sizeof from;
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t got = recvmsg(fd, &message, 0);
    if (got < 12 || std::memcmp(buffer, "Art-Net", 8) != 0) continue;
    char sent_to[INET_ADDRSTRLEN] = "?";
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
         header = CMSG_NXTHDR(&message, header)) {
      if (header->cmsg_level == IPPROTO_IP && header->cmsg_type == IP_PKTINFO) {
        in_pktinfo info{};
        std::memcpy(&info, CMSG_DATA(header), sizeof info);
        inet_ntop(AF_INET, &info.ipi_addr, sent_to, sizeof sent_to);
      }
    }
    const unsigned opcode = buffer[8] | buffer[9] << 8;
    char address[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &from.sin_addr, address, sizeof address);
    const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - started)
                             .count();
    if (opcode == 0x2000) {
      log << ms << " " << address << " poll" << std::endl;
      if (silent) continue;
      // Our own address, as the poller reaches us: the one its packet came to.
      sockaddr_in own{};
      socklen_t own_size = sizeof own;
      const int probe = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      connect(probe, reinterpret_cast<sockaddr*>(&from), sizeof from);
      getsockname(probe, reinterpret_cast<sockaddr*>(&own), &own_size);
      close(probe);
      sockaddr_in to = from;
      to.sin_port = htons(kPort);
      const std::vector<std::vector<std::uint8_t>> replies =
          bound ? BoundReplies(own, port_address)
                : std::vector<std::vector<std::uint8_t>>{Reply(own, port_address)};
      for (const std::vector<std::uint8_t>& reply : replies) {
        sendto(fd, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
      }
    } else if (opcode == 0x5000 && got >= 18) {
      const unsigned port = buffer[14] | (buffer[15] & 0x7f) << 8;
      const unsigned length = buffer[16] << 8 | buffer[17];
      log << ms << " " << address << " dmx " << port << " " << unsigned{buffer[12]} << " " << length
          << " " << (got > 18 ? unsigned{buffer[18]} : 0u) << " " << sent_to << std::endl;
    } else if (opcode == 0x2100 && got >= 207) {
      const std::string name(reinterpret_cast<const char*>(buffer + 26),
                             strnlen(reinterpret_cast<const char*>(buffer + 26), 18));
      log << ms << " " << address << " reply " << unsigned{buffer[200]} << " "
          << (buffer[172] << 8 | buffer[173]) << " " << name << std::endl;
    }
  }
  close(fd);
  return 0;
}
