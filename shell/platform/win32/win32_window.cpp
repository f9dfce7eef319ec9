#include "win32_window.h"

#include <dwmapi.h>
#include <windowsx.h>

#include <algorithm>

#include "../../log.h"
#include "utf16.h"
#include "win32_capture.h"
#include "win32_composition.h"
#include "win32_dpi.h"
#include "win32_monitors.h"
#include "win32_wndproc.h"

namespace murra::win32 {
namespace {

constexpr wchar_t k_window_class[] = L"MurraDanmakuWindow";
// Posted by start_dragging: the move loop is modal, and the page's call is
// answered before it starts rather than when the button comes up.
constexpr UINT k_start_drag = WM_APP + 1;

ATOM register_window_class(WNDPROC procedure) {
    static const ATOM atom = [procedure] {
        WNDCLASSEXW description{};
        description.cbSize = sizeof(description);
        description.style = CS_HREDRAW | CS_VREDRAW;
        description.lpfnWndProc = procedure;
        description.hInstance = GetModuleHandleW(nullptr);
        description.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        // No background brush: what the web view leaves transparent must not
        // be painted over first.
        description.lpszClassName = k_window_class;
        return RegisterClassExW(&description);
    }();
    return atom;
}

DWORD style_of(const platform::WindowOptions& options) {
    // Overlapped, not a popup: the window system then places it by default,
    // animates minimizing and snaps it. Without decorations the frame is
    // taken away in WM_NCCALCSIZE.
    DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
    if (options.resizable) style |= WS_THICKFRAME | WS_MAXIMIZEBOX;
    return style;
}

// A see-through window that never takes the focus needs no input, IME or
// accessibility of its view: its page is drawn as a DirectComposition visual
// instead of in a child window, which would take the clicks or, made
// click-through the layered way, turn into an opaque sheet.
bool wants_visual_hosting(const platform::WindowOptions& options) {
    return options.transparent && !options.focus;
}

DWORD extended_style_of(const platform::WindowOptions& options, bool visual_hosting) {
    // Only at creation: without a redirection surface nothing but the
    // composition's visuals is drawn, so no layered alpha can hide the page.
    DWORD style = visual_hosting ? WS_EX_NOREDIRECTIONBITMAP : 0;
    if (options.always_on_top) style |= WS_EX_TOPMOST;
    if (options.skip_taskbar) style |= WS_EX_TOOLWINDOW;  // no taskbar button, no Alt+Tab entry
    if (!options.focus) style |= WS_EX_NOACTIVATE;
    return style;
}

RECT work_area_of(HWND window) {
    MONITORINFO monitor{};
    monitor.cbSize = sizeof(monitor);
    GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &monitor);
    return monitor.rcWork;
}

bool primary_button_down() {
    const int key = GetSystemMetrics(SM_SWAPBUTTON) ? VK_RBUTTON : VK_LBUTTON;
    return (GetAsyncKeyState(key) & 0x8000) != 0;
}

// The resize edges of a frameless window, as the frame would report them.
LRESULT frame_hit_test(HWND window, POINT point) {
    RECT bounds;
    GetWindowRect(window, &bounds);
    const int border = GetSystemMetrics(SM_CXSIZEFRAME) + GetSystemMetrics(SM_CXPADDEDBORDER);
    const bool left = point.x < bounds.left + border;
    const bool right = point.x >= bounds.right - border;
    const bool top = point.y < bounds.top + border;
    const bool bottom = point.y >= bounds.bottom - border;
    if (top && left) return HTTOPLEFT;
    if (top && right) return HTTOPRIGHT;
    if (bottom && left) return HTBOTTOMLEFT;
    if (bottom && right) return HTBOTTOMRIGHT;
    if (left) return HTLEFT;
    if (right) return HTRIGHT;
    if (top) return HTTOP;
    if (bottom) return HTBOTTOM;
    return HTCLIENT;
}

}  // namespace

Win32Window::Win32Window(Backend& backend, const platform::WindowOptions& options,
                         bool visual_hosting)
    : m_backend(backend),
      m_label(options.label),
      m_visual_hosting(visual_hosting),
      m_takes_focus(options.focus),
      m_resizable(options.resizable),
      m_min_size(options.min_inner_size) {}

Result<std::unique_ptr<Win32Window>> Win32Window::build(Backend& backend,
                                                        const platform::WindowOptions& options) {
    if (register_window_class(window_proc) == 0) return fail("cannot register the window class");
    bool visual_hosting = wants_visual_hosting(options);
    if (visual_hosting) {
        if (auto device = Composition::device_ready(); !device) {
            log_printf("murra: %s: %s; its page is shown in a windowed web view instead",
                       options.label.c_str(), device.error().message.c_str());
            visual_hosting = false;
        }
    }
    std::unique_ptr<Win32Window> window(new Win32Window(backend, options, visual_hosting));
    HWND handle =
        CreateWindowExW(extended_style_of(options, visual_hosting), k_window_class,
                        utf16_from_utf8(options.title).c_str(), style_of(options), CW_USEDEFAULT,
                        CW_USEDEFAULT, options.inner_size.width, options.inner_size.height, nullptr,
                        nullptr, GetModuleHandleW(nullptr), window.get());
    if (handle == nullptr) {
        return fail("cannot create the window " + options.label + " (error " +
                    std::to_string(GetLastError()) + ")");
    }
    if (options.always_on_top && !options.focus) {
        window->m_topmost = std::make_unique<TopmostKeeper>(handle);
    }
    // Sizes are logical pixels: the window is made at its monitor's scale
    // once it knows which monitor that is. Through its placement, so that
    // the size it returns to from maximized is the scaled one too.
    if (const UINT dpi = dpi_of_window(handle); dpi != USER_DEFAULT_SCREEN_DPI) {
        WINDOWPLACEMENT placement{};
        placement.length = sizeof(placement);
        GetWindowPlacement(handle, &placement);
        RECT& normal = placement.rcNormalPosition;
        normal.right = normal.left + scaled(options.inner_size.width, dpi);
        normal.bottom = normal.top + scaled(options.inner_size.height, dpi);
        placement.showCmd = SW_HIDE;  // not shown yet
        SetWindowPlacement(handle, &placement);
    }
    if (options.transparent && !visual_hosting) {
        // The whole client area becomes glass that the compositor blends per
        // pixel, so what the web view leaves transparent shows the desktop.
        // (A visual carries its own alpha; that window has no surface.)
        const MARGINS everywhere{-1, -1, -1, -1};
        DwmExtendFrameIntoClientArea(handle, &everywhere);
    }
    if (HICON icon = backend.window_icon()) {
        SendMessageW(handle, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
        SendMessageW(handle, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
    }
    if (options.maximized) window->maximize_without_activating();
    if (options.visible) {
        if (auto shown = window->show(); !shown) return std::unexpected(shown.error());
    }
    return window;
}

Win32Window::~Win32Window() {
    if (m_window) SetWindowLongPtrW(m_window.get(), GWLP_USERDATA, 0);
}

Result<> Win32Window::show() {
    if (!IsWindow(m_window.get())) return fail("the window " + m_label + " is gone");
    // SW_SHOWNA keeps the current state, maximized included, and leaves the
    // foreground window where it is.
    ShowWindow(m_window.get(), m_takes_focus ? SW_SHOW : SW_SHOWNA);
    return {};
}

Result<> Win32Window::hide() {
    if (!IsWindow(m_window.get())) return fail("the window " + m_label + " is gone");
    ShowWindow(m_window.get(), SW_HIDE);
    return {};
}

Result<> Win32Window::unminimize() {
    if (IsIconic(m_window.get())) {
        ShowWindow(m_window.get(), m_takes_focus ? SW_RESTORE : SW_SHOWNOACTIVATE);
    }
    return {};
}

Result<> Win32Window::set_focus() {
    if (!SetForegroundWindow(m_window.get())) {
        return fail("the window system did not bring " + m_label + " to the foreground");
    }
    // The keyboard goes to the page, not to the empty host around it.
    if (m_web_view) m_web_view->focus();
    return {};
}

Result<> Win32Window::maximize() {
    if (m_takes_focus && IsWindowVisible(m_window.get())) {
        ShowWindow(m_window.get(), SW_MAXIMIZE);
    } else {
        maximize_without_activating();
    }
    return {};
}

void Win32Window::maximize_without_activating() {
    // Every ShowWindow command that maximizes also shows and activates: a
    // hidden overlay, or one that must not take the focus, is maximized by
    // its style and its place instead.
    HWND window = m_window.get();
    SetWindowLongPtrW(window, GWL_STYLE, GetWindowLongPtrW(window, GWL_STYLE) | WS_MAXIMIZE);
    const RECT work = work_area_of(window);
    SetWindowPos(window, nullptr, work.left, work.top, work.right - work.left,
                 work.bottom - work.top, SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
}

Result<> Win32Window::set_ignore_cursor_events(bool ignore) {
    HWND window = m_window.get();
    const LONG_PTR before = GetWindowLongPtrW(window, GWL_EXSTYLE);
    // Transparent alone only passes clicks to windows of this thread;
    // layered and transparent together leave the window out of hit-testing.
    const LONG_PTR style =
        ignore ? before | WS_EX_LAYERED | WS_EX_TRANSPARENT : before & ~WS_EX_TRANSPARENT;
    SetWindowLongPtrW(window, GWL_EXSTYLE, style);
    if (!m_visual_hosting && (style & WS_EX_LAYERED) &&
        !SetLayeredWindowAttributes(window, 0, 255, LWA_ALPHA)) {
        // A layered window with a redirection surface shows nothing until
        // its attributes are set. Without one (visual hosting) there is
        // nothing for them to act on, and they are what turned views
        // elsewhere into opaque sheets.
        return fail("cannot make the window " + m_label + " layered (error " +
                    std::to_string(GetLastError()) + ")");
    }
    if (style != before) {
        log_printf("murra: %s: window styles 0x%08llX, extended 0x%08llX", m_label.c_str(),
                   static_cast<unsigned long long>(GetWindowLongPtrW(window, GWL_STYLE)),
                   static_cast<unsigned long long>(GetWindowLongPtrW(window, GWL_EXSTYLE)));
    }
    return {};
}

Result<> Win32Window::start_dragging() {
    // Without the button held the move loop would follow the pointer until
    // the next click.
    if (!primary_button_down()) return fail("the primary mouse button is not pressed");
    PostMessageW(m_window.get(), k_start_drag, 0, 0);
    return {};
}

Result<> Win32Window::set_title(std::string_view title) {
    if (!SetWindowTextW(m_window.get(), utf16_from_utf8(title).c_str())) {
        return fail("cannot set the title of " + m_label);
    }
    return {};
}

Result<> Win32Window::move_to_monitor(const platform::Monitor& monitor) {
    HWND window = m_window.get();
    if (!IsWindow(window)) return fail("the window " + m_label + " is gone");
    const std::optional<MonitorPlace> place = find_monitor(monitor.id);
    if (!place) return fail("the monitor " + monitor.id + " is not plugged in");
    // Every change of the monitors places the overlay again: one that
    // already covers this monitor keeps its size, and its page its layout.
    if (IsZoomed(window) && MonitorFromWindow(window, MONITOR_DEFAULTTONULL) == place->handle) {
        return {};
    }
    // Restored first: kept maximized, it would have its frame computed for
    // the work area of the monitor it leaves (WM_NCCALCSIZE) until
    // maximize() runs.
    SetWindowLongPtrW(window, GWL_STYLE, GetWindowLongPtrW(window, GWL_STYLE) & ~WS_MAXIMIZE);
    WINDOWPLACEMENT placement{};
    placement.length = sizeof(placement);
    GetWindowPlacement(window, &placement);
    const RECT& normal = placement.rcNormalPosition;
    const RECT& work = place->work_area;
    const int width = std::clamp<int>(normal.right - normal.left, 1, work.right - work.left);
    const int height = std::clamp<int>(normal.bottom - normal.top, 1, work.bottom - work.top);
    if (!SetWindowPos(window, nullptr, work.left, work.top, width, height,
                      SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED)) {
        return fail("cannot move the window " + m_label + " (error " +
                    std::to_string(GetLastError()) + ")");
    }
    return {};
}

Result<> Win32Window::set_capture_excluded(bool excluded) {
    if (!IsWindow(m_window.get())) return fail("the window " + m_label + " is gone");
    return win32::set_capture_excluded(m_window.get(), excluded);
}

void Win32Window::on_window_event(platform::WindowEventHandler handler) {
    m_handlers.push_back(std::move(handler));
}

void Win32Window::attach_web_view(const platform::WindowOptions& options) {
    std::unique_ptr<Composition> composition;
    if (m_visual_hosting) {
        auto made = Composition::create(m_window.get());
        if (made) {
            composition = std::move(*made);
        } else {
            log_printf("murra: %s: %s; its page is shown in a windowed web view instead",
                       m_label.c_str(), made.error().message.c_str());
        }
    }
    m_web_view = std::make_shared<WebView>(m_backend, m_window.get(), options.label, options.page,
                                           options.transparent, std::move(composition));
    m_web_view->start();
}

void Win32Window::deliver(std::string_view event, std::string_view payload_json) {
    if (m_web_view) m_web_view->deliver(event, payload_json);
}

std::optional<std::uintptr_t> Win32Window::replace_procedure() {
    return replace_window_procedure(m_window.get());
}

bool Win32Window::close_requested() {
    platform::WindowEvent event(platform::WindowEvent::Kind::close_requested);
    // Copied: a handler may register another one.
    auto handlers = m_handlers;
    for (auto& handler : handlers)
        handler(event);
    return !event.close_prevented();
}

LRESULT CALLBACK Win32Window::window_proc(HWND window, UINT message, WPARAM wparam,
                                          LPARAM lparam) noexcept {
    if (message == WM_NCCREATE) {
        auto* creation = reinterpret_cast<const CREATESTRUCTW*>(lparam);
        auto* self = static_cast<Win32Window*>(creation->lpCreateParams);
        self->m_window = unique_window(window);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto* self = reinterpret_cast<Win32Window*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self == nullptr) return DefWindowProcW(window, message, wparam, lparam);
    return self->handle(message, wparam, lparam);
}

LRESULT Win32Window::handle(UINT message, WPARAM wparam, LPARAM lparam) {
    HWND window = m_window.get();
    if (m_topmost && m_topmost->handle(message, wparam, lparam)) return 0;
    switch (message) {
        case WM_NCCALCSIZE: {
            // No frame: the client area is the whole window. Maximized, the
            // window system puts the frame outside the monitor, so the
            // client area is kept to the work area.
            RECT& client = wparam == TRUE ? reinterpret_cast<NCCALCSIZE_PARAMS*>(lparam)->rgrc[0]
                                          : *reinterpret_cast<RECT*>(lparam);
            if (IsZoomed(window)) {
                const RECT work = work_area_of(window);
                client.left = std::max(client.left, work.left);
                client.top = std::max(client.top, work.top);
                client.right = std::min(client.right, work.right);
                client.bottom = std::min(client.bottom, work.bottom);
            }
            return 0;
        }
        case WM_NCHITTEST:
            if (m_resizable && !IsZoomed(window)) {
                return frame_hit_test(window, {GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)});
            }
            return HTCLIENT;
        case WM_NCACTIVATE:
            // Keeps the window system from drawing a caption over the page.
            return TRUE;
        case WM_GETMINMAXINFO:
            if (m_min_size) {
                auto* limits = reinterpret_cast<MINMAXINFO*>(lparam);
                const UINT dpi = dpi_of_window(window);
                limits->ptMinTrackSize = {scaled(m_min_size->width, dpi),
                                          scaled(m_min_size->height, dpi)};
            }
            return 0;
        case WM_DPICHANGED:
            // Onto a monitor of another scale: a maximized window covers the
            // new work area, any other takes the size the system suggests
            // (its logical size at the new scale). The view follows in
            // WM_WINDOWPOSCHANGED.
            if (IsZoomed(window)) {
                maximize_without_activating();
            } else {
                const RECT& suggested = *reinterpret_cast<const RECT*>(lparam);
                SetWindowPos(window, nullptr, suggested.left, suggested.top,
                             suggested.right - suggested.left, suggested.bottom - suggested.top,
                             SWP_NOZORDER | SWP_NOACTIVATE);
            }
            return 0;
        case WM_CLOSE:
            if (close_requested()) DestroyWindow(window);
            return 0;
        case k_start_drag:
            ReleaseCapture();
            SendMessageW(window, WM_SYSCOMMAND, SC_MOVE | HTCAPTION, 0);
            return 0;
        case WM_WINDOWPOSCHANGED:
            // Every way of showing, hiding, moving and sizing ends here, the
            // hide band's direct ShowWindow included.
            if (m_web_view) {
                m_web_view->fit();
                m_web_view->host_moved();
                m_web_view->set_visible(IsWindowVisible(window) && !IsIconic(window));
            }
            break;
        case WM_TIMER:
            if (wparam == WebView::k_reload_timer && m_web_view) {
                m_web_view->reload_due();
                return 0;
            }
            break;
        case WM_ERASEBKGND:
            // Nothing is painted under the web view: a transparent window
            // would show the brush, an opaque one flickers.
            return 1;
        case WM_PAINT:
            if (m_web_view) {
                ValidateRect(window, nullptr);
                return 0;
            }
            break;
        case WM_DESTROY:
            if (m_web_view) m_web_view->close();
            break;
        case WM_NCDESTROY: {
            m_window.release();
            SetWindowLongPtrW(window, GWLP_USERDATA, 0);
            const LRESULT result = DefWindowProcW(window, message, wparam, lparam);
            // Deletes this object: nothing may touch it afterwards.
            m_backend.forget_window(std::string(m_label));
            return result;
        }
        default:
            break;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace murra::win32
