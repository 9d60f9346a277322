#pragma once

#include <windows.h>
// After windows.h, which it needs.
#include <oleacc.h>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "control/device_driver.h"
#include "control/strip_bank.h"
#include "ui/panel.h"
#include "ui/win32/handles.h"

namespace q7341 {

/// The program's only window, as a native Windows window: four channel
/// strips and the start-address box. Its life is the program's: creating it
/// starts the device, destroying it stops the device.
class Form1 final : public StripView, private PanelHost {
 public:
  /// Creates the window, not yet shown, with its initial values, and starts
  /// the device.
  Form1(HINSTANCE instance, DeviceDriver& driver);
  Form1(const Form1&) = delete;
  Form1& operator=(const Form1&) = delete;
  /// Stops the device.
  ~Form1() override;

  HWND Handle() const { return m_window; }
  /// Shows the window with the focus on the first fader.
  void Show(int show_command);
  /// Lets the window see a message before it is dispatched: Tab and Shift+Tab
  /// move the focus. True when the message was handled.
  bool PreTranslateMessage(MSG& message);

  /// The fader of strip `index`, 0 to 3.
  HWND VScroll1(Index index) const { return m_vscroll1.at(Slot(index)); }
  /// The channel text of strip `index`, below its fader.
  HWND Label2(Index index) const { return m_label2.at(Slot(index)); }
  /// The level text of strip `index`, above its fader.
  HWND Label3(Index index) const { return m_label3.at(Slot(index)); }
  /// The start-address box.
  HWND Text1() const { return m_text1; }
  /// The start-address box's caption.
  HWND Label1() const { return m_label1; }
  /// The font of every control, fitted to the labels at the window's DPI.
  HFONT Font() const { return m_font.get(); }

  // StripView: the texts the strip bank reads and writes.
  std::int16_t FaderPosition(Index index) const override;
  std::string LevelText(Index index) const override;
  void SetLevelText(Index index, std::string_view text) override;
  std::string ChannelText(Index index) const override;
  void SetChannelText(Index index, std::string_view text) override;
  std::string StartAddressText() const override;

 private:
  static std::size_t Slot(Index index) { return static_cast<std::size_t>(index); }
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  static LRESULT CALLBACK FaderProc(HWND fader, UINT message, WPARAM wparam, LPARAM lparam,
                                    UINT_PTR id, DWORD_PTR form);
  static LRESULT CALLBACK BoxProc(HWND box, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR id,
                                  DWORD_PTR form);

  LRESULT HandleMessage(UINT message, WPARAM wparam, LPARAM lparam);
  void CreateControls();
  void LayOut(UINT dpi);
  Index FaderIndex(HWND control) const;
  void Scrolled(Index index, int code);
  bool Wheel(WPARAM wparam, LPARAM lparam);
  void RunPosted();

  void Form_Load();
  void Form_Terminate();
  void Text1_Change();
  void VScroll1_Change(Index index);
  void VScroll1_Scroll(Index index);

  // PanelHost
  void PostAfterEvent(std::function<void()> work) override;
  void ShowNotice(const std::string& text) override;
  void SetFaderName(Index index, const std::string& name) override;

  // A drag of a fader's thumb, from the first SB_THUMBTRACK to the release.
  struct Drag {
    bool active = false;
    int start = 0;  // the committed position when the drag began
    int last = 0;   // the last position reported
  };

  HWND m_window = nullptr;
  std::array<HWND, kStripCount> m_vscroll1{};
  std::array<HWND, kStripCount> m_label2{};
  std::array<HWND, kStripCount> m_label3{};
  HWND m_text1 = nullptr;
  HWND m_label1 = nullptr;
  HWND m_focus = nullptr;  // where the focus goes back to on activation
  win32::UniqueFont m_font;
  win32::ComPtr<IAccPropServices> m_accessibility;
  std::array<Drag, kStripCount> m_drags{};
  int m_wheel = 0;      // wheel movement not yet a whole notch
  int m_box_depth = 0;  // messages of the box being handled, one inside another
  std::optional<std::string> m_box_changed;  // its text at its last change, in them
  bool m_events_on = false;                  // initial values raise no events
  std::vector<std::function<void()>> m_posted;
  Panel m_panel;
};

}  // namespace q7341
