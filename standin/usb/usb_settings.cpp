/*
 * Turns the USB widget's settings into table rows, each holding small functions bound to one field
 * of the caller's UsbSettings. One function takes a text; the others tell the value in words, put
 * the default back and return the value as text. The taking function returns an empty string once
 * it has stored the value; otherwise it returns the words of the problem and the field keeps what
 * it had. In the lists of choices an empty value stands for the automatic choice.
 */
#include "usb/usb_settings.h"

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

#include "serial/serial_port.h"
#include "settings/settings_reader.h"

namespace q7341d {
namespace {

bool MeansAnyPort(std::string_view value) { return AsciiLower(value) == "auto"; }

// Why `value` cannot name a serial port; empty when it can.
std::string PortProblem(std::string_view value) {
#if defined(_WIN32)
  // Folded by hand, ASCII letters only, so the locale has no say. The string must stay alive as
  // long as name, which only points into it.
  const std::string upper = [&] {
    std::string text(value);
    for (char& c : text) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    return text;
  }();
  std::string_view name = upper;
  if (name.starts_with("\\\\.\\")) name.remove_prefix(4);
  // One to three digits: COM5 and COM256 pass, COM and COM1234 do not. The size is tested first,
  // so that begin() + 3 stays inside the text and a bare COM cannot pass on an empty run of
  // digits.
  const bool numbered =
      name.size() > 3 && name.size() <= 6 && name.starts_with("COM") &&
      std::all_of(name.begin() + 3, name.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (!numbered) return "is not a serial port: COM and its number, as the Device Manager shows it";
#else
  // Only the form is checked and nothing is opened, so a port that is not plugged in now can still
  // be set.
  if (!value.starts_with("/")) {
    return "is not a serial port: its full path, /dev/ttyUSB0 or a /dev/serial/by-id name";
  }
#endif
  return {};
}

// The port's words in the window's list: what it is, and where.
std::string PortWords(const PortIdentity& port) {
  // With maker A, product B, serial 7 and device D this gives "A B, serial 7 (D)"; with the serial
  // alone, "serial 7 (D)".
  std::string what = port.maker;
  if (!port.product.empty()) what += (what.empty() ? "" : " ") + port.product;
  if (!port.serial.empty()) what += (what.empty() ? "serial " : ", serial ") + port.serial;
  if (what.empty()) return port.device;
  return what + " (" + port.device + ")";
}

std::vector<std::pair<std::string, std::string>> PortChoices(const std::string& chosen) {
  std::vector<std::pair<std::string, std::string>> choices = {
      {"", "the first DMX widget plugged in (USB Pro kind)"}};
  for (const PortIdentity& port : ListSerialPorts())
    choices.emplace_back(port.path, PortWords(port));
  const bool listed = std::any_of(choices.begin(), choices.end(),
                                  [&](const auto& choice) { return choice.first == chosen; });
  // A chosen port that is unplugged stays in the list, marked as such; without this the list would
  // have no entry for the current setting. An empty choice needs none, as the first entry stands
  // for it.
  if (!chosen.empty() && !listed) choices.emplace_back(chosen, chosen + " (not plugged in now)");
  return choices;
}

const char* KindValue(UsbKind kind) {
  switch (kind) {
    case UsbKind::kPro:
      return "pro";
    case UsbKind::kOpen:
      return "open";
    case UsbKind::kAuto:
      break;
  }
  return "auto";
}

// A whole number of microseconds or frames a second, from `least` to `most`.
SettingKey NumberKey(std::string key, int& number, int least, int most, int plain,
                     std::string label, std::string help) {
  // Made once and copied into the parser, so the refusal and the help text name the same limits.
  // Only number is captured by reference: it is a field of the settings, while the other
  // parameters are gone when this function returns.
  const std::string range = std::to_string(least) + " to " + std::to_string(most);
  return {std::move(key),
          "",
          [&number, least, most, range](std::string_view value) -> std::string {
            const auto taken = WholeNumber(value, static_cast<std::uint64_t>(least),
                                           static_cast<std::uint64_t>(most));
            if (!taken) return "is not a whole number from " + range;
            number = static_cast<int>(*taken);
            return {};
          },
          [&number] { return std::to_string(number); },
          [&number, plain] { number = plain; },
          [&number] { return std::to_string(number); },
          {SettingField::Kind::kNumber, std::move(label), range + ": " + help}};
}

}  // namespace

std::string DescribeUsbKind(UsbKind kind) {
  switch (kind) {
    case UsbKind::kPro:
      return "the USB Pro kind";
    case UsbKind::kOpen:
      return "the Open DMX kind";
    case UsbKind::kAuto:
      break;
  }
  return "a USB DMX widget";
}

SettingsSection UsbSection(UsbSettings& settings) {
  SettingsSection section{"USB", {"usb"}, {}};
  section.keys.push_back(
      {"port",
       kUsbPortVariable,
       [&settings](std::string_view value) -> std::string {
         // Tested before PortProblem, which would refuse the word auto as a port name.
         if (MeansAnyPort(value)) {
           settings.port.clear();
           return {};
         }
         std::string problem = PortProblem(value);
         if (problem.empty()) settings.port = value;
         return problem;
       },
       [&settings] {
         return settings.port.empty() ? std::string("the first widget found") : settings.port;
       },
       [&settings] { settings.port.clear(); },
       [&settings] { return settings.port; },
       {SettingField::Kind::kChoice, "Port",
        "the widget's serial port; the first DMX widget plugged in when none is chosen",
        [&settings] { return PortChoices(settings.port); }}});
  section.keys.push_back({"kind",
                          kUsbKindVariable,
                          [&settings](std::string_view value) -> std::string {
                            const std::string kind = AsciiLower(value);
                            if (kind == "auto") {
                              settings.kind = UsbKind::kAuto;
                            } else if (kind == "pro") {
                              settings.kind = UsbKind::kPro;
                            } else if (kind == "open") {
                              settings.kind = UsbKind::kOpen;
                            } else {
                              return "is not auto, pro or open";
                            }
                            return {};
                          },
                          [&settings] { return std::string(KindValue(settings.kind)); },
                          [&settings] { settings.kind = UsbKind::kAuto; },
                          [&settings] {
                            // Auto goes out as an empty text, not as KindValue's word, so that it
                            // matches the empty value in the list below.
                            return settings.kind == UsbKind::kAuto ? std::string()
                                                                   : KindValue(settings.kind);
                          },
                          {SettingField::Kind::kChoice, "Kind", "which kind of widget it is", [] {
                             return std::vector<std::pair<std::string, std::string>>{
                                 {"", "found by asking (USB Pro kind)"},
                                 {"pro", "USB Pro kind: the widget makes the DMX frames"},
                                 {"open", "Open DMX kind: a bare cable, this PC makes the frames"}};
                           }}});
  // A full DMX frame has 513 slots of 44 µs; with the shortest break and mark, 92 and 12 µs, it
  // lasts 22,676 µs, which leaves room for 44 frames a second. The plain values here, 30, 110 and
  // 16, repeat the initial values in UsbSettings and have to change with them.
  section.keys.push_back(NumberKey("rate", settings.rate, 1, UsbSettings::kMostRate, 30,
                                   "Frames a second", "the Open DMX kind's frames a second"));
  section.keys.push_back(NumberKey("break", settings.break_us, UsbSettings::kShortestBreak, 1000,
                                   110, "Break (µs)", "the Open DMX kind's break"));
  section.keys.push_back(NumberKey("mark", settings.mark_us, UsbSettings::kShortestMark, 1000, 16,
                                   "Mark after break (µs)",
                                   "the Open DMX kind's mark after break"));
  return section;
}

}  // namespace q7341d
