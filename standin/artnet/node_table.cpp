#include "artnet/node_table.h"

#include <algorithm>
#include <optional>

namespace q7341d::artnet {

Heard NodeTable::Take(std::span<const std::uint8_t> datagram, const Ipv4Address& from,
                      Clock::time_point now, bool subscribes) {
  const std::optional<std::uint16_t> opcode = OpCode(datagram);
  if (!opcode) {
    ++m_skipped.malformed;
    return Heard::kMalformed;
  }
  if (*opcode == kOpPoll) {
    if (IsPoll(datagram)) return Heard::kPoll;
    ++m_skipped.malformed;
    return Heard::kMalformed;
  }
  if (*opcode != kOpPollReply) return Heard::kIgnored;
  const std::optional<NodeReply> reply = ParsePollReply(datagram);
  if (!reply) {
    ++m_skipped.malformed;
    return Heard::kMalformed;
  }
  // Known by what it says, not by where it came from: a receiver on this
  // PC answers from the PC's own address too.
  const bool own = std::any_of(
      m_own_replies.begin(), m_own_replies.end(), [&](const std::vector<std::uint8_t>& sent) {
        return std::equal(sent.begin(), sent.end(), datagram.begin(), datagram.end());
      });
  if (own) return Heard::kOwnReply;
  if (!subscribes) return Heard::kIgnored;
  return TakeReply(*reply, from, now);
}

Heard NodeTable::TakeReply(const NodeReply& reply, const Ipv4Address& from, Clock::time_point now) {
  const auto key = std::make_pair(from, reply.bind_index);
  auto device = m_devices.find(key);
  if (device == m_devices.end()) {
    if (m_devices.size() >= kMaxDevices) {
      ++m_skipped.table_full;
      return Heard::kTableFull;
    }
    device = m_devices.emplace(key, Device{}).first;
  }
  const auto takes_ours = [&](const std::vector<PortAddress>& ports) {
    return std::find(ports.begin(), ports.end(), m_ours) != ports.end();
  };
  const bool was = device->second.subscribes;
  device->second.name = reply.short_name;
  device->second.long_name = reply.long_name;
  device->second.subscribes = takes_ours(reply.outputs) || takes_ours(reply.inputs);
  device->second.seen = now;
  if (!device->second.subscribes || was) return Heard::kReply;
  // Joined unless another of its devices takes our Port-Address already.
  const bool address_subscribed =
      std::any_of(m_devices.begin(), m_devices.end(), [&](const auto& entry) {
        return entry.first.first == from && entry.first != key && entry.second.subscribes;
      });
  return address_subscribed ? Heard::kReply : Heard::kJoined;
}

void NodeTable::OwnReply(std::span<const std::uint8_t> reply) {
  const auto known = std::find_if(
      m_own_replies.begin(), m_own_replies.end(), [&](const std::vector<std::uint8_t>& sent) {
        return std::equal(sent.begin(), sent.end(), reply.begin(), reply.end());
      });
  if (known != m_own_replies.end()) return;
  if (m_own_replies.size() >= kMaxOwnReplies) m_own_replies.erase(m_own_replies.begin());
  m_own_replies.emplace_back(reply.begin(), reply.end());
}

void NodeTable::Forget(Clock::time_point now, Clock::duration after) {
  // Strictly greater: with the sink's 10.8 s, a device last seen exactly 10.8 s ago stays.
  std::erase_if(m_devices, [&](const auto& entry) { return now - entry.second.seen > after; });
}

std::vector<Subscriber> NodeTable::Subscribers() const {
  std::vector<Subscriber> subscribers;
  for (const auto& [key, device] : m_devices) {
    // Skipped before merging, so a subscriber's name comes only from its subscribing devices.
    if (!device.subscribes) continue;
    // The map is in address order: an address's devices stand together.
    if (!subscribers.empty() && subscribers.back().address == key.first) {
      if (subscribers.back().name.empty()) subscribers.back().name = device.name;
      continue;
    }
    subscribers.push_back({key.first, device.name});
  }
  return subscribers;
}

std::vector<KnownNode> NodeTable::Nodes() const {
  std::vector<KnownNode> nodes;
  for (const auto& [key, device] : m_devices) {
    if (nodes.empty() || nodes.back().address != key.first) {
      nodes.push_back({key.first, device.name, device.long_name, device.subscribes});
      continue;
    }
    nodes.back().subscribes = nodes.back().subscribes || device.subscribes;
    if (nodes.back().name.empty()) nodes.back().name = device.name;
    if (nodes.back().long_name.empty()) nodes.back().long_name = device.long_name;
  }
  return nodes;
}

}  // namespace q7341d::artnet
