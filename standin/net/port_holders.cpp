#include "net/port_holders.h"

#include <charconv>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <iphlpapi.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/guest.h"
#endif

namespace q7341d {
namespace {

// The fields of a line, split at runs of blanks.
std::string_view Field(std::string_view line, int wanted) {
  int field = -1;
  std::size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && line[at] == ' ') ++at;
    const std::size_t end = line.find(' ', at);
    const std::string_view word =
        line.substr(at, end == std::string_view::npos ? line.npos : end - at);
    if (!word.empty() && ++field == wanted) return word;
    if (end == std::string_view::npos) break;
    at = end;
  }
  return {};
}

template <typename Number>
std::optional<Number> Parse(std::string_view text, int base) {
  Number value{};
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (text.empty() || result.ec != std::errc() || result.ptr != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

std::optional<std::vector<unsigned long>> UdpPortHolderInodes(std::string_view table,
                                                              std::uint16_t port,
                                                              unsigned long ours) {
  // "sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt
  // uid timeout inode ...": the local address ends in ":PORT" (hexadecimal).
  const std::size_t header_end = table.find('\n');
  if (header_end == std::string_view::npos || Field(table, 1) != "local_address")
    return std::nullopt;
  std::vector<unsigned long> holders;
  for (std::size_t at = header_end + 1; at < table.size();) {
    const std::size_t end = table.find('\n', at);
    const std::string_view line =
        table.substr(at, end == std::string_view::npos ? table.npos : end - at);
    at = end == std::string_view::npos ? table.size() : end + 1;
    if (Field(line, 0).empty()) continue;
    const std::string_view local = Field(line, 1);
    const std::size_t colon = local.rfind(':');
    const auto bound = colon == std::string_view::npos
                           ? std::nullopt
                           : Parse<unsigned>(local.substr(colon + 1), 16);
    const auto inode = Parse<unsigned long>(Field(line, 9), 10);
    if (!bound || !inode) return std::nullopt;
    if (*bound == port && (ours == 0 || *inode != ours)) holders.push_back(*inode);
  }
  return holders;
}

#if defined(_WIN32)
namespace {

// The rows of one of the system's UDP tables that hold `port`.
template <typename Table, typename Row>
std::optional<std::vector<Row>> HoldersIn(ULONG family, std::uint16_t port) {
  std::vector<unsigned char> buffer;
  DWORD size = 0;
  DWORD result = ERROR_INSUFFICIENT_BUFFER;
  // The table may grow between the calls.
  for (int tries = 0; tries < 4 && result == ERROR_INSUFFICIENT_BUFFER; ++tries) {
    buffer.resize(size);
    result = GetExtendedUdpTable(buffer.empty() ? nullptr : buffer.data(), &size, FALSE, family,
                                 UDP_TABLE_OWNER_PID, 0);
  }
  if (result != NO_ERROR || buffer.size() < sizeof(DWORD)) return std::nullopt;
  const auto* table = reinterpret_cast<const Table*>(buffer.data());
  std::vector<Row> holders;
  for (DWORD row = 0; row < table->dwNumEntries; ++row) {
    if (ntohs(static_cast<u_short>(table->table[row].dwLocalPort)) == port) {
      holders.push_back(table->table[row]);
    }
  }
  return holders;
}

}  // namespace

std::optional<UdpPortHolders> OtherUdpPortHolders(std::uint16_t port, Socket ours) {
  const auto v4 = HoldersIn<MIB_UDPTABLE_OWNER_PID, MIB_UDPROW_OWNER_PID>(AF_INET, port);
  if (!v4) return std::nullopt;
  UdpPortHolders holders;
  holders.ipv4 = static_cast<int>(v4->size()) - (ours == kNoSocket ? 0 : 1);
  // Without IPv6, no table of it. A row is known by its process, address
  // and scope.
  const auto v6 = HoldersIn<MIB_UDP6TABLE_OWNER_PID, MIB_UDP6ROW_OWNER_PID>(AF_INET6, port);
  for (const MIB_UDP6ROW_OWNER_PID& row : v6.value_or(std::vector<MIB_UDP6ROW_OWNER_PID>{})) {
    std::string identity =
        std::to_string(row.dwOwningPid) + " " + std::to_string(row.dwLocalScopeId);
    for (const UCHAR octet : row.ucLocalAddr) identity += ":" + std::to_string(octet);
    holders.ipv6.push_back(std::move(identity));
  }
  return holders;
}
#else
namespace {

// A table of /proc, read whole: a few lines for each socket of this
// network namespace.
std::optional<std::string> ReadTable(const char* path) {
  const int fd = AboveStandardStreams(open(path, O_RDONLY | O_CLOEXEC));
  if (fd < 0) return std::nullopt;
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0) {
      close(fd);
      return std::nullopt;
    }
    if (got == 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
    // A table of a few thousand sockets at most is read; past that the
    // answer would come too late to matter.
    if (text.size() > (std::size_t{4} << 20)) break;
  }
  close(fd);
  return text;
}

}  // namespace

std::optional<UdpPortHolders> OtherUdpPortHolders(std::uint16_t port, Socket ours) {
  unsigned long inode = 0;
  if (ours != kNoSocket) {
    struct stat status {};
    if (fstat(ours, &status) != 0) return std::nullopt;
    inode = static_cast<unsigned long>(status.st_ino);
  }
  UdpPortHolders holders;
  const std::optional<std::string> v4 = ReadTable("/proc/self/net/udp");
  const auto v4_holders = v4 ? UdpPortHolderInodes(*v4, port, inode) : std::nullopt;
  if (!v4_holders) return std::nullopt;
  holders.ipv4 = static_cast<int>(v4_holders->size());
  // No IPv6 on this computer: no table of it.
  if (const std::optional<std::string> v6 = ReadTable("/proc/self/net/udp6")) {
    const auto v6_holders = UdpPortHolderInodes(*v6, port, inode);
    if (!v6_holders) return std::nullopt;
    for (const unsigned long holder : *v6_holders) holders.ipv6.push_back(std::to_string(holder));
  }
  return holders;
}
#endif

}  // namespace q7341d
