#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace q7341d {

/// What was last said on each topic, so that a line is repeated only when
/// what it says has changed: a new session with the same settings, or a
/// problem that lasts, says nothing new. The process has one
/// (ProcessSaid); the OLA module is handed it.
class LastSaid {
 public:
  /// True, with `line` remembered, when it is not what was last said on
  /// `topic`.
  bool IsNews(std::string_view topic, std::string_view line);
  /// Nothing needs saying on `topic` now: its next line is news again.
  void Clear(std::string_view topic) { IsNews(topic, {}); }

  /// Around fork(): held across it, so that the child's copy is whole.
  void LockForFork() { m_mutex.lock(); }
  void UnlockAfterFork() { m_mutex.unlock(); }

 private:
  std::mutex m_mutex;
  std::map<std::string, std::string, std::less<>> m_said;
};

}  // namespace q7341d
