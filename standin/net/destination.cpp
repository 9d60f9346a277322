#include "net/destination.h"

#include <utility>

#include "net/udp.h"

namespace q7341d {

Destination::Destination(std::string text, std::uint16_t port)
    : m_text(std::move(text)), m_address(DottedDecimal(m_text)) {
  if (!m_address) m_lookup = std::make_unique<NameLookup>(m_text, port);
}

Destination::News Destination::Follow() {
  News news;
  if (!m_lookup) return news;
  std::string error;
  if (!m_lookup->Start(error)) {
    news.problem = "cannot look up the host " + m_text + " (no thread: " + error +
                   "); trying again every second, levels are kept";
    return news;
  }
  const std::optional<NameLookup::Result> result = m_lookup->Newer(m_seen);
  if (!result) return news;
  m_seen = result->number;
  if (result->address) {
    const Ipv4Address found = AddressOf(*result->address);
    news.moved = m_address != found;
    m_address = found;
  } else if (!m_address) {
    news.problem = "cannot find the host " + m_text + " (" + result->error +
                   "); looking again every second, levels are kept";
  }
  return news;
}

void Destination::SendFailed() {
  if (m_lookup) m_lookup->Again();
}

}  // namespace q7341d
