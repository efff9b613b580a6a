// Test-only (Windows builds): a small top-level window of the test process
// with the controls an installer page has (a push button, an edit box, a
// check box, a list box, a default button and a bare canvas that shows the
// window's own colour), run by a thread of its own with a dialog-style
// message loop, so Enter presses the default button.
//
// What the window receives is recorded as lines a test waits for:
//   "clicked press" / "clicked ok"     a button's BN_CLICKED
//   "check 1" / "check 0"              the check box after a click
//   "dblclk <index>"                   a double click on a list item
//   "edit <text>"                      the edit box's text after a change
//   "focus edit"                       the edit box got the keyboard focus
//   "down x,y" / "up x,y"              left button on the canvas (screen pixels)
//   "rdown x,y" / "mdown x,y"          right and middle button on the canvas
//   "wheel <delta>"                    a wheel turn over the window
#pragma once

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>


namespace kx_test::win32 {

// The window's background: the canvas shows it and a capture finds it there.
inline constexpr COLORREF kDialogColour = RGB(40, 120, 200);

inline constexpr int kIdPress = 101;
inline constexpr int kIdEdit = 102;
inline constexpr int kIdCheck = 103;
inline constexpr int kIdList = 104;

class TestDialog {
 public:
  // The window's outer rectangle in screen pixels; the title may be any text.
  TestDialog(std::wstring title, RECT rect, HWND owner = nullptr) : title_(std::move(title)), rect_(rect) {
    std::promise<void> up;
    auto ready = up.get_future();
    thread_ = std::thread([this, owner, &up] { run(owner, up); });
    ready.get();
  }
  ~TestDialog() {
    if (hwnd != nullptr) PostMessageW(hwnd, WM_CLOSE, 0, 0);
    thread_.join();
  }
  TestDialog(const TestDialog&) = delete;
  TestDialog& operator=(const TestDialog&) = delete;

  HWND hwnd = nullptr;
  HWND press = nullptr;
  HWND edit = nullptr;
  HWND check = nullptr;
  HWND list = nullptr;
  HWND ok = nullptr;

  // The canvas: the lower part of the client area, free of controls
  // (screen pixels).
  RECT canvas() const {
    RECT client{};
    GetClientRect(hwnd, &client);
    POINT a{20, 170};
    POINT b{client.right - 20, client.bottom - 20};
    ClientToScreen(hwnd, &a);
    ClientToScreen(hwnd, &b);
    return RECT{a.x, a.y, b.x, b.y};
  }

  // Waits until `pred` holds over the lines recorded so far; false when it
  // still does not after `limit` (a fault: a healthy run answers in well
  // under a second).
  bool wait_until(const std::function<bool(const std::vector<std::string>&)>& pred,
                  std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return pred(lines_); });
  }
  bool wait_for_line(const std::string& line, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    return wait_until([&](const std::vector<std::string>& lines) {
      for (const auto& l : lines)
        if (l == line) return true;
      return false;
    }, limit);
  }
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  void clear_lines() {
    std::lock_guard lock(mutex_);
    lines_.clear();
  }
  std::string edit_text() const { return text_of(edit); }

  // Runs `fn` on the window's own thread and waits for it.
  void on_ui_thread(std::function<void()> fn) { SendMessageW(hwnd, kRunMessage, 0, reinterpret_cast<LPARAM>(&fn)); }

  static std::string text_of(HWND w) {
    std::wstring buffer(1024, L'\0');
    int n = GetWindowTextW(w, buffer.data(), static_cast<int>(buffer.size()));
    buffer.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
    return narrow(buffer);
  }
  static std::string narrow(std::wstring_view w) {
    if (w.empty()) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr, nullptr);
    return out;
  }
  static std::wstring widen(std::string_view s) {
    if (s.empty()) return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
    return out;
  }

 private:
  static constexpr UINT kRunMessage = WM_APP + 1;
  static constexpr const wchar_t* kClass = L"KxTestDialog";

  void record(std::string line) {
    {
      std::lock_guard lock(mutex_);
      lines_.push_back(std::move(line));
    }
    changed_.notify_all();
  }

  static std::string point_line(const char* what, LPARAM lp, HWND w) {
    POINT p{static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp))};
    ClientToScreen(w, &p);
    return std::string(what) + " " + std::to_string(p.x) + "," + std::to_string(p.y);
  }

  static LRESULT CALLBACK proc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
    auto* self = reinterpret_cast<TestDialog*>(GetWindowLongPtrW(w, GWLP_USERDATA));
    if (msg == WM_NCCREATE) {
      self = static_cast<TestDialog*>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams);
      SetWindowLongPtrW(w, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    if (self == nullptr) return DefWindowProcW(w, msg, wp, lp);
    switch (msg) {
      case kRunMessage:
        (*reinterpret_cast<std::function<void()>*>(lp))();
        return 0;
      case WM_COMMAND: {
        const int id = LOWORD(wp);
        const int code = HIWORD(wp);
        if (id == kIdPress && code == BN_CLICKED) self->record("clicked press");
        if (id == IDOK && code == BN_CLICKED) self->record("clicked ok");
        if (id == kIdCheck && code == BN_CLICKED)
          self->record(std::string("check ") + (SendMessageW(self->check, BM_GETCHECK, 0, 0) == BST_CHECKED ? "1" : "0"));
        if (id == kIdList && code == LBN_DBLCLK)
          self->record("dblclk " + std::to_string(SendMessageW(self->list, LB_GETCURSEL, 0, 0)));
        if (id == kIdEdit && code == EN_CHANGE) self->record("edit " + text_of(self->edit));
        if (id == kIdEdit && code == EN_SETFOCUS) self->record("focus edit");
        return 0;
      }
      case WM_LBUTTONDOWN: self->record(point_line("down", lp, w)); return 0;
      case WM_LBUTTONUP: self->record(point_line("up", lp, w)); return 0;
      case WM_RBUTTONDOWN: self->record(point_line("rdown", lp, w)); return 0;
      case WM_MBUTTONDOWN: self->record(point_line("mdown", lp, w)); return 0;
      case WM_MOUSEWHEEL: self->record("wheel " + std::to_string(GET_WHEEL_DELTA_WPARAM(wp))); return 0;
      case WM_CLOSE: DestroyWindow(w); return 0;
      case WM_DESTROY: PostQuitMessage(0); return 0;
      default: return DefWindowProcW(w, msg, wp, lp);
    }
  }

  void run(HWND owner, std::promise<void>& up) {
    static const bool registered = [] {
      WNDCLASSW wc{};
      wc.lpfnWndProc = &TestDialog::proc;
      wc.hInstance = GetModuleHandleW(nullptr);
      wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));
      wc.hbrBackground = CreateSolidBrush(kDialogColour);
      wc.lpszClassName = kClass;
      return RegisterClassW(&wc) != 0;
    }();
    (void)registered;
    hwnd = CreateWindowExW(0, kClass, title_.c_str(), WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_VISIBLE,
                           rect_.left, rect_.top, rect_.right - rect_.left, rect_.bottom - rect_.top, owner,
                           nullptr, GetModuleHandleW(nullptr), this);
    auto child = [&](const wchar_t* cls, const wchar_t* text, DWORD style, int id, int x, int y, int w, int h) {
      return CreateWindowExW(cls == std::wstring_view(L"EDIT") ? WS_EX_CLIENTEDGE : 0, cls, text,
                             WS_CHILD | WS_VISIBLE | WS_TABSTOP | style, x, y, w, h, hwnd,
                             reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr), nullptr);
    };
    press = child(L"BUTTON", L"Press", BS_PUSHBUTTON, kIdPress, 20, 20, 100, 30);
    edit = child(L"EDIT", L"", ES_AUTOHSCROLL, kIdEdit, 140, 20, 220, 26);
    check = child(L"BUTTON", L"Agree", BS_AUTOCHECKBOX, kIdCheck, 20, 64, 120, 24);
    list = child(L"LISTBOX", L"", LBS_NOTIFY | WS_BORDER, kIdList, 160, 60, 200, 70);
    ok = child(L"BUTTON", L"OK", BS_DEFPUSHBUTTON, IDOK, 20, 100, 100, 30);
    for (const wchar_t* item : {L"First", L"Second", L"Third"})
      SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item));
    UpdateWindow(hwnd);
    up.set_value();
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
      if (!IsDialogMessageW(hwnd, &msg)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
      }
    }
  }

  std::wstring title_;
  RECT rect_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
};

}  // namespace kx_test::win32
