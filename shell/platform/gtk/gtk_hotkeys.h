#pragma once

#include <X11/Xlib.h>
#include <gdk/gdk.h>

#include <array>
#include <expected>
#include <functional>
#include <optional>

#include "../desktop.h"

namespace murra::gtk {

// The X keysym of a key name of platform::Hotkey, or NoSymbol for a name that
// is none of them.
KeySym hotkey_keysym(std::string_view key);

// Global shortcuts as passive key grabs on the root window. The server looks
// for grabs from the root down to the focused window and the outermost one
// wins, so a combination reaches us whichever window has the focus, our own
// included. One per display; main thread only. Grabs end with the display
// connection at the latest.
class GlobalKeys {
  public:
    using Pressed = std::function<void(platform::HotkeyAction)>;

    // `pressed` runs once per press of a held combination (not for its
    // auto-repeat), from inside GDK's event dispatch.
    GlobalKeys(GdkDisplay* display, Pressed pressed);
    // Releases every grab.
    ~GlobalKeys();
    GlobalKeys(const GlobalKeys&) = delete;
    GlobalKeys& operator=(const GlobalKeys&) = delete;

    // Releases what `action` held, then grabs `hotkey` for it. Fails with
    // `taken` when another client holds the combination (with any lock key
    // state); then the action holds nothing.
    std::expected<void, platform::HotkeyError> set(platform::HotkeyAction action,
                                                   const std::optional<platform::Hotkey>& hotkey);

  private:
    struct Grab {
        KeyCode code = 0;
        unsigned int modifiers = 0;
        bool operator==(const Grab&) const = default;
    };

    static GdkFilterReturn filter(GdkXEvent* native, GdkEvent*, gpointer self);
    GdkFilterReturn handle(const XKeyEvent& event);
    std::expected<Grab, platform::HotkeyError> resolve(const platform::Hotkey& hotkey) const;
    // The lock key states a grab has to cover: CapsLock and NumLock on or off
    // change the event's modifiers, and a grab matches them exactly.
    std::array<unsigned int, 4> lock_variants() const;
    std::optional<platform::HotkeyError> grab_keys(const Grab& grab,
                                                   const platform::Hotkey& hotkey);
    void ungrab_keys(const Grab& grab, std::size_t variants);

    GdkDisplay* m_display;
    Display* m_xdisplay;
    ::Window m_root;
    Pressed m_pressed;
    unsigned int m_alt = Mod1Mask;
    unsigned int m_super = Mod4Mask;
    unsigned int m_num_lock = Mod2Mask;
    std::array<std::optional<Grab>, platform::k_hotkey_action_count> m_grabs;  // by HotkeyAction
    // The grabbed key held down now: with detectable auto-repeat (which GDK
    // turns on) its repeats come as further presses without releases.
    KeyCode m_down = 0;
};

}  // namespace murra::gtk
