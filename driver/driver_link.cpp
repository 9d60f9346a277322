#include "driver/driver_link.h"

#include <algorithm>
#include <cstring>
#include <utility>

// The vendor's 32-bit library uses the standard Windows calling convention.
#if defined(_WIN32) && !defined(_WIN64)
#define Q7341_ENTRY_CALL __stdcall
#else
#define Q7341_ENTRY_CALL
#endif

namespace q7341 {
namespace {

using StartDeviceEntry = void Q7341_ENTRY_CALL();
using StopDeviceEntry = void Q7341_ENTRY_CALL();
using SetDataEntry = void Q7341_ENTRY_CALL(std::int32_t channel, std::int32_t level);
using SetChannelCountEntry = void Q7341_ENTRY_CALL(std::int32_t count);
using ChangeSettingsEntry = std::int32_t Q7341_ENTRY_CALL(const char* changes, char* reply,
                                                          std::int32_t size);
using ReloadSettingsEntry = std::int32_t Q7341_ENTRY_CALL();

constexpr std::array<const char*, 4> kOptionalNames = {"DescribeOutputs", "DescribeSettings",
                                                       "ChangeSettings", "ReloadSettings"};
// The status text is a few lines for each output: it fits at the first
// try, and is never taken beyond this.
constexpr std::size_t kFirstDescription = 4096;
constexpr std::size_t kLongestDescription = 256 * 1024;
constexpr std::size_t kLongestReply = 64 * 1024;

constexpr std::array<const char*, 4> kEntryNames = {"StartDevice", "StopDevice", "SetData",
                                                    "SetChannelCount"};

}  // namespace

DriverLink::DriverLink(std::string library_name, const LibraryLoader* loader)
    : m_library_name(std::move(library_name)), m_loader(loader) {}

void DriverLink::StartDevice() {
  if (auto* entry = Bound<StartDeviceEntry>(kStartDevice)) entry();
}

void DriverLink::StopDevice() {
  if (auto* entry = Bound<StopDeviceEntry>(kStopDevice)) entry();
}

void DriverLink::SetData(std::int32_t channel, std::int32_t level) {
  if (auto* entry = Bound<SetDataEntry>(kSetData)) entry(channel, level);
}

void DriverLink::SetChannelCount(std::int32_t count) {
  if (auto* entry = Bound<SetChannelCountEntry>(kSetChannelCount)) entry(count);
}

void DriverLink::SetFailureHandler(FailureHandler handler) {
  m_failure_handler = std::move(handler);
}

namespace {

using TextEntry = std::int32_t Q7341_ENTRY_CALL(char* text, std::int32_t size);

// What `call` writes into a buffer it is given, grown until it fits: at
// least twice as large each time, so that a driver that always asks for
// more is asked a few times, not once for each byte; never past the
// longest text taken.
template <typename Call>
std::optional<std::string> TextOf(Call call) {
  std::string text(kFirstDescription, '\0');
  for (;;) {
    const std::int32_t length = call(text.data(), static_cast<std::int32_t>(text.size()));
    if (length < 0) return std::nullopt;
    const auto wanted = static_cast<std::size_t>(length);
    if (wanted < text.size() || text.size() >= kLongestDescription) {
      // What the driver wrote, up to its zero: never past what it wrote.
      text.resize(std::min({wanted, text.size() - 1, std::strlen(text.c_str())}));
      return text;
    }
    text.assign(std::min(std::max(wanted + 1, 2 * text.size()), kLongestDescription), '\0');
  }
}

}  // namespace

LibraryLoader::Address DriverLink::Optional(enum Optional entry) {
  if (m_library == nullptr) return nullptr;  // not loaded (yet)
  if (!m_optional_looked_up[entry]) {
    m_optional_looked_up[entry] = true;
    std::string error;
    m_optional[entry] = m_loader->Find(m_library, kOptionalNames[entry], error);
  }
  return m_optional[entry];
}

std::optional<std::string> DriverLink::DescribeOutputs() {
  auto* entry = reinterpret_cast<TextEntry*>(Optional(kDescribeOutputs));
  if (entry == nullptr) return std::nullopt;
  return TextOf([&](char* text, std::int32_t size) { return entry(text, size); });
}

std::optional<std::string> DriverLink::DescribeSettings() {
  auto* entry = reinterpret_cast<TextEntry*>(Optional(kDescribeSettings));
  if (entry == nullptr) return std::nullopt;
  return TextOf([&](char* text, std::int32_t size) { return entry(text, size); });
}

std::optional<std::string> DriverLink::ChangeSettings(const std::string& changes) {
  auto* entry = reinterpret_cast<ChangeSettingsEntry*>(Optional(kChangeSettings));
  if (entry == nullptr) return std::nullopt;
  // Called once: a second call would make the change again. Room for far
  // more than every field's refusal.
  std::string reply(kLongestReply, '\0');
  const std::int32_t length =
      entry(changes.c_str(), reply.data(), static_cast<std::int32_t>(reply.size()));
  if (length < 0) return std::nullopt;
  reply.resize(
      std::min({static_cast<std::size_t>(length), reply.size() - 1, std::strlen(reply.c_str())}));
  return reply;
}

bool DriverLink::ReloadSettings() {
  auto* entry = reinterpret_cast<ReloadSettingsEntry*>(Optional(kReloadSettings));
  return entry != nullptr && entry() != 0;
}

LibraryLoader::Address DriverLink::Bind(Entry entry) {
  Binding& binding = m_bindings[entry];
  if (binding.address != nullptr || binding.failed) return binding.address;

  binding.failed = true;  // until proven otherwise; never tried twice
  if (m_library == nullptr && !Load(entry)) return nullptr;
  std::string error;
  binding.address = m_loader->Find(m_library, kEntryNames[entry], error);
  if (binding.address == nullptr) {
    Report(entry, std::move(error), false);
    return nullptr;
  }
  binding.failed = false;
  return binding.address;
}

bool DriverLink::Load(Entry entry) {
  if (m_library_failed) return false;  // reported with the first entry
  LoadError error;
  m_library = m_loader->Open(m_library_name, error);
  bool stand_in = false;
  if (m_library == nullptr && !m_stand_in.empty()) {
    LoadError stand_in_error;
    m_library = m_loader->Open(m_stand_in, stand_in_error);
    stand_in = m_library != nullptr;
    if (stand_in && !error.not_found) {
      // A driver is there but cannot be used: the stand-in must not take
      // its place without a word.
      Report(entry, error.reason, true, m_stand_in);
    } else if (!stand_in) {
      error.reason += "\nThe stand-in " + m_stand_in + ": " + stand_in_error.reason;
    }
  }
  if (m_library == nullptr) {
    m_library_failed = true;
    Report(entry, std::move(error.reason), true);
    return false;
  }
  const std::string path = m_loader->PathOf(m_library);
  if (m_loaded_handler) m_loaded_handler(path, stand_in);
  if (std::string hidden = m_loader->HiddenDriver(m_library, m_library_name); !hidden.empty()) {
    Report(entry, {}, false, path, std::move(hidden));
  }
  return true;
}

void DriverLink::Report(Entry entry, std::string reason, bool library_missing, std::string stand_in,
                        std::string hidden_driver) {
  if (!m_failure_handler) return;
  m_failure_handler(DriverFailure{m_library_name, kEntryNames[entry], std::move(reason),
                                  library_missing, std::move(stand_in), std::move(hidden_driver)});
}

}  // namespace q7341
