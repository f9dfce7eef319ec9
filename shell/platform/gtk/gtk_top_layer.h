#pragma once

#include <X11/Xlib.h>
#include <gtk/gtk.h>

#include <map>
#include <optional>
#include <string>

#include "../../raise_budget.h"
#include "../desktop.h"
#include "gtk_work_area.h"

namespace murra::gtk {

// Keeps a window that no window manager manages (override-redirect) on top
// of every window that one does, and over its monitor's work area.
//
// Window managers decide layers themselves and do not agree: mutter drops a
// maximized window's "above", openbox and KWin put an active fullscreen
// window over every "above" window. A window outside their management is
// stacked where its program puts it, so the stack is watched (the root's
// substructure) and the window goes back right above the highest managed
// window that came over it. Other unmanaged windows that are above it stay
// there: menus, tooltips and screen lockers are such windows, and a screen
// locker must never show chat. Nothing runs while nothing changes.
//
// It plays the window manager's part for the window's place as well: which
// monitor, and its work area there, followed as monitors, panels and the
// current virtual desktop change. Main thread only; the window outlives it.
class TopLayer {
  public:
    explicit TopLayer(GtkWidget* window);
    ~TopLayer();
    TopLayer(const TopLayer&) = delete;
    TopLayer& operator=(const TopLayer&) = delete;

    // Puts the window over the work area of `monitor`, and keeps it there.
    void place_on(const platform::Monitor& monitor);
    // Covers the work area of the monitor it was placed on; before the first
    // placement, of the monitor under the pointer, as a window manager places
    // a new window.
    void fit();
    // Shows the window right above the highest window a window manager
    // manages, below the unmanaged ones over that. Without a compositing
    // manager it stays hidden until one runs: its transparent pixels would
    // be drawn black, a sheet over the user's whole screen.
    void show();
    void hide();
    // The window has been mapped: from now on the stack is watched.
    void mapped();

  private:
    static GdkFilterReturn filter(GdkXEvent* native, GdkEvent*, gpointer self);
    static gboolean on_restack_due(gpointer self);
    static gboolean on_refit_due(gpointer self);
    static void on_composited_changed(GdkScreen* screen, gpointer self);
    void map_above();
    void restack_soon(guint delay_ms = 0);
    void restack();
    // Gives the window the place fit() chose.
    void apply_placement();
    // The highest viewable window a window manager manages, other than
    // `self`; with `only_above`, among those above `self` only.
    std::optional<::Window> highest_managed(::Window self, bool only_above);
    // Right above `sibling`; at the bottom without one.
    void stack_above(::Window self, std::optional<::Window> sibling);
    bool is_work_area_atom(Atom atom);
    ::Window xid() const;

    GtkWidget* m_window;
    GdkDisplay* m_display;
    Display* m_xdisplay;
    ::Window m_root;
    int m_randr_events = -1;
    std::optional<std::string> m_monitor_id;
    std::optional<Rect> m_placed;  // in physical pixels, as last given to GTK
    RaiseBudget m_budget;
    bool m_shown = false;  // as the program wants it, whatever the compositor
    guint m_restack_source = 0;
    guint m_refit_source = 0;
    // Atom names never change: each is asked of the server once.
    std::map<Atom, bool> m_work_area_atoms;
};

}  // namespace murra::gtk
