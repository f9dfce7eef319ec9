#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <vector>

#include "../../reload_backoff.h"
#include "../window.h"
#include "gtk_app.h"
#include "gtk_frame_diff.h"
#include "gtk_top_layer.h"

namespace murra::gtk {

// A GtkWindow holding one WebKitWebView. Destroyed only by the window system
// or at process end; the Backend owns it.
class GtkWindowImpl final : public platform::Window {
  public:
    static Result<std::unique_ptr<GtkWindowImpl>> build(Backend& backend,
                                                        const platform::WindowOptions& options);
    ~GtkWindowImpl() override;

    const std::string& label() const override { return m_label; }
    Result<> show() override;
    Result<> hide() override;
    Result<> unminimize() override;
    Result<> set_focus() override;
    Result<> maximize() override;
    Result<> set_ignore_cursor_events(bool ignore) override;
    Result<> start_dragging() override;
    Result<> set_title(std::string_view title) override;
    Result<> move_to_monitor(const platform::Monitor& monitor) override;
    Result<> set_capture_excluded(bool excluded) override;
    void on_window_event(platform::WindowEventHandler handler) override;
    std::optional<std::uintptr_t> replace_procedure() override;

    // Delivery to the page; dropped until the page's load has committed.
    void deliver(std::string_view event, std::string_view payload_json);
    WebKitWebView* web_view() const { return m_view.get(); }

  private:
    GtkWindowImpl(Backend& backend, std::string label)
        : m_backend(backend), m_label(std::move(label)) {}

    void build_widgets(const platform::WindowOptions& options);
    void attach_web_view(const platform::WindowOptions& options);
    void apply_input_shape();

    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
    static void on_destroy(GtkWidget*, gpointer self);
    static gboolean on_map(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean on_window_state(GtkWidget*, GdkEventWindowState*, gpointer self);
    static gboolean on_button_release(GtkWidget*, GdkEventButton*, gpointer self);
    static gboolean on_script_message(WebKitUserContentManager*, JSCValue*,
                                      WebKitScriptMessageReply*, gpointer self);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer self);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*,
                                     WebKitPolicyDecisionType, gpointer self);
    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer self);
    static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason,
                                          gpointer self);
    static gboolean on_reload_due(gpointer self);

    Backend& m_backend;
    std::string m_label;
    gobject_ptr<GtkWidget> m_window;
    std::unique_ptr<TopLayer> m_top_layer;  // the overlay's own place on top; after m_window
    gobject_ptr<WebKitWebView> m_view;
    std::unique_ptr<FrameDiff> m_frame_diff;  // after m_view: it holds on to the view
    gobject_ptr<WebKitUserContentManager> m_content_manager;
    std::vector<platform::WindowEventHandler> m_handlers;
    bool m_committed = false;
    bool m_ignore_cursor = false;
    bool m_minimized = false;
    bool m_hook_installed = false;
    bool m_destroyed = false;
    // Crash recovery: when the page's process last died, how long the next
    // reload waits, and the pending reload (0 for none).
    ReloadBackoff m_reload_backoff;
    guint m_reload_source = 0;
};

}  // namespace murra::gtk
