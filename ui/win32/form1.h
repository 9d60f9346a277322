#pragma once

#include <windows.h>
// After windows.h, which it needs.
#include <oleacc.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "control/device_driver.h"
#include "control/strip_bank.h"
#include "ui/panel.h"
#include "ui/win32/handles.h"
#include "ui/win32/status_details.h"
#include "ui/win32/status_line.h"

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
  /// The status line, under the controls: where the levels go, when the
  /// driver tells it (the stand-in does); null with a driver that cannot.
  HWND StatusLine() const { return m_status ? m_status->Handle() : nullptr; }
  /// The status line's details window while it is open; null else.
  HWND Details() const { return m_details ? m_details->Handle() : nullptr; }
  /// The icon before the status line's words: the system's warning icon
  /// when an output reports a problem, its information icon else.
  HICON StatusIcon() const { return m_status ? m_status->Icon() : nullptr; }
  /// The status line's words as drawn, cut with "…" to fit.
  std::wstring StatusLineShown() const { return m_status ? m_status->Drawn() : std::wstring(); }
  /// The details window's outputs form, while it is open with one; null else.
  OutputsForm* DetailsForm() const { return m_details ? m_details->Form() : nullptr; }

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
  // One handler per family of messages; true when the message was theirs.
  bool OnVScroll(HWND control, int code);
  bool OnCommand(HWND control, int notification);
  bool OnMouseWheel(int delta, POINT at);
  void OnActivate(bool active);
  void OnGetDpiScaledSize(UINT dpi, SIZE& size) const;
  void OnDpiChanged(UINT dpi, const RECT& suggested);
  void RunPosted();
  void AnnotateForScreenReaders();
  void Annotate(HWND control, HWND named_by);

  void CreateControls(UINT dpi);
  void CreateFader(Index index, UINT dpi);
  void LayOut(UINT dpi);
  void CreateStatusLine(const StatusView& status, UINT dpi);
  void ShowStatus(const StatusView& status);
  void OpenDetails();
  Index FaderIndex(HWND control) const;
  void Scrolled(Index index, int code);

  // PanelHost
  void PostAfterEvent(std::function<void()> work) override;
  void ShowNotice(const std::string& text) override;
  void SetFaderName(Index index, const std::string& name) override;

  // What a fader's scroll bar has reported that is not a position yet.
  struct FaderInput {
    // A drag of the thumb, from the first SB_THUMBTRACK to the release.
    bool dragging = false;
    int last_reported = 0;  // the drag's last position
    int wheel = 0;          // wheel movement over it, not yet a whole notch
  };

  // Some edit controls notify one edit twice within one message (undo: once
  // for the text, once more for the selection). Tells the repeats.
  class BoxNotifications {
   public:
    /// Around each message the box handles; messages nest.
    void Enter() {
      if (m_depth++ == 0) m_last.reset();
    }
    void Leave() { --m_depth; }
    /// The box's text changed to `text`: false when, within one message,
    /// that is what the last notification found.
    bool IsNewChange(std::string text);

   private:
    int m_depth = 0;
    std::optional<std::string> m_last;
  };

  HWND m_window = nullptr;
  std::array<HWND, kStripCount> m_vscroll1{};
  std::array<HWND, kStripCount> m_label2{};
  std::array<HWND, kStripCount> m_label3{};
  HWND m_text1 = nullptr;
  HWND m_label1 = nullptr;
  HWND m_focus = nullptr;  // where the focus goes back to on activation
  win32::UniqueFont m_font;
  std::optional<win32::ComApartment> m_com;  // declared first: outlives what it serves
  win32::ComPtr<IAccPropServices> m_accessibility;
  std::array<FaderInput, kStripCount> m_fader_input{};
  BoxNotifications m_box_notifications;
  bool m_events_on = false;  // initial values raise no events
  std::vector<std::function<void()>> m_posted;
  std::unique_ptr<q7341::StatusLine> m_status;  // with a driver that tells where the levels go
  std::unique_ptr<StatusDetails> m_details;
  Panel m_panel;
};

}  // namespace q7341
