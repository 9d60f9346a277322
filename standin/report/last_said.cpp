#include "report/last_said.h"

#include "base/guest.h"

namespace q7341d {

bool LastSaid::IsNews(std::string_view topic, std::string_view line) {
#if defined(_WIN32)
  // Nothing is written once the process ends, and a thread that Windows
  // ended in here holds the lock for good.
  if (ProcessEnding()) return false;
#endif
  const std::lock_guard lock(m_mutex);
  auto said = m_said.find(topic);
  if (said == m_said.end()) said = m_said.emplace(std::string(topic), std::string()).first;
  if (said->second == line) return false;
  said->second = line;
  return true;
}

}  // namespace q7341d
