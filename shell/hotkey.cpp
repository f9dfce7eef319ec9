#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>

#include "platform/desktop.h"

namespace murra::platform {
namespace {

struct ModifierName {
    std::string_view name;
    Hotkey::Modifier bit;
};

// In the order hotkey_text writes them.
constexpr std::array<ModifierName, 4> k_modifiers{{
    {"Ctrl", Hotkey::ctrl},
    {"Alt", Hotkey::alt},
    {"Shift", Hotkey::shift},
    {"Super", Hotkey::super},
}};

constexpr std::array<std::string_view, 14> k_named_keys{
    "Space", "Tab",    "Enter",  "Backspace", "Insert", "Delete", "Home",
    "End",   "PageUp", "PageDown", "Up",      "Down",   "Left",   "Right",
};

bool same_letters(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) ==
               std::tolower(static_cast<unsigned char>(y));
    });
}

// The canonical spelling of a key name, or empty when it is none of ours.
std::string canonical_key(std::string_view name) {
    if (name.size() == 1) {
        const unsigned char c = static_cast<unsigned char>(name[0]);
        if (std::isalnum(c) != 0) return std::string(1, static_cast<char>(std::toupper(c)));
        return {};
    }
    if (name[0] == 'F' || name[0] == 'f') {
        std::string key(name);
        key[0] = 'F';
        if (function_key_number(key)) return key;
    }
    for (std::string_view key : k_named_keys) {
        if (same_letters(key, name)) return std::string(key);
    }
    return {};
}

}  // namespace

std::string_view hotkey_action_name(HotkeyAction action) {
    switch (action) {
        case HotkeyAction::toggle_overlay:
            return "toggle_overlay";
        case HotkeyAction::clear_overlay:
            return "clear_overlay";
        case HotkeyAction::stop_speaking:
            return "stop_speaking";
    }
    return {};
}

std::optional<int> function_key_number(std::string_view key) {
    // "F01" is not a key's name, nor is "F0".
    if (key.size() < 2 || key.size() > 3 || key[0] != 'F' || key[1] == '0') return std::nullopt;
    int number = 0;
    const char* end = key.data() + key.size();
    auto [stop, error] = std::from_chars(key.data() + 1, end, number);
    if (error != std::errc() || stop != end || number < 1 || number > 24) return std::nullopt;
    return number;
}

std::optional<Hotkey> parse_hotkey(std::string_view text) {
    Hotkey hotkey;
    while (true) {
        const std::size_t plus = text.find('+');
        const std::string_view part = text.substr(0, plus);
        if (part.empty()) return std::nullopt;
        if (plus == std::string_view::npos) {
            hotkey.key = canonical_key(part);
            break;
        }
        auto modifier = std::ranges::find_if(
            k_modifiers, [&](const ModifierName& m) { return same_letters(m.name, part); });
        if (modifier == k_modifiers.end() || (hotkey.modifiers & modifier->bit) != 0) {
            return std::nullopt;
        }
        hotkey.modifiers |= modifier->bit;
        text.remove_prefix(plus + 1);
    }
    const auto required = static_cast<std::uint8_t>(Hotkey::ctrl | Hotkey::alt | Hotkey::super);
    if (hotkey.key.empty() || (hotkey.modifiers & required) == 0) return std::nullopt;
    return hotkey;
}

std::string hotkey_text(const Hotkey& hotkey) {
    std::string text;
    for (const ModifierName& modifier : k_modifiers) {
        if ((hotkey.modifiers & modifier.bit) == 0) continue;
        text += modifier.name;
        text += '+';
    }
    return text + hotkey.key;
}

}  // namespace murra::platform
