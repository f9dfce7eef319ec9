// The tray icon: what each notification of a version-4 icon means, and a
// real left click and menu choice on the icon that Wine shows in its own
// tray window when the display has no system tray.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "desktop.h"
#include "win32_tray.h"

#include <shellapi.h>

namespace murra {
namespace {

using platform::ButtonState;
using platform::MouseButton;
using platform::TrayEvent;

TEST(Tray, NotificationTable) {
    const TrayEvent left_up{TrayEvent::Kind::click, MouseButton::left, ButtonState::up};
    struct Case {
        UINT notification;
        std::optional<TrayEvent> event;
        bool opens_menu;
    };
    auto same = [](const std::optional<TrayEvent>& a, const std::optional<TrayEvent>& b) {
        if (!a || !b) return a.has_value() == b.has_value();
        return a->kind == b->kind && a->button == b->button && a->state == b->state;
    };
    for (const Case& c : {
             Case{WM_LBUTTONDOWN,
                  TrayEvent{TrayEvent::Kind::click, MouseButton::left, ButtonState::down}, false},
             Case{WM_LBUTTONUP, left_up, false},
             Case{WM_LBUTTONDBLCLK, TrayEvent{TrayEvent::Kind::double_click, MouseButton::left},
                  false},
             Case{WM_RBUTTONDOWN,
                  TrayEvent{TrayEvent::Kind::click, MouseButton::right, ButtonState::down}, false},
             // Version 4 follows it with WM_CONTEXTMENU: the menu opens once.
             Case{WM_RBUTTONUP,
                  TrayEvent{TrayEvent::Kind::click, MouseButton::right, ButtonState::up}, false},
             Case{WM_CONTEXTMENU, std::nullopt, true},
             Case{WM_MBUTTONUP,
                  TrayEvent{TrayEvent::Kind::click, MouseButton::middle, ButtonState::up}, false},
             Case{WM_MOUSEMOVE, TrayEvent{TrayEvent::Kind::move}, false},
             Case{NIN_POPUPOPEN, TrayEvent{TrayEvent::Kind::enter}, false},
             Case{NIN_POPUPCLOSE, TrayEvent{TrayEvent::Kind::leave}, false},
             // They follow the button messages they stand for.
             Case{NIN_SELECT, std::nullopt, false},
             Case{NIN_KEYSELECT, std::nullopt, false},
         }) {
        const win32::TrayNotification read = win32::read_tray_notification(c.notification, false);
        EXPECT_TRUE(same(read.event, c.event)) << std::hex << c.notification;
        EXPECT_EQ(read.opens_menu, c.opens_menu) << std::hex << c.notification;
    }
    EXPECT_TRUE(win32::read_tray_notification(WM_LBUTTONUP, true).opens_menu);
}

// The icon window that Wine's standalone tray shows for this process's icon.
HWND find_icon_window() {
    HWND icon = nullptr;
    test::pump_until([&icon] {
        HWND tray = FindWindowW(L"__winex11_standalone_tray", nullptr);
        icon = tray ? FindWindowExW(tray, nullptr, L"__winex11_tray_icon", nullptr) : nullptr;
        return icon != nullptr && IsWindowVisible(icon);
    });
    return icon;
}

POINT centre_of(HWND window) {
    RECT bounds;
    GetWindowRect(window, &bounds);
    return {(bounds.left + bounds.right) / 2, (bounds.top + bounds.bottom) / 2};
}

TEST(Tray, LeftClickAndTheMenusSecondItem) {
    auto backend = test::make_backend();
    std::vector<TrayEvent> events;
    std::vector<std::string> chosen;
    auto items = backend->create_menu({{"open", "打开", true, {}}, {"quit", "退出", true, {}}});
    ASSERT_TRUE(items);
    auto tray = backend->build_tray({
        .icon = *test::program_configuration().app.default_window_icon,
        .tooltip = "MURRA Danmaku",
        .menu = *items,
        .menu_on_left_click = false,
        .on_menu_event = [&chosen](platform::App&,
                                   std::string_view id) { chosen.emplace_back(id); },
        .on_tray_event = [&events](platform::TrayIcon&,
                                   const TrayEvent& event) { events.push_back(event); },
    });
    ASSERT_TRUE(tray) << tray.error().message;

    HWND icon = find_icon_window();
    if (icon == nullptr) {
        GTEST_SKIP() << "Wine shows no tray window on this display: a system tray on it takes "
                        "the icons, and it cannot be clicked from here";
    }

    auto saw_left_up = [&events] {
        for (const TrayEvent& event : events) {
            if (event.kind == TrayEvent::Kind::click && event.button == MouseButton::left &&
                event.state == ButtonState::up)
                return true;
        }
        return false;
    };
    test::click_at(centre_of(icon));
    ASSERT_TRUE(test::pump_until(saw_left_up));
    EXPECT_TRUE(chosen.empty());

    // The menu is modal on this thread: another one picks its second item.
    std::atomic<bool> picked = false;
    std::thread user([&picked] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            HWND popup = FindWindowW(L"#32768", nullptr);
            HMENU menu = popup && IsWindowVisible(popup)
                             ? reinterpret_cast<HMENU>(SendMessageW(popup, MN_GETHMENU, 0, 0))
                             : nullptr;
            RECT item;
            if (menu != nullptr && GetMenuItemCount(menu) == 2 &&
                GetMenuItemRect(nullptr, menu, 1, &item)) {
                test::click_at({(item.left + item.right) / 2, (item.top + item.bottom) / 2});
                picked = true;
                return;
            }
            Sleep(20);
        }
    });
    test::click_at(centre_of(icon), true);
    const bool answered = test::pump_until([&chosen] { return !chosen.empty(); });
    user.join();
    ASSERT_TRUE(picked) << "no menu with two items opened";
    ASSERT_TRUE(answered);
    EXPECT_EQ(chosen, (std::vector<std::string>{"quit"}));
}

}  // namespace
}  // namespace murra
