#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "../window.h"
#include "win32_app.h"
#include "win32_handles.h"
#include "win32_topmost.h"
#include "win32_webview.h"

namespace murra::win32 {

// The frameless top-level window that hosts one web view. Destroyed only by
// the window system or at process end; the Backend owns it.
class Win32Window final : public platform::Window {
  public:
    static Result<std::unique_ptr<Win32Window>> build(Backend& backend,
                                                      const platform::WindowOptions& options);
    ~Win32Window() override;

    const std::string& label() const override { return m_label; }
    Result<> show() override;
    Result<> hide() override;
    Result<> unminimize() override;
    Result<> set_focus() override;
    Result<> maximize() override;
    Result<> set_ignore_cursor_events(bool ignore) override;
    Result<> start_dragging() override;
    Result<> set_title(std::string_view title) override;
    // Puts the window, restored, at the top left of the monitor's work area,
    // without showing or activating it (one maximized on that monitor stays
    // as it is); maximize() then covers that work area.
    Result<> move_to_monitor(const platform::Monitor& monitor) override;
    Result<> set_capture_excluded(bool excluded) override;
    void on_window_event(platform::WindowEventHandler handler) override;
    std::optional<std::uintptr_t> replace_procedure() override;

    HWND handle() const { return m_window.get(); }
    // Puts the window's web view in, on the options' page.
    void attach_web_view(const platform::WindowOptions& options);
    // Hands an event to the page, once it has committed.
    void deliver(std::string_view event, std::string_view payload_json);

  private:
    Win32Window(Backend& backend, const platform::WindowOptions& options, bool visual_hosting);

    static LRESULT CALLBACK window_proc(HWND, UINT, WPARAM, LPARAM) noexcept;
    LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam);
    bool close_requested();
    void maximize_without_activating();

    Backend& m_backend;
    std::string m_label;
    // Made without a redirection surface, for a view drawn as a visual.
    bool m_visual_hosting;
    bool m_takes_focus;
    bool m_resizable;
    std::optional<platform::Size> m_min_size;
    unique_window m_window;
    std::vector<platform::WindowEventHandler> m_handlers;
    std::shared_ptr<WebView> m_web_view;
    // The overlay's: it takes the top of the topmost band back.
    std::unique_ptr<TopmostKeeper> m_topmost;
};

}  // namespace murra::win32
