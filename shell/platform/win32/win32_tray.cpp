#include "win32_tray.h"

#include <shellapi.h>
#include <windowsx.h>

#include <algorithm>
#include <set>

#include "utf16.h"
#include "win32_dpi.h"

namespace murra::win32 {
namespace {

constexpr wchar_t k_tray_window_class[] = L"MurraDanmakuTray";
constexpr UINT k_icon_id = 1;

using platform::ButtonState;
using platform::MouseButton;
using platform::TrayEvent;

TrayEvent click(MouseButton button, ButtonState state) {
    return {.kind = TrayEvent::Kind::click, .button = button, .state = state};
}

TrayEvent double_click(MouseButton button) {
    return {.kind = TrayEvent::Kind::double_click, .button = button, .state = ButtonState::up};
}

NOTIFYICONDATAW icon_data(HWND window) {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof(data);
    data.hWnd = window;
    data.uID = k_icon_id;
    return data;
}

}  // namespace

TrayNotification read_tray_notification(UINT notification, bool menu_on_left_click) {
    switch (notification) {
        case WM_LBUTTONDOWN:
            return {click(MouseButton::left, ButtonState::down)};
        case WM_LBUTTONUP:
            return {click(MouseButton::left, ButtonState::up), menu_on_left_click};
        case WM_LBUTTONDBLCLK:
            return {double_click(MouseButton::left)};
        case WM_RBUTTONDOWN:
            return {click(MouseButton::right, ButtonState::down)};
        case WM_RBUTTONUP:
            return {click(MouseButton::right, ButtonState::up)};
        case WM_RBUTTONDBLCLK:
            return {double_click(MouseButton::right)};
        case WM_MBUTTONDOWN:
            return {click(MouseButton::middle, ButtonState::down)};
        case WM_MBUTTONUP:
            return {click(MouseButton::middle, ButtonState::up)};
        case WM_MBUTTONDBLCLK:
            return {double_click(MouseButton::middle)};
        case WM_MOUSEMOVE:
            return {TrayEvent{.kind = TrayEvent::Kind::move}};
        case NIN_POPUPOPEN:
            return {TrayEvent{.kind = TrayEvent::Kind::enter}};
        case NIN_POPUPCLOSE:
            return {TrayEvent{.kind = TrayEvent::Kind::leave}};
        case WM_CONTEXTMENU:
            return {std::nullopt, true};
        default:
            // NIN_SELECT and NIN_KEYSELECT follow the button messages they
            // stand for; reporting them too would show the window twice.
            return {};
    }
}

unique_icon icon_from_rgba(const Icon& icon) {
    BITMAPV5HEADER header{};
    header.bV5Size = sizeof(header);
    header.bV5Width = icon.width;
    header.bV5Height = -icon.height;  // rows top to bottom, as the pixels are
    header.bV5Planes = 1;
    header.bV5BitCount = 32;
    header.bV5Compression = BI_BITFIELDS;
    header.bV5RedMask = 0x00FF0000;
    header.bV5GreenMask = 0x0000FF00;
    header.bV5BlueMask = 0x000000FF;
    header.bV5AlphaMask = 0xFF000000;
    void* bits = nullptr;
    HDC screen = GetDC(nullptr);
    unique_bitmap color(CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header),
                                         DIB_RGB_COLORS, &bits, nullptr, 0));
    ReleaseDC(nullptr, screen);
    if (!color || bits == nullptr) return {};
    auto* out = static_cast<std::uint8_t*>(bits);
    for (std::size_t i = 0; i + 3 < icon.rgba.size(); i += 4) {
        out[i + 0] = icon.rgba[i + 2];
        out[i + 1] = icon.rgba[i + 1];
        out[i + 2] = icon.rgba[i + 0];
        out[i + 3] = icon.rgba[i + 3];
    }
    // The alpha channel decides; the mask only has to exist.
    unique_bitmap mask(CreateBitmap(icon.width, icon.height, 1, 1, nullptr));
    ICONINFO info{.fIcon = TRUE,
                  .xHotspot = 0,
                  .yHotspot = 0,
                  .hbmMask = mask.get(),
                  .hbmColor = color.get()};
    return unique_icon(CreateIconIndirect(&info));
}

Result<platform::MenuItem> Backend::create_menu_item(std::string id, std::string text, bool enabled,
                                                     std::optional<std::string> accelerator) {
    if (id.empty()) return fail("a menu item needs an id");
    // A tray menu belongs to no window whose keys could trigger it: the
    // shortcut is only shown, but it must at least name a key.
    if (accelerator && (accelerator->empty() || accelerator->back() == '+')) {
        return fail("unknown keyboard shortcut " + *accelerator);
    }
    return platform::MenuItem{std::move(id), std::move(text), enabled, std::move(accelerator)};
}

Result<platform::Menu> Backend::create_menu(std::vector<platform::MenuItem> items) {
    std::set<std::string_view> ids;
    for (const platform::MenuItem& item : items) {
        if (!ids.insert(item.id).second) return fail("menu item id " + item.id + " is repeated");
    }
    return platform::Menu{std::move(items)};
}

Result<platform::TrayIcon*> Backend::build_tray(platform::TrayOptions options) {
    auto tray = Win32Tray::build(*this, std::move(options));
    if (!tray) return std::unexpected(tray.error());
    m_trays.push_back(std::move(*tray));
    return m_trays.back().get();
}

Win32Tray::Win32Tray(Backend& backend, platform::TrayOptions options)
    : m_backend(backend), m_options(std::move(options)) {}

Result<std::unique_ptr<Win32Tray>> Win32Tray::build(Backend& backend,
                                                    platform::TrayOptions options) {
    const Icon& picture = options.icon;
    if (picture.width <= 0 || picture.height <= 0 ||
        picture.rgba.size() != static_cast<std::size_t>(picture.width) * picture.height * 4) {
        return fail("the tray icon's pixels do not match its size");
    }
    static const ATOM window_class = [] {
        WNDCLASSEXW description{};
        description.cbSize = sizeof(description);
        description.lpfnWndProc = window_proc;
        description.hInstance = GetModuleHandleW(nullptr);
        description.lpszClassName = k_tray_window_class;
        return RegisterClassExW(&description);
    }();
    if (window_class == 0) return fail("cannot register the tray window class");

    std::unique_ptr<Win32Tray> tray(new Win32Tray(backend, std::move(options)));
    // The notification area draws small icons at the system's scale: the
    // application icon's rendering of that size stays sharp at 150 %.
    tray->m_icon =
        icon_from_rgba(icon_for_size(tray->m_options.icon, small_icon_size(dpi_of_system())));
    if (!tray->m_icon) return fail("cannot make the tray icon's picture");
    // The pixels belong to the configuration; the icon has its own copy now.
    tray->m_options.icon.rgba = {};

    tray->m_menu = unique_menu(CreatePopupMenu());
    if (!tray->m_menu) return fail("cannot create the tray menu");
    const auto& items = tray->m_options.menu.items;
    for (std::size_t i = 0; i < items.size(); ++i) {
        std::wstring text = utf16_from_utf8(items[i].text);
        if (items[i].accelerator) text += L"\t" + utf16_from_utf8(*items[i].accelerator);
        // Command ids start at 1: TrackPopupMenu answers 0 for "nothing chosen".
        AppendMenuW(tray->m_menu.get(), MF_STRING | (items[i].enabled ? 0 : MF_GRAYED), i + 1,
                    text.c_str());
    }

    // A hidden top-level window, not a message-only one: the menu needs a
    // window that can be brought to the foreground, or it never closes when
    // the user clicks elsewhere.
    HWND window = CreateWindowExW(WS_EX_TOOLWINDOW, k_tray_window_class, L"", WS_POPUP, 0, 0, 0, 0,
                                  nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (window == nullptr) return fail("cannot create the tray window");
    tray->m_window = unique_window(window);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(tray.get()));
    // Sent to every top-level window when the taskbar starts again (after
    // the shell crashed): icons must then be added anew.
    tray->m_taskbar_created = RegisterWindowMessageW(L"TaskbarCreated");

    if (auto added = tray->add_icon(); !added) return std::unexpected(added.error());
    return tray;
}

Win32Tray::~Win32Tray() {
    NOTIFYICONDATAW data = icon_data(m_window.get());
    Shell_NotifyIconW(NIM_DELETE, &data);
    SetWindowLongPtrW(m_window.get(), GWLP_USERDATA, 0);
}

Result<> Win32Tray::add_icon() {
    NOTIFYICONDATAW data = icon_data(m_window.get());
    data.uFlags = NIF_ICON | NIF_TIP | NIF_MESSAGE | NIF_SHOWTIP;
    data.uCallbackMessage = k_tray_callback;
    data.hIcon = m_icon.get();
    const std::wstring tooltip = utf16_from_utf8(m_options.tooltip);
    const std::size_t length = std::min(tooltip.size(), std::size(data.szTip) - 1);
    std::copy_n(tooltip.begin(), length, data.szTip);
    if (!Shell_NotifyIconW(NIM_ADD, &data)) {
        return fail("the notification area did not take the tray icon");
    }
    // Version 4: the button messages carry the icon's anchor point, and a
    // right click (or the keyboard's menu key) ends in WM_CONTEXTMENU.
    data.uVersion = NOTIFYICON_VERSION_4;
    if (!Shell_NotifyIconW(NIM_SETVERSION, &data)) {
        return fail("the notification area does not speak version 4");
    }
    return {};
}

LRESULT CALLBACK Win32Tray::window_proc(HWND window, UINT message, WPARAM wparam,
                                        LPARAM lparam) noexcept {
    auto* self = reinterpret_cast<Win32Tray*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self == nullptr) return DefWindowProcW(window, message, wparam, lparam);
    return self->handle(message, wparam, lparam);
}

LRESULT Win32Tray::handle(UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == k_tray_callback) {
        const TrayNotification read =
            read_tray_notification(LOWORD(lparam), m_options.menu_on_left_click);
        if (read.event && m_options.on_tray_event) m_options.on_tray_event(*this, *read.event);
        if (read.opens_menu) open_menu({GET_X_LPARAM(wparam), GET_Y_LPARAM(wparam)});
        return 0;
    }
    if (message == m_taskbar_created && m_taskbar_created != 0) {
        (void)add_icon();  // nothing to tell anyone if the new taskbar refuses
        return 0;
    }
    return DefWindowProcW(m_window.get(), message, wparam, lparam);
}

void Win32Tray::open_menu(POINT anchor) {
    // In the foreground, or the menu stays open when the user clicks away;
    // the posted WM_NULL lets it close on the first click after.
    SetForegroundWindow(m_window.get());
    const UINT alignment = GetSystemMetrics(SM_MENUDROPALIGNMENT) ? TPM_RIGHTALIGN : TPM_LEFTALIGN;
    const UINT chosen = static_cast<UINT>(
        TrackPopupMenuEx(m_menu.get(), TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON | alignment,
                         anchor.x, anchor.y, m_window.get(), nullptr));
    PostMessageW(m_window.get(), WM_NULL, 0, 0);
    const auto& items = m_options.menu.items;
    if (chosen >= 1 && chosen <= items.size() && m_options.on_menu_event) {
        m_options.on_menu_event(m_backend, items[chosen - 1].id);
    }
}

}  // namespace murra::win32
