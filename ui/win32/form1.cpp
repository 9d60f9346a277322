#include "ui/win32/form1.h"

#include <commctrl.h>
#include <windowsx.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "driver/windows_text.h"
#include "ui/elide.h"
#include "ui/label_font.h"
#include "ui/layout.h"

namespace q7341 {
namespace {

using win32::Narrow;
using win32::Widen;
using win32::WindowText;

constexpr wchar_t kClassName[] = L"Q7341Form1";
constexpr DWORD kStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
constexpr UINT kRunPosted = WM_APP + 1;
// The status line asks the driver this often: at most twice a second.
constexpr UINT_PTR kStatusTimer = 1;
constexpr UINT kStatusEvery = 500;
constexpr int kPointsPerInch = 72;

int Pixels(int twips, UINT dpi) { return layout::TwipsToPixels(twips, static_cast<int>(dpi)); }

void Place(HWND control, const layout::TwipRect& twips, UINT dpi) {
  MoveWindow(control, Pixels(twips.left, dpi), Pixels(twips.top, dpi), Pixels(twips.width, dpi),
             Pixels(twips.height, dpi), TRUE);
}

// The window's outer size for the client area of the twip table at `dpi`,
// taller by the status line when there is one.
SIZE WindowSize(UINT dpi, bool status_line) {
  RECT rect{0, 0, Pixels(layout::kClientWidth, dpi),
            Pixels(status_line ? layout::kClientHeightWithStatus : layout::kClientHeight, dpi)};
  AdjustWindowRectExForDpi(&rect, kStyle, FALSE, 0, dpi);
  return {rect.right - rect.left, rect.bottom - rect.top};
}

void RegisterWindowClass(HINSTANCE instance, WNDPROC procedure) {
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = procedure;
  window_class.hInstance = instance;
  // Shared icons belong to the system: nothing to free.
  window_class.hIcon = static_cast<HICON>(
      LoadImageW(instance, L"IDI_ICON1", IMAGE_ICON, 0, 0, LR_DEFAULTSIZE | LR_SHARED));
  window_class.hIconSm = static_cast<HICON>(LoadImageW(instance, L"IDI_ICON1", IMAGE_ICON,
                                                       GetSystemMetrics(SM_CXSMICON),
                                                       GetSystemMetrics(SM_CYSMICON), LR_SHARED));
  window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  window_class.lpszClassName = kClassName;
  if (RegisterClassExW(&window_class) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    throw std::system_error(static_cast<int>(GetLastError()), std::system_category(),
                            "RegisterClassExW");
  }
}

// Where new controls go: their window, its DPI and the controls' font.
struct ControlSite {
  HWND parent;
  UINT dpi;
  HFONT font;
};

// A control made where the twip table puts it, in the font it keeps: laid
// out once.
HWND NewControl(const ControlSite& site, const wchar_t* window_class, std::string_view text,
                DWORD style, const layout::TwipRect& place, DWORD ex_style = 0) {
  HWND control = CreateWindowExW(
      ex_style, window_class, Widen(text).c_str(), WS_CHILD | WS_VISIBLE | style,
      Pixels(place.left, site.dpi), Pixels(place.top, site.dpi), Pixels(place.width, site.dpi),
      Pixels(place.height, site.dpi), site.parent, nullptr, nullptr, nullptr);
  SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(site.font), FALSE);
  return control;
}

// Left-aligned, never wrapped (a wrapping label cuts "Start address:" in
// two), and an ampersand is just an ampersand.
HWND NewLabel(const ControlSite& site, std::string_view text, const layout::TwipRect& place) {
  return NewControl(site, L"STATIC", text, SS_LEFTNOWORDWRAP | SS_NOPREFIX, place);
}

win32::UniqueFont FontAt(LOGFONTW font, double points, UINT dpi) {
  font.lfHeight = -static_cast<LONG>(std::lround(points * dpi / kPointsPerInch));
  return win32::UniqueFont(CreateFontIndirectW(&font));
}

// The system's message font at the largest size in which every label's
// text fits its label at `dpi`.
win32::UniqueFont LabelFont(UINT dpi) {
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof metrics;
  SystemParametersInfoForDpi(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0, dpi);
  const LOGFONTW& base = metrics.lfMessageFont;
  const double base_points = std::abs(base.lfHeight) * static_cast<double>(kPointsPerInch) / dpi;

  const win32::MemoryDc dc;
  std::map<double, win32::UniqueFont> fonts;
  const MeasureText measure = [&](double points, std::string_view text) {
    auto& font = fonts[points];
    if (!font) font = FontAt(base, points, dpi);
    const win32::Selection selection(dc.Get(), font.get());
    const std::wstring wide = Widen(text);
    SIZE size{};
    GetTextExtentPoint32W(dc.Get(), wide.c_str(), static_cast<int>(wide.size()), &size);
    return TextSize{static_cast<double>(size.cx), static_cast<double>(size.cy)};
  };
  const double points = PanelLabelPoints(base_points, measure, static_cast<int>(dpi),
                                         layout::kStartAddressCaptionText);
  return FontAt(base, points, dpi);
}

}  // namespace

Form1::Form1(HINSTANCE instance, DeviceDriver& driver) : m_panel(*this, *this, driver) {
  RegisterWindowClass(instance, &Form1::WindowProc);
  m_window = CreateWindowExW(0, kClassName, Widen(layout::kWindowTitle).c_str(), kStyle,
                             CW_USEDEFAULT, CW_USEDEFAULT, 0, 0, nullptr, nullptr, instance, this);
  if (m_window == nullptr) {
    throw std::system_error(static_cast<int>(GetLastError()), std::system_category(),
                            "CreateWindowExW");
  }
  const UINT dpi = GetDpiForWindow(m_window);
  const SIZE size = WindowSize(dpi, false);
  SetWindowPos(m_window, nullptr, 0, 0, size.cx, size.cy,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  m_font = LabelFont(dpi);
  CreateControls(dpi);
  // Only now: giving the controls their initial values raises no events.
  m_events_on = true;
  m_panel.Form_Load();
  // A driver that tells where the levels go gets a status line; with one
  // that cannot, the window stays as it is.
  if (const std::optional<StatusView> status = m_panel.Status()) CreateStatusLine(*status, dpi);
}

Form1::~Form1() {
  if (m_window != nullptr) DestroyWindow(m_window);
  m_panel.Form_Terminate();
}

void Form1::Show(int show_command) {
  ShowWindow(m_window, show_command);
  UpdateWindow(m_window);
  OnActivate(true);
}

bool Form1::PreTranslateMessage(MSG& message) {
  if (m_details && m_details->PreTranslateMessage(message)) return true;
  return m_window != nullptr && IsDialogMessageW(m_window, &message) != FALSE;
}

void Form1::CreateStatusLine(const StatusView& status, UINT dpi) {
  const SIZE size = WindowSize(dpi, true);
  SetWindowPos(m_window, nullptr, 0, 0, size.cx, size.cy,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  // Made last: it comes after the existing controls in the Tab order.
  m_status = std::make_unique<q7341::StatusLine>(
      m_window, m_font.get(), dpi, [this] { OpenDetails(); },
      [this] { AnnotateForScreenReaders(); });
  ShowStatus(status);
  SetTimer(m_window, kStatusTimer, kStatusEvery, nullptr);
}

void Form1::ShowStatus(const StatusView& status) {
  if (m_status->Show(status)) m_status->Annotate(m_accessibility.get());
  if (m_details && m_details->Open()) m_details->SetDetails(status.details);
}

void Form1::OpenDetails() {
  if (m_details && m_details->Open()) {
    SetForegroundWindow(m_details->Handle());
    return;
  }
  m_details = std::make_unique<StatusDetails>(
      m_window, m_font.get(), m_status->Shown().details, [this] { return m_panel.Settings(); },
      [this](const SettingsForm& form, const std::map<std::string, std::string>& values) {
        return m_panel.ApplySettings(form, values);
      });
}

void Form1::CreateControls(UINT dpi) {
  const ControlSite site{m_window, dpi, m_font.get()};
  // Creation order is the Tab order. The box's caption comes just before
  // the box, which also gives the box its name for screen readers.
  for (const layout::FocusStop& stop : layout::kTabOrder) {
    if (stop.kind == layout::FocusStop::Kind::kFader) {
      CreateFader(stop.index, dpi);
      continue;
    }
    m_label1 = NewLabel(site, layout::kStartAddressCaptionText, layout::kStartAddressCaption);
    m_text1 = NewControl(site, L"EDIT", kInitialStartAddressText, WS_TABSTOP | ES_AUTOHSCROLL,
                         layout::kStartAddressBox, WS_EX_CLIENTEDGE);
    SetWindowSubclass(m_text1, &Form1::BoxProc, 0, reinterpret_cast<DWORD_PTR>(this));
  }
  for (Index i = 0; i < kStripCount; ++i) {
    m_label3[Slot(i)] = NewLabel(site, kInitialLevelText, layout::LevelText(i));
    m_label2[Slot(i)] = NewLabel(site, InitialChannelText(i), layout::ChannelText(i));
  }
  m_panel.NameFaders();
}

void Form1::CreateFader(Index index, UINT dpi) {
  HWND fader = NewControl({m_window, dpi, m_font.get()}, L"SCROLLBAR", "", SBS_VERT | WS_TABSTOP,
                          layout::Fader(index));
  SCROLLINFO info{};
  info.cbSize = sizeof info;
  info.fMask = SIF_RANGE | SIF_POS;
  info.nMin = kFaderTop;
  info.nMax = kFaderBottom;
  info.nPos = kInitialFaderPosition;
  SetScrollInfo(fader, SB_CTL, &info, FALSE);
  SetWindowSubclass(fader, &Form1::FaderProc, 0, reinterpret_cast<DWORD_PTR>(this));
  m_vscroll1[Slot(index)] = fader;
}

void Form1::LayOut(UINT dpi) {
  for (Index i = 0; i < kStripCount; ++i) {
    Place(VScroll1(i), layout::Fader(i), dpi);
    Place(Label3(i), layout::LevelText(i), dpi);
    Place(Label2(i), layout::ChannelText(i), dpi);
  }
  Place(m_text1, layout::kStartAddressBox, dpi);
  Place(m_label1, layout::kStartAddressCaption, dpi);

  win32::UniqueFont font = LabelFont(dpi);
  for (HWND child = GetWindow(m_window, GW_CHILD); child != nullptr;
       child = GetWindow(child, GW_HWNDNEXT)) {
    SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(font.get()), TRUE);
  }
  m_font = std::move(font);  // the old one only once no control uses it
  if (m_status) m_status->LayOut(m_font.get(), dpi);
}

LRESULT CALLBACK Form1::WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    auto* form = static_cast<Form1*>(create->lpCreateParams);
    form->m_window = window;
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(form));
  }
  auto* form = reinterpret_cast<Form1*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (form == nullptr) return DefWindowProcW(window, message, wparam, lparam);
  if (message == WM_NCDESTROY) {
    SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    form->m_window = nullptr;
    return DefWindowProcW(window, message, wparam, lparam);
  }
  return form->HandleMessage(message, wparam, lparam);
}

LRESULT Form1::HandleMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_VSCROLL:
      if (OnVScroll(reinterpret_cast<HWND>(lparam), LOWORD(wparam))) return 0;
      break;
    case WM_COMMAND:
      if (OnCommand(reinterpret_cast<HWND>(lparam), HIWORD(wparam))) return 0;
      break;
    case WM_MOUSEWHEEL:
      if (OnMouseWheel(GET_WHEEL_DELTA_WPARAM(wparam),
                       {GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)})) {
        return 0;
      }
      break;
    case WM_ACTIVATE:
      OnActivate(LOWORD(wparam) != WA_INACTIVE);
      return 0;
    case WM_GETDPISCALEDSIZE:
      OnGetDpiScaledSize(static_cast<UINT>(wparam), *reinterpret_cast<SIZE*>(lparam));
      return TRUE;
    case WM_DPICHANGED:
      OnDpiChanged(LOWORD(wparam), *reinterpret_cast<const RECT*>(lparam));
      return 0;
    case kRunPosted:
      RunPosted();
      return 0;
    case WM_DRAWITEM:
      if (m_status &&
          reinterpret_cast<const DRAWITEMSTRUCT*>(lparam)->hwndItem == m_status->Handle()) {
        m_status->Draw(*reinterpret_cast<const DRAWITEMSTRUCT*>(lparam));
        return TRUE;
      }
      break;
    case WM_TIMER:
      if (wparam == kStatusTimer) {
        if (const std::optional<StatusView> status = m_panel.Status()) ShowStatus(*status);
        // A settings file edited by hand was taken: the form shows it.
        if (m_panel.TakeSettingsRenewed() && m_details && m_details->Open()) {
          m_details->ReloadSettings();
        }
        return 0;
      }
      break;
    case WM_GETOBJECT:
      AnnotateForScreenReaders();
      break;
    case WM_DESTROY:
      if (m_status) KillTimer(m_window, kStatusTimer);
      m_details.reset();
      PostQuitMessage(0);
      return 0;
    default:
      break;
  }
  return DefWindowProcW(m_window, message, wparam, lparam);
}

bool Form1::OnVScroll(HWND control, int code) {
  const Index index = FaderIndex(control);
  if (index < 0) return false;
  Scrolled(index, code);
  return true;
}

bool Form1::OnCommand(HWND control, int notification) {
  if (control != nullptr && m_status && control == m_status->Handle() &&
      notification == BN_CLICKED) {
    OpenDetails();
    return true;
  }
  if (control != m_text1 || notification != EN_CHANGE) return false;
  if (m_box_notifications.IsNewChange(WindowText(m_text1)) && m_events_on) m_panel.Text1_Change();
  return true;
}

void Form1::OnActivate(bool active) {
  if (!active) {
    if (HWND focus = GetFocus(); focus != nullptr && IsChild(m_window, focus)) m_focus = focus;
    return;
  }
  SetFocus(m_focus != nullptr ? m_focus : VScroll1(layout::kTabOrder.front().index));
}

// Windows asks which size the window wants at a new DPI before it suggests
// a rectangle: the twip table's, so that both agree.
void Form1::OnGetDpiScaledSize(UINT dpi, SIZE& size) const {
  size = WindowSize(dpi, m_status != nullptr);
}

void Form1::OnDpiChanged(UINT dpi, const RECT& suggested) {
  SetWindowPos(m_window, nullptr, suggested.left, suggested.top, suggested.right - suggested.left,
               suggested.bottom - suggested.top, SWP_NOZORDER | SWP_NOACTIVATE);
  LayOut(dpi);
}

bool Form1::BoxNotifications::IsNewChange(std::string text) {
  const bool repeated = m_depth > 0 && m_last == text;
  m_last = std::move(text);
  return !repeated;
}

LRESULT CALLBACK Form1::FaderProc(HWND fader, UINT message, WPARAM wparam, LPARAM lparam,
                                  UINT_PTR /*id*/, DWORD_PTR form) {
  switch (message) {
    case WM_CONTEXTMENU:
      return 0;  // a fader has no scroll menu
    case WM_GETDLGCODE:
      // The arrow keys move the fader, never the focus.
      return DefSubclassProc(fader, message, wparam, lparam) | DLGC_WANTARROWS;
    case WM_MOUSEWHEEL:
      // The window moves whichever fader is under the pointer.
      return SendMessageW(GetParent(fader), message, wparam, lparam);
    case WM_GETOBJECT:
      reinterpret_cast<Form1*>(form)->AnnotateForScreenReaders();
      break;
    case WM_NCDESTROY:
      RemoveWindowSubclass(fader, &Form1::FaderProc, 0);
      break;
    default:
      break;
  }
  return DefSubclassProc(fader, message, wparam, lparam);
}

LRESULT CALLBACK Form1::BoxProc(HWND box, UINT message, WPARAM wparam, LPARAM lparam,
                                UINT_PTR /*id*/, DWORD_PTR data) {
  auto& form = *reinterpret_cast<Form1*>(data);
  const bool control = GetKeyState(VK_CONTROL) < 0 && GetKeyState(VK_MENU) >= 0;
  switch (message) {
    case WM_KEYDOWN:
      // Ctrl+A selects all, as users expect; some single-line edit
      // controls ignore it.
      if (control && wparam == 'A') {
        SendMessageW(box, EM_SETSEL, 0, -1);
        return 0;
      }
      break;
    case WM_CHAR:
      if (wparam == 0x01) return 0;  // the character Ctrl+A types
      break;
    case WM_MOUSEWHEEL:
      // The window moves whichever fader is under the pointer.
      return SendMessageW(GetParent(box), message, wparam, lparam);
    case WM_GETOBJECT:
      form.AnnotateForScreenReaders();
      break;
    case WM_NCDESTROY:
      RemoveWindowSubclass(box, &Form1::BoxProc, 0);
      return DefSubclassProc(box, message, wparam, lparam);
    default:
      break;
  }
  form.m_box_notifications.Enter();
  const LRESULT result = DefSubclassProc(box, message, wparam, lparam);
  form.m_box_notifications.Leave();
  return result;
}

Index Form1::FaderIndex(HWND control) const {
  const auto found = std::find(m_vscroll1.begin(), m_vscroll1.end(), control);
  return found == m_vscroll1.end() ? Index{-1} : static_cast<Index>(found - m_vscroll1.begin());
}

// Which scroll bar notification counts as what: SB_THUMBTRACK is a step of a
// drag (Scroll); the end of the drag, the arrows, the track, the keys and
// the wheel change the position (Change), each only when the position
// really changes. SB_ENDSCROLL raises nothing; it ends any drag.
void Form1::Scrolled(Index index, int code) {
  HWND fader = VScroll1(index);
  SCROLLINFO info{};
  info.cbSize = sizeof info;
  info.fMask = SIF_POS | SIF_TRACKPOS;
  GetScrollInfo(fader, SB_CTL, &info);
  FaderInput& input = m_fader_input[Slot(index)];
  int target = info.nPos;
  switch (code) {
    case SB_LINEUP:
    case SB_PAGEUP:
      target = info.nPos - 1;  // there is no larger page step
      break;
    case SB_LINEDOWN:
    case SB_PAGEDOWN:
      target = info.nPos + 1;
      break;
    case SB_TOP:
      target = kFaderTop;
      break;
    case SB_BOTTOM:
      target = kFaderBottom;
      break;
    case SB_THUMBTRACK:
      if (!input.dragging) {
        input.dragging = true;
        input.last_reported = info.nPos;
      }
      if (info.nTrackPos != input.last_reported) {
        input.last_reported = info.nTrackPos;
        m_panel.VScroll1_Scroll(index);
      }
      return;
    case SB_THUMBPOSITION:
      // A drag that ends where it began changes nothing.
      target = input.dragging ? input.last_reported : info.nTrackPos;
      input.dragging = false;
      break;
    case SB_ENDSCROLL:
      input.dragging = false;
      return;
    default:
      return;
  }
  target = std::clamp<int>(target, kFaderTop, kFaderBottom);
  if (target == info.nPos) return;
  SetScrollPos(fader, SB_CTL, target, TRUE);
  m_panel.VScroll1_Change(index);
}

bool Form1::OnMouseWheel(int delta, POINT at) {
  Index index = -1;
  for (Index i = 0; i < kStripCount && index < 0; ++i) {
    RECT rect{};
    GetWindowRect(VScroll1(i), &rect);
    if (PtInRect(&rect, at)) index = i;
  }
  if (index < 0) return false;
  // One notch is one step, on the path the arrows take; part of a notch
  // stays with its fader.
  int& wheel = m_fader_input[Slot(index)].wheel;
  wheel += delta;
  for (; wheel >= WHEEL_DELTA; wheel -= WHEEL_DELTA) Scrolled(index, SB_LINEUP);
  for (; wheel <= -WHEEL_DELTA; wheel += WHEEL_DELTA) Scrolled(index, SB_LINEDOWN);
  return true;
}

std::int16_t Form1::FaderPosition(Index index) const {
  // While the thumb is held, the position is the thumb's.
  SCROLLINFO info{};
  info.cbSize = sizeof info;
  info.fMask = SIF_POS | SIF_TRACKPOS;
  GetScrollInfo(VScroll1(index), SB_CTL, &info);
  return static_cast<std::int16_t>(m_fader_input[Slot(index)].dragging ? info.nTrackPos
                                                                       : info.nPos);
}

std::string Form1::LevelText(Index index) const { return WindowText(Label3(index)); }

void Form1::SetLevelText(Index index, std::string_view text) {
  SetWindowTextW(Label3(index), Widen(text).c_str());
}

std::string Form1::ChannelText(Index index) const { return WindowText(Label2(index)); }

void Form1::SetChannelText(Index index, std::string_view text) {
  SetWindowTextW(Label2(index), Widen(text).c_str());
}

std::string Form1::StartAddressText() const { return WindowText(m_text1); }

void Form1::PostAfterEvent(std::function<void()> work) {
  m_posted.push_back(std::move(work));
  PostMessageW(m_window, kRunPosted, 0, 0);
}

void Form1::RunPosted() {
  for (auto& work : std::exchange(m_posted, {})) work();
}

void Form1::ShowNotice(const std::string& text) {
  // A box of its own, on a thread of its own: the window is never disabled
  // or blocked by it, and it can be closed while the box is open.
  std::thread([text = Widen(text), caption = Widen(layout::kWindowTitle)] {
    MessageBoxW(nullptr, text.c_str(), caption.c_str(), MB_OK | MB_ICONWARNING | MB_SETFOREGROUND);
  }).detach();
}

void Form1::SetFaderName(Index index, const std::string& name) {
  // A scroll bar shows no text: its text is what screen readers without
  // annotation support read as its name. Annotation takes precedence.
  SetWindowTextW(VScroll1(index), Widen(name).c_str());
  if (m_accessibility) Annotate(VScroll1(index), VScroll1(index));
}

// COM and the annotation service load two more libraries, and most runs never
// meet a screen reader: they are set up when the first one asks for an
// accessible object, before it gets its answer.
void Form1::AnnotateForScreenReaders() {
  if (m_com) return;
  m_com.emplace();
  IAccPropServices* accessibility = nullptr;
  if (FAILED(CoCreateInstance(CLSID_AccPropServices, nullptr, CLSCTX_INPROC_SERVER,
                              IID_IAccPropServices, reinterpret_cast<void**>(&accessibility)))) {
    return;
  }
  m_accessibility.reset(accessibility);
  // Those made by now (a screen reader's hook may ask while the window is
  // being made); the others are named as they are made (SetFaderName). The
  // box needs none: its caption, just before it, names it.
  for (const HWND fader : m_vscroll1) {
    if (fader != nullptr) Annotate(fader, fader);
  }
  // Screen readers read the whole line, whatever the window shows of it.
  if (m_status) m_status->Annotate(m_accessibility.get());
}

// Names `control` after the text of `named_by`.
void Form1::Annotate(HWND control, HWND named_by) {
  m_accessibility->SetHwndPropStr(control, static_cast<DWORD>(OBJID_CLIENT), CHILDID_SELF,
                                  PROPID_ACC_NAME, Widen(WindowText(named_by)).c_str());
}

}  // namespace q7341
