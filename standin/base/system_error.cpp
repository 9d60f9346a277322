#include "base/system_error.h"

#if defined(_WIN32)
#include <windows.h>

#include "platform/windows_text.h"
#else
#include <cstring>
#endif

namespace q7341d {

std::string ErrorText(int error) {
#if defined(_WIN32)
  std::string text = q7341::win32::SystemErrorText(static_cast<DWORD>(error));
#else
  std::string text = std::strerror(error);
#endif
  if (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

}  // namespace q7341d
