#include "gtk_hotkeys.h"

#include <X11/keysym.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <string>
#include <utility>

namespace murra::gtk {
namespace {

struct NamedKey {
    std::string_view name;
    KeySym keysym;
};

constexpr std::array<NamedKey, 14> k_named_keys{{
    {"Space", XK_space},
    {"Tab", XK_Tab},
    {"Enter", XK_Return},
    {"Backspace", XK_BackSpace},
    {"Insert", XK_Insert},
    {"Delete", XK_Delete},
    {"Home", XK_Home},
    {"End", XK_End},
    {"PageUp", XK_Page_Up},
    {"PageDown", XK_Page_Down},
    {"Up", XK_Up},
    {"Down", XK_Down},
    {"Left", XK_Left},
    {"Right", XK_Right},
}};

// The modifier bit (Mod1Mask...) that the key of `keysym` sets, or 0 when
// no modifier has it. Alt, Super and NumLock move between Mod1..Mod5 with
// the keyboard layout.
unsigned int modifier_of(Display* display, KeySym keysym) {
    const KeyCode code = XKeysymToKeycode(display, keysym);
    if (code == 0) return 0;
    XModifierKeymap* map = XGetModifierMapping(display);
    if (map == nullptr) return 0;
    unsigned int bit = 0;
    for (int modifier = 0; modifier < 8 && bit == 0; ++modifier) {
        for (int i = 0; i < map->max_keypermod; ++i) {
            if (map->modifiermap[modifier * map->max_keypermod + i] == code) {
                bit = 1U << modifier;
                break;
            }
        }
    }
    XFreeModifiermap(map);
    return bit;
}

std::size_t index_of(platform::HotkeyAction action) {
    return static_cast<std::size_t>(action);
}

}  // namespace

KeySym hotkey_keysym(std::string_view key) {
    if (key.size() == 1 && key[0] >= 'A' && key[0] <= 'Z') return XK_A + (key[0] - 'A');
    if (key.size() == 1 && key[0] >= '0' && key[0] <= '9') return XK_0 + (key[0] - '0');
    if (auto number = platform::function_key_number(key)) return XK_F1 + (*number - 1);
    for (const NamedKey& named : k_named_keys) {
        if (named.name == key) return named.keysym;
    }
    return NoSymbol;
}

GlobalKeys::GlobalKeys(GdkDisplay* display, Pressed pressed)
    : m_display(display),
      m_xdisplay(gdk_x11_display_get_xdisplay(display)),
      m_root(DefaultRootWindow(m_xdisplay)),
      m_pressed(std::move(pressed)) {
    if (unsigned int bit = modifier_of(m_xdisplay, XK_Alt_L); bit != 0) m_alt = bit;
    if (unsigned int bit = modifier_of(m_xdisplay, XK_Super_L); bit != 0) m_super = bit;
    m_num_lock = modifier_of(m_xdisplay, XK_Num_Lock);
    gdk_window_add_filter(nullptr, &GlobalKeys::filter, this);
}

GlobalKeys::~GlobalKeys() {
    gdk_window_remove_filter(nullptr, &GlobalKeys::filter, this);
    for (const auto& held : m_grabs) {
        if (held) ungrab_keys(*held, lock_variants().size());
    }
}

std::array<unsigned int, 4> GlobalKeys::lock_variants() const {
    // Without a NumLock key the last two repeat the first two; grabbing a
    // combination twice is harmless.
    return {0, LockMask, m_num_lock, LockMask | m_num_lock};
}

std::expected<GlobalKeys::Grab, platform::HotkeyError> GlobalKeys::resolve(
    const platform::Hotkey& hotkey) const {
    const std::string text = platform::hotkey_text(hotkey);
    const KeySym keysym = hotkey_keysym(hotkey.key);
    if (keysym == NoSymbol) {
        return std::unexpected(
            platform::HotkeyError{platform::HotkeyError::Kind::failed, text + " 中的按键无法识别"});
    }
    Grab grab{.code = XKeysymToKeycode(m_xdisplay, keysym)};
    if (grab.code == 0) {
        return std::unexpected(platform::HotkeyError{platform::HotkeyError::Kind::failed,
                                                     "键盘上没有 " + hotkey.key + " 键"});
    }
    if ((hotkey.modifiers & platform::Hotkey::ctrl) != 0) grab.modifiers |= ControlMask;
    if ((hotkey.modifiers & platform::Hotkey::alt) != 0) grab.modifiers |= m_alt;
    if ((hotkey.modifiers & platform::Hotkey::shift) != 0) grab.modifiers |= ShiftMask;
    if ((hotkey.modifiers & platform::Hotkey::super) != 0) grab.modifiers |= m_super;
    return grab;
}

std::expected<void, platform::HotkeyError> GlobalKeys::set(
    platform::HotkeyAction action, const std::optional<platform::Hotkey>& hotkey) {
    std::optional<Grab>& held = m_grabs[index_of(action)];
    if (held) {
        // The other action may hold the same keys for a moment while the two
        // trade places; the server keeps one grab per client for both.
        const bool shared = std::ranges::count(m_grabs, held) > 1;
        if (!shared) ungrab_keys(*held, lock_variants().size());
        held.reset();
    }
    m_down = 0;
    if (!hotkey) return {};

    auto grab = resolve(*hotkey);
    if (!grab) return std::unexpected(grab.error());
    if (std::ranges::count(m_grabs, std::optional<Grab>(*grab)) == 0) {
        if (auto error = grab_keys(*grab, *hotkey)) return std::unexpected(*error);
    }
    held = *grab;
    return {};
}

std::optional<platform::HotkeyError> GlobalKeys::grab_keys(const Grab& grab,
                                                           const platform::Hotkey& hotkey) {
    const auto variants = lock_variants();
    for (std::size_t i = 0; i < variants.size(); ++i) {
        // One trap per request: the error code tells whom the combination
        // belongs to, and the first refusal decides.
        gdk_x11_display_error_trap_push(m_display);
        XGrabKey(m_xdisplay, grab.code, grab.modifiers | variants[i], m_root, False, GrabModeAsync,
                 GrabModeAsync);
        const int error = gdk_x11_display_error_trap_pop(m_display);
        if (error == Success) continue;
        ungrab_keys(grab, i);
        const std::string text = platform::hotkey_text(hotkey);
        if (error == BadAccess) {
            return platform::HotkeyError{platform::HotkeyError::Kind::taken,
                                         text + " 已被其他程序占用"};
        }
        return platform::HotkeyError{
            platform::HotkeyError::Kind::failed,
            "X 服务器拒绝了 " + text + "（错误 " + std::to_string(error) + "）"};
    }
    return std::nullopt;
}

void GlobalKeys::ungrab_keys(const Grab& grab, std::size_t variants) {
    const auto all = lock_variants();
    gdk_x11_display_error_trap_push(m_display);
    for (std::size_t i = 0; i < variants; ++i) {
        XUngrabKey(m_xdisplay, grab.code, grab.modifiers | all[i], m_root);
    }
    // Done when this returns: another program may be about to take the
    // combination, and the server must not find it still ours.
    XSync(m_xdisplay, False);
    gdk_x11_display_error_trap_pop_ignored(m_display);
}

GdkFilterReturn GlobalKeys::filter(GdkXEvent* native, GdkEvent*, gpointer self) {
    const auto* event = static_cast<const XEvent*>(native);
    if (event->type != KeyPress && event->type != KeyRelease) return GDK_FILTER_CONTINUE;
    return static_cast<GlobalKeys*>(self)->handle(event->xkey);
}

GdkFilterReturn GlobalKeys::handle(const XKeyEvent& event) {
    // Our grabs report on the root; key events of our own windows carry
    // those windows and stay GDK's.
    if (event.window != m_root) return GDK_FILTER_CONTINUE;
    if (event.type == KeyRelease) {
        if (event.keycode != m_down) return GDK_FILTER_CONTINUE;
        m_down = 0;
        return GDK_FILTER_REMOVE;
    }
    const unsigned int relevant = ControlMask | ShiftMask | m_alt | m_super;
    const Grab pressed{.code = static_cast<KeyCode>(event.keycode),
                       .modifiers = event.state & relevant};
    for (std::size_t i = 0; i < m_grabs.size(); ++i) {
        if (m_grabs[i] != pressed) continue;
        if (m_down == pressed.code) return GDK_FILTER_REMOVE;  // auto-repeat
        m_down = pressed.code;
        m_pressed(static_cast<platform::HotkeyAction>(i));
        return GDK_FILTER_REMOVE;
    }
    return GDK_FILTER_CONTINUE;
}

}  // namespace murra::gtk
