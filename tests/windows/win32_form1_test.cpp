// The native Windows window, run under Wine on a private X server, driven
// with window messages, with a recording driver behind it. Real mouse and
// keyboard input is the end-to-end test's.

#include "ui/win32/form1.h"

#include <commctrl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <oleacc.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "driver/driver_link.h"
#include "driver/windows_text.h"
#include "recording_driver.h"
#include "ui/layout.h"
#include "ui/win32/handles.h"

namespace q7341 {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::RecordingDriver;
using win32::WindowText;

// Handles what has been posted, for `milliseconds`.
void Pump(int milliseconds = 50) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (std::chrono::steady_clock::now() < end) {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// The notices on the screen: message boxes with the window's title.
int Notices() {
  int count = 0;
  const std::wstring title = win32::Widen(layout::kWindowTitle);
  for (HWND box = FindWindowExW(nullptr, nullptr, L"#32770", title.c_str()); box != nullptr;
       box = FindWindowExW(nullptr, box, L"#32770", title.c_str())) {
    count += IsWindowVisible(box) ? 1 : 0;
  }
  return count;
}

void CloseNotices() {
  const std::wstring title = win32::Widen(layout::kWindowTitle);
  while (HWND box = FindWindowExW(nullptr, nullptr, L"#32770", title.c_str())) {
    SendMessageW(box, WM_CLOSE, 0, 0);
    Pump(50);
  }
}

// A control's rectangle in its parent's client area.
RECT ClientRect(HWND control) {
  RECT rect{};
  GetWindowRect(control, &rect);
  MapWindowPoints(HWND_DESKTOP, GetParent(control), reinterpret_cast<POINT*>(&rect), 2);
  return rect;
}

RECT Expected(const layout::TwipRect& twips, UINT dpi) {
  const auto px = [dpi](int value) { return layout::TwipsToPixels(value, static_cast<int>(dpi)); };
  return {px(twips.left), px(twips.top), px(twips.left) + px(twips.width),
          px(twips.top) + px(twips.height)};
}

void ExpectAt(HWND control, const layout::TwipRect& twips, UINT dpi, const char* what) {
  const RECT actual = ClientRect(control);
  const RECT expected = Expected(twips, dpi);
  EXPECT_TRUE(EqualRect(&actual, &expected))
      << what << ": " << actual.left << "," << actual.top << " " << actual.right << ","
      << actual.bottom << " instead of " << expected.left << "," << expected.top << " "
      << expected.right << "," << expected.bottom;
}

int Position(HWND fader) { return GetScrollPos(fader, SB_CTL); }

class Win32Form1Test : public ::testing::Test {
 protected:
  void SetUp() override {
    form = std::make_unique<Form1>(GetModuleHandleW(nullptr), driver);
    form->Show(SW_SHOWNORMAL);
    Pump();
  }
  void TearDown() override { form.reset(); }

  void Scroll(Index index, int code) {
    SendMessageW(form->Handle(), WM_VSCROLL, MAKEWPARAM(code, 0),
                 reinterpret_cast<LPARAM>(form->VScroll1(index)));
  }
  // What typing or pasting over the whole text does.
  void SetBoxText(const wchar_t* text) {
    SendMessageW(form->Text1(), EM_SETSEL, 0, -1);
    SendMessageW(form->Text1(), EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(text));
  }

  win32::ComApartment com;
  RecordingDriver driver;
  std::unique_ptr<Form1> form;
};

TEST_F(Win32Form1Test, OpensWithInitialValuesAndOnlyStartsTheDevice) {
  EXPECT_EQ(WindowText(form->Handle()), "Q7341 Light Controller Demo");
  for (Index i = 0; i < kStripCount; ++i) {
    EXPECT_EQ(Position(form->VScroll1(i)), 255);
    EXPECT_EQ(WindowText(form->Label3(i)), " 00");
    EXPECT_EQ(WindowText(form->Label2(i)), std::to_string(i + 1));
  }
  EXPECT_EQ(WindowText(form->Text1()), "1");
  EXPECT_EQ(WindowText(form->Label1()), "Start address:");
  EXPECT_EQ(GetFocus(), form->VScroll1(0));
  EXPECT_THAT(driver.Calls(), ElementsAre("StartDevice()"));
}

TEST_F(Win32Form1Test, AFixedWindowWithEveryControlFromTheTwipTable) {
  const UINT dpi = GetDpiForWindow(form->Handle());
  RECT client{};
  GetClientRect(form->Handle(), &client);
  EXPECT_EQ(client.right, layout::TwipsToPixels(layout::kClientWidth, static_cast<int>(dpi)));
  EXPECT_EQ(client.bottom, layout::TwipsToPixels(layout::kClientHeight, static_cast<int>(dpi)));
  for (Index i = 0; i < kStripCount; ++i) {
    ExpectAt(form->VScroll1(i), layout::Fader(i), dpi, "fader");
    ExpectAt(form->Label3(i), layout::LevelText(i), dpi, "level text");
    ExpectAt(form->Label2(i), layout::ChannelText(i), dpi, "channel text");
  }
  ExpectAt(form->Text1(), layout::kStartAddressBox, dpi, "box");
  ExpectAt(form->Label1(), layout::kStartAddressCaption, dpi, "caption");

  const auto style = GetWindowLongPtrW(form->Handle(), GWL_STYLE);
  EXPECT_EQ(style & (WS_THICKFRAME | WS_MAXIMIZEBOX), 0) << "no sizing, no maximising";
  EXPECT_NE(style & WS_MINIMIZEBOX, 0);
  for (Index i = 0; i < kStripCount; ++i) {
    const auto fader = GetWindowLongPtrW(form->VScroll1(i), GWL_STYLE);
    EXPECT_EQ(fader & (SBS_VERT | WS_TABSTOP), SBS_VERT | WS_TABSTOP);
    for (HWND label : {form->Label2(i), form->Label3(i)}) {
      EXPECT_EQ(GetWindowLongPtrW(label, GWL_STYLE) & (SS_TYPEMASK | SS_NOPREFIX | WS_TABSTOP),
                SS_LEFTNOWORDWRAP | SS_NOPREFIX);
    }
  }
}

TEST_F(Win32Form1Test, EveryScrollStepMovesByOneAndOnlyRealChangesCount) {
  driver.TakeCalls();
  struct Step {
    int code;
    int position;
    const char* call;  // null: no call
  };
  const Step steps[] = {
      {SB_LINEUP, 254, "SetData(1, 1)"},
      {SB_PAGEUP, 253, "SetData(1, 2)"},
      {SB_LINEDOWN, 254, "SetData(1, 1)"},
      {SB_PAGEDOWN, 255, "SetData(1, 0)"},
      {SB_LINEDOWN, 255, nullptr},
      {SB_ENDSCROLL, 255, nullptr},
      {SB_TOP, 0, "SetData(1, 255)"},
      {SB_LINEUP, 0, nullptr},
      {SB_PAGEUP, 0, nullptr},
      {SB_BOTTOM, 255, "SetData(1, 0)"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.code);
    Scroll(0, step.code);
    EXPECT_EQ(Position(form->VScroll1(0)), step.position);
    const auto calls = driver.TakeCalls();
    if (step.call == nullptr) {
      EXPECT_THAT(calls, IsEmpty());
    } else {
      EXPECT_THAT(calls, ElementsAre(step.call));
      EXPECT_EQ(WindowText(form->Label3(0)), " " + std::to_string(255 - step.position));
    }
  }
}

TEST_F(Win32Form1Test, AWheelNotchOverAFaderMovesThatFaderByOne) {
  driver.TakeCalls();
  RECT fader{};
  GetWindowRect(form->VScroll1(2), &fader);
  const LPARAM at = MAKELPARAM((fader.left + fader.right) / 2, (fader.top + fader.bottom) / 2);
  SendMessageW(form->VScroll1(0), WM_MOUSEWHEEL, MAKEWPARAM(0, WHEEL_DELTA), at);
  SendMessageW(form->Text1(), WM_MOUSEWHEEL, MAKEWPARAM(0, 2 * WHEEL_DELTA), at);
  SendMessageW(form->Handle(), WM_MOUSEWHEEL, MAKEWPARAM(0, -WHEEL_DELTA), at);
  EXPECT_THAT(driver.TakeCalls(),
              ElementsAre("SetData(3, 1)", "SetData(3, 2)", "SetData(3, 3)", "SetData(3, 2)"));
}

TEST_F(Win32Form1Test, PartOfANotchStaysWithItsFader) {
  driver.TakeCalls();
  const auto over = [&](Index index) {
    RECT fader{};
    GetWindowRect(form->VScroll1(index), &fader);
    return MAKELPARAM((fader.left + fader.right) / 2, (fader.top + fader.bottom) / 2);
  };
  const WPARAM half = MAKEWPARAM(0, WHEEL_DELTA / 2);
  SendMessageW(form->Handle(), WM_MOUSEWHEEL, half, over(2));
  SendMessageW(form->Handle(), WM_MOUSEWHEEL, half, over(1));
  EXPECT_THAT(driver.TakeCalls(), IsEmpty()) << "two half notches on two faders move neither";
  SendMessageW(form->Handle(), WM_MOUSEWHEEL, half, over(2));
  EXPECT_THAT(driver.TakeCalls(), ElementsAre("SetData(3, 1)"));
}

TEST_F(Win32Form1Test, EveryChangeOfTheBoxRenumbers) {
  driver.TakeCalls();
  SetBoxText(L"9");
  EXPECT_THAT(driver.TakeCalls(), ElementsAre("SetChannelCount(12)"));
  EXPECT_EQ(WindowText(form->Label2(0)), " 9");
  EXPECT_EQ(WindowText(form->Label2(3)), " 12");

  // Cut, paste and undo are changes too.
  SendMessageW(form->Text1(), EM_SETSEL, 0, -1);
  SendMessageW(form->Text1(), WM_CUT, 0, 0);
  EXPECT_THAT(driver.TakeCalls(), IsEmpty()) << "an empty box is ignored";
  SendMessageW(form->Text1(), WM_PASTE, 0, 0);
  EXPECT_THAT(driver.TakeCalls(), ElementsAre("SetChannelCount(12)"));
  SendMessageW(form->Text1(), EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(L"0"));
  EXPECT_THAT(driver.TakeCalls(), ElementsAre("SetChannelCount(93)"));
  SendMessageW(form->Text1(), WM_UNDO, 0, 0);
  EXPECT_THAT(driver.TakeCalls(), ElementsAre("SetChannelCount(12)"));

  // A fader then sends the channel it now shows.
  Scroll(0, SB_LINEUP);
  EXPECT_THAT(driver.TakeCalls(), ElementsAre("SetData(9, 1)"));
}

TEST_F(Win32Form1Test, CtrlASelectsTheWholeBox) {
  SetBoxText(L"123");
  SendMessageW(form->Text1(), EM_SETSEL, 1, 1);
  SetFocus(form->Text1());
  BYTE keys[256] = {};
  GetKeyboardState(keys);
  keys[VK_CONTROL] = 0x80;
  SetKeyboardState(keys);
  SendMessageW(form->Text1(), WM_KEYDOWN, 'A', 0);
  keys[VK_CONTROL] = 0;
  SetKeyboardState(keys);
  DWORD start = 0;
  DWORD end = 0;
  SendMessageW(form->Text1(), EM_GETSEL, reinterpret_cast<WPARAM>(&start),
               reinterpret_cast<LPARAM>(&end));
  EXPECT_EQ(start, 0u);
  EXPECT_EQ(end, 3u);
}

TEST_F(Win32Form1Test, TextsFitTheirLabels) {
  const UINT dpi = GetDpiForWindow(form->Handle());
  const win32::MemoryDc dc;
  const win32::Selection selection(dc.Get(), form->Font());
  const auto check = [&](HWND label, const std::vector<std::wstring>& texts) {
    RECT box{};
    GetClientRect(label, &box);
    for (const std::wstring& text : texts) {
      SIZE size{};
      GetTextExtentPoint32W(dc.Get(), text.c_str(), static_cast<int>(text.size()), &size);
      EXPECT_LE(size.cx, box.right) << win32::Narrow(text) << " at " << dpi << " dpi";
      EXPECT_LE(size.cy, box.bottom) << win32::Narrow(text) << " at " << dpi << " dpi";
    }
  };
  std::vector<std::wstring> levels;
  std::vector<std::wstring> channels = {L"1", L"2", L"3", L"4"};
  for (int n = 0; n <= 255; ++n) levels.push_back(L" " + std::to_wstring(n));
  for (int n = 0; n <= 513; ++n) channels.push_back(L" " + std::to_wstring(n));
  for (Index i = 0; i < kStripCount; ++i) {
    check(form->Label3(i), levels);
    check(form->Label2(i), channels);
  }
  check(form->Label1(), {L"Start address:"});
  LOGFONTW font{};
  GetObjectW(form->Font(), sizeof font, &font);
  EXPECT_GE(std::abs(font.lfHeight) * 72.0 / dpi, layout::kSmallestReadablePoints - 0.5);
}

// As Windows moves a window to a monitor of another DPI: it asks which size
// the window wants, suggests a rectangle of that size where the window is
// to go, and the window takes that rectangle as it is.
TEST_F(Win32Form1Test, ANewDpiTakesTheSuggestedRectangleAndLaysTheWindowOutAgain) {
  RECT frame{0, 0, layout::TwipsToPixels(layout::kClientWidth, 192),
             layout::TwipsToPixels(layout::kClientHeight, 192)};
  AdjustWindowRectExForDpi(&frame, static_cast<DWORD>(GetWindowLongPtrW(form->Handle(), GWL_STYLE)),
                           FALSE, 0, 192);
  SIZE wanted{1, 1};
  EXPECT_TRUE(
      SendMessageW(form->Handle(), WM_GETDPISCALEDSIZE, 192, reinterpret_cast<LPARAM>(&wanted)));
  EXPECT_EQ(wanted.cx, frame.right - frame.left);
  EXPECT_EQ(wanted.cy, frame.bottom - frame.top);

  RECT before{};
  GetWindowRect(form->Handle(), &before);
  const RECT suggested{before.left + 37, before.top + 23, before.left + 37 + wanted.cx,
                       before.top + 23 + wanted.cy};
  SendMessageW(form->Handle(), WM_DPICHANGED, MAKEWPARAM(192, 192),
               reinterpret_cast<LPARAM>(&suggested));
  RECT after{};
  GetWindowRect(form->Handle(), &after);
  EXPECT_TRUE(EqualRect(&after, &suggested))
      << after.left << "," << after.top << " " << after.right << "," << after.bottom;
  ExpectAt(form->VScroll1(3), layout::Fader(3), 192, "fader at 192 dpi");
  ExpectAt(form->Label1(), layout::kStartAddressCaption, 192, "caption at 192 dpi");
  // (Wine draws the caption bar at the system's DPI, not the window's: only
  // the width of the client area is the table's here.)
  RECT client{};
  GetClientRect(form->Handle(), &client);
  EXPECT_EQ(client.right, layout::TwipsToPixels(layout::kClientWidth, 192));

  // A rectangle that another size was agreed for is taken all the same, so
  // that window and monitor never disagree.
  const RECT other{after.left, after.top, after.right + 8, after.bottom + 6};
  SendMessageW(form->Handle(), WM_DPICHANGED, MAKEWPARAM(192, 192),
               reinterpret_cast<LPARAM>(&other));
  GetWindowRect(form->Handle(), &after);
  EXPECT_TRUE(EqualRect(&after, &other));
}

// What a screen reader asks: the control's accessible object and its name.
std::wstring AccessibleName(HWND control) {
  IAccessible* object = nullptr;
  if (AccessibleObjectFromWindow(control, static_cast<DWORD>(OBJID_CLIENT), __uuidof(IAccessible),
                                 reinterpret_cast<void**>(&object)) != S_OK) {
    return L"<no accessible object>";
  }
  const win32::ComPtr<IAccessible> accessible(object);
  VARIANT self{};
  self.vt = VT_I4;
  self.lVal = CHILDID_SELF;
  BSTR name = nullptr;
  if (accessible->get_accName(self, &name) != S_OK || name == nullptr) return L"<no name>";
  std::wstring text(name);
  SysFreeString(name);
  return text;
}

// The box's name for screen readers, which its caption gives it: the
// caption must come just before the box.
std::wstring BoxName(Form1& form) {
  if (GetWindow(form.Text1(), GW_HWNDPREV) != form.Label1()) return L"<the caption is elsewhere>";
  return AccessibleName(form.Text1());
}

TEST_F(Win32Form1Test, FadersAreNamedAfterTheirChannelsForScreenReaders) {
  EXPECT_EQ(AccessibleName(form->VScroll1(0)), L"Channel 1 level");
  SetBoxText(L"9");
  EXPECT_EQ(AccessibleName(form->VScroll1(0)), L"Channel 9 level");
  EXPECT_EQ(AccessibleName(form->VScroll1(3)), L"Channel 12 level");
  EXPECT_EQ(BoxName(*form), L"Start address:");
}

// A screen reader's hook may ask while the window is being made, before
// its controls exist: they are named all the same once they are there.
HHOOK g_ask_early = nullptr;

LRESULT CALLBACK AskAtTheFirstFader(int code, WPARAM wparam, LPARAM lparam) {
  if (code == HCBT_CREATEWND) {
    const auto* create = reinterpret_cast<CBT_CREATEWNDW*>(lparam)->lpcs;
    wchar_t name[32] = {};
    GetClassNameW(reinterpret_cast<HWND>(wparam), name, 32);
    // The first fader: the window exists, its controls do not yet.
    if (_wcsicmp(name, L"ScrollBar") == 0 && create->hwndParent != nullptr) {
      UnhookWindowsHookEx(g_ask_early);
      SendMessageW(create->hwndParent, WM_GETOBJECT, 0, static_cast<LPARAM>(OBJID_CLIENT));
    }
  }
  return CallNextHookEx(nullptr, code, wparam, lparam);
}

TEST(Win32Form1ScreenReaders, AnAskBeforeTheBoxExistsStillNamesIt) {
  const win32::ComApartment com;
  RecordingDriver driver;
  g_ask_early = SetWindowsHookExW(WH_CBT, &AskAtTheFirstFader, nullptr, GetCurrentThreadId());
  ASSERT_NE(g_ask_early, nullptr);
  Form1 form(GetModuleHandleW(nullptr), driver);
  form.Show(SW_SHOWNORMAL);
  Pump();
  EXPECT_EQ(BoxName(form), L"Start address:");
  EXPECT_EQ(AccessibleName(form.VScroll1(0)), L"Channel 1 level");
}

constexpr char kWorking[] =
    "q7341d status 2\n"
    "ok\tArt-Net: sending to node-1\tArt-Net: sending\n"
    "ok\tsACN: sending on 2 networks\tsACN: sending\n"
    "\n"
    "Art-Net: sending to node-1\n"
    "  node-1 (10.0.0.7), universe 0:0:1: takes it; 44 packets a second, 312 in all, the last "
    "0.0 s ago\n";
constexpr char kStopped[] =
    "q7341d status 2\n"
    "problem\tOLA: not running\tOLA: not running\n"
    "\n"
    "Problems\n"
    "  OLA: OLA is not running: nothing answers on 127.0.0.1:9010\n";
// The stand-in's kind of form: the outputs, and sACN's universe.
constexpr char kSettings[] =
    "q7341d settings 1\nfile\tC:\\users\\u\\AppData\\Roaming\\q7341d\\q7341d.ini\n"
    "group\tOutputs\nfield\toutput\toutputs\tOutputs\tsacn\t\t\twhere the levels go\n"
    "choice\tsacn\tsACN (E1.31), to the network\nchoice\tartnet\tArt-Net, to the nodes that ask\n"
    "group\tsACN\nfield\tsacn.universe\tnumber\tUniverse\t1\t\t\t1 to 63999\n"
    "field\tsacn.interface\tchoice\tNetwork\t\t\t\t\nchoice\t\tevery network\n"
    "choice\tEthernet 2\tEthernet 2 (10.0.0.2)\n";

// Handles what has been posted, as the program's own loop does (the status
// line's details take their keys first), for `milliseconds`.
void PumpAsTheProgram(Form1& form, int milliseconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (std::chrono::steady_clock::now() < end) {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (form.PreTranslateMessage(message)) continue;
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Pumps until `done` holds, for at most a few seconds.
template <typename Done>
bool PumpUntil(Form1& form, Done done) {
  for (int i = 0; i < 200 && !done(); ++i) PumpAsTheProgram(form, 25);
  return done();
}

std::wstring ClipboardText() {
  if (!OpenClipboard(nullptr)) return L"<no clipboard>";
  std::wstring text;
  if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
    if (const auto* chars = static_cast<const wchar_t*>(GlobalLock(data))) {
      text = chars;
      GlobalUnlock(data);
    }
  }
  CloseClipboard();
  return text;
}

HWND ChildWithText(HWND window, const wchar_t* text) {
  for (HWND child = GetWindow(window, GW_CHILD); child != nullptr;
       child = GetWindow(child, GW_HWNDNEXT)) {
    if (win32::Widen(WindowText(child)) == text) return child;
  }
  return nullptr;
}

// The interface's own driver tells nothing: no status line, and the window
// is the twip table's.
TEST_F(Win32Form1Test, WithoutTheEntryThereIsNoStatusLine) {
  EXPECT_EQ(form->StatusLine(), nullptr);
  int children = 0;
  for (HWND child = GetWindow(form->Handle(), GW_CHILD); child != nullptr;
       child = GetWindow(child, GW_HWNDNEXT)) {
    ++children;
  }
  EXPECT_EQ(children, 14) << "four strips, the box and its caption";
}

// With a driver that tells where the levels go: a line under the controls,
// last in the Tab order, that follows the driver, names everything for
// screen readers, and opens its details by a click, Enter or Space; the
// details follow too, copy to the clipboard, and close with Esc.
TEST(Win32StatusLine, FollowsTheDriverAndOpensItsDetails) {
  const win32::ComApartment com;
  RecordingDriver driver;
  driver.SetStatus(kWorking);
  Form1 form(GetModuleHandleW(nullptr), driver);
  form.Show(SW_SHOWNORMAL);
  PumpAsTheProgram(form, 50);
  HWND line = form.StatusLine();
  ASSERT_NE(line, nullptr);
  const UINT dpi = GetDpiForWindow(form.Handle());
  RECT client{};
  GetClientRect(form.Handle(), &client);
  EXPECT_EQ(client.bottom,
            layout::TwipsToPixels(layout::kClientHeightWithStatus, static_cast<int>(dpi)));
  ExpectAt(line, layout::kStatusLine, dpi, "status line");
  EXPECT_EQ(GetNextDlgTabItem(form.Handle(), form.Text1(), FALSE), line);
  const std::wstring full = L"Art-Net: sending \u00b7 sACN: sending";
  EXPECT_EQ(AccessibleName(line), full);
  // As drawn: cut with "…" to fit beside the icon.
  const std::wstring shown = form.StatusLineShown();
  EXPECT_TRUE(shown == full ||
              (shown.ends_with(L"\u2026") && full.starts_with(shown.substr(0, shown.size() - 1))));
  {
    const win32::MemoryDc dc;
    const win32::Selection font(dc.Get(), form.Font());
    SIZE size{};
    GetTextExtentPoint32W(dc.Get(), shown.c_str(), static_cast<int>(shown.size()), &size);
    RECT rect{};
    GetClientRect(line, &rect);
    EXPECT_LE(size.cx + GetSystemMetricsForDpi(SM_CXSMICON, dpi), rect.right) << "the words fit";
  }
  const HICON information = form.StatusIcon();
  EXPECT_NE(information, nullptr);
  EXPECT_EQ(information, LoadImageW(nullptr, IDI_INFORMATION, IMAGE_ICON,
                                    GetSystemMetricsForDpi(SM_CXSMICON, dpi),
                                    GetSystemMetricsForDpi(SM_CYSMICON, dpi), LR_SHARED));

  driver.SetStatus(kStopped);
  EXPECT_TRUE(PumpUntil(form, [&] { return AccessibleName(line) == L"OLA: not running"; }));
  EXPECT_EQ(form.StatusIcon(),
            LoadImageW(nullptr, IDI_WARNING, IMAGE_ICON, GetSystemMetricsForDpi(SM_CXSMICON, dpi),
                       GetSystemMetricsForDpi(SM_CYSMICON, dpi), LR_SHARED))
      << "the warning icon";
  driver.SetStatus(kWorking);
  ASSERT_TRUE(PumpUntil(form, [&] { return AccessibleName(line) == full; }));

  const auto open_by = [&](const char* how) {
    SetFocus(line);
    if (std::string(how) == "click") {
      SendMessageW(line, BM_CLICK, 0, 0);
    } else {
      const WPARAM key = std::string(how) == "Enter" ? VK_RETURN : VK_SPACE;
      PostMessageW(line, WM_KEYDOWN, key, 0);
      PostMessageW(line, WM_KEYUP, key, 0xc0000000);
    }
    return PumpUntil(form, [&] { return form.Details() != nullptr; });
  };
  for (const char* how : {"click", "Enter", "Space"}) {
    SCOPED_TRACE(how);
    ASSERT_TRUE(open_by(how));
    HWND details = form.Details();
    HWND text = FindWindowExW(details, nullptr, L"Edit", nullptr);
    ASSERT_NE(text, nullptr);
    EXPECT_TRUE(WindowText(text).starts_with("Art-Net: ")) << WindowText(text);
    driver.SetStatus(kStopped);
    EXPECT_TRUE(PumpUntil(form, [&] { return WindowText(text).starts_with("Problems"); }));
    driver.SetStatus(kWorking);
    ASSERT_TRUE(PumpUntil(form, [&] { return WindowText(text).starts_with("Art-Net: "); }));
    HWND copy = ChildWithText(details, L"&Copy");
    ASSERT_NE(copy, nullptr);
    SendMessageW(copy, BM_CLICK, 0, 0);
    EXPECT_EQ(ClipboardText(), win32::Widen(WindowText(text)));
    PostMessageW(text, WM_KEYDOWN, VK_ESCAPE, 0);
    EXPECT_TRUE(PumpUntil(form, [&] { return form.Details() == nullptr; })) << "Esc";
  }
}

// What the window draws of `control`, as pixels.
std::vector<std::uint32_t> Drawn(HWND control) {
  RECT rect{};
  GetClientRect(control, &rect);
  const HDC screen = GetDC(control);
  const HDC dc = CreateCompatibleDC(screen);
  const HBITMAP bitmap = CreateCompatibleBitmap(screen, rect.right, rect.bottom);
  const HGDIOBJ previous = SelectObject(dc, bitmap);
  SendMessageW(control, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dc), PRF_CLIENT);
  // Owner-drawn: its window draws it, as it does on the screen.
  DRAWITEMSTRUCT item{ODT_BUTTON,
                      0,
                      0,
                      ODA_DRAWENTIRE,
                      static_cast<UINT>(GetFocus() == control ? ODS_FOCUS : 0),
                      control,
                      dc,
                      rect,
                      0};
  SendMessageW(GetParent(control), WM_DRAWITEM, 0, reinterpret_cast<LPARAM>(&item));
  BITMAPINFO info{};
  info.bmiHeader = {
      sizeof(BITMAPINFOHEADER), rect.right, -rect.bottom, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  std::vector<std::uint32_t> pixels(static_cast<std::size_t>(rect.right * rect.bottom));
  SelectObject(dc, previous);
  GetDIBits(dc, bitmap, 0, static_cast<UINT>(rect.bottom), pixels.data(), &info, DIB_RGB_COLORS);
  DeleteObject(bitmap);
  DeleteDC(dc);
  ReleaseDC(control, screen);
  return pixels;
}

// The line shows its focus; the details open beside the panel, their text
// wrapped, with a scroll bar only when it is needed and no caret; the
// outputs are chosen there, and a refused value says why beside it.
TEST(Win32StatusLine, TheDetailsWindowAsATechnicianUsesIt) {
  const win32::ComApartment com;
  RecordingDriver driver;
  driver.SetStatus(kWorking);
  driver.SetSettings(kSettings,
                     "q7341d settings reply 1\nrefused\n"
                     "sacn.universe\tis not a whole number from 1 to 63999\n");
  Form1 form(GetModuleHandleW(nullptr), driver);
  form.Show(SW_SHOWNORMAL);
  PumpAsTheProgram(form, 50);
  HWND line = form.StatusLine();
  ASSERT_NE(line, nullptr);
  SetFocus(form.Text1());
  const std::vector<std::uint32_t> unfocused = Drawn(line);
  SetFocus(line);
  EXPECT_NE(Drawn(line), unfocused) << "the focused line looks as the unfocused one";

  SendMessageW(line, BM_CLICK, 0, 0);
  ASSERT_TRUE(PumpUntil(form, [&] { return form.Details() != nullptr; }));
  HWND details = form.Details();
  RECT panel{};
  RECT beside{};
  GetWindowRect(form.Handle(), &panel);
  GetWindowRect(details, &beside);
  RECT both{};
  EXPECT_FALSE(IntersectRect(&both, &panel, &beside)) << "the details cover the panel";
  HWND text = FindWindowExW(details, nullptr, L"Edit", nullptr);
  ASSERT_NE(text, nullptr);
  const auto style = GetWindowLongPtrW(text, GWL_STYLE);
  EXPECT_EQ(style & (WS_HSCROLL | ES_AUTOHSCROLL), 0) << "the text scrolls sideways";
  EXPECT_EQ(style & WS_VSCROLL, 0) << "a scroll bar for a text that fits";
  SetFocus(text);
  PumpAsTheProgram(form, 50);
  GUITHREADINFO thread{};
  thread.cbSize = sizeof thread;
  ASSERT_TRUE(GetGUIThreadInfo(GetCurrentThreadId(), &thread));
  EXPECT_FALSE(thread.hwndCaret == text && (thread.flags & GUI_CARETBLINKING) != 0)
      << "a caret in read-only text";

  // The outputs: a click on each box, the universe typed, Apply.
  OutputsForm* outputs = form.DetailsForm();
  ASSERT_NE(outputs, nullptr);
  HWND sacn = ChildWithText(details, L"sACN (E1.31), to the network");
  HWND artnet = ChildWithText(details, L"Art-Net, to the nodes that ask");
  ASSERT_NE(sacn, nullptr);
  ASSERT_NE(artnet, nullptr);
  EXPECT_EQ(SendMessageW(sacn, BM_GETCHECK, 0, 0), BST_CHECKED);
  SendMessageW(sacn, BM_CLICK, 0, 0);
  SendMessageW(artnet, BM_CLICK, 0, 0);
  HWND universe = ChildWithText(details, L"1");
  ASSERT_NE(universe, nullptr);
  SetWindowTextW(universe, L"70000");
  SendMessageW(outputs->ApplyButton(), BM_CLICK, 0, 0);
  PumpAsTheProgram(form, 50);
  EXPECT_THAT(driver.Changes(), ElementsAre("output\tartnet\nsacn.universe\t70000\n"));
  HWND refused = ChildWithText(details, L"Not taken: is not a whole number from 1 to 63999");
  ASSERT_NE(refused, nullptr);
  EXPECT_TRUE(IsWindowVisible(refused));
  PostMessageW(text, WM_KEYDOWN, VK_ESCAPE, 0);
  EXPECT_TRUE(PumpUntil(form, [&] { return form.Details() == nullptr; }));
}

// The interface's own kind of driver tells where the levels go, perhaps,
// but has no settings: its details show none.
TEST(Win32StatusLine, ADriverWithoutSettingsShowsNoForm) {
  const win32::ComApartment com;
  RecordingDriver driver;
  driver.SetStatus(kWorking);
  Form1 form(GetModuleHandleW(nullptr), driver);
  form.Show(SW_SHOWNORMAL);
  PumpAsTheProgram(form, 50);
  SendMessageW(form.StatusLine(), BM_CLICK, 0, 0);
  ASSERT_TRUE(PumpUntil(form, [&] { return form.Details() != nullptr; }));
  EXPECT_EQ(form.DetailsForm(), nullptr);
  EXPECT_EQ(FindWindowExW(form.Details(), nullptr, L"ComboBox", nullptr), nullptr);
  PostMessageW(form.Details(), WM_CLOSE, 0, 0);
  EXPECT_TRUE(PumpUntil(form, [&] { return form.Details() == nullptr; }));
}

TEST_F(Win32Form1Test, ClosingStopsTheDeviceLast) {
  Scroll(0, SB_LINEUP);
  SendMessageW(form->Handle(), WM_CLOSE, 0, 0);
  EXPECT_FALSE(IsWindow(form->Handle()));
  form.reset();
  EXPECT_THAT(driver.Calls(), ElementsAre("StartDevice()", "SetData(1, 1)", "StopDevice()"));
}

TEST(Win32Form1Notices, AMissingDriverIsShownOnceAndTheWindowWorks) {
  const win32::ComApartment com;
  DriverLink link("q7341d_not_installed.dll");
  {
    Form1 form(GetModuleHandleW(nullptr), link);
    form.Show(SW_SHOWNORMAL);
    for (int i = 0; i < 100 && Notices() == 0; ++i) Pump(20);
    EXPECT_EQ(Notices(), 1);
    SendMessageW(form.Handle(), WM_VSCROLL, SB_LINEUP, reinterpret_cast<LPARAM>(form.VScroll1(0)));
    SetWindowTextW(form.Text1(), L"20");
    Pump(200);
    EXPECT_EQ(WindowText(form.Label3(0)), " 1");
    EXPECT_EQ(WindowText(form.Label2(0)), " 20");
    EXPECT_EQ(Notices(), 1) << "once, not once per call";
  }
  CloseNotices();
}

TEST(Win32Form1Notices, AMissingEntryIsShownAfterTheEventThatMetIt) {
  const win32::ComApartment com;
  DriverLink link("q7341d_without_SetData.dll");
  {
    Form1 form(GetModuleHandleW(nullptr), link);
    form.Show(SW_SHOWNORMAL);
    Pump(100);
    EXPECT_EQ(Notices(), 0);
    // That it comes only after the event is the panel's test's to show.
    SendMessageW(form.Handle(), WM_VSCROLL, SB_LINEUP, reinterpret_cast<LPARAM>(form.VScroll1(1)));
    for (int i = 0; i < 100 && Notices() == 0; ++i) Pump(20);
    EXPECT_EQ(Notices(), 1);
    SendMessageW(form.Handle(), WM_VSCROLL, SB_LINEUP, reinterpret_cast<LPARAM>(form.VScroll1(1)));
    Pump(200);
    EXPECT_EQ(WindowText(form.Label3(1)), " 2");
    EXPECT_EQ(Notices(), 1);
  }
  CloseNotices();
}

}  // namespace
}  // namespace q7341
