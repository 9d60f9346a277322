#include "report/last_said.h"

namespace q7341d {

bool LastSaid::IsNews(std::string_view topic, std::string_view line) {
  const std::lock_guard lock(m_mutex);
  auto said = m_said.find(topic);
  if (said == m_said.end()) said = m_said.emplace(std::string(topic), std::string()).first;
  if (said->second == line) return false;
  said->second = line;
  return true;
}

}  // namespace q7341d
