#pragma once

#include <windows.h>
// After windows.h, which it needs.
#include <oleacc.h>

#include <functional>
#include <string>

#include "ui/status_line.h"

namespace q7341 {

/// The status line under the controls, where a driver tells where the
/// levels go: a button drawn by its window, the words cut to fit with an
/// icon before them (the system's warning icon for a problem), the whole
/// words for screen readers. A click, Enter or Space opens the details.
class StatusLine {
 public:
  /// Made in `parent`, after its other controls in the Tab order; `open`
  /// opens the details, `asked` runs when a screen reader first asks after
  /// it (before it is answered).
  StatusLine(HWND parent, HFONT font, UINT dpi, std::function<void()> open,
             std::function<void()> asked);
  StatusLine(const StatusLine&) = delete;
  StatusLine& operator=(const StatusLine&) = delete;

  HWND Handle() const { return m_line; }
  /// Shows `status` when it is not what is shown; true when it changed.
  bool Show(const StatusView& status);
  /// What it shows.
  const StatusView& Shown() const { return m_shown; }
  /// Placed, in `font`, and its words fitted anew, at `dpi`.
  void LayOut(HFONT font, UINT dpi);
  /// Draws it, as its window's WM_DRAWITEM asks.
  void Draw(const DRAWITEMSTRUCT& item) const;
  /// Names it for screen readers with its whole words.
  void Annotate(IAccPropServices* accessibility) const;

  HICON Icon() const { return m_icon; }
  /// Its words as drawn, cut with "…" to fit.
  const std::wstring& Drawn() const { return m_drawn; }

 private:
  static LRESULT CALLBACK LineProc(HWND line, UINT message, WPARAM wparam, LPARAM lparam,
                                   UINT_PTR id, DWORD_PTR self);
  std::wstring Fitted() const;

  HWND m_line = nullptr;
  HFONT m_font = nullptr;  // the window's, which outlives the line's use of it
  std::function<void()> m_open;
  std::function<void()> m_asked;
  HICON m_icon = nullptr;  // a shared icon of the system's
  StatusView m_shown;
  std::wstring m_drawn;  // its words, cut to fit its width
};

}  // namespace q7341
