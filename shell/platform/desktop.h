#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace murra::platform {

// One monitor of the desktop, in the desktop's own coordinates (physical
// pixels, the primary monitor's top left corner at 0,0).
struct Monitor {
    // Stays the same while the monitor is unplugged and after it returns: the
    // output's connector name on X11 ("HDMI-1"), the display device on Windows.
    std::string id;
    // What the user reads: the model where the system knows it, else the id.
    std::string name;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool primary = false;
};

// What a global shortcut does. The values are the names pages use.
enum class HotkeyAction { toggle_overlay, clear_overlay, stop_speaking };

// Every action, in the enum's order, so that a backend keeps one slot each.
inline constexpr std::array k_hotkey_actions{HotkeyAction::toggle_overlay,
                                             HotkeyAction::clear_overlay,
                                             HotkeyAction::stop_speaking};
inline constexpr std::size_t k_hotkey_action_count = k_hotkey_actions.size();

std::string_view hotkey_action_name(HotkeyAction action);

// A key combination as the settings hold it, "Ctrl+Alt+D": modifiers first in
// the order Ctrl, Alt, Shift, Super, then one key. Keys are named as printed on
// a US keyboard: "A".."Z", "0".."9", "F1".."F24", "Space", "Tab", "Enter",
// "Backspace", "Insert", "Delete", "Home", "End", "PageUp", "PageDown", "Up",
// "Down", "Left", "Right". At least one of Ctrl, Alt and Super is required, so
// a shortcut never takes a key that the user types.
struct Hotkey {
    enum Modifier : std::uint8_t { ctrl = 1, alt = 2, shift = 4, super = 8 };
    std::uint8_t modifiers = 0;
    std::string key;

    bool operator==(const Hotkey&) const = default;
};

// Reads "Ctrl+Alt+D" (modifiers in any order, case-insensitive names; the
// canonical form is what hotkey_text gives back). Nothing for anything else.
std::optional<Hotkey> parse_hotkey(std::string_view text);
std::string hotkey_text(const Hotkey& hotkey);
// The number of a function key's canonical name ("F1".."F24"), or nothing
// for any other key, so that each backend maps them without parsing names.
std::optional<int> function_key_number(std::string_view key);

// Why a shortcut could not be grabbed.
struct HotkeyError {
    enum class Kind {
        taken,   // another program holds the combination
        failed,  // anything else; the message says what
    };
    Kind kind;
    std::string message;
};

// Whether this desktop can keep a window out of screen captures.
struct CaptureExclusion {
    bool supported = false;
    // Empty when supported; else one line for the settings view, in Chinese.
    std::string reason;
};

// Whether a global shortcut reaches the program whichever window has the
// focus.
struct HotkeyReach {
    bool global = true;
    // Empty when global; else one line for the settings view, in Chinese,
    // saying where the shortcuts do act.
    std::string reason;
};

// The argument the login entry starts the program with, so that it starts
// hidden in the tray.
inline constexpr std::string_view k_autostart_argument = "--autostart";

}  // namespace murra::platform
