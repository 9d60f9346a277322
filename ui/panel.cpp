#include "ui/panel.h"

#include <utility>

namespace q7341 {

Panel::Panel(StripView& view, PanelHost& host, DeviceDriver& driver)
    : m_view(view), m_host(host), m_driver(driver), m_bank(view, driver) {
  m_driver.SetFailureHandler([this](const DriverFailure& failure) {
    // Shown once the event that found the fault has finished, never blocking it.
    m_host.PostAfterEvent([this, text = DriverNotice(failure)] { m_host.ShowNotice(text); });
  });
}

Panel::~Panel() { m_driver.SetFailureHandler({}); }

void Panel::Form_Load() { m_driver.StartDevice(); }

void Panel::Form_Terminate() {
  // Nobody is left to read a report at this point.
  m_driver.SetFailureHandler({});
  m_driver.StopDevice();
}

void Panel::Text1_Change() {
  m_bank.ApplyStartAddress();
  NameFaders();
}

void Panel::VScroll1_Change(Index index) { m_bank.SendStripLevel(index); }

void Panel::VScroll1_Scroll(Index index) { m_bank.SendStripLevel(index); }

std::optional<StatusView> Panel::Status() {
  // A settings file edited by hand is taken as often as the line follows;
  // not at the first look, just after the start has read them.
  if (std::exchange(m_status_asked, true) && m_driver.ReloadSettings()) m_settings_renewed = true;
  const std::optional<std::string> text = m_driver.DescribeOutputs();
  if (!text) return std::nullopt;
  if (std::optional<StatusView> status = ParseStatus(*text)) return status;
  // Said, not skipped: a line that stood still would look as if all were well.
  return StatusView{true, kUnreadableStatus,
                    std::string(kUnreadableStatus) +
                        ".\n\nThe driver tells where the levels go, but not in the form this "
                        "panel reads. The levels still go to the driver."};
}

std::optional<SettingsForm> Panel::Settings() {
  const std::optional<std::string> text = m_driver.DescribeSettings();
  if (!text) return std::nullopt;
  return ParseSettingsForm(*text);
}

SettingsApplied Panel::ApplySettings(const SettingsForm& form,
                                     const std::map<std::string, std::string>& values) {
  const std::string changes = ChangesOf(form, values);
  if (changes.empty()) return {.taken = true};  // nothing differs: nothing to hand back
  const std::optional<std::string> reply = m_driver.ChangeSettings(changes);
  if (!reply) return {.failed = "the driver takes no settings from the window"};
  return ParseSettingsReply(*reply);
}

void Panel::NameFaders() {
  for (Index i = 0; i < kStripCount; ++i) m_host.SetFaderName(i, FaderName(m_view.ChannelText(i)));
}

std::string Panel::FaderName(std::string_view channel_text) {
  const auto first = channel_text.find_first_not_of(' ');
  const auto last = channel_text.find_last_not_of(' ');
  const std::string_view number = first == std::string_view::npos
                                      ? std::string_view()
                                      : channel_text.substr(first, last - first + 1);
  return "Channel " + std::string(number) + " level";
}

std::string Panel::DriverNotice(const DriverFailure& failure) {
  if (!failure.hidden_driver.empty()) {
    return "The stand-in driver " + failure.stand_in + " is loaded instead of the interface's " +
           "driver " + failure.hidden_driver + ", so levels do not reach the interface.\n\n" +
           "To use the interface, close the panel and remove " + failure.library +
           " from the panel's folder (or set up the panel again without the stand-in).";
  }
  if (!failure.stand_in.empty()) {
    return "The driver library \"" + failure.library + "\" is there but could not be loaded:\n" +
           failure.reason + "\n\nThe stand-in driver (" + failure.stand_in +
           ") is used instead: levels go to OLA, not to the interface's own driver.";
  }
  if (failure.library_missing) {
    return "The driver library \"" + failure.library + "\" could not be loaded:\n" +
           failure.reason +
           "\n\nLevels will not reach the lighting interface. The panel still works.";
  }
  return "The driver library \"" + failure.library + "\" has no entry \"" + failure.entry +
         "\":\n" + failure.reason +
         "\n\nThose calls are skipped, so the lighting interface will not follow the panel fully.";
}

}  // namespace q7341
