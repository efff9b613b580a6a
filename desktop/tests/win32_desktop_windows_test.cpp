// The window family on real Win32 windows: the list of visible titled
// windows, their identity (text, class, rectangle, process and its image),
// the tree of child controls, owners and roots, and hit-testing.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "desktop/windows.h"
#include "platform/process_image.h"
#include "platform/window.h"
#include "win32_test_dialog.h"
#include "win32_window_handle.h"

namespace {

using kx_test::win32::TestDialog;

using kx_test::win32::handle;

// A title this process alone shows, with text beyond ASCII and beyond the
// Basic Multilingual Plane.
std::wstring unique_title(const wchar_t* what) {
  return std::wstring(what) + L" Pr\u00fcfung \u2713 \U0001D11E " + std::to_wstring(GetCurrentProcessId());
}

const desktop::WindowInfo* find_listed(const std::vector<desktop::WindowInfo>& list, HWND w) {
  auto it = std::find_if(list.begin(), list.end(), [&](const auto& i) { return i.hwnd == handle(w); });
  return it == list.end() ? nullptr : &*it;
}

TEST(Win32DesktopWindows, ListsVisibleTitledWindowsWithTheirIdentity) {
  TestDialog dialog(unique_title(L"Kx listed"), RECT{60, 60, 460, 380});
  TestDialog hidden(unique_title(L"Kx hidden"), RECT{80, 80, 480, 400});
  ShowWindow(hidden.hwnd, SW_HIDE);
  TestDialog untitled(L"", RECT{100, 100, 500, 420});
  TestDialog minimised(unique_title(L"Kx minimised"), RECT{120, 120, 520, 440});
  ShowWindow(minimised.hwnd, SW_MINIMIZE);

  const auto list = desktop::enumerate_windows();
  const desktop::WindowInfo* info = find_listed(list, dialog.hwnd);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->title, TestDialog::narrow(unique_title(L"Kx listed")));
  EXPECT_EQ(info->pid, GetCurrentProcessId());
  EXPECT_EQ(info->image, "kx_desktop_tests.exe");
  RECT r{};
  GetWindowRect(dialog.hwnd, &r);
  EXPECT_EQ(info->rect.x, r.left);
  EXPECT_EQ(info->rect.y, r.top);
  EXPECT_EQ(info->rect.w, r.right - r.left);
  EXPECT_EQ(info->rect.h, r.bottom - r.top);

  EXPECT_EQ(find_listed(list, hidden.hwnd), nullptr) << "a hidden window is not listed";
  EXPECT_EQ(find_listed(list, untitled.hwnd), nullptr) << "a window without a title is not listed";
  EXPECT_NE(find_listed(list, minimised.hwnd), nullptr) << "a minimised window counts as visible";
}

TEST(Win32DesktopWindows, ListOrderFollowsTheZOrder) {
  TestDialog below(unique_title(L"Kx below"), RECT{60, 60, 460, 380});
  TestDialog above(unique_title(L"Kx above"), RECT{90, 90, 490, 410});
  // Under Wine on a bare X server a window's mapping, finished late on a busy
  // machine, can raise it again after the raises below: they are repeated
  // until the stacking has settled.
  std::vector<desktop::WindowInfo> list;
  const desktop::WindowInfo* a = nullptr;
  const desktop::WindowInfo* b = nullptr;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  do {
    SetWindowPos(below.hwnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    SetWindowPos(above.hwnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    list = desktop::enumerate_windows();
    a = find_listed(list, above.hwnd);
    b = find_listed(list, below.hwnd);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    if (a < b) break;
    Sleep(100);
  } while (std::chrono::steady_clock::now() < until);
  EXPECT_LT(a, b) << "the window raised last comes first";
}

TEST(Win32DesktopWindows, ChildControlsOwnersAndRoots) {
  TestDialog dialog(unique_title(L"Kx tree"), RECT{60, 60, 460, 380});
  TestDialog owned(unique_title(L"Kx owned"), RECT{120, 120, 420, 320}, dialog.hwnd);

  const auto children = platform::enum_child_windows(handle(dialog.hwnd));
  for (HWND c : {dialog.press, dialog.edit, dialog.check, dialog.list, dialog.ok})
    EXPECT_NE(std::find(children.begin(), children.end(), handle(c)), children.end());

  struct Case {
    HWND w;
    const char* cls;
    const char* text;
  };
  for (const Case& c : {Case{dialog.press, "Button", "Press"}, Case{dialog.check, "Button", "Agree"},
                        Case{dialog.edit, "Edit", ""}, Case{dialog.list, "ListBox", ""},
                        Case{dialog.ok, "Button", "OK"}}) {
    SCOPED_TRACE(c.cls + std::string(" ") + c.text);
    // Window classes compare without case on Windows; Wine names some in upper case.
    EXPECT_EQ(CompareStringOrdinal(TestDialog::widen(platform::window_class_name(handle(c.w), 256)).c_str(), -1,
                                   TestDialog::widen(c.cls).c_str(), -1, TRUE),
              CSTR_EQUAL)
        << platform::window_class_name(handle(c.w), 256);
    EXPECT_EQ(platform::window_text(handle(c.w), 256), c.text);
    EXPECT_EQ(platform::window_root(handle(c.w)), handle(dialog.hwnd));
    EXPECT_NE(platform::window_style(handle(c.w)) & platform::kWsChild, 0u);
    EXPECT_EQ(platform::window_process_id(handle(c.w)), GetCurrentProcessId());
  }
  EXPECT_EQ(platform::window_class_name(handle(dialog.hwnd), 256), "KxTestDialog");
  // A buffer of n units holds n - 1 units of text.
  EXPECT_EQ(platform::window_text(handle(dialog.press), 4), "Pre");

  EXPECT_EQ(platform::window_owner(handle(owned.hwnd)), handle(dialog.hwnd));
  EXPECT_EQ(platform::window_owner(handle(dialog.hwnd)), 0u);
  EXPECT_EQ(platform::window_root(handle(owned.hwnd)), handle(owned.hwnd)) << "an owned window is its own root";
  EXPECT_NE(platform::window_style(handle(dialog.hwnd)) & platform::kWsVisible, 0u);

  std::optional<platform::WinRect> r = platform::window_rect(handle(dialog.press));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->right - r->left, 100);
  EXPECT_EQ(r->bottom - r->top, 30);
  const platform::WinPoint centre{(r->left + r->right) / 2, (r->top + r->bottom) / 2};
  SetWindowPos(dialog.hwnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  EXPECT_EQ(platform::window_from_point(centre), handle(dialog.press));
  auto client = platform::screen_to_client(handle(dialog.press), centre);
  ASSERT_TRUE(client.has_value());
  EXPECT_EQ(*client, (platform::WinPoint{50, 15}));
}

TEST(Win32DesktopWindows, GoneWindowsAnswerNothing) {
  platform::WindowHandle gone = 0;
  {
    TestDialog dialog(unique_title(L"Kx gone"), RECT{60, 60, 460, 380});
    gone = handle(dialog.hwnd);
    EXPECT_TRUE(platform::is_window(gone));
  }
  EXPECT_FALSE(platform::is_window(gone));
  EXPECT_FALSE(platform::window_rect(gone).has_value());
  EXPECT_EQ(platform::window_text(gone, 512), "");
  EXPECT_EQ(platform::window_process_id(gone), 0u);
  EXPECT_FALSE(platform::screen_to_client(gone, {1, 1}).has_value());
}

TEST(Win32DesktopWindows, ProcessImagePathAndName) {
  const auto path = platform::process_image_path(GetCurrentProcessId(), 260);
  ASSERT_TRUE(path.has_value());
  EXPECT_EQ(desktop::path_file_name(*path), "kx_desktop_tests.exe");
  EXPECT_EQ(desktop::process_image_name(GetCurrentProcessId()), "kx_desktop_tests.exe");
  // The path with its terminating null must fit the buffer.
  const std::size_t units = TestDialog::widen(*path).size();
  EXPECT_FALSE(platform::process_image_path(GetCurrentProcessId(), units).has_value());
  EXPECT_TRUE(platform::process_image_path(GetCurrentProcessId(), units + 1).has_value());
  EXPECT_EQ(desktop::process_image_name(0), "");
}

}  // namespace
